/* Scenes for the script functions: objects in the game's object list, a
 * world record with its world list, triggers, and a generated table of
 * condition and result records that reaches every result code, evaluated
 * again and again as a game does while the player moves about. Each
 * declining case of Quillon's native versions is here as well. */
#include "script.h"

#include <stdio.h>
#include <string.h>

/* build_scene fills the first 16 slots, one for each id. Being static, the fields it leaves alone
   start at zero, so an object without a sub-record has a null sub. */
static struct game_object objects[24];
static struct list_node object_nodes[24], world_nodes[8], trigger_nodes[6];
static uint8_t subs[24][40];
static struct world world;
static struct trigger triggers[6];

/* The scene's own generator, apart from the game's. */
static uint32_t seed = 1995;
/* Returns 0 to n - 1; n must not be zero. Each draw advances the one shared seed, so adding,
   dropping or reordering a call changes every later record and the printed sums. */
static uint32_t next(uint32_t n)
{
    seed = seed * 69069u + 1;
    return (seed >> 8) % n;
}

static const int32_t ids[] = {1, 3, 7, 9, 12, 15, 16, 20, 21, 22, 23, 24, 30, 31, 32, 0x7001};

static void build_scene(void)
{
    const unsigned count = sizeof ids / sizeof *ids;
    for (unsigned i = 0; i < count; ++i) {
        struct game_object* o = &objects[i];
        o->kind = ids[i];
        /* Index 3 gets both bits (0x60), index 8 neither. Bit 0x20 follows the same i % 3 test as
           the sub-record below, so the two stay together. */
        o->flags = (uint8_t)((i % 3 == 0 ? 0x20 : 0) | (i % 2 ? 0x40 : 0));
        o->type = (int8_t)(i % 4);
        o->x = (int32_t)(10 * i);
        o->y = (int32_t)(5 * i + 3);
        for (int k = 0; k < 3; ++k)
            o->position2[k] = (int32_t)(i + k);
        o->state = (int8_t)(i % 3);
        /* Index 7 gives 0x3456 - 0x4000, a negative number, which EvaluateCondition prints as
           eight hex digits instead of four. */
        o->digits = (int16_t)(0x1234 + 0x1111 * (i % 5) - (i == 7 ? 0x4000 : 0));
        if (i % 3 == 0) {
            o->sub = subs[i];
            subs[i][7] = (uint8_t)(i % 4);
            subs[i][9] = (uint8_t)(i % 5);
        }
        object_nodes[i].record = o;
        object_nodes[i].next = i + 1 < count ? &object_nodes[i + 1] : 0;
        /* Id 16 is reached through the world record, because object_find refuses it. */
        if (ids[i] == 16)
            world.object = o;
    }
    /* The list heads are kept as 32-bit numbers, so addresses must fit in 32 bits. */
    object_list = (uint32_t)&object_nodes[0];
    for (unsigned i = 0; i < 8; ++i) { /* every other object is in the world */
        world_nodes[i].record = &objects[2 * i];
        world_nodes[i].next = i + 1 < 8 ? &world_nodes[i + 1] : 0;
    }
    world.list = &world_nodes[0];
    world.value = 42;
    world_record = (uint32_t)&world;
    for (unsigned i = 0; i < 6; ++i) {
        /* Ids run from 100 to 105; the odd ones are kind 1, whose timer ExecTrigger clears when it
           switches them on. */
        triggers[i].id = (int32_t)(100 + i);
        triggers[i].kind = (int32_t)(i % 2);
        triggers[i].timer = (int32_t)(50 * i);
        trigger_nodes[i].record = &triggers[i];
        trigger_nodes[i].next = i + 1 < 6 ? &trigger_nodes[i + 1] : 0;
    }
    trigger_list = (uint32_t)&trigger_nodes[0];
    /* The triple the conditions compare and the digits without a target, in low memory. */
    volatile uint32_t* low = (volatile uint32_t*)0;
    low[4] = 5;
    low[5] = 6;
    low[6] = 7;
    *(volatile uint32_t*)0xCE = 0x2A3B0000;
}

static const struct game_object* some_object(void) { return &objects[next(sizeof ids / sizeof *ids)]; }

