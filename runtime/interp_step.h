// One interpreted instruction, for the instruction-level tests.
#pragma once

#include "runtime/ctx.h"

namespace rt {

// Returned by interpStep when the instruction returned from the function.
constexpr u32 kInterpReturn = 1;

// Executes the instruction word insn as if fetched at pc; returns the
// address of the next instruction, or kInterpReturn.
u32 interpStep(Ctx& ctx, u32 pc, u32 insn);

// The trap condition of tw and twi.
bool trapCond(u32 to, u32 a, u32 b);

}  // namespace rt
