// The services the result scripts call (slots 12 to 108). Most are game
// machinery a native version does not have; they take the script's dword
// operands.
#pragma once

#include "script/condition_host.h"

namespace qln::script {

using Operands = std::span<const uint32_t>;

// Slots 12 to 64, in order.
#define QLN_RESULT_SERVICES_12_64(X)                                                                           \
    X(world_flag0) X(world_field8) X(now) X(f3fa61) X(f24749) X(sprite_move) X(f124b8) X(set_time)             \
    X(set_global_210350) X(set_global_210354) X(queue_travel) X(object_get) X(object_drop) X(object_activate) \
    X(object_deactivate) X(execute) X(f56c2) X(f56a3) X(f570c) X(f57ad) X(timed_contains) X(timed_add)        \
    X(timed_remove) X(f5fcf2) X(f24090) X(f20d30) X(f24492) X(wait_for_sprite) X(talk) X(faaf8e) X(fabe6a)     \
    X(object_from_sprite) X(away_team) X(room_objects) X(current_sector) X(rand_b1b57) X(f275d0) X(damage)    \
    X(fab55e) X(fa5415) X(fa52f8) X(fa7eac) X(fad7e4) X(fad1a8) X(fad301) X(f62be4) X(f23940) X(f3f7b5)        \
    X(remove_from_away_team) X(remove_from_room) X(remove_from_list_a4) X(remove_from_list_74) X(dispose_sprite)
// Slots 67 to 79.
#define QLN_RESULT_SERVICES_67_79(X)                                                                           \
    X(leader_id) X(screen_info) X(f3c405) X(wait_game_ticks) X(f24d94) X(f3b38c) X(f3ccc4) X(fad435) X(fad6d4) \
    X(set_global_2114dc) X(f3ff40) X(f3ff6e) X(f24b72)
// Slots 81 to 108.
#define QLN_RESULT_SERVICES_81_108(X)                                                                          \
    X(start_conversation) X(global_i32) X(f19ec1) X(f148f8) X(f345ba) X(f14964) X(f23b58) X(set_flag_21066c)   \
    X(f505e4) X(f628e0) X(f76c9) X(f6ed42) X(f70173) X(f5732a) X(f572f8) X(f572c9) X(comm_globals) X(fb09df)   \
    X(f659b0) X(choice_dialog) X(f1be4d_after_choice) X(list_contains) X(list_remove) X(list_push_front)       \
    X(list_append) X(f3986f) X(f39be9) X(queue_event)

#define QLN_COUNT_SERVICE(name) +1
static_assert(0 QLN_RESULT_SERVICES_12_64(QLN_COUNT_SERVICE) == 53 && 0 QLN_RESULT_SERVICES_67_79(QLN_COUNT_SERVICE) == 13 &&
              0 QLN_RESULT_SERVICES_81_108(QLN_COUNT_SERVICE) == 28, "one service per slot");
#undef QLN_COUNT_SERVICE

#define QLN_DECLARE_SERVICE(name) virtual uint32_t name(Operands operands) = 0;

class ResultHost : public ConditionHost {
public:
    QLN_RESULT_SERVICES_12_64(QLN_DECLARE_SERVICE)
    [[noreturn]] virtual void fatal(const std::string& text) = 0; // 65
    // 66: the 176-byte world record, changed in place and written back later.
    virtual std::span<uint8_t> world_window() = 0;
    QLN_RESULT_SERVICES_67_79(QLN_DECLARE_SERVICE)
    // 80: the 32-byte trigger block of a trigger id; empty when there is none.
    virtual std::span<uint8_t> trigger(int32_t id) = 0;
    QLN_RESULT_SERVICES_81_108(QLN_DECLARE_SERVICE)
};

#undef QLN_DECLARE_SERVICE

} // namespace qln::script
