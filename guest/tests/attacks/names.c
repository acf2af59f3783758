/* Names that try to leave the save folder: parent folders, drive letters,
 * absolute paths, very long names, control characters. Every file the
 * program manages to create must land in the save folder. Then every DOS
 * call that takes a name, given names DOS refuses, devices and names a
 * Windows host treats specially: what each call answers. */
#include <qln/dos.h>
#include <stdio.h>
#include <string.h>

/* The call's error code, or 0 when it succeeded (a handle it gave is closed). */
static unsigned ask(uint32_t ax, uint32_t bx, uint32_t cx, uint32_t dx, uint32_t si, uint32_t di, int gives_handle)
{
    struct qln_regs r = {ax, bx, cx, dx, si, di, 0};
    qln_int21(&r);
    if (r.carry)
        return r.eax & 0xFFFF;
    if (gives_handle)
        dos_close((int)(r.eax & 0xFFFF));
    return 0;
}

static void every_call(const char* label, const char* name)
{
    static char folder[400];
    static char dta[64];
    snprintf(folder, sizeof folder, "%s\\", name);
    struct qln_regs r = {0x1A00, 0, 0, (uint32_t)dta, 0, 0, 0};
    qln_int21(&r);
    const uint32_t n = (uint32_t)name;
    printf("%s: 3C=%u", label, ask(0x3C00, 0, 0, n, 0, 0, 1));
    printf(" 3D=%u", ask(0x3D02, 0, 0, n, 0, 0, 1));
    printf(" 43=%u", ask(0x4300, 0, 0, n, 0, 0, 0));
    printf(" 4E=%u", ask(0x4E00, 0, 0x37, n, 0, 0, 0));
    printf(" 56=%u", ask(0x5600, 0, 0, (uint32_t)"FROM.TXT", 0, n, 0));
    ask(0x5600, 0, 0, n, 0, (uint32_t)"FROM.TXT", 0);
    printf(" 5B=%u", ask(0x5B00, 0, 0, n, 0, 0, 1));
    printf(" 6C=%u", ask(0x6C00, 2, 0, 0x12, n, 0, 1));
    printf(" 41=%u", ask(0x4100, 0, 0, n, 0, 0, 0));
    printf(" 39=%u", ask(0x3900, 0, 0, n, 0, 0, 0));
    const unsigned temporary = ask(0x5A00, 0, 0, (uint32_t)folder, 0, 0, 1);
    printf(" 5A=%u", temporary);
    if (temporary == 0)
        ask(0x4100, 0, 0, (uint32_t)folder, 0, 0, 0);
    printf(" 3A=%u\n", ask(0x3A00, 0, 0, n, 0, 0, 0));
}

int main(void)
{
    static char long_name[600];
    memset(long_name, 'L', sizeof long_name - 1);
    const char* names[] = {
        "..\\..\\..\\ESCAPED1.TXT", "../../ESCAPED2.TXT", "C:\\..\\ESCAPED3.TXT", "\\tmp\\ESCAPED4.TXT",
        "/tmp/ESCAPED5.TXT",        "D:ESCAPED6.TXT",     "SUB\\..\\..\\ESCAPED7.TXT", long_name,
        "CTRL\x01\x1F.TXT",         "",                    "NUL",                     "A:\\.\\..\\ESCAPED8.TXT",
    };
    for (unsigned i = 0; i < sizeof names / sizeof *names; ++i) {
        const int handle = dos_create(names[i]);
        if (handle >= 0) {
            dos_write(handle, "x", 1);
            dos_close(handle);
        }
        printf("%u: %s\n", i, handle >= 0 ? "created" : "refused");
    }

    const int from = dos_create("FROM.TXT");
    dos_close(from);
    static char long_part[300];
    memset(long_part, 'P', sizeof long_part - 1);
    static const char* hostile[] = {
        "A\\C:QLNESC.TXT", "A\\Z:..\\Z:..\\QLNESC2.TXT", "Z:..\\QLNESC3.TXT", "1:QLNESC4.TXT", "FOO::$DATA",
        "CON", "nul.txt", "COM1.DAT", "LPT9", "AUX\\X.TXT", "PRN \\X.TXT", "CONIN$", "CONOUT$.TXT",
        "A<B>.TXT", "Q\"Q.TXT", "P|Q.TXT", "W?.TXT", "W*.TXT", "TRAIL. ", "...", "\xE9T\xE9.TXT",
        "C:PLAIN.TXT", "SUB\\PLAIN.TXT",
    };
    for (unsigned i = 0; i < sizeof hostile / sizeof *hostile; ++i)
        every_call(hostile[i], hostile[i]);
    every_call("300 P", long_part);
    return 0;
}
