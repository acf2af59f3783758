/* malloc over DPMI memory blocks: first fit over blocks with a size word
 * before and after (so neighbours merge on free), in arenas of 1 MiB or
 * more taken from DPMI as needed. */
#include <qln/dos.h>
#include <stdlib.h>
#include <string.h>

#define ARENA (1u << 20)
#define ALIGNMENT 8u
#define FREE_BIT 1u

/* A block: header word (size | free), payload, footer word (size | free).
 * Sizes include both words and are multiples of 8. Each arena ends with a
 * zero-size allocated header that stops merging. */
typedef struct Free {
    uint32_t header;
    struct Free *next, *prev;
} Free;

static Free* free_list;

static uint32_t* footer(uint32_t* header) { return (uint32_t*)((char*)header + (*header & ~7u)) - 1; }

static void mark(uint32_t* header, uint32_t size, uint32_t flags)
{
    *header = size | flags;
    *footer(header) = size | flags;
}

static void unlink_free(Free* f)
{
    if (f->prev)
        f->prev->next = f->next;
    else
        free_list = f->next;
    if (f->next)
        f->next->prev = f->prev;
}

static void push_free(uint32_t* header, uint32_t size)
{
    Free* f = (Free*)header;
    mark(header, size, FREE_BIT);
    f->prev = 0;
    f->next = free_list;
    if (free_list)
        free_list->prev = f;
    free_list = f;
}

static int grow(uint32_t need)
{
    uint32_t size = need + 16 > ARENA ? (need + 16 + ARENA - 1) & ~(ARENA - 1) : ARENA;
    uint32_t handle;
    uint32_t base = dpmi_allocate(size, &handle);
    if (!base)
        return 0;
    uint32_t* start = (uint32_t*)((base + 7) & ~7u);
    /* A zero-size allocated word before the first block and after the last. */
    start[0] = 0;
    uint32_t* first = start + 1;
    const uint32_t usable = (size - (uint32_t)((char*)first - (char*)base) - 4) & ~7u;
    *(uint32_t*)((char*)first + usable) = 0;
    push_free(first, usable);
    return 1;
}

void* malloc(size_t request)
{
    if (request > 0x7FFF0000u)
        return 0;
    uint32_t need = ((uint32_t)request + 8 + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
    if (need < sizeof(Free) + 4)
        need = (sizeof(Free) + 4 + 7) & ~7u;
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (Free* f = free_list; f; f = f->next) {
            const uint32_t size = f->header & ~7u;
            if (size < need)
                continue;
            unlink_free(f);
            uint32_t* header = &f->header;
            if (size - need >= sizeof(Free) + 4 + 4) {
                mark(header, need, 0);
                push_free((uint32_t*)((char*)header + need), size - need);
            } else {
                mark(header, size, 0);
            }
            return header + 1;
        }
        if (!grow(need))
            return 0;
    }
    return 0;
}

void free(void* block)
{
    if (!block)
        return;
    uint32_t* header = (uint32_t*)block - 1;
    uint32_t size = *header & ~7u;
    uint32_t* next = (uint32_t*)((char*)header + size);
    if (*next & FREE_BIT) {
        unlink_free((Free*)next);
        size += *next & ~7u;
    }
    const uint32_t before = *(header - 1);
    if (before & FREE_BIT) {
        uint32_t* previous = (uint32_t*)((char*)header - (before & ~7u));
        unlink_free((Free*)previous);
        size += before & ~7u;
        header = previous;
    }
    push_free(header, size);
}

void* calloc(size_t count, size_t size)
{
    if (size && count > 0x7FFF0000u / size)
        return 0;
    void* p = malloc(count * size);
    if (p)
        memset(p, 0, count * size);
    return p;
}

void* realloc(void* block, size_t size)
{
    if (!block)
        return malloc(size);
    if (!size) {
        free(block);
        return 0;
    }
    const uint32_t have = (*((uint32_t*)block - 1) & ~7u) - 8;
    if (size <= have)
        return block;
    void* moved = malloc(size);
    if (moved) {
        memcpy(moved, block, have);
        free(block);
    }
    return moved;
}
