/* DOS and DPMI calls through INT 21h and INT 31h. */
#include <qln/dos.h>

/* The wrappers load a register set with the function number in AX and the arguments, call raises
   the interrupt and stores the registers back, and where failure matters the carry flag becomes
   -1, or 0 for an allocation. The two vector functions issue their own INT 21h, because they pass
   segment registers that the register set has no place for. A file search keeps its state in the
   caller's dos_find, which must stay intact from the first call to the last. */
static void call(struct qln_regs* r, int vector)
{
    uint32_t carry;
    /* INT takes its vector as an immediate operand, so each vector needs an instruction of its
       own. */
    if (vector == 0x21)
        __asm__ volatile("int $0x21\n\tsbbl %0, %0"
                         : "=r"(carry), "+a"(r->eax), "+b"(r->ebx), "+c"(r->ecx), "+d"(r->edx), "+S"(r->esi), "+D"(r->edi)
                         :
                         : "cc", "memory");
    else
        __asm__ volatile("int $0x31\n\tsbbl %0, %0"
                         : "=r"(carry), "+a"(r->eax), "+b"(r->ebx), "+c"(r->ecx), "+d"(r->edx), "+S"(r->esi), "+D"(r->edi)
                         :
                         : "cc", "memory");
    /* SBB of a register with itself gives 0, or all ones when carry was set; the mask makes that 0
       or 1. */
    r->carry = carry & 1;
}

void qln_int21(struct qln_regs* r) { call(r, 0x21); }
void qln_int31(struct qln_regs* r) { call(r, 0x31); }

int dos_write(int handle, const void* buffer, unsigned count)
{
    struct qln_regs r = {0x4000, (uint32_t)handle, count, (uint32_t)buffer, 0, 0, 0};
    qln_int21(&r);
    /* DOS may write fewer bytes than asked without setting carry, as on a full disk, so the count
       has to be compared. */
    return r.carry ? -1 : (int)r.eax;
}

int dos_read(int handle, void* buffer, unsigned count)
{
    struct qln_regs r = {0x3F00, (uint32_t)handle, count, (uint32_t)buffer, 0, 0, 0};
    qln_int21(&r);
    return r.carry ? -1 : (int)r.eax;
}

int dos_open(const char* name, int access)
{
    struct qln_regs r = {0x3D00 | (uint32_t)access, 0, 0, (uint32_t)name, 0, 0, 0};
    qln_int21(&r);
    return r.carry ? -1 : (int)(r.eax & 0xFFFF);
}

int dos_create(const char* name)
{
    struct qln_regs r = {0x3C00, 0, 0, (uint32_t)name, 0, 0, 0};
    qln_int21(&r);
    return r.carry ? -1 : (int)(r.eax & 0xFFFF);
}

int dos_close(int handle)
{
    struct qln_regs r = {0x3E00, (uint32_t)handle, 0, 0, 0, 0, 0};
    qln_int21(&r);
    return r.carry ? -1 : 0;
}

long dos_seek(int handle, long offset, int whence)
{
    struct qln_regs r = {0x4200 | (uint32_t)whence, (uint32_t)handle, (uint32_t)offset >> 16, (uint32_t)offset & 0xFFFF,
                         0, 0, 0};
    qln_int21(&r);
    /* The position comes back in DX:AX: DX = 1 and AX = 2345h give 12345h. */
    return r.carry ? -1 : (long)((r.edx & 0xFFFF) << 16 | (r.eax & 0xFFFF));
}

int dos_delete(const char* name)
{
    struct qln_regs r = {0x4100, 0, 0, (uint32_t)name, 0, 0, 0};
    qln_int21(&r);
    return r.carry ? -1 : 0;
}

void dos_exit(int code)
{
    struct qln_regs r = {0x4C00 | ((uint32_t)code & 0xFF), 0, 0, 0, 0, 0, 0};
    /* The loop keeps the noreturn promise under which exit calls this. */
    for (;;)
        qln_int21(&r);
}

uint32_t dpmi_allocate(uint32_t size, uint32_t* handle)
{
    struct qln_regs r = {0x0501, size >> 16, size & 0xFFFF, 0, 0, 0, 0};
    qln_int31(&r);
    /* Zero means failure, which grow in malloc.c tests for; handle is then left unset. */
    if (r.carry)
        return 0;
    *handle = (r.esi & 0xFFFF) << 16 | (r.edi & 0xFFFF);
    return (r.ebx & 0xFFFF) << 16 | (r.ecx & 0xFFFF);
}

int dpmi_free(uint32_t handle)
{
    struct qln_regs r = {0x0502, 0, 0, 0, handle >> 16, handle & 0xFFFF, 0};
    qln_int31(&r);
    return r.carry ? -1 : 0;
}

void qln_set_vector(uint8_t vector, void (*handler)(void))
{
    /* DOS 25h takes DS:EDX; DS is the flat data selector, which also reaches the code. */
    uint16_t cs;
    /* The vector takes its selector from DS, so DS holds the code selector during the call and is
       restored before C code touches data again. */
    __asm__ volatile("movw %%cs, %0" : "=r"(cs));
    uint32_t eax = 0x2500 | vector, edx = (uint32_t)handler;
    __asm__ volatile("pushl %%ds\n\tmovw %w2, %%ds\n\tint $0x21\n\tpopl %%ds"
                     : "+a"(eax), "+d"(edx)
                     : "r"(cs)
                     : "cc", "memory");
}

void qln_get_vector(uint8_t vector, uint16_t* selector, uint32_t* offset)
{
    uint32_t eax = 0x3500 | vector, ebx = 0;
    uint16_t es;
    /* ES brings back the handler's selector, so it is copied out before the pop restores the
       compiler's own ES. */
    __asm__ volatile("pushl %%es\n\tint $0x21\n\tmovw %%es, %w2\n\tpopl %%es"
                     : "+a"(eax), "+b"(ebx), "=r"(es)
                     :
                     : "cc", "memory");
    *selector = es;
    *offset = ebx;
}

static void set_dta(struct dos_find* dta)
{
    struct qln_regs r = {0x1A00, 0, 0, (uint32_t)dta, 0, 0, 0};
    qln_int21(&r);
}

int dos_find_first(const char* pattern, struct dos_find* result)
{
    set_dta(result);
    /* With CX zero the search passes over folders and hidden or system files. */
    struct qln_regs r = {0x4E00, 0, 0, (uint32_t)pattern, 0, 0, 0};
    qln_int21(&r);
    return r.carry ? -1 : 0;
}

int dos_find_next(struct dos_find* result)
{
    /* DOS continues from the state in the current DTA, which another search may have moved, so it
       is set again. */
    set_dta(result);
    struct qln_regs r = {0x4F00, 0, 0, 0, 0, 0, 0};
    qln_int21(&r);
    return r.carry ? -1 : 0;
}
