/* The game's script functions: EvaluateCondition checks a condition record
 * against the scene, the Exec functions carry out result records. */
#include "script.h"

#include <stdio.h>
#include <string.h>

/* objects_loaded is more than a statistic: it is also the index of the next free slot in loaded
   and its nodes. */
uint32_t debug_evaluations, walks, position_tests, tricorder_sounds, objects_loaded;

static struct game_object loaded[64];

/* Returns the first record with this id, or null, and never loads anything. It reads the id as the
   record's first four bytes. */
static struct game_object* listed(int32_t id)
{
    for (struct list_node* n = (struct list_node*)object_list; n; n = n->next)
        if (*(int32_t*)n->record == id)
            return n->record;
    return 0;
}

/* An object not in the list is loaded "from disk": a fresh one joins the list. */
struct game_object* object_find(int32_t id)
{
    if (id < 0 || id > 0x610000 || id == 16)
        return 0;
    struct game_object* object = listed(id);
    /* With all 64 slots taken, an unlisted id gives null, just like an id out of range. */
    if (object || objects_loaded == sizeof loaded / sizeof *loaded)
        return object;
    static struct list_node nodes[64];
    object = &loaded[objects_loaded];
    object->kind = id;
    nodes[objects_loaded].record = object;
    nodes[objects_loaded].next = (struct list_node*)object_list;
    /* The node is linked in front of the old head, and only then does the count move on to the
       next slot. */
    object_list = (uint32_t)&nodes[objects_loaded++];
    return object;
}

static struct world* the_world(void) { return (struct world*)world_record; }

/* Compares addresses, not ids: another object with the same kind does not count. */
static int in_world_list(const struct game_object* object)
{
    for (const struct list_node* n = the_world()->list; n; n = n->next)
        if (n->record == object)
            return 1;
    return 0;
}

/* The object walks to the place before the condition is looked at again. */
static void walk(struct game_object* object, int32_t x, int32_t y)
{
    ++walks;
    object->x = x;
    object->y = y;
}

/* Some object of the list stands at the place. */
static int position_test(int32_t x, int32_t y)
{
    ++position_tests;
    for (struct list_node* n = (struct list_node*)object_list; n; n = n->next) {
        const struct game_object* o = n->record;
        if (o->x == x && o->y == y)
            return 1;
    }
    return 0;
}

/* 0 when the item passes, else the result. */
static uint32_t item_fails(const struct item_check* item, uint32_t c, int* failed)
{
    *failed = 1;
    if (item->id == -1) {
        /* Without an id, the item tests a place only when both coordinates are given; otherwise it
           passes. */
        if (item->x != -1 && item->y != -1 && !position_test(item->x, item->y))
            return c | 0x40;
        *failed = 0;
        return 0;
    }
    const struct game_object* object = item->id == 16 ? the_world()->object : object_find(item->id);
    /* An object that cannot be found makes the item pass, not fail. */
    if (!object) {
        *failed = 0;
        return 0;
    }
    int typed = 0;
    if (item->type != -1) {
        if (item->type != object->type)
            return c | 0x1000;
        typed = 1;
    }
    /* Objects with flag 0x20 skip the two tests for plain objects below. For kinds under 16, equal
       bytes already fail: 3 and 3 give 0x40000. */
    if (object->flags & 0x20) {
        if (object->kind < 16 && object->sub && object->sub[9] >= object->sub[7])
            return c + 0x40000;
    } else if (item->state == -2) {
        /* The code so far may be 0, which is why failure is reported through failed and not by a
           nonzero result. */
        return c;
    } else if (!typed) {
        /* A plain object gets past here only if the item named a type and it matched. */
        return c | 0x200;
    }
    if (item->flag != 255) {
        /* For kinds below 16 a nonzero flag asks for membership of the world list; in all other
           cases flag 0x40 must agree with it. */
        if (object->kind < 16 && item->flag != 0) {
            if (!in_world_list(object))
                return c | 0x80;
        } else if (((object->flags & 0x40) != 0) != (item->flag != 0)) {
            return c | 0x100;
        }
    }
    /* x alone switches this test on, so a y of -1 beside a real x is compared as a coordinate. */
    if (item->x != -1 && (item->x != object->x || item->y != object->y))
        return c | 0x40;
    if (item->position2[0] != -1 &&
        (item->position2[0] != object->position2[0] || item->position2[1] != object->position2[1] ||
         item->position2[2] != object->position2[2]))
        return c | 0x40;
    /* A state of -2 gets here only for objects with flag 0x20, and is then compared as an ordinary
       value. */
    if (item->state != -1 && item->state != object->state)
        return c | 0x400;
    *failed = 0;
    return 0;
}

/* The tests run in a fixed order and the first failure returns its code, with 0x2000 added once a
   named used object has matched. The order matters because some tests have effects: objects load,
   targets walk, counters fall. A full pass returns 0x8000. */
