// The script functions as native functions over a small guest memory: the
// frame (debug screen, self object, write-back) and the interpreter's checks
// and result scripts, with the services of GuestHost.
#include "dos/native/guest_host.h"
#include "dos/native/native_table.h"
#include "script/interpreter.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qln::dos {
namespace {

using machine::Memory;

// The game:: constants don't include this offset; it is added to each of them to reach the
// variable in guest memory.
constexpr uint32_t bias = 0x7FF0000;
constexpr uint32_t stack = 0x9000000;
constexpr uint32_t heap = 0x9100000;
// Fixed places within the one heap mapping. Object records follow one another from 0x1000 in steps
// of 0x200, so more than 104 of them would run into the trigger block that ResultScripts puts at
// 0xE000.
constexpr uint32_t context_at = heap, record_at = heap + 0x100, world_at = heap + 0x400, nodes = heap + 0x800,
                   objects_at = heap + 0x1000;

// A small guest memory with the game's variables, a self object, a context
// and a condition and a result record (every requirement -1).
struct ScriptMemory {
    ScriptMemory()
    {
        for (uint32_t link : {game::random_state, game::debug_screen, game::world_record})
            memory.map(bias + link, 4);
        memory.map(0, 0x1000);
        memory.map(stack, 0x1000);
        memory.map(heap, 0x10000);
        memory.write32(bias + game::world_record, world_at);
        // The native finds its two arguments above the return address: the context at esp + 4 and
        // the record at esp + 8. run() sets esp to the start of this stack.
        memory.write32(stack + 4, context_at);
        memory.write32(stack + 8, record_at);
        self = object(100);
        context(self, -1, 0);
        record.fill(0xFF); // every requirement -1, counter mode 255
        result.fill(0);
        // A 16-bit -1 here makes the beam-down script do nothing, so a test has to set the value
        // before it sees an effect.
        machine::store16(&result[0x14], 0xFFFF);
    }

    // An object record with its id (also its kind) in the object list.
    uint32_t object(int32_t id)
    {
        // The record and its list node share one index, which goes up only in the node's line. The
        // constructor's self object takes index 0, so a test's first own object is at objects_at +
        // 0x200.
        const uint32_t at = objects_at + 0x200 * object_count;
        const uint32_t node = nodes + 12 * object_count++;
        memory.write32(at, static_cast<uint32_t>(id));
        memory.write32(node, at);
        // The new node goes in at the head: it must take the old head as its successor before the
        // list variable is overwritten, or the earlier objects would be lost.
        memory.write32(node + 8, memory.read32(bias + game::object_list));
        memory.map(bias + game::object_list, 4);
        memory.write32(bias + game::object_list, node);
        return at;
    }
    void context(uint32_t self_at, int32_t used, int32_t target)
    {
        // The fields are the self object's address, the used object's id (-1 for none) and the
        // target's id. The self object is given by address, the other two by id.
        memory.write32(context_at + 4, self_at);
        memory.write32(context_at + 8, static_cast<uint32_t>(used));
        memory.write32(context_at + 12, static_cast<uint32_t>(target));
    }
    // Changes only the host's copy of the record; the guest sees it at the next run().
    void set32(uint32_t at, int32_t v) { machine::store32(&record[at], static_cast<uint32_t>(v)); }
    void set16(uint32_t at, int16_t v) { machine::store16(&record[at], static_cast<uint16_t>(v)); }

    // Runs a native over the memory; its writes are kept apart, then applied.
    uint64_t run(uint64_t (*native)(NativeCall&), bool condition = true)
    {
        // Both kinds of record share the same guest address, so the caller must say which one the
        // native expects.
        if (condition)
            memory.write_block(record_at, record.data(), static_cast<uint32_t>(record.size()));
        else
            memory.write_block(record_at, result.data(), static_cast<uint32_t>(result.size()));
        ScratchGuest guest(memory, nullptr);
        NativeCall call;
        call.guest = &guest;
        call.esp = stack;
        // When the native throws NotHandled, nothing below runs: its writes aren't applied, and
        // the writes member still holds those of the run before.
        const uint64_t value = native(call);
        writes = guest.writes();
        for (const auto& [address, byte] : writes)
            memory.write8(address, byte);
        // Reading the condition record back lets counters carry over from one run to the next. The
        // result record isn't read back.
        if (condition)
            memory.read_block(record_at, record.data(), static_cast<uint32_t>(record.size()));
        return value;
    }
    std::string declined(uint64_t (*native)(NativeCall&), bool condition = true)
    {
        // Only NotHandled is turned into its reason; another exception fails the test.
        try {
            run(native, condition);
        } catch (const NotHandled& n) {
            return n.reason;
        }
        return "";
    }