/* Mostly requirements the scene meets, sometimes not, often none. */
static void generate(struct condition* c, struct script_context* context)
{
    /* All bytes 0xFF make the signed fields -1 and the byte fields 255, which both mean no
       requirement. The draws below then add requirements one by one. */
    memset(c, 0xFF, sizeof *c);
    static const int32_t used[] = {-1, -1, -1, 20, 21, 0x700000};
    /* Self is object 7, 8 or 9. Only object 8 lacks flag 0x40, so both ways of choosing a place
       without place_x occur. */
    context->self = &objects[7 + next(3)];
    /* 0x700000 lies above object_find's limit, so as a used object it leads to result 0x10. */
    context->used = used[next(6)];
    /* No object has id 99, so a distance check with that target ends in 0x14. */
    context->target = next(5) ? ids[next(16)] : 99;
    const uint32_t u = next(8);
    /* 22 is never a used object here, so that choice always fails with 2. */
    c->used = u < 4 ? -1 : u == 4 ? -2 : u == 5 ? 22 : context->used;
    const uint32_t t = next(8);
    c->target = t < 4 ? -1 : t == 4 ? 16 : t == 5 ? 31 : context->target;
    if (next(5) == 0) {
        c->max_distance = (int16_t)(next(2) ? 40 : 400);
        if (next(2)) {
            c->place_x = (int32_t)next(60);
            c->place_y = (int32_t)next(60);
        }
    }
    if (next(6) == 0) {
        c->triple[0] = 5;
        c->triple[1] = 6;
        c->triple[2] = next(3) ? 7 : 8;
    }
    if (next(5) == 0)
        c->digits = (int16_t)(next(2) ? 0x1234 : next(0x10000));
    if (next(4) == 0) {
        /* Mode 2 matches neither counting branch: the record is marked as touched, but its counter
           stays as it is. */
        c->counter_mode = (uint8_t)next(3);
        c->counter = (int16_t)next(3);
    }
    for (int i = 0; i < 4; ++i) {
        struct item_check* item = &c->items[i];
        if (next(2))
            continue;
        const struct game_object* o = some_object();
        /* An id that cannot be found lets the item pass, whatever else it asks for. */
        item->id = next(12) ? o->kind : 0x700000;
        /* Object types run from 0 to 3, so 9 can never match and gives 0x1000. */
        if (next(3) == 0)
            item->type = next(4) ? o->type : 9;
        if (next(4) == 0) {
            /* The place is copied now, but a later walk can move the object, so the same item may
               pass in one round and fail in another. */
            item->x = o->x;
            item->y = next(4) ? o->y : -5;
        }
        if (next(5) == 0) {
            item->position2[0] = o->position2[0];
            item->position2[1] = o->position2[1];
            item->position2[2] = next(3) ? o->position2[2] : 99;
        }
        const uint32_t s = next(6);
        /* Object states run from 0 to 2, so 5 is a sure mismatch. */
        item->state = s < 3 ? -1 : s == 3 ? -2 : s == 4 ? o->state : 5;
        const uint32_t f = next(5);
        item->flag = (uint8_t)(f < 3 ? 255 : f - 3);
    }
}

static uint32_t hash(uint32_t h, const void* bytes, unsigned size)
{
    /* This is the FNV-1a step, exclusive or before multiply, so the order of the bytes counts. The
       caller passes the start value or the sum so far. */
    const uint8_t* b = bytes;
    for (unsigned i = 0; i < size; ++i)
        h = (h ^ b[i]) * 16777619u;
    return h;
}

#define CONDITIONS 300

