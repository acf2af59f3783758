/* String functions and formatting into buffers; the output must equal the host build's. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void)
{
    char buffer[64];
    strcpy(buffer, "Enterprise");
    strcat(buffer, "-D");
    /* Only the sign of strcmp and memcmp is specified, so the sign is tested and not the value. */
    printf("%s %zu %d %d %d\n", buffer, strlen(buffer), strcmp("abc", "abd") < 0, strncmp("abcdef", "abcxyz", 3),
           memcmp("AAB", "AAA", 3) > 0);
    printf("%s|%s|%s\n", strchr(buffer, 'r'), strrchr(buffer, 'r'), strstr(buffer, "pri"));
    printf("%p\n", (void*)strchr(buffer, 'Z'));
    char moved[] = "0123456789";
    /* Source and destination overlap with the destination higher, giving 0101234789; the next move
       overlaps the other way and gives 1234734789. */
    memmove(moved + 2, moved, 5);
    printf("%s\n", moved);
    memmove(moved, moved + 3, 5);
    printf("%s\n", moved);
    memset(buffer, '*', 5);
    buffer[5] = 0;
    printf("%s\n", buffer);

    /* The full text has 21 characters, which is what snprintf returns, but only the 9 of "twelve
       an" and the terminator fit. */
    const int n = snprintf(buffer, 10, "%s and %d more", "twelve", 12345);
    printf("snprintf %d [%s]\n", n, buffer);
    printf("[%10s][%-10s][%.3s][%c%c]\n", "right", "left", "cut", 'o', 'k');

    const char* numbers[] = {"42", "-17", "0x1F", "0777", "  +9", "12abc", "zz", "2147483647", "-2147483648"};
    for (size_t i = 0; i < sizeof numbers / sizeof *numbers; ++i) {
        char* end;
        /* Base 0 lets the prefix choose: 0x1F is 31 and 0777 is octal 511, while atoi reads them
           as 0 and 777. For "zz" the rest is the whole string. */
        const long v = strtol(numbers[i], &end, 0);
        printf("strtol(%s) = %ld, rest [%s]; atoi %d; base 16 %u\n", numbers[i], v, end, atoi(numbers[i]),
               (unsigned)strtoull(numbers[i], 0, 16));
    }
    /* These values lie outside the signed 32-bit range, so a conversion that passes through int
       would show. */
    printf("%lld %llu %u\n", strtoll("-9000000000000", 0, 10), strtoull("18446744073709551615", 0, 10),
           (unsigned)strtoul("4000000000", 0, 10));
    printf("abs %d %ld\n", abs(-5), labs(-70000L));
    return 0;
}