    Memory memory;
    uint32_t object_count = 0;
    uint32_t self = 0;
    // Host copies of the two records, which the tests edit by byte offset.
    script::ConditionRecord record;
    script::ResultRecord result;
    // What the last completed run wrote, one entry for each address.
    ScratchGuest::Writes writes;
};

// The memory is a struct of its own, not part of the fixture, so that a test can also build
// further fresh ones.
class Script : public ::testing::Test, public ScriptMemory {};

// Offset 24 holds the id of the object that must be used. A mismatch gives 2; a match adds 0x2000
// to the 0x8000 of a condition that holds, hence 0xA000.
TEST_F(Script, UsedObjectRequirement)
{
    set32(24, 5);
    context(self, 6, 0);
    EXPECT_EQ(run(native_evaluate_condition), 2u);
    object(5);
    context(self, 5, 0);
    EXPECT_EQ(run(native_evaluate_condition), 0xA000u);
    context(self, 7, 0);
    set32(24, 7);
    // No object 7 is in the list, though the ids match. Finding it would mean loading it, which
    // the native leaves to the game by declining.
    EXPECT_EQ(declined(native_evaluate_condition), "ObjectFind would load the object from disk");
    context(self, 0x700000, 0);
    set32(24, 0x700000);
    EXPECT_EQ(run(native_evaluate_condition), 0x2010u) << "an id ObjectFind never finds";
    set32(24, -2);
    EXPECT_EQ(run(native_evaluate_condition), 2u) << "-2: only without a used object";
    context(self, -1, 0);
    EXPECT_EQ(run(native_evaluate_condition), 0x8000u);
}

// With every field at -1 nothing is tested, so 0x8000 alone is the value of a condition that
// holds. The other tests build on that.
TEST_F(Script, NoRequirementHoldsAndWritesNothing)
{
    EXPECT_EQ(run(native_evaluate_condition), 0x8000u);
    EXPECT_TRUE(writes.empty());
}

// Byte 206 is the mode and the 16-bit value at 204 the count. Mode 1 waits: from 2 it refuses
// twice, counting down to 0, and holds on the third run. Mode 0 limits the uses: it holds while
// the count is above 0 and gives 0x20000 once it is used up.
TEST_F(Script, CounterModes)
{
    record[206] = 1;
    set16(204, 2);
    EXPECT_EQ(run(native_evaluate_condition), 0x10000u);
    EXPECT_EQ(machine::load16(&record[204]), 1);
    EXPECT_EQ(run(native_evaluate_condition), 0x10000u);
    EXPECT_EQ(machine::load16(&record[204]), 0);
    EXPECT_EQ(run(native_evaluate_condition), 0x8000u);
    EXPECT_EQ(static_cast<int16_t>(machine::load16(&record[204])), -1);

    record[206] = 0;
    set16(204, 0);
    // The record was filled with 0xFF, so the flag must be cleared first for its change to 1 to
    // show.
    record[207] = 0;
    EXPECT_EQ(run(native_evaluate_condition), 0x20000u);
    EXPECT_EQ(record[207], 1) << "the touched flag, written back";
    EXPECT_EQ(memory.read8(self + 260) & 0x20, 0x20) << "the self object's mark, written back";
    set16(204, 3);
    EXPECT_EQ(run(native_evaluate_condition), 0x8000u);
    EXPECT_EQ(machine::load16(&record[204]), 2);
}

// Items start at offset 32 and are 36 bytes apart. Within one, the id is at 0, x and y at 4 and 8,
// the state byte at 28, the flag at 29 and the type at 32. A field left at -1 isn't compared.
TEST_F(Script, Items)
{
    const uint32_t thing = object(40);
    memory.write8(thing + 8, 3);    // type
    memory.write32(thing + 16, 10); // x, y
    memory.write32(thing + 20, 20);
    memory.write8(thing + 48, 2);   // state
    struct Case {
        const char* name;
        void (*setup)(ScriptMemory&, uint32_t thing);
        uint32_t result;
    };
    const Case cases[] = {
        {"a missing object passes", [](ScriptMemory& s, uint32_t) { s.set32(32, 0x700000); }, 0x8000},
        {"untyped plain object", [](ScriptMemory& s, uint32_t) { s.set32(32, 40); }, 0x200},
        {"state -2 on a plain object", [](ScriptMemory& s, uint32_t) { s.set32(32, 40); s.record[32 + 28] = 0xFE; }, 0},
        {"type mismatch", [](ScriptMemory& s, uint32_t) { s.set32(32, 40); s.set32(32 + 32, 4); }, 0x1000},
        {"typed, everything matching", [](ScriptMemory& s, uint32_t) {
             // These are the values given to the object above: type 3, position (10, 20), state 2.
             // The mismatch cases below each change one of them.
             s.set32(32, 40); s.set32(32 + 32, 3); s.set32(32 + 4, 10); s.set32(32 + 8, 20); s.record[32 + 28] = 2;
         }, 0x8000},
        {"position mismatch", [](ScriptMemory& s, uint32_t) { s.set32(32, 40); s.set32(32 + 32, 3); s.set32(32 + 4, 11); }, 0x40},
        {"state mismatch", [](ScriptMemory& s, uint32_t) { s.set32(32, 40); s.set32(32 + 32, 3); s.record[32 + 28] = 1; }, 0x400},
        {"flag wants the placed bit", [](ScriptMemory& s, uint32_t) { s.set32(32, 40); s.set32(32 + 32, 3); s.record[32 + 29] = 1; }, 0x100},
        {"the second item fails", [](ScriptMemory& s, uint32_t) { s.set32(32, 0x700000); s.set32(32 + 36, 40); }, 0x200},
        {"sub-record test (last: the object becomes kind 9)", [](ScriptMemory& s, uint32_t t) {
             // Only the record is refilled between cases, so this change to the guest object would
             // spoil later ones. Its id changes from 40 to 9, and the item must ask for 9.
             s.memory.write32(t, 9); // a kind below 16
             s.memory.write8(t + 4, 0x20);
             s.memory.write32(t + 68, heap + 0xF000);
             s.memory.write8(heap + 0xF000 + 9, 5);
             s.memory.write8(heap + 0xF000 + 7, 5);
             s.set32(32, 9);
         }, 0x40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record.fill(0xFF);
        c.setup(*this, thing);
        EXPECT_EQ(run(native_evaluate_condition), c.result);
    }
}

TEST_F(Script, TheGameMachineryIsDeclined)
{
    struct Case {
        const char* name;
        void (*setup)(ScriptMemory&);
        const char* reason;
    };
    // Apart from the setting named, the record asks for nothing, so the reason returned comes from
    // that setting alone. The tricorder is declined merely for being the used object, without any
    // requirement.
    const Case cases[] = {
        {"the debug screen", [](ScriptMemory& s) { s.memory.write32(bias + game::debug_screen, 1); }, "debug screen on"},
        {"no self object", [](ScriptMemory& s) { s.context(0, -1, 0); }, "no self object"},
        {"walking to the place", [](ScriptMemory& s) {
             const uint32_t target = s.object(50);
             s.memory.write32(target + 16, 100);
             s.context(s.self, -1, 50);
             s.set16(200, 10); // the self object is at 0, 0: too far
         }, "walk (ObjectDelay/ObjectExecute)"},
        {"the position test", [](ScriptMemory& s) { s.set32(32 + 4, 1); s.set32(32 + 8, 2); }, "position test (heap list)"},
        {"the tricorder", [](ScriptMemory& s) { s.object(0x7001); s.context(s.self, 0x7001, 0); }, "tricorder sound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The setups write to guest memory, so each case gets its own; a debug screen left on
        // would decline the cases after it.
        ScriptMemory fresh;
        c.setup(fresh);
        EXPECT_EQ(fresh.declined(native_evaluate_condition), c.reason);
    }
    // The result scripts make the same check, whatever their record holds.
    memory.write32(bias + game::debug_screen, 1);
    for (auto native : {native_exec_beam_down, native_exec_trigger, native_exec_planet, native_exec_encounter})
        EXPECT_EQ(declined(native, false), "debug screen on");
}

TEST_F(Script, DistanceTripleTargetAndDigits)
{
    const uint32_t target = object(50);
    memory.write32(target + 16, 3);
    memory.write32(target + 20, 4);
    context(self, -1, 50);
    // The self object is at (0, 0) and the target at (3, 4), a distance of exactly 5, so the limit
    // itself still passes.
    set16(200, 5); // 3-4-5: just within
    EXPECT_EQ(run(native_evaluate_condition), 0x8000u);
    context(self, -1, 51);
    EXPECT_EQ(run(native_evaluate_condition), 0x14u) << "no target object";

    // Drops the distance requirement, which would otherwise still be tested along with the new
    // ones.
    record.fill(0xFF);
    context(self, -1, 50);
    memory.write32(0x10, 1);
    set32(176, 1);
    set32(180, 0);
    set32(184, 0);
    EXPECT_EQ(run(native_evaluate_condition), 0x8000u);
    set32(184, 9);
    // Only the third number has changed, from 0 to 9, and that alone fails the triple.
    EXPECT_EQ(run(native_evaluate_condition), 0x20u);

    record.fill(0xFF);
    // The context's target is still 50, so asking for 51 fails.
    set32(28, 51);
    EXPECT_EQ(run(native_evaluate_condition), 0x80u);
    set32(28, 16);
    EXPECT_EQ(run(native_evaluate_condition), 0x8000u) << "16 is any target";

    // Digits: each available digit below the required one draws Random(difference); 1 fails.
    record.fill(0xFF);
    // The numbers are compared one hexadecimal digit at a time. Equal digits need no luck, so the
    // random state must stay as it was.
    memory.write16(target + 208, 0x1234);
    set16(202, 0x1234);
    memory.write32(bias + game::random_state, 777);
    EXPECT_EQ(run(native_evaluate_condition), 0x8000u);
    EXPECT_EQ(memory.read32(bias + game::random_state), 777u) << "no draw";
    set16(202, 0x1334); // '3' against '2': Random(1), which is 1 when the draw's byte is 128 or more
    // From 0 the generator steps to 12345, whose bits 16 to 23 are 0. That is below 128, so the
    // draw is 0 and the digit passes.
    memory.write32(bias + game::random_state, 0);
    EXPECT_EQ(run(native_evaluate_condition), 0x8000u) << "the draw from state 0 is 0";
    uint32_t state = 1;
    // Repeats the generator's step to find a state whose draw is 1. State 1 already does: it leads
    // to 0x41C67EA6, whose byte 0xC6 is 198.
    while ((((state * 1103515245u + 12345u) >> 16) & 0xFF) < 128)
        ++state;
    memory.write32(bias + game::random_state, state);
    EXPECT_EQ(run(native_evaluate_condition), 8u);
    memory.write32(bias + game::random_state, 0);
    run(native_evaluate_condition);
    // 0 * 1103515245 + 12345 = 12345 is one step from 0; a second draw would have moved the state
    // on.
    EXPECT_EQ(memory.read32(bias + game::random_state), 12345u) << "one draw";
}

TEST_F(Script, ResultScripts)
{
    memory.write32(world_at + 0x30, 7);
    result[0x0C] = 1;
    // With byte 0x0C set, the planet script returns 0x800 and leaves the world record alone.
    EXPECT_EQ(run(native_exec_planet, false), 0x800u);
    EXPECT_TRUE(writes.empty());
    result[0x0C] = 0;
    EXPECT_EQ(run(native_exec_beam_down, false), 0u);
    EXPECT_TRUE(writes.empty()) << "value -1: nothing";

    machine::store16(&result[0x14], 5);
    // The 16-bit -2 must arrive sign-extended, as 0xFFFFFFFE in the 32-bit world field.
    machine::store16(&result[0x26], 0xFFFE);
    EXPECT_EQ(run(native_exec_beam_down, false), 0u);
    EXPECT_EQ(memory.read32(world_at + 0x34), 5u);
    EXPECT_EQ(memory.read32(world_at + 0x30), 0xFFFFFFFEu);
    EXPECT_EQ(memory.read32(world_at + 0x38), 0u);
    // 0 is a value of its own, unlike -1: it resets the three world fields to -1.
    machine::store16(&result[0x14], 0);
    run(native_exec_beam_down, false);
    for (uint32_t at : {0x30u, 0x34u, 0x38u})
        EXPECT_EQ(memory.read32(world_at + at), 0xFFFFFFFFu);

    // A trigger block in the trigger list.
    const uint32_t block = heap + 0xE000, node = heap + 0xE100;
    memory.write32(block, 77);
    memory.write32(block + 8, 1);
    memory.write32(block + 0x18, 9);
    // A list node begins with the address of its block, and the block begins with the trigger's
    // id.
    memory.write32(node, block);
    memory.map(bias + game::trigger_list, 4);
    memory.write32(bias + game::trigger_list, node);
    // A trigger's id takes 32 bits at 0x14, where the beam-down script reads 16.
    machine::store32(&result[0x14], 78);
    run(native_exec_trigger, false);
    EXPECT_TRUE(writes.empty()) << "no such trigger";
    machine::store32(&result[0x14], 77);
    // Byte 0x18 switches the trigger on or off. On sets the bytes at 0x10 and 5 and clears the
    // number at 0x18, which began as 9.
    result[0x18] = 1;
    run(native_exec_trigger, false);
    EXPECT_EQ(memory.read8(block + 0x10), 1);
    EXPECT_EQ(memory.read32(block + 0x18), 0u);
    EXPECT_EQ(memory.read8(block + 5), 1);
    result[0x18] = 0;
    run(native_exec_trigger, false);
    EXPECT_EQ(memory.read8(block + 0x10), 0);
    EXPECT_EQ(writes.size(), 1u) << "only the byte that changed";

    EXPECT_EQ(run(native_exec_encounter, false), 0u);
}

// A guest that counts its reads: ObjectFind of 16 and of -1 read nothing.
class CountingGuest : public ScratchGuest {
public:
    using ScratchGuest::ScratchGuest;
    uint8_t read8(uint32_t address) override
    {
        // Counts the read, then passes it on, so a guest that counts still returns the memory's
        // real contents.
        ++reads;
        return ScratchGuest::read8(address);
    }
    int reads = 0;
};

TEST_F(Script, HostServices)
{
    CountingGuest guest(memory, nullptr);
    NativeCall call;
    call.guest = &guest;
    // The cache and the host share this call, and so reach memory through the counting guest.
    ObjectCache objects(call);
    GuestHost host(call, objects);
    EXPECT_EQ(host.object_find(16), nullptr);
    EXPECT_EQ(host.object_find(-1), nullptr);
    // Checked before the trigger lookup, because the count is never reset.
    EXPECT_EQ(guest.reads, 0);
    EXPECT_EQ(host.trigger(5).size(), 0u) << "no trigger list";
    const auto reason = [](auto f) {
        try {
            f();
        } catch (const NotHandled& n) {
            return n.reason;
        }
        // Both returns must have the same type for the lambda's return type to be deduced, so a
        // plain literal wouldn't compile here.
        return std::string();
    };
    // These services refuse by throwing their own name, which tells the caller what was asked for;
    // fatal adds its message.
    EXPECT_EQ(reason([&] { host.talk({}); }), "talk");
    EXPECT_EQ(reason([&] { host.queue_event({}); }), "queue_event");
    EXPECT_EQ(reason([&] { host.world_flag0({}); }), "world_flag0");
    EXPECT_EQ(reason([&] { host.leader_id({}); }), "leader_id");
    EXPECT_EQ(reason([&] { host.fatal("no room"); }), "fatal: no room");
}

} // namespace
} // namespace qln::dos
