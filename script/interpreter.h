// The game's script interpreter: condition records say when an action
// applies, result records what happens. Whatever needs game machinery the
// hosts do not have ends the call with NotHandled from the host.
#pragma once

#include "script/result_host.h"

#include <array>
#include <cstdint>

namespace qln::script {

constexpr uint32_t condition_size = 208;
constexpr uint32_t result_size = 64;
using ConditionRecord = std::array<uint8_t, condition_size>;
using ResultRecord = std::array<uint8_t, result_size>;

// What the context record names.
struct Context {
    Object* self = nullptr; // never null for a condition
    int32_t used = -1;      // the used object's id, -1 for none
    int32_t target = 0;
};

// Result codes of a condition; the failures report the first check that failed.
namespace code {
constexpr uint32_t holds = 0x8000, used_named = 0x2000;
constexpr uint32_t used_mismatch = 2, digits = 8, used_not_found = 0x10, no_target = 0x14, triple = 0x20,
                   item_position = 0x40, target = 0x80, item_flag = 0x100, item_untyped = 0x200,
                   item_state = 0x400, item_type = 0x1000, counter_running = 0x10000, counter_used_up = 0x20000,
                   item_sub_record = 0x40000;
} // namespace code

// Evaluates the condition; the counter and its touched flag change in the record.
uint32_t evaluate_condition(ConditionHost& host, const Context& context, ConditionRecord& record);

// The result scripts; each returns 0x800 when the record's result flag is set.
uint32_t exec_beam_down(ResultHost& host, const ResultRecord& record);
uint32_t exec_trigger(ResultHost& host, const ResultRecord& record);
uint32_t exec_planet(ResultHost& host, const ResultRecord& record);

} // namespace qln::script
