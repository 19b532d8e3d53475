// The WGSL functions every GX shader starts with: loads of the console's
// big-endian vertex data from storage buffers of 32-bit words, the attribute
// fetches built on them, and the wrap of TEV values that the console keeps in
// eight bits.
#pragma once

#include <string_view>

namespace lumen::gx {

extern const std::string_view kWgslLibrary;

}  // namespace lumen::gx
