/*
 * Evaluates a script's condition records against the game's state and carries out some of its
 * result records. evaluate_condition runs its checks in a fixed order and returns at the first
 * that fails; the order matters, because some checks also walk an object, draw random numbers or
 * count down a counter in the record. Game state outside the record and the context's own object
 * is reached through the host. The exec functions read a result record, change memory the host
 * hands out, and return a flag taken from the record.
 */
#include "script/interpreter.h"

#include <cstdio>

namespace qln::script {

namespace {

// Little-endian fields of a record or object.
template <size_t N> int32_t i32(const std::array<uint8_t, N>& bytes, uint32_t at)
{
    return static_cast<int32_t>(load_le32(&bytes[at]));
}
template <size_t N> int16_t i16(const std::array<uint8_t, N>& bytes, uint32_t at)
{
    return static_cast<int16_t>(load_le16(&bytes[at]));
}
int8_t i8(const Object& object, uint32_t at) { return static_cast<int8_t>(object.data[at]); }

// Condition record fields.
constexpr uint32_t used_requirement = 24, target_requirement = 28, items = 32, item_size = 36, triple = 176,
                   place_x = 188, place_y = 192, max_distance = 200, required_digits = 202, counter = 204,
                   counter_mode = 206, touched = 207;
// Object fields.
constexpr uint32_t kind = 0, flags = 4, type = 8, x = 16, y = 20, position2 = 28, state = 48, digits = 208,
                   marks = 260;
constexpr uint8_t flag_sub = 0x20, flag_placed = 0x40;
constexpr int32_t world_id = 16;

// printf("%04x") of a value, of which four characters count: a negative
// value prints with eight.
std::array<char, 4> hex4(int32_t value)
{
    // Room for eight digits and the terminator. 7 gives "0007", while -2 prints as "fffffffe" and
    // so counts as "ffff".
    char text[12];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
    return {text[0], text[1], text[2], text[3]};
}

// One item check of a condition: 0 when it passes, else the result.
bool item_fails(ConditionHost& host, const ConditionRecord& record, uint32_t at, uint32_t c, uint32_t& result)
{
    // True means the item failed and result is set; on false result is left unset and must not be
    // read.
    const int32_t id = i32(record, at);
    const int32_t want_x = i32(record, at + 4), want_y = i32(record, at + 8);
    // Without an object the item cannot fail: the place is only handed to the host, whose answer
    // is not used.
    if (id == -1) {
        if (want_x != -1 && want_y != -1)
            host.position_test(want_x, want_y);
        return false;
    }
    const Object* object = id == world_id ? host.world_object() : host.object_find(id);
    if (!object)
        return false; // a missing object passes
    const int32_t want_type = i32(record, at + 32);
    const int8_t want_state = static_cast<int8_t>(record[at + 28]);
    const uint8_t want_flag = record[at + 29];
    const auto fail = [&](uint32_t value) {
        result = value;
        return true;
    };

    // A matching type also spares the object the untyped failure below.
    bool typed = false;
    if (want_type != -1) {
        if (want_type != i8(*object, type))
            return fail(c | code::item_type);
        typed = true;
    }
    // Objects with the sub flag skip the checks for state -2 and a missing type; they face the
    // host's test instead, and only when their kind is below 16.
    if (object->data[flags] & flag_sub) {
        if (object->i32(kind) < 16 && host.sub_record_test(*object))
            return fail(c + code::item_sub_record);
    } else if (want_state == -2) {
        return fail(c);
    } else if (!typed) {
        return fail(c | code::item_untyped);
    }
    // 255 asks for nothing. For kinds below 16 a nonzero wish means being in the world list; in
    // the other cases the placed bit is compared with the wish as a yes or no, so 1 and 2 mean the
    // same.
    if (want_flag != 255) {
        if (object->i32(kind) < 16 && want_flag != 0) {
            if (!host.in_world_list(*object))
                return fail(c | code::target);
        } else if (((object->data[flags] & flag_placed) != 0) != (want_flag != 0)) {
            return fail(c | code::item_flag);
        }
    }
    // An x of -1 switches off the whole position check, whatever y says.
    if (want_x != -1 && (want_x != object->i32(x) || want_y != object->i32(y)))
        return fail(c | code::item_position);
    if (i32(record, at + 16) != -1 &&
        (i32(record, at + 16) != object->i32(position2) || i32(record, at + 20) != object->i32(position2 + 4) ||
         i32(record, at + 24) != object->i32(position2 + 8)))
        return fail(c | code::item_position);
    if (want_state != -1 && want_state != i8(*object, state))
        return fail(c | code::item_state);
    return false;
}

// Any nonzero byte counts. The exec functions return this even when they changed nothing.
uint32_t result_flag(const ResultRecord& record) { return record[0x0C] ? 0x800 : 0; }

} // namespace

uint32_t evaluate_condition(ConditionHost& host, const Context& context, ConditionRecord& record)
{
    // Becomes used_named once a required object matches, and is then carried into every later
    // result. context.self must not be null.
    uint32_t c = 0;
    Object& self = *context.self;

    // 1: the used object.
    const int32_t used = i32(record, used_requirement);
    // -2 demands that no object is used, -1 accepts any or none, and any other value must be the
    // used object's id.
    if (used == -2) {
        if (context.used != -1)
            return code::used_mismatch;
    } else if (used != -1) {
        if (used != context.used)
            return code::used_mismatch;
        c = code::used_named;
    }
    if (used != -2 && context.used != -1 && !host.object_find(context.used))
        return c | code::used_not_found;

    // 2: the distance between a place and the target.
    const Object* target = nullptr;
    // Spares step 5 a second lookup.
    bool target_looked_up = false;
    if (const int16_t max = i16(record, max_distance); max != -1) {
        target = host.object_by_id(context.target);
        target_looked_up = true;
        int32_t px, py;
        if (i32(record, place_x) != -1) {
            px = i32(record, place_x);
            py = i32(record, place_y);
        } else if (self.data[flags] & flag_placed) {
            if (!target)
                return c | code::no_target;
            // Measured from the target to itself, the distance is 0, so a placed object with no
            // place in the record never causes a walk.
            px = target->i32(x);
            py = target->i32(y);
        } else {
            px = self.i32(x);
            py = self.i32(y);
        }
        if (!target)
            return c | code::no_target;
        // Unsigned, so that far-apart coordinates wrap around instead of overflowing.
        const uint32_t dx = static_cast<uint32_t>(px - target->i32(x)), dy = static_cast<uint32_t>(py - target->i32(y));
        const auto squared = static_cast<int32_t>(dy * dy + dx * dx);
        // Squares are compared, so no root is needed: with a maximum of 5, offsets 3 and 4 give 25
        // and no walk, 4 and 4 give 32 and a walk. Being too far does not fail the condition; the
        // later checks still run.
        if (squared > int32_t{max} * max)
            host.walk(context.target, px, py);
    }

    // 3: the triple, when there is no used object.
    if (i32(record, triple) != -1 && context.used == -1 &&
        (static_cast<uint32_t>(i32(record, triple)) != host.read32(0x10) ||
         static_cast<uint32_t>(i32(record, triple + 4)) != host.read32(0x14) ||
         static_cast<uint32_t>(i32(record, triple + 8)) != host.read32(0x18)))
        return c | code::triple;

    // 4: the target.
    if (const int32_t want = i32(record, target_requirement); want != -1 && want != world_id && want != context.target)
        return c | code::target;

    // 5: the digits: a lower available digit is a chance to fail.
    if (const int16_t required = i16(record, required_digits); required != -1) {
        if (!target_looked_up)
            target = host.object_by_id(context.target);
        const int32_t available =
            target ? target->i16(digits) : static_cast<int32_t>(host.read32(0xCE) >> 16);
        // Compared digit by digit as characters: '5' against '3' calls random(2) and fails only on
        // 1. Digits that are high enough draw no random number. From '9' to 'a' the difference is
        // 40, not 1.
        const auto want = hex4(required), have = hex4(available);
        for (int i = 0; i < 4; ++i)
            if (have[i] < want[i] && host.random(static_cast<uint32_t>(want[i] - have[i])) == 1)
                return c | code::digits;
    }

    // 6: the counter.
    if (const uint8_t mode = record[counter_mode]; mode != 255) {
        // Both marks are set even if the counter or an item then fails the condition.
        self.data[marks] |= 0x20;
        record[touched] = 1;
        const int16_t count = i16(record, counter);
        if (mode == 1) {
            // Lowered at every evaluation: a count of 2 fails twice, then passes at 0 and is left
            // at -1.
            store_le16(&record[counter], static_cast<uint16_t>(count - 1));
            if (count != 0)
                return c + code::counter_running;
        } else if (mode == 0) {
            if (count < 1)
                return c + code::counter_used_up;
            // A count of 2 passes here twice, then reports used_up without going lower. The use is
            // spent even if an item fails afterwards.
            store_le16(&record[counter], static_cast<uint16_t>(count - 1));
        }
    }

    // 7: the four items.
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t result;
        // The items start at 32, 68, 104 and 140 and end at 176, where the triple begins.
        if (item_fails(host, record, items + i * item_size, c, result))
            return result;
    }

