/* exp and pow to within a hair of the exact value. */
#include <math.h>

/* exp, log and pow to within a hair of the exact value: double-double
 * arithmetic (a value is hi + lo, |lo| at most half an ulp of hi), whose
 * every step is exact in plain double rounding, the only precision this
 * x87 keeps. The results then round correctly but in rare, hard cases. */
typedef struct {
    double hi, lo;
} dd;

static dd two_sum(double a, double b)
{
    const double s = a + b, v = s - a;
    const dd r = {s, (a - (s - v)) + (b - v)};
    return r;
}

/* |a| >= |b| */
static dd fast_two_sum(double a, double b)
{
    const double s = a + b;
    const dd r = {s, b - (s - a)};
    return r;
}

/* a = hi + lo with 26 bits each (Veltkamp), for exact products. */
static void split(double a, double* hi, double* lo)
{
    const double t = 134217729.0 * a; /* 2^27 + 1 */
    *hi = t - (t - a);
    *lo = a - *hi;
}

static dd two_prod(double a, double b)
{
    double ah, al, bh, bl;
    split(a, &ah, &al);
    split(b, &bh, &bl);
    const double p = a * b;
    const dd r = {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
    return r;
}

static dd dd_add(dd a, dd b)
{
    dd s = two_sum(a.hi, b.hi);
    const dd t = two_sum(a.lo, b.lo);
    s.lo += t.hi;
    s = fast_two_sum(s.hi, s.lo);
    s.lo += t.lo;
    return fast_two_sum(s.hi, s.lo);
}

static dd dd_mul(dd a, dd b)
{
    dd p = two_prod(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return fast_two_sum(p.hi, p.lo);
}

static dd dd_mul_d(dd a, double b)
{
    dd p = two_prod(a.hi, b);
    p.lo += a.lo * b;
    return fast_two_sum(p.hi, p.lo);
}

/* 1 / k for a whole k: the quotient and what it leaves, exactly. */
static dd reciprocal(double k)
{
    const double q = 1.0 / k;
    const dd p = two_prod(q, k);
    const dd r = {q, ((1.0 - p.hi) - p.lo) / k};
    return r;
}

static dd dd_div(dd a, dd b)
{
    const double q1 = a.hi / b.hi;
    dd r = dd_add(a, dd_mul_d(b, -q1));
    const double q2 = r.hi / b.hi;
    r = dd_add(r, dd_mul_d(b, -q2));
    const dd q = fast_two_sum(q1, q2);
    const dd q3 = {r.hi / b.hi, 0};
    return dd_add(q, q3);
}

/* ln 2 in three parts; the first has 32 significant bits, so k ln2_hi is exact for |k| < 2^21. */
static const double ln2_hi = 6.93147180369123816490e-01, ln2_mid = 1.9082149292705877e-10,
                    ln2_lo = 1.1612227229362532e-26;

/* k ln 2 as a double-double, for a whole k of at most 21 bits. */
static dd k_ln2(double k)
{
    const dd rest = {ln2_mid, ln2_lo};
    return dd_add(two_sum(k * ln2_hi, 0), dd_mul_d(rest, k));
}

/* 1/n! for n = 1 to 8, each as hi + lo. */
static const dd inverse_factorials[8] = {
    {1.0, 0.0},
    {0.5, 0.0},
    {0.16666666666666666, 9.25185853854297e-18},
    {0.041666666666666664, 2.3129646346357427e-18},
    {0.008333333333333333, 1.1564823173178714e-19},
    {0.001388888888888889, -5.300543954373577e-20},
    {0.0001984126984126984, 1.7209558293420705e-22},
    {2.48015873015873e-05, 2.1511947866775882e-23},
};

/* e^(hi + lo), |hi| <= 746: e^r with r = x - k ln 2, as (e^(r / 1024))^1024,
 * kept as e - 1 throughout so that nothing cancels, then 2^k. */
static double exp_dd(double hi, double lo)
{
    if (hi > 709.79)
        return HUGE_VAL;
    if (hi < -745.2)
        return 0.0;
    const double k = floor(hi * 1.4426950408889634 + 0.5);
    dd r = dd_add(two_sum(hi, lo), k_ln2(-k));
    r.hi *= 0x1p-10;
    r.lo *= 0x1p-10;
    dd e = inverse_factorials[7];
    for (int n = 6; n >= 0; --n)
        e = dd_add(dd_mul(e, r), inverse_factorials[n]);
    e = dd_mul(e, r);
    const dd two = {2.0, 0.0};
    for (int n = 0; n < 10; ++n) /* (1 + e)^2 - 1 = e (2 + e) */
        e = dd_mul(e, dd_add(two, e));
    const dd one = {1.0, 0.0};
    const dd y = dd_add(one, e);
    /* 2^k in two steps, so that neither overflows nor goes subnormal early. */
    const int half = (int)k / 2;
    return ldexp(ldexp(y.hi + y.lo, half), (int)k - half);
}

/* log x for a finite x > 0: e ln 2 + log m, m in [sqrt(2)/2, sqrt(2)), and
 * log m = 2 atanh(s) with s = (m - 1) / (m + 1) by its series in s^2 (|s| < 0.172). */
static dd log_dd(double x)
{
    int e;
    double m = frexp(x, &e);
    if (m < 0.70710678118654752440) {
        m *= 2;
        --e;
    }
    const double f = m - 1.0; /* exact */
    const dd numerator = {f, 0.0};
    const dd s = dd_div(numerator, two_sum(2.0, f));
    const dd z = dd_mul(s, s);
    /* sum of z^n / (2n + 1) for n = 0 to 21: the next term is below 2^-110 */
    dd sum = reciprocal(43.0);
    for (int n = 20; n >= 0; --n)
        sum = dd_add(dd_mul(sum, z), reciprocal(2.0 * n + 1));
    const dd log_m = dd_mul_d(dd_mul(s, sum), 2.0);
    return dd_add(k_ln2((double)e), log_m);
}

double exp(double x)
{
    if (isnan(x))
        return x;
    return exp_dd(x, 0.0);
}

/* x^y = e^(y log x) with y log x in double-double; the special cases as C has them. */
double pow(double x, double y)
{
    if (y == 0 || x == 1.0)
        return 1.0;
    if (isnan(x) || isnan(y))
        return x + y;
    if (isinf(y)) {
        const double ax = fabs(x);
        if (ax == 1.0)
            return 1.0;
        return (ax < 1.0) == (y < 0) ? HUGE_VAL : 0.0;
    }
    const int whole = floor(y) == y;
    const int odd = whole && fabs(y) < 0x1p53 && fmod(y, 2.0) != 0;
    if (x == 0) {
        const double signed_zero = odd ? x : 0.0; /* keeps -0's sign for odd powers */
        return y < 0 ? 1.0 / signed_zero : signed_zero;
    }
    if (isinf(x)) {
        const double magnitude = y < 0 ? 0.0 : HUGE_VAL;
        return x < 0 && odd ? -magnitude : magnitude;
    }
    double sign = 1.0;
    if (x < 0) {
        if (!whole)
            return NAN;
        if (odd)
            sign = -1.0;
        x = -x;
    }
    const dd l = log_dd(x);
    /* Beyond these the result overflows or vanishes whatever the low part;
     * below them y is small enough to split for the exact product. */
    const double estimate = l.hi * y;
    if (estimate > 710)
        return sign * HUGE_VAL;
    if (estimate < -746)
        return sign * 0.0;
    const dd t = dd_mul_d(l, y);
    return sign * exp_dd(t.hi, t.lo);
}
