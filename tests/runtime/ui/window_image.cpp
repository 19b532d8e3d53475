/*
 * Takes the picture of an X window over its own connection to the test display and saves such
 * pictures as PNG files. readWindow() fetches the whole window at once and unpacks it into rows of
 * RGB bytes without padding, the layout that writePng() passes on to libpng as it is. If the
 * display, the window or its image cannot be had, the result keeps width 0.
 */
#include "tests/runtime/ui/window_image.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include "tests/support/display.h"

namespace rt::gfx::test {

WindowImage readWindow(unsigned long window)
{
    WindowImage out;
    Display* display = XOpenDisplay(VirtualDisplay::get().name().c_str());
    if (!display)
        return out;
    XSync(display, False);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes)) {
        XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (image) {
            out.width = attributes.width;
            out.height = attributes.height;
            out.rgb.resize(size_t(out.width) * out.height * 3);
            for (int y = 0; y < out.height; ++y)
                for (int x = 0; x < out.width; ++x) {
                    const unsigned long p = XGetPixel(image, x, y);
                    u8* dst = &out.rgb[(size_t(y) * out.width + x) * 3];
                    // Red is taken from bits 16 to 23, green from 8 to 15 and blue from 0 to 7:
                    // 0x123456 is stored as 12, 34, 56.
                    dst[0] = u8(p >> 16);
                    dst[1] = u8(p >> 8);
                    dst[2] = u8(p);
                }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return out;
}

bool writePng(const WindowImage& image, const std::string& path)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGB;
    // The 0 asks for no conversion to 8 bits, as the data has 8 already; the stride is given in
    // bytes, 3 for each pixel.
    return png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), image.width * 3, nullptr) != 0;
}

}  // namespace rt::gfx::test
