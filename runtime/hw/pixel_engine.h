// The pixel engine's token and finish interrupts, raised by the commands the
// command processor executes.
#pragma once

#include "runtime/types.h"

namespace rt {

void peToken(u16 token, bool raise);
void peFinish();

}  // namespace rt
