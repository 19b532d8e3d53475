// The keyboard focus of the test's X server, moved the way a window manager
// would; apart from the tests because Xlib's macros clash with other names.
#pragma once

namespace lumen::test {

// Gives the X window the input focus; window 0 takes it from every window.
// xDisplay is an Xlib Display* of the test's own.
void set_x_focus(void* xDisplay, unsigned long window);

}  // namespace lumen::test
