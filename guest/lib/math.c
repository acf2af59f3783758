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

double tan(double x)
{
    double one;
    __asm__("fptan" : "+t"(x), "=u"(one));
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

double log(double x) { return y_log2_x(0.6931471805599453, x); }
double log10(double x) { return y_log2_x(0.3010299956639812, x); }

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

double exp(double x) { return exp2_x87(x * 1.4426950408889634); }

double pow(double x, double y)
{
    if (y == 0)
        return 1.0;
    if (x == 0)
        return y > 0 ? 0.0 : HUGE_VAL;
    if (x < 0) {
        const double whole = floor(y);
        if (whole != y)
            return NAN;
        const double r = exp2_x87(y * y_log2_x(1.0, -x));
        return fmod(whole, 2.0) != 0 ? -r : r;
    }
    return exp2_x87(y * y_log2_x(1.0, x));
}

/* Rounds with rounding control 1 (down) or 2 (up). */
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