void script_scenes(void)
{
    /* The scene must exist first, as generate copies types, places and states out of the objects. */
    build_scene();
    static struct condition conditions[CONDITIONS];
    static struct script_context contexts[CONDITIONS];
    for (unsigned i = 0; i < CONDITIONS; ++i)
        generate(&conditions[i], &contexts[i]);

    /* Each condition three times: counters run down between. */
    static const uint32_t codes[] = {0x8000, 2, 8, 0x10, 0x14, 0x20, 0x80, 0x10000, 0x20000,
                                     0x1000, 0x40000, 0x200, 0x100, 0x40, 0x400, 0};
    /* One slot more than there are codes: a result found in no entry leaves k at the end and is
       counted as other. */
    unsigned seen[sizeof codes / sizeof *codes + 1] = {0}, named = 0;
    uint32_t sum = 2166136261u;
    /* Rounds are the outer loop because conditions share the objects: a walk in one can change the
       result of the next, so the order is part of the sum. */
    for (unsigned round = 0; round < 3 * STANDIN_ROUNDS; ++round)
        for (unsigned i = 0; i < CONDITIONS; ++i) {
            const uint32_t r = EvaluateCondition(&contexts[i], &conditions[i]);
            unsigned k = 0;
            /* The named bit 0x2000 can accompany other codes, so it is masked out here and counted
               apart. */
            while (k < sizeof codes / sizeof *codes && codes[k] != (r & ~0x2000u))
                ++k;
            ++seen[k];
            named += (r & 0x2000) != 0; /* the used object was named */
            sum = hash(sum, &r, 4);
        }
    printf("conditions:");
    for (unsigned k = 0; k < sizeof codes / sizeof *codes; ++k)
        printf(" %x=%u", (unsigned)codes[k], seen[k]);
    printf(" other=%u, named %u, sum %08x\n", seen[sizeof codes / sizeof *codes], named, (unsigned)sum);

    /* What the native versions leave to the game. */
    struct script_context context = {0, &objects[8], -1, 30};
    struct condition c;
    memset(&c, 0xFF, sizeof c);
    /* With no requirement set this passes with 0x8000. Each later result is folded in by
       multiplying by 3, so its position in the sequence matters too. */
    uint32_t declined = EvaluateCondition(&context, &c);
    debug_screen = 1;
    declined = declined * 3 + EvaluateCondition(&context, &c);
    declined = declined * 3 + ExecEncounter();
    debug_screen = 0;
    /* A missing self also returns 0x8000, so self must be put back before the cases that need an
       object. */
    context.self = 0;
    declined = declined * 3 + EvaluateCondition(&context, &c);
    context.self = &objects[8];
    /* Object 8 has no flag 0x40 and no place is given, so the target is sent to object 8's own
       position. */
    c.max_distance = 1; /* far from the target: it walks */
    declined = declined * 3 + EvaluateCondition(&context, &c);
    c.max_distance = -1;
    c.items[0].x = objects[3].x; /* an item without an object: the position test */
    c.items[0].y = objects[3].y;
    declined = declined * 3 + EvaluateCondition(&context, &c);
    /* Cleared again so that the next two cases do not run the position test as well. */
    c.items[0].x = c.items[0].y = -1;
    context.used = 0x7001; /* the tricorder */
    declined = declined * 3 + EvaluateCondition(&context, &c);
    context.used = 40; /* an object that is loaded from disk */
    declined = declined * 3 + EvaluateCondition(&context, &c);
    printf("declined cases: %08x; %u walks, %u position tests, %u tricorder sounds, %u objects loaded, %u debug\n",
           (unsigned)declined, (unsigned)walks, (unsigned)position_tests, (unsigned)tricorder_sounds,
           (unsigned)objects_loaded, (unsigned)debug_evaluations);

    /* Result records. */
    static const int32_t values[] = {-1, 0, 5, -3, 0x10007};
    uint32_t results = 0;
    for (unsigned i = 0; i < 200 * STANDIN_ROUNDS; ++i) {
        struct result r;
        memset(&r, 0, sizeof r);
        r.result_flag = (uint8_t)next(2);
        /* ExecBeamDown uses the low 16 bits: 0x10007 acts as 7, -1 changes nothing and 0 resets
           the beam fields. */
        r.value = values[next(5)];
        r.value2 = (int16_t)(next(7) - 3);
        results = results * 5 + ExecBeamDown(&context, &r);
        /* The same record now serves as a trigger result. Values 99 and 106 match no trigger, the
           six between do. */
        r.value = (int32_t)(99 + next(8));
        r.trigger_on = (uint8_t)next(2);
        results = results * 5 + ExecTrigger(&context, &r);
        results = results * 5 + ExecPlanet(&context, &r);
        results = results * 5 + ExecEncounter();
        /* Gives timers new values between switches, so that clearing one remains visible in the
           trigger sum. */
        if (i % 7 == 0)
            triggers[next(6)].timer = (int32_t)next(100); /* the game's own clockwork */
    }
    /* Whole records are hashed, pointers included, so the world and object sums also depend on
       where the data lies in memory. */
    printf("results: sum %08x, world %08x, triggers %08x, objects %08x\n", (unsigned)results,
           (unsigned)hash(2166136261u, &world, sizeof world), (unsigned)hash(2166136261u, triggers, sizeof triggers),
           (unsigned)hash(2166136261u, objects, sizeof objects));
}
