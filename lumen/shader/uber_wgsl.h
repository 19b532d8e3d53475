// Internal to the uber shader: the WGSL texts it is assembled from.
#pragma once

#include <string_view>

namespace lumen::gx::detail {

// The attribute fetches by run-time component type, written once per storage
// buffer: every "BUF" stands for the buffer's name.
extern const std::string_view kUberFetchTemplate;

// Declarations, vs_main and fs_main, with "%NAME%" placeholders for what
// depends on the primitive kind, z-freeze, the destination-alpha mode and
// the normal output.
extern const std::string_view kUberMainTemplate;

// Replacements of "%VTX_PRE%" by primitive kind; the line text formats the
// vertices an instance advances by.
extern const std::string_view kUberTrianglesPre;
extern const std::string_view kUberLinesPre;
extern const std::string_view kUberPointsPre;

// Replacements of "%TC_OFFSET%" for lines and for points.
extern const std::string_view kUberLineTexOffset;
extern const std::string_view kUberPointTexOffset;

}  // namespace lumen::gx::detail
