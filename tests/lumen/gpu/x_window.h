// A mapped X11 window on its own connection to the test's virtual display.
// Kept apart from the tests because Xlib's macros clash with WebGPU's names.
#pragma once

#include "lumen/lumen.h"
#include "lumen/types.h"

namespace lumen::test {

class XWindow {
public:
    XWindow(u32 width, u32 height);
    ~XWindow();
    XWindow(const XWindow&) = delete;
    XWindow& operator=(const XWindow&) = delete;

    bool ok() const { return m_window != 0; }
    void* display() const { return m_display; }  // the Xlib Display*
    unsigned long window() const { return m_window; }
    // An external X11 surface of this window.
    LumenSurfaceDesc desc(u32 width, u32 height) const
    {
        return {LUMEN_SURFACE_X11, width, height, 1.0f, m_display, m_window};
    }

private:
    void* m_display = nullptr;
    unsigned long m_window = 0;
};

}  // namespace lumen::test
