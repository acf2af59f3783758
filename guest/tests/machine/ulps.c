/* exp, log, tan and pow over many arguments, as bits: a test compares them
 * with the host build's within one unit in the last place. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static unsigned long long bits(double v)
{
    uint64_t b;
    memcpy(&b, &v, 8);
    return (unsigned long long)b;
}

int main(void)
{
    uint64_t seed = 7;
    for (int i = 0; i < 600; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const double unit = (double)(seed >> 11) / 9007199254740992.0; /* [0, 1) */
        const double e = (unit - 0.5) * 1400;                          /* exp: -700 to 700 */
        const double l = ldexp(0.5 + unit, (int)(seed % 2000) - 1000); /* log: 2^-1000 to 2^1000 */
        const double t = (unit - 0.5) * 6;                             /* tan: -3 to 3 */
        printf("exp %016llx %016llx\n", bits(e), bits(exp(e)));
        printf("log %016llx %016llx\n", bits(l), bits(log(l)));
        printf("tan %016llx %016llx\n", bits(t), bits(tan(t)));
        /* pow: bases from 2^-100 to 2^100, negative ones with whole powers, near 1 with large powers */
        const double y = (unit - 0.25) * 30, base = ldexp(0.5 + unit, (int)(seed % 200) - 100);
        printf("pow %016llx %016llx %016llx\n", bits(base), bits(y), bits(pow(base, y)));
        const double whole = (double)((int)(seed % 61) - 30), negative = -(unit * 10);
        printf("pow %016llx %016llx %016llx\n", bits(negative), bits(whole), bits(pow(negative, whole)));
        const double near = 1 + (unit - 0.5) * 1e-6, large = (double)(seed % 1000000) * 997.0;
        printf("pow %016llx %016llx %016llx\n", bits(near), bits(large), bits(pow(near, large)));
    }
    printf("exp %016llx %016llx\n", bits(1.0), bits(exp(1.0)));
    printf("log %016llx %016llx\n", bits(10.0), bits(log(10.0)));
    printf("log %016llx %016llx\n", bits(1.0000001), bits(log(1.0000001)));
    printf("exp %016llx %016llx\n", bits(1e-9), bits(exp(1e-9)));
    return 0;
}