    // 8: the tricorder's own sound is the game's business.
    if (context.used == 0x7001)
        host.tricorder_sound();
    return c | code::holds;
}

uint32_t exec_beam_down(ResultHost& host, const ResultRecord& record)
{
    // -1 leaves the world window alone, 0 sets all three fields to -1, and any other value is
    // stored at 0x34 with the record's second number at 0x30. The window must reach at least to
    // 0x3C.
    if (const int16_t value = i16(record, 0x14); value != -1) {
        const std::span<uint8_t> world = host.world_window();
        const auto set = [&](uint32_t at, int32_t v) { store_le32(&world[at], static_cast<uint32_t>(v)); };
        if (value == 0) {
            set(0x30, -1);
            set(0x34, -1);
            set(0x38, -1);
        } else {
            set(0x34, value);
            set(0x30, i16(record, 0x26));
            set(0x38, 0);
        }
    }
    return result_flag(record);
}

uint32_t exec_trigger(ResultHost& host, const ResultRecord& record)
{
    // An empty block means there is nothing to switch, and the flag is returned all the same.
    if (const std::span<uint8_t> block = host.trigger(i32(record, 0x14)); !block.empty()) {
        if (record[0x18] == 0) {
            block[0x10] = 0;
        } else {
            block[0x10] = 1;
            // Only switching on resets the value at 0x18, and only when the one at 8 is 1. Byte 5
            // is set either way.
            if (load_le32(&block[8]) == 1)
                store_le32(&block[0x18], 0);
        }
        block[5] = 1;
    }
    return result_flag(record);
}

// Changes nothing in the game; the record's flag is the whole result.
uint32_t exec_planet(ResultHost&, const ResultRecord& record)
{
    return result_flag(record);
}

} // namespace qln::script
