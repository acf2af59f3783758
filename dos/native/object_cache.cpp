/*
 * Loads a record at its first lookup and hands out the same host copy from then on, so a change
 * made through one pointer shows through the others. write_back later compares each copy's data
 * with the snapshot taken at load time; the sub-record is loaded alongside but takes no part in
 * that comparison.
 */
#include "dos/native/object_cache.h"

namespace qln::dos {

uint32_t find_in_list(Guest& guest, uint32_t first_node, uint32_t id)
{
    uint32_t node = first_node;
    for (uint32_t n = 0; node != 0 && n < list_node_limit; ++n) {
        const uint32_t record = read32(guest, node);
        if (read32(guest, record) == id)
            return record;
        node = read32(guest, node + 8);
    }
    return 0;
}

ObjectCache::Object* ObjectCache::object_at(uint32_t address)
{
    if (address == 0)
        return nullptr;
    if (const auto cached = objects_.find(address); cached != objects_.end())
        return cached->second.get();
    auto object = std::make_unique<Object>();
    Guest& guest = *call_.guest;
    for (uint32_t i = 0; i < object_size; ++i)
        object->data[i] = guest.read8(address + i);
    object->before = object->data;
    if (const auto sub = static_cast<uint32_t>(object->i32(sub_pointer)); sub != 0) {
        for (uint32_t i = 0; i < sub_size; ++i)
            object->sub[i] = guest.read8(sub + i);
        object->has_sub = true;
    }
    Object* result = object.get();
    addresses_[result] = address;
    // Moving the unique_ptr leaves the Object where it is on the heap, so result and the key in
    // addresses_ stay valid.
    objects_[address] = std::move(object);
    return result;
}

void ObjectCache::write_back()
{
    for (const auto& [address, object] : objects_)
        for (uint32_t i = 0; i < object_size; ++i)
            if (object->data[i] != object->before[i])
                call_.guest->write8(address + i, object->data[i]);
}

} // namespace qln::dos
