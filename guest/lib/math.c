/* Mathematics on the x87. */
#include <math.h>

double fabs(double x)
{
    __asm__("fabs" : "+t"(x));
    return x;
}

double sqrt(double x)
{
    __asm__("fsqrt" : "+t"(x));
    return x;
}

double sin(double x)
{
    __asm__("fsin" : "+t"(x));
    return x;
}

double cos(double x)
{
    __asm__("fcos" : "+t"(x));
    return x;
}

/* FPTAN leaves tan(x) under the 1.0 it pushes; the 1.0 is popped. */
double tan(double x)
{
    __asm__("fptan\n\tfstp %%st(0)" : "+t"(x));
    return x;
}

double atan2(double y, double x)
{
    double r;
    __asm__("fpatan" : "=t"(r) : "0"(x), "u"(y) : "st(1)");
    return r;
}

double atan(double x) { return atan2(x, 1.0); }

/* y * log2(x) */
static double y_log2_x(double y, double x)
{
    double r;
    __asm__("fyl2x" : "=t"(r) : "0"(x), "u"(y) : "st(1)");
    return r;
}

/* ln 2 in two parts: the high part has trailing zeros, so k x ln2_hi is exact. */
static const double ln2_hi = 6.93147180369123816490e-01, ln2_lo = 1.90821492927058770002e-10;

/* log(x) = e ln 2 + log(m), m in [sqrt(2)/2, sqrt(2)): log(1 + f) through
 * s = f / (2 + f), with the series of 2 atanh(s) kept apart from f so that
 * the result is rounded about once. */
double log(double x)
{
    if (isnan(x) || x == HUGE_VAL)
        return x;
    if (x < 0)
        return NAN;
    if (x == 0)
        return -HUGE_VAL;
    int e;
    double m = frexp(x, &e); /* [0.5, 1) */
    if (m < 0.70710678118654752440) {
        m *= 2;
        --e;
    }
    const double f = m - 1.0, s = f / (2.0 + f), z = s * s;
    const double r =
        z * (2.0 / 3 + z * (2.0 / 5 + z * (2.0 / 7 + z * (2.0 / 9 + z * (2.0 / 11 + z * (2.0 / 13 + z * (2.0 / 15 +
        z * (2.0 / 17 + z * (2.0 / 19 + z * (2.0 / 21 + z * (2.0 / 23)))))))))));
    const double half_square = 0.5 * f * f;
    return e * ln2_hi - ((half_square - (s * (half_square + r) + e * ln2_lo)) - f);
}

double log10(double x) { return log(x) * 0.43429448190325182765; }

/* 2^x as 2^fraction (F2XM1) scaled by 2^integer (FSCALE). */
static double exp2_x87(double x)
{
    if (isnan(x))
        return x;
    if (x > 1100)
        return HUGE_VAL;
    if (x < -1100)
        return 0.0;
    const double whole = floor(x);
    double fraction = x - whole;
    __asm__("f2xm1" : "+t"(fraction));
    double r = fraction + 1.0;
    __asm__("fscale" : "+t"(r) : "u"(whole));
    return r;
}

/* Rounds with rounding control 1 (down), 2 (up) or 3 (toward zero). */
static double round_with(double x, unsigned short rounding)
{
    unsigned short saved, changed;
    __asm__ volatile("fnstcw %0" : "=m"(saved));
    changed = (unsigned short)((saved & ~0x0C00) | rounding << 10);
    __asm__ volatile("fldcw %0" : : "m"(changed));
    __asm__ volatile("frndint" : "+t"(x));
    __asm__ volatile("fldcw %0" : : "m"(saved));
    return x;
}

double floor(double x) { return round_with(x, 1); }
double ceil(double x) { return round_with(x, 2); }

double fmod(double x, double y)
{
    unsigned short status;
    do {
        __asm__ volatile("fprem\n\tfnstsw %%ax" : "+t"(x), "=a"(status) : "u"(y));
    } while (status & 0x400);
    return x;
}

double asin(double x) { return atan2(x, sqrt((1.0 - x) * (1.0 + x))); }
double acos(double x) { return atan2(sqrt((1.0 - x) * (1.0 + x)), x); }

double sinh(double x)
{
    const double e = exp(x);
    return (e - 1.0 / e) / 2;
}

double cosh(double x)
{
    const double e = exp(x);
    return (e + 1.0 / e) / 2;
}

double tanh(double x)
{
    if (x > 20)
        return 1.0;
    if (x < -20)
        return -1.0;
    const double e = exp(2 * x);
    return (e - 1) / (e + 1);
}

double log2(double x) { return y_log2_x(1.0, x); }
double exp2(double x) { return exp2_x87(x); }

/* FXTRACT splits x into a mantissa in [1, 2) and its exponent; C wants [0.5, 1). */
double frexp(double x, int* exponent)
{
    if (x == 0 || isnan(x) || isinf(x)) {
        *exponent = 0;
        return x;
    }
    double mantissa = x, power;
    __asm__("fxtract" : "=t"(mantissa), "=u"(power) : "0"(mantissa));
    *exponent = (int)power + 1;
    return mantissa / 2;
}

double ldexp(double x, int exponent)
{
    double scale = exponent;
    __asm__("fscale" : "+t"(x) : "u"(scale));
    return x;
}

double trunc(double x) { return round_with(x, 3); }

double modf(double x, double* whole)
{
    if (isinf(x)) {
        *whole = x;
        return x > 0 ? 0.0 : -0.0;
    }
    *whole = trunc(x);
    return x - *whole;
}

/* Halves away from zero. */
double round(double x)
{
    const double t = trunc(x);
    if (fabs(x - t) >= 0.5)
        return t + (x > 0 ? 1.0 : -1.0);
    return t;
}

double hypot(double x, double y)
{
    x = fabs(x);
    y = fabs(y);
    if (isinf(x) || isinf(y))
        return HUGE_VAL;
    const double big = x > y ? x : y, small = x > y ? y : x;
    if (big == 0)
        return 0.0;
    const double r = small / big;
    return big * sqrt(1 + r * r);
}
