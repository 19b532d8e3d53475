// The texture-palette file's descriptor and image header, big-endian, as
// they read once the file's offsets are turned into addresses.
#pragma once

#include "runtime/types.h"

namespace boot::TplDescriptor {
constexpr u32 kImage = 0x0;    // u32: image header
constexpr u32 kPalette = 0x4;  // u32: palette header, 0 for none
}  // namespace boot::TplDescriptor

namespace boot::TplImage {
constexpr u32 kHeight = 0x00;     // u16
constexpr u32 kWidth = 0x02;      // u16
constexpr u32 kFormat = 0x04;     // u32
constexpr u32 kData = 0x08;       // u32: image data
constexpr u32 kWrapS = 0x0C;      // u32
constexpr u32 kWrapT = 0x10;      // u32
constexpr u32 kMinFilter = 0x14;  // u32
constexpr u32 kMagFilter = 0x18;  // u32
constexpr u32 kLodBias = 0x1C;    // f32
constexpr u32 kEdgeLod = 0x20;    // u8
constexpr u32 kMinLod = 0x21;     // u8
constexpr u32 kMaxLod = 0x22;     // u8
}  // namespace boot::TplImage
