// Everything the bridge writes enters the renderer's FIFO buffer through
// these: raw bytes, BP writes that no pending guest mask can touch, XF
// writes, and the extension commands (opcode 0x50, a big-endian sub-command
// and a fixed payload whose layout the renderer's decoder knows).
#pragma once

#include <bit>
#include <initializer_list>

#include "lumen/gx/fifo.h"
#include "runtime/types.h"

namespace rt::gfx {

// The extension sub-commands the bridge writes.
enum Extension : u16 {
    kExtArrayBase = 0x0010,  // + array 0..15
    kExtTexture = 0x0030,
    kExtPalette = 0x0031,
    kExtForgetCopy = 0x0034,
    kExtTexCopySource = 0x0035,
    kExtTexCopyDest = 0x0036,
    kExtTexCopyMemory = 0x0037,
    kExtDispCopySource = 0x003B,
    kExtDispCopyLines = 0x003C,
    kExtScreenSpace2d = 0x003D,
    kExtFillShift = 0x003E,
    kExtXfbTarget = 0x0043,
    kExtClearEfb = 0x0052,
};

namespace fifo = lumen::gx::fifo;

inline void writeBytes(const void* bytes, u32 length) { fifo::write_data(bytes, length); }
inline void writeU8(u8 v) { fifo::write_u8(v); }
inline void writeU16(u16 v) { fifo::write_u16(v); }
inline void writeU32(u32 v) { fifo::write_u32(v); }
inline void writeU64(u64 v) { fifo::write_u64(v); }
inline void writeF32(f32 v) { fifo::write_u32(std::bit_cast<u32>(v)); }
inline void writePointer(const void* p) { fifo::write_u64(reinterpret_cast<uintptr_t>(p)); }

// Opcode 0x50 and the sub-command.
inline void aur(u16 sub) { fifo::write_extension(sub); }

// A BP write of the bridge's own: the mask is set to all ones first, so a
// mask the guest left pending never applies to it. word = register << 24 | value.
inline void bpFull(u32 word)
{
    static constexpr u8 kFullMask[5] = {0x61, 0xFE, 0xFF, 0xFF, 0xFF};
    fifo::write_data(kFullMask, sizeof kFullMask);
    fifo::write_u8(0x61);
    fifo::write_u32(word);
}

// An XF write of consecutive words from address.
inline void xfWrite(u16 address, const u32* words, u32 count)
{
    fifo::write_u8(0x10);
    fifo::write_u16(u16(count - 1));
    fifo::write_u16(address);
    for (u32 i = 0; i < count; ++i)
        fifo::write_u32(words[i]);
}

inline void xfWrite(u16 address, std::initializer_list<u32> words) { xfWrite(address, words.begin(), u32(words.size())); }

}  // namespace rt::gfx
