/* Code made at run time: machine code written into a buffer and called,
   rewritten and called again, placed across a page boundary, and code that
   patches its own next instruction in a loop. The bytes mean the same in
   32-bit code and in 64-bit mode, so the output must equal the host build's. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#ifdef __x86_64__
#include <sys/mman.h>
#endif

typedef unsigned (*Function)(void);

static unsigned char* code_buffer(void)
{
#ifdef __x86_64__
    void* p = mmap(0, 3 * 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? 0 : p;
#else
    static unsigned char buffer[3 * 4096];
    return buffer;
#endif
}

static unsigned call(unsigned char* at)
{
    Function f;
    memcpy(&f, &at, sizeof f);
    return f();
}

/* mov eax,value; ret */
static void return_constant(unsigned char* at, unsigned value)
{
    at[0] = 0xB8;
    memcpy(at + 1, &value, 4);
    at[5] = 0xC3;
}

/* Sums count, count-1, ..., 1 by storing each into the immediate of the
   instruction after the store, then running it. */
static const unsigned char self_patching[] = {
    0x53,                         /* push ebx */
    0xE8, 0x00, 0x00, 0x00, 0x00, /* call next */
    0x5B,                         /* next: pop ebx */
    0xB9, 0x00, 0x00, 0x00, 0x00, /* mov ecx,count */
    0x31, 0xD2,                   /* xor edx,edx */
    0x89, 0x4B, 0x0C,             /* loop: mov [ebx+12],ecx (the immediate below) */
    0xB8, 0x00, 0x00, 0x00, 0x00, /* mov eax,0 */
    0x01, 0xC2,                   /* add edx,eax */
    0x83, 0xE9, 0x01,             /* sub ecx,1 */
    0x75, 0xF1,                   /* jnz loop */
    0x89, 0xD0,                   /* mov eax,edx */
    0x5B,                         /* pop ebx */
    0xC3,                         /* ret */
};

int main(void)
{
    unsigned char* code = code_buffer();
    if (!code) {
        printf("no buffer\n");
        return 1;
    }

    unsigned total = 0;
    for (unsigned k = 0; k < 50; ++k) {
        return_constant(code, k * 7 + 1);
        total += call(code);
    }
    printf("rewritten and called: %u\n", total);

    /* The MOV's immediate runs on into the next page; each half changes. */
    unsigned char* page_end = code + 4096 - ((uintptr_t)code & 4095) + 4096;
    unsigned char* across = page_end - 3;
    return_constant(across, 0x11223344);
    printf("across a page: %08x", call(across));
    across[1] = 0x55;
    printf(" %08x", call(across));
    across[4] = 0x66;
    printf(" %08x\n", call(across));

    memcpy(code, self_patching, sizeof self_patching);
    for (unsigned count = 1; count <= 200; count *= 3) {
        memcpy(code + 8, &count, 4);
        printf("self-patching %u: %u\n", count, call(code));
    }
    return 0;
}
