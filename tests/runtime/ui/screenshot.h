// Screenshots of a window on the test's X server, compared with reference
// images kept as PNG files. Apart from the tests because Xlib's macros clash
// with WebGPU's names.
#pragma once

#include <string>
#include <vector>

#include "runtime/types.h"

namespace rt::gfx::test {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<u8> rgb;  // rows packed, 3 bytes a pixel

    u32 pixel(int x, int y) const
    {
        const u8* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
        return u32(p[0]) << 16 | u32(p[1]) << 8 | p[2];
    }
};

// A connection of the test's own to the X server.
class XReader {
public:
    XReader();
    ~XReader();
    XReader(const XReader&) = delete;
    XReader& operator=(const XReader&) = delete;

    bool ok() const { return m_display != nullptr; }
    // The window's pixels as the server holds them, after it has caught up.
    Image capture(unsigned long window) const;
    // The pointer to the screen's far corner, away from every window.
    void movePointerAway() const;

private:
    void* m_display = nullptr;
};

bool readPng(const std::string& path, Image& image);
bool writePng(const std::string& path, const Image& image);

struct Difference {
    int pixels = 0;  // pixels with a channel off by more than the tolerance
    int worst = 0;   // the largest channel difference
};
// Images of different sizes differ in every pixel.
Difference compare(const Image& a, const Image& b, int tolerance);

}  // namespace rt::gfx::test
