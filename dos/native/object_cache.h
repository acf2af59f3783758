// Game object records as the script functions read and change them: each
// record is read once per native call, changed in a host copy, and written
// back byte by byte where it changed. Also the search of the game's linked
// lists.
#pragma once

#include "dos/native/guest.h"
#include "script/object.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>

namespace qln::dos {

// Game lists are chains of 12-byte nodes: +0 the listed record (whose first
// dword is its id), +8 the next node. The search gives up after this many
// nodes, so that a looped chain cannot hang native code.
constexpr uint32_t list_node_limit = 100000;

// The record of the first node from first_node on whose record's id is id;
// 0 when the chain ends, the limit is reached or first_node is 0.
uint32_t find_in_list(Guest& guest, uint32_t first_node, uint32_t id);

class ObjectCache {
public:
    using Object = script::Object;
    static constexpr uint32_t object_size = Object::size;
    static constexpr uint32_t sub_size = Object::sub_size;
    static constexpr uint32_t sub_pointer = Object::sub_pointer;

    explicit ObjectCache(NativeCall& call) : call_(call) {}

    // The cached object at a guest address, read on first use; null for 0.
    Object* object_at(uint32_t address);
    // The guest address of a cached object.
    uint32_t address_of(const Object& object) const { return addresses_.at(&object); }
    // Writes every changed byte of every cached object back through the guest.
    void write_back();

private:
    NativeCall& call_;
    std::map<uint32_t, std::unique_ptr<Object>> objects_;
    std::map<const Object*, uint32_t> addresses_;
};

} // namespace qln::dos
