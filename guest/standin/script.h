/* The game's script records and the objects, lists and world record they
 * act on, laid out as the game keeps them. */
#pragma once
#include "standin.h"

#include <stddef.h>

struct game_object {         /* 264 bytes */
    int32_t kind;            /* +0: also its id; kinds below 16 are special */
    uint8_t flags;           /* +4: 0x20 has a sub-record to test, 0x40 placed */
    uint8_t unused1[3];
    int8_t type;             /* +8 */
    uint8_t unused2[7];
    int32_t x, y;            /* +16, +20 */
    uint8_t unused3[4];
    int32_t position2[3];    /* +28 */
    uint8_t unused4[8];
    int8_t state;            /* +48 */
    uint8_t unused5[19];
    uint8_t* sub;            /* +68: 40 bytes; bytes 7 and 9 are compared */
    uint8_t unused6[136];
    int16_t digits;          /* +208 */
    uint8_t unused7[50];
    uint8_t marks;           /* +260: 0x20 a counter was looked at */
    uint8_t unused8[3];
};
_Static_assert(sizeof(struct game_object) == 264, "object size");
_Static_assert(offsetof(struct game_object, digits) == 208 && offsetof(struct game_object, marks) == 260, "object");

struct list_node { /* 12 bytes */
    void* record;
    uint32_t unused;
    struct list_node* next;
};

struct item_check { /* 36 bytes; -1: no requirement */
    int32_t id, x, y, unused;
    int32_t position2[3];
    int8_t state; /* -2: a plain object fails with the code so far */
    uint8_t flag; /* 255: none */
    uint8_t unused2[2];
    int32_t type;
};

struct condition { /* 208 bytes */
    uint8_t unused[24];
    int32_t used;   /* +24: -1 any, -2 only without a used object, else the id */
    int32_t target; /* +28: -1 or 16 any */
    struct item_check items[4];
    int32_t triple[3];       /* +176: against the dwords at 0x10, 0x14, 0x18 */
    int32_t place_x, place_y; /* +188 */
    uint8_t unused2[4];
    int16_t max_distance;    /* +200 */
    int16_t digits;          /* +202 */
    int16_t counter;         /* +204 */
    uint8_t counter_mode;    /* +206: 255 none, 1 count down, 0 needs a positive counter */
    uint8_t touched;         /* +207 */
};
_Static_assert(sizeof(struct condition) == 208 && offsetof(struct condition, max_distance) == 200, "condition");

struct result { /* 64 bytes */
    uint8_t unused[12];
    uint8_t result_flag; /* +0x0C */
    uint8_t unused2[7];
    int32_t value;       /* +0x14: int16 for beam-down, the trigger id for triggers */
    uint8_t trigger_on;  /* +0x18 */
    uint8_t unused3[13];
    int16_t value2;      /* +0x26 */
    uint8_t unused4[24];
};
_Static_assert(sizeof(struct result) == 64 && offsetof(struct result, value2) == 0x26, "result");

struct script_context {
    uint32_t unused;
    struct game_object* self; /* +4 */
    int32_t used;             /* +8: -1 none */
    int32_t target;           /* +12 */
};

struct world { /* 176 bytes */
    uint8_t unused[16];
    struct game_object* object; /* +16 */
    uint8_t unused2[12];
    int32_t value;              /* +32 */
    uint8_t unused3[12];
    int32_t beam[3];            /* +0x30 */
    uint8_t unused4[64];
    struct list_node* list;     /* +124 */
    uint8_t unused5[48];
};
_Static_assert(sizeof(struct world) == 176 && offsetof(struct world, list) == 124, "world");

struct trigger { /* 32 bytes */
    int32_t id;
    uint8_t unused;
    uint8_t fired;    /* +5 */
    uint8_t unused2[2];
    int32_t kind;     /* +8 */
    uint8_t unused3[4];
    uint8_t on;       /* +0x10 */
    uint8_t unused4[7];
    int32_t timer;    /* +0x18 */
    uint8_t unused5[4];
};
_Static_assert(sizeof(struct trigger) == 32, "trigger");

uint32_t EvaluateCondition(struct script_context* context, struct condition* condition);
uint32_t ExecBeamDown(struct script_context* context, struct result* result);
uint32_t ExecTrigger(struct script_context* context, struct result* result);
uint32_t ExecPlanet(struct script_context* context, struct result* result);
uint32_t ExecEncounter(void);

/* script.c's game machinery the native versions leave to the game. */
struct game_object* object_find(int32_t id);
extern uint32_t debug_evaluations, walks, position_tests, tricorder_sounds, objects_loaded;

/* scenes.c */
void script_scenes(void);
