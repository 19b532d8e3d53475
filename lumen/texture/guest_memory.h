// The host bytes that texture and palette data may be read from. Texture
// objects carry host pointers and sizes the guest chose; every read is
// checked against the guest memory the layer above hands down, so a texture
// that would reach outside it is refused instead of read.
#pragma once

#include <span>

#include "lumen/types.h"

namespace lumen::gx::texture {

// Main memory as the bridge's host pointers see it. Until it is set nothing
// can be read.
void set_guest_memory(std::span<const u8> memory);

// The `size` bytes at `data`, or an empty span when any of them lie outside
// guest memory. A size of 0 gives an empty span.
std::span<const u8> guest_bytes(const u8* data, u64 size);

}  // namespace lumen::gx::texture
