// An X server of the test program's own, for tests that open windows or
// present to a surface: Xvfb on a display number it picks itself (so tests
// running side by side never collide), started on first use and stopped by
// its process id when the program ends. It also gives the program a private
// XDG_RUNTIME_DIR (mode 0700), which SDL and the Vulkan window-system code
// expect, and clears WAYLAND_DISPLAY so nothing reaches the user's desktop.
#pragma once

#include <string>
#include <sys/types.h>

class VirtualDisplay {
public:
    // The display, started on the first call. Check ok() before use.
    static const VirtualDisplay& get();

    bool ok() const { return m_pid > 0; }
    const std::string& name() const { return m_name; }    // ":N"
    const std::string& error() const { return m_error; }  // why it did not start

    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    ~VirtualDisplay();

private:
    VirtualDisplay();

    pid_t m_pid = -1;
    pid_t m_owner = -1;  // the process that started Xvfb; forked children leave it alone
    std::string m_name;
    std::string m_error;
    std::string m_runtimeDir;
};

// The colour 0xRRGGBB of one pixel of an X window as the server holds it
// (what was presented to it), after the server has caught up with every
// request; 0xFFFFFFFF when the pixel cannot be read. xDisplay is the window's
// Xlib Display*.
unsigned long readWindowPixel(void* xDisplay, unsigned long window, int x, int y);
