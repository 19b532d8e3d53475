// The console disc library's file-info record (0x3C bytes), as far as the
// boot program reads it.
#pragma once

#include "runtime/types.h"

namespace boot::DvdFileInfo {
constexpr u32 kLength = 0x34;  // u32: the file's length in bytes
constexpr u32 kSize = 0x3C;
}  // namespace boot::DvdFileInfo
