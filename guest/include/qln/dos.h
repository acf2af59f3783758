/* The emulated PC as a guest program reaches it: DOS (INT 21h) and DPMI
 * (INT 31h) calls, I/O ports, interrupt vectors and handlers in C, and
 * placement of code or data at an exact link address. */
#pragma once
#include <stdint.h>

/* Puts the function or variable at link address ADDRESS (guest address
 * 0x7FF0000 + ADDRESS). Code below 0x20000 and data above the program. */
#define QLN_AT(address) __attribute__((section(".at." #address), used))

/* Registers in and out of a software interrupt; carry is the CF flag after it. */
struct qln_regs {
    uint32_t eax, ebx, ecx, edx, esi, edi;
    uint32_t carry;
};
void qln_int21(struct qln_regs* r);
void qln_int31(struct qln_regs* r);

/* DOS file handles: results are -1 on failure. */
int dos_write(int handle, const void* buffer, unsigned count);
int dos_read(int handle, void* buffer, unsigned count);
int dos_open(const char* name, int access); /* 0 read, 1 write, 2 both */
int dos_create(const char* name);
int dos_close(int handle);
long dos_seek(int handle, long offset, int whence);
int dos_delete(const char* name);
void dos_exit(int code) __attribute__((noreturn));

/* Directory search over the game's files (DOS 4Eh, 4Fh with the DTA set by
 * 1Ah): 0 and the entry, or -1 when no (more) file matches. */
struct dos_find {
    uint8_t reserved[21];
    uint8_t attribute;
    uint16_t time, date;
    uint32_t size;
    char name[13];
} __attribute__((packed));
int dos_find_first(const char* pattern, struct dos_find* result);
int dos_find_next(struct dos_find* result);

/* DPMI memory blocks: the linear address, or 0 on failure. */
uint32_t dpmi_allocate(uint32_t size, uint32_t* handle);
int dpmi_free(uint32_t handle);

static inline uint8_t inb(uint16_t port)
{
    uint8_t v;
    __asm__ volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
static inline void outb(uint16_t port, uint8_t v) { __asm__ volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }
static inline uint16_t inw(uint16_t port)
{
    uint16_t v;
    __asm__ volatile("inw %1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
static inline void outw(uint16_t port, uint16_t v) { __asm__ volatile("outw %0, %1" : : "a"(v), "Nd"(port)); }
static inline void qln_cli(void) { __asm__ volatile("cli"); }
static inline void qln_sti(void) { __asm__ volatile("sti"); }
static inline void qln_hlt(void) { __asm__ volatile("hlt"); }

/* Protected-mode interrupt vectors through DOS function 25h and 35h. */
void qln_set_vector(uint8_t vector, void (*handler)(void));
void qln_get_vector(uint8_t vector, uint16_t* selector, uint32_t* offset);

/* Defines STUB, an interrupt entry that saves the registers, loads the flat
 * data selector, calls FUNCTION (a plain C function) and returns with IRETD.
 * Install STUB with qln_set_vector. */
#define QLN_INTERRUPT_HANDLER(stub, function)                                                            \
    void stub(void);                                                                                     \
    __asm__(".text\n.globl " #stub "\n" #stub ":\n"                                                      \
            "pushal\npushl %ds\npushl %es\nmovw $0x10, %ax\nmovw %ax, %ds\nmovw %ax, %es\ncld\n"         \
            "call " #function "\npopl %es\npopl %ds\npopal\niretl\n")
