// Guest accesses to 0xC8000000-0xDFFFFFFF: the hardware layer installs the
// register bus; until then every access is logged once per address and reads 0.
#pragma once

#include "runtime/types.h"

namespace rt {

using IoReadFn = u32 (*)(u32 addr, int size);
using IoWriteFn = void (*)(u32 addr, u32 value, int size);

void setIoBus(IoReadFn read, IoWriteFn write);

u32 ioRead(u32 addr, int size);
void ioWrite(u32 addr, u32 value, int size);

}  // namespace rt
