/* Guest C library: mathematics through the x87. */
#pragma once

/* Special values and the NaN and infinity tests expand to compiler builtins, while the functions
   are declared for double only, so float arguments are widened. */
#define HUGE_VAL (__builtin_huge_val())
#define INFINITY (__builtin_inff())
#define NAN (__builtin_nanf(""))
#define M_PI 3.14159265358979323846
#define M_E 2.7182818284590452354
#define HUGE_VALF (__builtin_huge_valf())
#define isnan(x) __builtin_isnan(x)
#define isinf(x) __builtin_isinf(x)

double sqrt(double x);
double sin(double x);
double cos(double x);
double tan(double x);
double atan(double x);
/* Takes y first; the signs of both arguments choose the quadrant. */
double atan2(double y, double x);
double exp(double x);
double log(double x);
double log10(double x);
double pow(double x, double y);
double floor(double x);
double ceil(double x);
double fabs(double x);
double fmod(double x, double y);
double asin(double x);
double acos(double x);
double sinh(double x);
double cosh(double x);
double tanh(double x);
double log2(double x);
double exp2(double x);
/* Splits x into a fraction and a power of two: 8 gives 0.5 and exponent 4. */
double frexp(double x, int* exponent);
double ldexp(double x, int exponent);
double modf(double x, double* whole);
double round(double x);
double trunc(double x);
double hypot(double x, double y);
