// The five script functions as native functions: the frame around the
// interpreter that reads the context and the record, declines while the
// game's debug screen is on, and writes back only what changed.
#include "dos/native/guest_host.h"
#include "dos/native/native_table.h"
#include "script/interpreter.h"

namespace qln::dos {

namespace {

void decline_on_debug_screen(NativeCall& call)
{
    if (read32(*call.guest, call.at(game::debug_screen)) != 0)
        throw NotHandled{"debug screen on"};
}

// Context record: +4 the self object's address, +8 the used object, +12 the target.
script::Context read_context(NativeCall& call, ObjectCache& objects)
{
    const uint32_t at = call.arg(1);
    script::Context context;
    context.self = objects.object_at(read32(*call.guest, at + 4));
    context.used = static_cast<int32_t>(read32(*call.guest, at + 8));
    context.target = static_cast<int32_t>(read32(*call.guest, at + 12));
    return context;
}

template <size_t N> std::array<uint8_t, N> read_record(NativeCall& call)
{
    std::array<uint8_t, N> record;
    const uint32_t at = call.arg(2);
    for (uint32_t i = 0; i < N; ++i)
        record[i] = call.guest->read8(at + i);
    return record;
}

// A result script: the world record, trigger blocks and objects it changed are written back.
uint64_t run_result(NativeCall& call, uint32_t (*script)(script::ResultHost&, const script::ResultRecord&))
{
    decline_on_debug_screen(call);
    ObjectCache objects(call);
    GuestHost host(call, objects);
    read_context(call, objects);
    const script::ResultRecord record = read_record<script::result_size>(call);
    const uint32_t result = script(host, record);
    host.write_back();
    return result;
}

} // namespace

uint64_t native_evaluate_condition(NativeCall& call)
{
    decline_on_debug_screen(call);
    ObjectCache objects(call);
    GuestHost host(call, objects);
    const script::Context context = read_context(call, objects);
    if (!context.self)
        throw NotHandled{"no self object"};
    script::ConditionRecord record = read_record<script::condition_size>(call);
    const script::ConditionRecord before = record;
    const uint32_t result = script::evaluate_condition(host, context, record);
    objects.write_back();
    const uint32_t at = call.arg(2);
    for (uint32_t i = 0; i < script::condition_size; ++i)
        if (record[i] != before[i])
            call.guest->write8(at + i, record[i]);
    return result;
}

uint64_t native_exec_beam_down(NativeCall& call) { return run_result(call, script::exec_beam_down); }
uint64_t native_exec_trigger(NativeCall& call) { return run_result(call, script::exec_trigger); }
uint64_t native_exec_planet(NativeCall& call) { return run_result(call, script::exec_planet); }

uint64_t native_exec_encounter(NativeCall& call)
{
    decline_on_debug_screen(call);
    return 0;
}

} // namespace qln::dos
