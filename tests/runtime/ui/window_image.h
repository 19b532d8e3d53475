// The picture of an X window on the test's display as the server holds it
// (what was presented to it), and a PNG file of it. Apart from the tests
// because Xlib's macros clash with other headers.
#pragma once

#include <string>
#include <vector>

#include "runtime/types.h"

namespace rt::gfx::test {

struct WindowImage {
    int width = 0;
    int height = 0;
    std::vector<u8> rgb;  // 3 bytes a pixel, rows packed
    u32 pixel(int x, int y) const
    {
        const u8* p = &rgb[(size_t(y) * width + x) * 3];
        return u32(p[0]) << 16 | u32(p[1]) << 8 | p[2];
    }
};

// Empty (width 0) when the window cannot be read.
WindowImage readWindow(unsigned long window);
bool writePng(const WindowImage& image, const std::string& path);

}  // namespace rt::gfx::test
