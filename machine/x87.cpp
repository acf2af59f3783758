// The x87 escapes D8-DF. The unit itself comes later; until then every form
// ends the run with the processor's own message for a form it does not know.
#include "machine/ops.h"

#include <cstdio>

namespace qln::machine::ops {
namespace {

void fpu_unsupported(Cpu& c, const Instr& i)
{
    char text[64];
    std::snprintf(text, sizeof text, "unsupported FPU instruction %02x /%d%s", i.opcode, i.reg,
                  i.mod == 3 ? " (register)" : "");
    c.fail(text);
}

} // namespace
} // namespace qln::machine::ops

namespace qln::machine {

void add_x87_rows(OpcodeTables& t)
{
    for (unsigned op = 0xD8; op <= 0xDF; ++op)
        ops::row(t.one, op, F_ModRm, "x87 escape", ops::fpu_unsupported);
}

} // namespace qln::machine
