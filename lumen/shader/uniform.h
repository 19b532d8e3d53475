// The draw's specialised uniform block, built from the GX register state
// while it still describes the draw: exactly the members its shader declares,
// in the same order. The builder reuses one buffer, so it runs on the thread
// that decodes the GX stream only; the bytes stay valid until its next call,
// and draw submission copies them into the frame's uniform buffer.
#pragma once

#include <span>

#include "lumen/shader/shader_info.h"

namespace lumen::gx {

std::span<const u8> build_uniform_block(const ShaderInfo& info);

}  // namespace lumen::gx
