/* Numbers to and from text at the last bit: strtod rounding correctly
 * (halfway cases, long inputs, the edges of the range, hexadecimal floats)
 * and printf's %a. Its output must be the host build's. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Prints the result's bits as well as its %a text, so an error in the last bit or in the sign of
   zero shows. The read count gives where strtod stopped: 10 for "  +12.5e+2xyz", 3 for "1.5e", 0
   for "e5". */
static void show(const char* text)
{
    char* end;
    const double v = strtod(text, &end);
    uint64_t bits;
    memcpy(&bits, &v, 8);
    printf("%-40.40s -> %016llx %a (%d read)\n", text, (unsigned long long)bits, v, (int)(end - text));
}

int main(void)
{
    /* 9007199254740993 is 2^53 + 1, a tie that goes to the even 2^53, while the same number with a
       distant final 1 must round up to 9007199254740994. Likewise 0x1p-1075 ties to zero and
       0x3p-1076 rounds up to the smallest subnormal. */
    static const char* const texts[] = {
        "0", "-0", "1", "0.1", "0.3", "3.14159265358979323846", "1e23", "8.589973e9", "2.2250738585072011e-308",
        "2.2250738585072014e-308", "4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
        "1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308", "1e309", "1e-400",
        "9007199254740993", "9007199254740992.5", "9007199254740993.0000000000000000000000000001",
        "123456789012345678901234567890", "0.000000000000000000000000000000000000123456789", "1e-320", "7e-10",
        "0x1p-1074", "0x1.8p3", "0x.8p1", "0X1.FFFFFFFFFFFFFp1023", "0x1.fffffffffffff8p0", "0x1.00000000000008p0",
        "0x1.00000000000018p0", "0x1p-1075", "0x3p-1076", "  +12.5e+2xyz", "inf", "-Infinity", ".5", "5.", "e5",
        "1.5e", "2.5000000000000000000000000000000000000000000000000000000000000000000000000000000000000001"};
    for (unsigned i = 0; i < sizeof texts / sizeof *texts; ++i)
        show(texts[i]);
    /* A long input exactly halfway between two doubles, then just above it. */
    char halfway[900] = "1.00000000000000011102230246251565404236316680908203125";
    /* This is 1 + 2^-53 exactly, so the tie goes to even and gives 1.0. */
    show(halfway);
    /* The final 1 breaks the tie, giving 3ff0000000000001; a parser that drops late digits would
       still answer 1.0. */
    strcat(halfway, "00000000000000000000000000000000000000000000000000000000000000000000000000000000000001");
    show(halfway);
    /* Random doubles through %.17g and back, and random long decimals. */
    uint64_t seed = 1995;
    unsigned round_trips = 0;
    uint64_t digest = 0;
    for (int i = 0; i < 150; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        uint64_t bits = seed;
        /* An exponent field of all ones means infinity or NaN, which are skipped, so the count
           printed below can be under 150. */
        if ((bits >> 52 & 0x7FF) == 0x7FF)
            continue;
        double v;
        memcpy(&v, &bits, 8);
        char text[64];
        /* Seventeen significant digits identify any finite double, so reading them back must
           restore the same bits. */
        sprintf(text, "%.17g", v);
        const double back = strtod(text, 0);
        round_trips += memcmp(&back, &v, 8) == 0;
        char decimal[80];
        /* The exponent runs from -340 to 299 on up to 16 integer digits, which reaches past both
           ends of the range, to zero and to infinity. */
        sprintf(decimal, "%llu.%llue%d", (unsigned long long)(seed >> 11), (unsigned long long)(seed % 100000000000ull),
                (int)(seed >> 40) % 640 - 340);
        const double parsed = strtod(decimal, 0);
        memcpy(&bits, &parsed, 8);
        /* Multiplying by the odd 31 modulo 2^64 loses no bits, so one wrong result always changes
           the digest. */
        digest = digest * 31 + bits;
    }
    printf("round trips: %u; long decimals: %016llx\n", round_trips, (unsigned long long)digest);
    static const double values[] = {1.0, 0.5, 3.0, 0.1, -2.75, 1e-310, 0.0, -0.0, 1.7976931348623157e308, 255.0};
    for (unsigned i = 0; i < sizeof values / sizeof *values; ++i)
        printf("%a %A %.0a %.3a %#.0a %20a|%-12.2a|\n", values[i], values[i], values[i], values[i], values[i],
               values[i], values[i]);
    return 0;
}
