// The game services the script functions call, as far as a native version
// can do them. ConditionHost has the ones the condition evaluator uses,
// ResultHost adds the rest; together they are one table of 109 operations
// in the game's order (the destructor first).
#pragma once

#include "script/object.h"

#include <cstdint>
#include <span>
#include <string>

namespace qln::script {

class ConditionHost {
public:
    virtual ~ConditionHost() = default;                                     // 0
    virtual Object* object_find(int32_t id) = 0;                            // 1 (may load it from disk)
    virtual Object* object_by_id(int32_t id) = 0;                           // 2 (only when listed)
    virtual Object* world_object() = 0;                                     // 3
    virtual int32_t world_value() = 0;                                      // 4
    virtual bool in_world_list(const Object& object) = 0;                   // 5
    virtual bool sub_record_test(const Object& object) = 0;                 // 6
    virtual bool position_test(int32_t x, int32_t y) = 0;                   // 7 (the game's heap list)
    virtual uint32_t random(uint32_t n) = 0;                                // 8
    virtual void walk(int32_t object_id, int32_t x, int32_t y) = 0;         // 9 (ObjectDelay/ObjectExecute)
    virtual void tricorder_sound() = 0;                                     // 10
    virtual uint32_t read32(uint32_t address) = 0;                          // 11
};

} // namespace qln::script
