/*
 * Answers the script services from the game's own records, read through the call's Guest. Objects
 * are found by walking a game list to a record address, which the object cache turns into an
 * object. The world record and trigger blocks are edited as local copies, so changes to them reach
 * the guest only when write_back runs.
 */
#include "dos/native/guest_host.h"

#include "dos/native/native_table.h"

namespace qln::dos {

script::Object* GuestHost::object_find(int32_t id)
{
    // These ids yield null as an ordinary answer. For others, a missing object means the game
    // would load it, so the call is declined.
    if (id < 0 || id > 0x610000 || id == 16)
        return nullptr;
    script::Object* object = object_by_id(id);
    if (!object)
        throw NotHandled{"ObjectFind would load the object from disk"};
    return object;
}

script::Object* GuestHost::object_by_id(int32_t id)
{
    const uint32_t record =
        find_in_list(*call_.guest, read32(call_.at(game::object_list)), static_cast<uint32_t>(id));
    return objects_.object_at(record);
}

uint32_t GuestHost::world_address()
{
    return read32(call_.at(game::world_record));
}

script::Object* GuestHost::world_object()
{
    return objects_.object_at(read32(world_address() + 16));
}

int32_t GuestHost::world_value()
{
    return static_cast<int32_t>(read32(world_address() + 32));
}

bool GuestHost::in_world_list(const script::Object& object)
{
    const uint32_t address = objects_.address_of(object);
    uint32_t node = read32(world_address() + 124);
    // The first dword of a node is the object's address and the one at +8 the next node. The limit
    // ends the walk of a looped list.
    for (uint32_t n = 0; node != 0 && n < list_node_limit; ++n) {
        if (read32(node) == address)
            return true;
        node = read32(node + 8);
    }
    return false;
}

bool GuestHost::sub_record_test(const script::Object& object)
{
    return object.has_sub && object.sub[9] >= object.sub[7];
}

uint32_t GuestHost::random(uint32_t n)
{
    return game_random(call_, n);
}

std::span<uint8_t> GuestHost::world_window()
{
    if (!world_loaded_) {
        // The address is kept so that write_back targets the record the bytes came from.
        world_address_ = world_address();
        world_.resize(world_size);
        for (uint32_t i = 0; i < world_size; ++i)
            world_[i] = call_.guest->read8(world_address_ + i);
        world_before_ = world_;
        world_loaded_ = true;
    }
    return world_;
}

std::span<uint8_t> GuestHost::trigger(int32_t id)
{
    const uint32_t record =
        find_in_list(*call_.guest, read32(call_.at(game::trigger_list)), static_cast<uint32_t>(id));
    if (record == 0)
        return {};
    // std::map never moves its elements, so spans handed out earlier stay valid as more blocks are
    // added.
    auto [found, created] = blocks_.try_emplace(record);
    Block& block = found->second;
    if (created) {
        for (uint32_t i = 0; i < block_size; ++i)
            block.now[i] = call_.guest->read8(record + i);
        block.loaded = block.now;
    }
    return block.now;
}

void GuestHost::write_back()
{
    Guest& guest = *call_.guest;
    // Only bytes that differ from the snapshot are written. If the world was never loaded, world_
    // is empty and nothing happens.
    for (uint32_t i = 0; i < world_.size(); ++i)
        if (world_[i] != world_before_[i])
            guest.write8(world_address_ + i, world_[i]);
    for (const auto& [address, block] : blocks_)
        for (uint32_t i = 0; i < block_size; ++i)
            if (block.now[i] != block.loaded[i])
                guest.write8(address + i, block.now[i]);
    objects_.write_back();
}

} // namespace qln::dos
