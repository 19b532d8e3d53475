/*
 * Moves the X input focus to a window or to none, returning once the server has processed it.
 */
#include "tests/lumen/window/x_focus.h"

#include <X11/Xlib.h>

namespace lumen::test {

void set_x_focus(void* xDisplay, unsigned long window)
{
    auto* display = static_cast<Display*>(xDisplay);
    XSetInputFocus(display, window ? Window(window) : None, RevertToNone, CurrentTime);
    XSync(display, False);
}

}  // namespace lumen::test
