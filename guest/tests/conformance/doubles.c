/* Double arithmetic and its printing; the output must equal the host build's. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

/* Prints doubles through many printf formats, then the results of sums, an iteration, math
   functions, conversions and division by zero, with enough digits that a small deviation shows as
   changed text. */
int main(void)
{
    /* The table reaches from the smallest subnormal, 5e-324, to the largest finite double. 0.5,
       1.5 and 2.5 are exact ties, which %.0f rounds to even: 0, 2, 2. */
    const double values[] = {0.0,     -0.0,  1.0,     -1.5,    3.14159265358979, 2.5,      0.125,    1e-5,
                             123.456, 1e300, 6.02e23, -2.5e-8, 0.1,              0.3,      1.0 / 3.0, 99999.5,
                             1e21,    1e22,  5e-324,  1.7976931348623157e308, 0.5,   1.5,      1234.5678};
    for (size_t i = 0; i < sizeof values / sizeof *values; ++i) {
        const double v = values[i];
        printf("%f|%.0f|%.2f|%.10f|%e|%.3E|%g|%G|%.12g|%10.3f|%-12.4e|%+g\n", v, v, v, v, v, v, v, v, v, v, v, v);
    }
    printf("%.20f %.17g %.30e\n", 0.1, 0.1, 1.0 / 7.0);
    /* %g turns to an exponent below 1e-4 and from 1e6 on: 0.0001, 1e-05, 123456, 1.23457e+06. */
    printf("%g %g %g %g\n", 1e-4, 1e-5, 123456.0, 1234567.0);
    printf("%#g %#.0f %#x\n", 1.0, 3.0, 0);

    /* Arithmetic the x87 model keeps in doubles. */
    double sum = 0, product = 1;
    for (int i = 1; i <= 1000; ++i) {
        sum += 1.0 / i;
        product *= 1.0 + 1.0 / (i * 1000.0);
    }
    printf("harmonic %.15f product %.15f\n", sum, product);
    double x = 2.0;
    /* Newton's step for x * x = 2: 2 becomes 1.5, then 1.41667. */
    for (int i = 0; i < 6; ++i)
        x = x - (x * x - 2.0) / (2.0 * x);
    printf("newton sqrt2 %.17g, sqrt %.17g\n", x, sqrt(2.0));
    printf("floor %g %g ceil %g %g fabs %g fmod %g %g\n", floor(-2.5), floor(2.5), ceil(-2.5), ceil(2.5), fabs(-3.0),
           fmod(10.0, 3.0), fmod(-10.5, 3.0));
    printf("sin %.12f cos %.12f atan2 %.12f\n", sin(0.5), cos(0.5), atan2(1.0, 2.0));
    printf("exp %.9f log %.9f pow %.9f log10 %.9f\n", exp(1.0), log(10.0), pow(2.0, 0.5), log10(1000.0));
    /* Conversion truncates towards zero: 3 and -3. */
    printf("conversions %d %d %lld %u\n", (int)3.99, (int)-3.99, (long long)1e15, (unsigned)4e9);
    printf("strtod %g %g %g %g\n", strtod("3.25", 0), strtod("-1e3", 0), strtod("0.001", 0), atof("  42.5xyz"));
    printf("division %g %g\n", 1.0 / 0.0, -1.0 / 0.0);
    return 0;
}
