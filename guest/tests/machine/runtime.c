/* The DOS calls a compiler's runtime makes that the game does not, each
 * with the answer checked: the double-byte character table through DPMI
 * 0300h at start-up, the date (with quillon-run --date 1995-06-30), setting
 * it, file attributes, the input status and the BIOS keyboard (with a key
 * scripted at 300 ms), and a write of no bytes that sets a file's length.
 * OTHER asks DPMI 0300h for long file names, which MS-DOS 5 does not have:
 * AL = 0, the carry the probe set kept. */
#include <conio.h>
#include <qln/dos.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* DPMI's real-mode call structure. */
struct real_mode_call {
    uint32_t edi, esi, ebp, reserved, ebx, edx, ecx, eax;
    uint16_t flags, es, ds, fs, gs, ip, cs, sp, ss;
} __attribute__((packed));

static void date(const char* what)
{
    struct qln_regs r = {0x2A00, 0, 0, 0, 0, 0, 0};
    qln_int21(&r);
    printf("%s: %04u-%02u-%02u, day %u of the week\n", what, (unsigned)(r.ecx & 0xFFFF), (unsigned)(r.edx >> 8 & 0xFF),
           (unsigned)(r.edx & 0xFF), (unsigned)(r.eax & 0xFF));
}

static unsigned set_date(unsigned year, unsigned month, unsigned day)
{
    struct qln_regs r = {0x2B00, 0, year, month << 8 | day, 0, 0, 0};
    qln_int21(&r);
    return r.eax & 0xFF;
}

static void attributes(const char* name)
{
    struct qln_regs r = {0x4300, 0, 0, (uint32_t)name, 0, 0, 0};
    qln_int21(&r);
    if (r.carry)
        printf("attributes of %s: error %u\n", name, (unsigned)(r.eax & 0xFFFF));
    else
        printf("attributes of %s: %02x\n", name, (unsigned)(r.ecx & 0xFFFF));
}

static void set_attributes(const char* name)
{
    struct qln_regs r = {0x4301, 0, 0x20, (uint32_t)name, 0, 0, 0};
    qln_int21(&r);
    printf("set attributes of %s: %s %u\n", name, r.carry ? "error" : "done", r.carry ? (unsigned)(r.eax & 0xFFFF) : 0);
}

int main(void)
{
    printf("a key at the start: %d\n", kbhit());
    /* As a runtime asks at start-up: interrupt 21h in BL, AX=6300h in the structure. */
    struct real_mode_call call;
    memset(&call, 0, sizeof call);
#ifdef OTHER
    call.eax = 0x7143;
    call.flags = 1;
    struct qln_regs probe = {0x0300, 0x21, 0, 0, 0, (uint32_t)&call, 0};
    qln_int31(&probe);
    printf("long names: carry %u, AX %04x, CF %u\n", (unsigned)probe.carry, (unsigned)(call.eax & 0xFFFF),
           (unsigned)(call.flags & 1));
    return 0;
#endif
    call.eax = 0x6300;
    struct qln_regs r = {0x0300, 0x21, 0, 0, 0, (uint32_t)&call, 0};
    qln_int31(&r);
    const uint8_t* table = (const uint8_t*)(uintptr_t)((uint32_t)call.ds * 16 + (call.esi & 0xFFFF));
    printf("lead bytes: carry %u, AL %02x, CF %u, table %02x %02x\n", (unsigned)r.carry, (unsigned)(call.eax & 0xFF),
           (unsigned)(call.flags & 1), table[0], table[1]);

    date("date");
    /* Two calls a game second apart. */
    const time_t first = time(0);
    const clock_t start = clock();
    while (clock() - start < 100)
        ;
    printf("a second later: %ld\n", (long)(time(0) - first));
    printf("1995-02-29: %02x\n", set_date(1995, 2, 29));
    printf("2000-02-29: %02x\n", set_date(2000, 2, 29));
    date("set");

    attributes("DATA\\SHIPS.DAT");
    attributes("DATA");
    attributes("NOWHERE.DAT");
    FILE* f = fopen("OWN.DAT", "w+b");
    fputs("0123456789", f);
    attributes("OWN.DAT");
    set_attributes("OWN.DAT");
    set_attributes("DATA\\SHIPS.DAT");

    /* A write of no bytes ends the file where it is. */
    fseek(f, 4, SEEK_SET);
    struct qln_regs cut = {0x4000, (uint32_t)fileno(f), 0, 0, 0, 0, 0};
    qln_int21(&cut);
    fseek(f, 0, SEEK_END);
    printf("cut: carry %u, length %ld\n", (unsigned)cut.carry, ftell(f));
    fclose(f);
    FILE* game = fopen("DATA\\SHIPS.DAT", "rb");
    struct qln_regs none = {0x4000, (uint32_t)fileno(game), 0, 0, 0, 0, 0};
    qln_int21(&none);
    printf("a game file: carry %u, error %u\n", (unsigned)none.carry, (unsigned)(none.eax & 0xFFFF));
    fclose(game);

    /* The key scripted at 300 ms, through the BIOS's buffer; two seconds at most. */
    const clock_t waited = clock();
    while (!kbhit() && clock() - waited < 200)
        ;
    if (!kbhit()) {
        printf("no key\n");
        return 0;
    }
    struct qln_regs key = {0x0000, 0, 0, 0, 0, 0, 0};
    __asm__ volatile("int $0x16" : "+a"(key.eax) : : "cc", "memory");
    printf("key %04x, another: %d\n", (unsigned)(key.eax & 0xFFFF), kbhit());
    return 0;
}
