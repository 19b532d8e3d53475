/*
 * Opens a connection and maps a plain window on it; when no display can be had the members stay
 * zero, so ok() is false and the destructor does nothing.
 */
#include "tests/lumen/gpu/x_window.h"

#include <X11/Xlib.h>

#include "tests/support/display.h"

namespace lumen::test {

XWindow::XWindow(u32 width, u32 height)
{
    const VirtualDisplay& virtualDisplay = VirtualDisplay::get();
    if (!virtualDisplay.ok())
        return;
    Display* display = XOpenDisplay(virtualDisplay.name().c_str());
    if (!display)
        return;
    m_display = display;
    m_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, width, height, 0, 0, 0);
    XMapWindow(display, m_window);
    // Waits until the server has handled the requests, so another connection can use the window as
    // soon as the constructor returns.
    XSync(display, False);
}

XWindow::~XWindow()
{
    if (!m_display)
        return;
    auto* display = static_cast<Display*>(m_display);
    XDestroyWindow(display, m_window);
    XCloseDisplay(display);
}

}  // namespace lumen::test
