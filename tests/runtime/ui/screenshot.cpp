/*
 * Reads a window's pixels from the X server, stores and loads them as PNG files, and counts how
 * far two pictures differ. Each step uses the same layout, rows of 3-byte RGB without padding, so
 * a capture can be written, read back and compared byte by byte. Check ok() before capturing or
 * moving the pointer, since neither tests the connection.
 */
#include "tests/runtime/ui/screenshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace rt::gfx::test {

XReader::XReader() : m_display(XOpenDisplay(nullptr)) {}

XReader::~XReader()
{
    if (m_display)
        XCloseDisplay(static_cast<Display*>(m_display));
}

Image XReader::capture(unsigned long window) const
{
    Image image;
    auto* x = static_cast<Display*>(m_display);
    XSync(x, False);
    XWindowAttributes attributes{};
    // Failure here or in XGetImage returns an empty image, which callers must check for.
    if (!XGetWindowAttributes(x, window, &attributes))
        return image;
    XImage* shot = XGetImage(x, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes,
                             ZPixmap);
    if (!shot)
        return image;
    image.width = attributes.width;
    image.height = attributes.height;
    image.rgb.resize(size_t(image.width) * size_t(image.height) * 3);
    u8* out = image.rgb.data();
    for (int y = 0; y < image.height; ++y)
        for (int px = 0; px < image.width; ++px) {
            // Red is taken from bits 16 to 23, green from 8 to 15 and blue from 0 to 7: 0x283446
            // becomes 40, 52, 70.
            const unsigned long pixel = XGetPixel(shot, px, y);
            *out++ = u8(pixel >> 16);
            *out++ = u8(pixel >> 8);
            *out++ = u8(pixel);
        }
    // Frees the pixel data along with the XImage.
    XDestroyImage(shot);
    return image;
}

void XReader::movePointerAway() const
{
    auto* x = static_cast<Display*>(m_display);
    const Screen* screen = DefaultScreenOfDisplay(x);
    XWarpPointer(x, None, RootWindowOfScreen(screen), 0, 0, 0, 0, WidthOfScreen(screen) - 1,
                 HeightOfScreen(screen) - 1);
    XSync(x, False);
}

bool readPng(const std::string& path, Image& image)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return false;
    // Set between the two read calls, this makes libpng convert any PNG to 8-bit RGB;
    // PNG_IMAGE_SIZE depends on it too.
    png.format = PNG_FORMAT_RGB;
    image.width = int(png.width);
    image.height = int(png.height);
    image.rgb.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
        png_image_free(&png);
        return false;
    }
    return true;
}

bool writePng(const std::string& path, const Image& image)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr) != 0;
}

Difference compare(const Image& a, const Image& b, int tolerance)
{
    Difference d;
    if (a.width != b.width || a.height != b.height) {
        d.pixels = std::max(a.width * a.height, b.width * b.height);
        d.worst = 255;
        return d;
    }
    for (size_t i = 0; i < a.rgb.size(); i += 3) {
        int worst = 0;
        for (size_t c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(int(a.rgb[i + c]) - int(b.rgb[i + c])));
        d.worst = std::max(d.worst, worst);
        // Counts a pixel once however many channels differ; a difference equal to the tolerance
        // still passes.
        d.pixels += worst > tolerance;
    }
    return d;
}

}  // namespace rt::gfx::test
