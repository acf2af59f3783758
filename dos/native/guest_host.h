// The script services over the game's memory: objects through the object
// cache, the world record and the trigger blocks loaded on first use and
// written back where they changed. What needs game machinery declines with
// NotHandled, named after the service.
#pragma once

#include "dos/native/object_cache.h"
#include "script/result_host.h"

#include <array>
#include <map>
#include <vector>

namespace qln::dos {

// Game variables (link addresses) the script services read.
namespace game {
constexpr uint32_t random_state = 0x1687F4;
constexpr uint32_t debug_screen = 0x1896AC;
constexpr uint32_t trigger_list = 0x2115A4;
constexpr uint32_t object_list = 0x2115B0;
constexpr uint32_t world_record = 0x2115B8;
} // namespace game

class GuestHost : public script::ResultHost {
public:
    static constexpr uint32_t world_size = 176;
    static constexpr uint32_t block_size = 32;

    GuestHost(NativeCall& call, ObjectCache& objects) : call_(call), objects_(objects) {}

    script::Object* object_find(int32_t id) override;
    script::Object* object_by_id(int32_t id) override;
    script::Object* world_object() override;
    int32_t world_value() override;
    bool in_world_list(const script::Object& object) override;
    bool sub_record_test(const script::Object& object) override;
    bool position_test(int32_t, int32_t) override { throw NotHandled{"position test (heap list)"}; }
    uint32_t random(uint32_t n) override;
    void walk(int32_t, int32_t, int32_t) override { throw NotHandled{"walk (ObjectDelay/ObjectExecute)"}; }
    void tricorder_sound() override { throw NotHandled{"tricorder sound"}; }
    uint32_t read32(uint32_t address) override { return dos::read32(*call_.guest, address); }

#define QLN_DECLINE_SERVICE(name) \
    uint32_t name(script::Operands) override { throw NotHandled{#name}; }
    QLN_RESULT_SERVICES_12_64(QLN_DECLINE_SERVICE)
    [[noreturn]] void fatal(const std::string& text) override { throw NotHandled{"fatal: " + text}; }
    std::span<uint8_t> world_window() override;
    QLN_RESULT_SERVICES_67_79(QLN_DECLINE_SERVICE)
    std::span<uint8_t> trigger(int32_t id) override;
    QLN_RESULT_SERVICES_81_108(QLN_DECLINE_SERVICE)
#undef QLN_DECLINE_SERVICE

    // The world record, then the trigger blocks, then the objects: every
    // changed byte through the guest.
    void write_back();

private:
    uint32_t world_address();

    NativeCall& call_;
    ObjectCache& objects_;
    bool world_loaded_ = false;
    uint32_t world_address_ = 0;
    std::vector<uint8_t> world_, world_before_;
    struct Block {
        std::array<uint8_t, block_size> now{}, loaded{};
    };
    std::map<uint32_t, Block> blocks_;
};

} // namespace qln::dos
