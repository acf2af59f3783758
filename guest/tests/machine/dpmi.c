/* DPMI on the machine: descriptors and the bases segment registers take
 * from them, memory blocks, the free-memory record, the frame buffer map. */
#include <qln/dos.h>
#include <stdio.h>
#include <string.h>

/* Loads FS with the selector just for one read, so the offset counts from that descriptor's base,
   and restores the caller's FS afterwards. */
static uint32_t fs_read32(uint16_t selector, uint32_t offset)
{
    uint32_t v;
    __asm__ volatile("pushl %%fs\n\tmovw %w1, %%fs\n\tmovl %%fs:(%2), %0\n\tpopl %%fs" : "=r"(v) : "r"(selector), "r"(offset));
    return v;
}

/* Returns a copy of the registers after INT 31h, so each call starts from fresh values with carry
   clear. */
static struct qln_regs call31(uint32_t ax, uint32_t bx, uint32_t cx, uint32_t dx, uint32_t si, uint32_t di)
{
    struct qln_regs r = {ax, bx, cx, dx, si, di, 0};
    qln_int31(&r);
    return r;
}

int main(void)
{
    /* Descriptors. */
    struct qln_regs r = call31(0x0000, 0, 2, 0, 0, 0);
    const uint16_t selector = (uint16_t)r.eax;
    printf("allocated selector %04x carry %u\n", selector, r.carry);
    static uint32_t target[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    /* The base is the second element, so offsets 0 and 4 through FS must give 22222222 and
       33333333; a base that was ignored could not. */
    const uint32_t base = (uint32_t)&target[1];
    /* DPMI passes 32-bit values as pairs of 16-bit halves, here the base in CX:DX. */
    r = call31(0x0007, selector, base >> 16, base & 0xFFFF, 0, 0);
    /* A limit of FFFF covers both reads made through FS. */
    r = call31(0x0008, selector, 0, 0xFFFF, 0, 0);
    r = call31(0x0006, selector, 0, 0, 0, 0);
    printf("base read back matches: %d\n", ((r.ecx & 0xFFFF) << 16 | (r.edx & 0xFFFF)) == base);
    printf("through FS: %08x %08x\n", (unsigned)fs_read32(selector, 0), (unsigned)fs_read32(selector, 4));
    r = call31(0x0000, 0, 600, 0, 0, 0);
    printf("600 descriptors: carry %u error %04x\n", r.carry, (unsigned)(r.eax & 0xFFFF));

    /* Memory blocks. */
    uint32_t info[12];
    /* The record's first dword is the largest free block in bytes, kept to compare with later. */
    r = call31(0x0500, 0, 0, 0, 0, (uint32_t)info);
    const uint32_t largest_before = info[0];
    r = call31(0x0501, 0, 5000, 0, 0, 0);
    /* BX:CX holds the block's address, which the resize and free calls below pass in SI:DI as its
       handle. */
    const uint32_t block = (r.ebx & 0xFFFF) << 16 | (r.ecx & 0xFFFF);
    printf("block at %08x carry %u, zeroed %d\n", (unsigned)block, r.carry, *(volatile uint32_t*)block == 0);
    memset((void*)block, 0x5A, 5000);
    r = call31(0x0503, 0, 20000, 0, block >> 16, block & 0xFFFF);
    /* Resizing may move the block, so only the new address is used from here on. */
    const uint32_t moved = (r.ebx & 0xFFFF) << 16 | (r.ecx & 0xFFFF);
    /* Byte 4999 is the last of the old contents; 12000 lies past even the old size rounded up to 4
       KiB pages, so it must come from the growth. */
    printf("resized to %08x, kept %d, tail zero %d\n", (unsigned)moved, ((volatile uint8_t*)moved)[4999] == 0x5A,
           ((volatile uint8_t*)moved)[12000] == 0);
    r = call31(0x0500, 0, 0, 0, 0, (uint32_t)info);
    printf("largest shrank by %u\n", (unsigned)(largest_before - info[0]));
    r = call31(0x0502, 0, 0, 0, moved >> 16, moved & 0xFFFF);
    /* The first carry belongs to the free that succeeded; the two further calls both repeat it on
       the released block, one for its carry and one for its error code. */
    printf("freed carry %u; again: carry %u error %04x\n", r.carry, call31(0x0502, 0, 0, 0, moved >> 16, moved & 0xFFFF).carry,
           (unsigned)(call31(0x0502, 0, 0, 0, moved >> 16, moved & 0xFFFF).eax & 0xFFFF));
    r = call31(0x0500, 0, 0, 0, 0, (uint32_t)info);
    printf("largest back: %d\n", info[0] == largest_before);
    /* The size is 7FFF0000h, 64 KiB short of 2 GiB. */
    r = call31(0x0501, 0x7FFF, 0, 0, 0, 0);
    printf("2 GiB: carry %u error %04x\n", r.carry, (unsigned)(r.eax & 0xFFFF));

    /* The VESA frame buffer through its physical address, seen in the bank window. */
    r = call31(0x0800, 0xE000, 0, 0, 0, 0);
    const uint32_t linear = (r.ebx & 0xFFFF) << 16 | (r.ecx & 0xFFFF);
    printf("frame buffer at %08x\n", (unsigned)linear);
    ((volatile uint8_t*)linear)[100] = 0x77;
    /* The byte written through the linear mapping must appear at the same offset in the window at
       A0000h, showing that both reach the same memory. */
    printf("window sees %02x\n", ((volatile uint8_t*)0xA0000)[100]);
    return 0;
}
