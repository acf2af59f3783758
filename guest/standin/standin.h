/* The stand-in game: a small program laid out like the game program (the
 * English 1.01a STTNG.OVL) where Quillon looks: its functions and variables
 * at the game's link addresses, with the game's calling convention (stack
 * arguments removed by the caller, the result in EAX). */
#pragma once
#include <qln/dos.h>
#include <stdint.h>

/* How many times the work is done (more for benchmarks). */
#ifndef STANDIN_ROUNDS
#define STANDIN_ROUNDS 1
#endif

/* How many frames of the space scene: half a minute unless Escape ends it. */
#ifndef STANDIN_FRAMES
#define STANDIN_FRAMES 900
#endif

/* A game function: at its link address and opaque to the optimiser, so
 * that every call really enters it where Quillon's hook waits. */
#define GAME_FUNCTION(address) QLN_AT(address) __attribute__((noipa))

/* clock.c: the timer handler advances the game clock (+4 and a count). */
extern volatile uint32_t game_clock[2];
void clock_interrupt(void);

/* random.c */
extern uint32_t random_state;
int game_rand(void);
uint32_t Random(uint32_t n);

/* zipfind.c: the archive directory, 4096 chains of entries. */
struct dir_entry {
    char name[28];
    struct dir_entry* next; /* +28 */
    uint32_t index;         /* the stand-in's own: the entry's number */
};
struct dir_entry* ZipFind(struct dir_entry** table, const char* name);
unsigned zip_bucket(const char* name);

/* variables.c: further game variables Quillon's native layer reads. */
extern uint32_t debug_screen;
extern uint32_t trigger_list, object_list, world_record;
