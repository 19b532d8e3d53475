// Fixed-width names of the renderer. The same spelling as the runtime's, so
// code that sees both headers (the bridge) gets one set of names.
#pragma once

#include <cstddef>
#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s8 = std::int8_t;
using s16 = std::int16_t;
using s32 = std::int32_t;
using s64 = std::int64_t;
using f32 = float;
using f64 = double;

namespace lumen {

// A width and height in pixels.
struct Extent {
    u32 width = 0;
    u32 height = 0;
    bool operator==(const Extent&) const = default;
};

}  // namespace lumen