GAME_FUNCTION(0xA5939) uint32_t EvaluateCondition(struct script_context* context, struct condition* condition)
{
    struct game_object* self = context->self;
    if (debug_screen)
        ++debug_evaluations;
    if (!self)
        return 0x8000;
    uint32_t c = 0;

    if (condition->used == -2) {
        if (context->used != -1)
            return 2;
    } else if (condition->used != -1) {
        if (condition->used != context->used)
            return 2;
        c = 0x2000;
    }
    /* A used object must be found even when the condition does not name one; looking it up may
       load it. */
    if (condition->used != -2 && context->used != -1 && !object_find(context->used))
        return c | 0x10;

    struct game_object* target = 0;
    int looked_up = 0;
    if (condition->max_distance != -1) {
        target = listed(context->target);
        looked_up = 1;
        int32_t px, py;
        /* An explicit place comes first. With flag 0x40 on self, the place is the target's own, so
           the distance is 0 and nothing walks. */
        if (condition->place_x != -1) {
            px = condition->place_x;
            py = condition->place_y;
        } else if (self->flags & 0x40) {
            if (!target)
                return c | 0x14;
            px = target->x;
            py = target->y;
        } else {
            px = self->x;
            py = self->y;
        }
        if (!target)
            return c | 0x14;
        const uint32_t dx = (uint32_t)(px - target->x), dy = (uint32_t)(py - target->y);
        /* Squares are compared, so no root is needed: 40 across and 20 down give 2000, over 1600
           for a limit of 40. The walk does not fail the condition; the tests go on. */
        if ((int32_t)(dy * dy + dx * dx) > (int32_t)condition->max_distance * condition->max_distance)
            walk(target, px, py);
    }

    const volatile uint32_t* low = (const volatile uint32_t*)0;
    /* Skipped when an object is in use; triple[0] alone decides whether the three are compared. */
    if (condition->triple[0] != -1 && context->used == -1 &&
        ((uint32_t)condition->triple[0] != low[4] || (uint32_t)condition->triple[1] != low[5] ||
         (uint32_t)condition->triple[2] != low[6]))
        return c | 0x20;

    if (condition->target != -1 && condition->target != 16 && condition->target != context->target)
        return c | 0x80;

    if (condition->digits != -1) {
        if (!looked_up)
            target = listed(context->target);
        char want[12], have[12];
        /* A negative value prints as eight digits, such as fffff456; the buffers hold that, but
           only the first four characters are compared. */
        sprintf(want, "%04x", (int)condition->digits);
        sprintf(have, "%04x", target ? (int)target->digits : (int)(*(const volatile uint32_t*)0xCE >> 16));
        /* Random is called only for a digit lower than wanted. The gap is between character codes,
           so from 9 to a it is 40, not 1. */
        for (int i = 0; i < 4; ++i)
            if (have[i] < want[i] && Random((uint32_t)(want[i] - have[i])) == 1)
                return c | 8;
    }

    if (condition->counter_mode != 255) {
        /* Both marks are set before the counter is tested, so they stay even when the condition
           fails. */
        self->marks |= 0x20;
        condition->touched = 1;
        if (condition->counter_mode == 1) {
            /* A counter of 2 fails twice, passes on the third look at 0, and then fails again at
               -1. */
            if (condition->counter-- != 0)
                return c + 0x10000;
        } else if (condition->counter_mode == 0) {
            /* Here a counter of 2 passes twice and then fails for good, staying at 0. It is used
               up even if an item fails afterwards. */
            if (condition->counter < 1)
                return c + 0x20000;
            --condition->counter;
        }
    }

    for (int i = 0; i < 4; ++i) {
        int failed;
        const uint32_t result = item_fails(&condition->items[i], c, &failed);
        if (failed)
            return result;
    }

    if (context->used == 0x7001)
        ++tricorder_sounds;
    return c | 0x8000;
}

static uint32_t result_flag(const struct result* result) { return result->result_flag ? 0x800 : 0; }

GAME_FUNCTION(0xA49BB) uint32_t ExecBeamDown(struct script_context* context, struct result* result)
{
    (void)context;
    /* Only the low half counts, so the -1 and 0 tests must use this value and not the full field. */
    const int16_t value = (int16_t)result->value;
    if (value != -1) {
        struct world* w = the_world();
        if (value == 0) {
            w->beam[0] = w->beam[1] = w->beam[2] = -1;
        } else {
            w->beam[1] = value;
            w->beam[0] = result->value2;
            w->beam[2] = 0;
        }
    }
    return result_flag(result);
}

GAME_FUNCTION(0xA4A86) uint32_t ExecTrigger(struct script_context* context, struct result* result)
{
    (void)context;
    for (struct list_node* n = (struct list_node*)trigger_list; n; n = n->next) {
        struct trigger* t = n->record;
        /* Only the first trigger with the id is changed; if none matches, just the flag result is
           returned. */
        if (t->id != result->value)
            continue;
        if (result->trigger_on == 0) {
            t->on = 0;
        } else {
            t->on = 1;
            if (t->kind == 1)
                t->timer = 0;
        }
#ifdef STANDIN_WRONG_SCRIPT
        t->fired = 2; /* deliberately different, for Quillon's comparison to find */
#else
        /* Set for switching off as well as on. */
        t->fired = 1;
#endif
        break;
    }
    return result_flag(result);
}

GAME_FUNCTION(0xA5047) uint32_t ExecPlanet(struct script_context* context, struct result* result)
{
    (void)context;
    /* Changes nothing in the scene; the record's flag alone decides between 0x800 and 0. */
    return result_flag(result);
}

GAME_FUNCTION(0xA50A6) uint32_t ExecEncounter(void)
{
    return 0;
}
