/* clock() from the machine's time of day (DOS function 2Ch). */
#include <qln/dos.h>
#include <time.h>

clock_t clock(void)
{
    struct qln_regs r = {0x2C00, 0, 0, 0, 0, 0, 0};
    qln_int21(&r);
    const long hours = (long)(r.ecx >> 8 & 0xFF), minutes = (long)(r.ecx & 0xFF);
    const long seconds = (long)(r.edx >> 8 & 0xFF), hundredths = (long)(r.edx & 0xFF);
    return ((hours * 60 + minutes) * 60 + seconds) * 100 + hundredths;
}
