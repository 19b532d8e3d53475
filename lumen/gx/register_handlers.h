// The BP, CP and XF register banks: each write is shadowed, skipped when it
// changes nothing, marks which derived state went stale and is decoded into
// the GX state.
#pragma once

#include <span>

#include "lumen/types.h"

namespace lumen::gx::fifo {

enum class WordOrder { BigEndian, LittleEndian };

void handle_bp(u32 value);
void handle_cp(u8 reg, u32 value);
// The words of an XF load, big-endian.
void handle_xf(u16 address, std::span<const u8> words);
// Stores XF memory words (matrices, lights); true when the address range is one it knows.
bool copy_xf_data(u32 address, const u8* words, u32 count, WordOrder order);

}  // namespace lumen::gx::fifo
