// The on-screen touch controls: sixteen controls drawn over the picture
// whose touches become port 1's controller state, touches driving the menu
// as a mouse while it is open, the editor that moves, sizes and hides the
// controls (kept in setting touch_layout), and scripted touches for
// automated runs. Main thread only.
#pragma once

#include <string>

#include "runtime/types.h"

struct PADStatus;

namespace rt::gfx {

void touchEvent(const void* sdlEvent);
// Adds the touched controls to port 1; false while the controls are not
// active.
bool touchApply(PADStatus* port1);
void touchDraw();
void touchScriptTick();
bool touchShown();
bool touchEditing();
void touchEditStart();
void touchLayoutReset();

namespace touch {

constexpr int kControlCount = 16;

struct Place {
    float x = 0, y = 0;
    float radius = 0;
    bool hidden = false;
};

struct Override {
    bool set = false;
    float x = 0, y = 0;  // fractions of the window
    float scale = 1;
    bool hidden = false;
};

// The id a control has in touch_layout.
const char* controlId(int control);
// The window size the controls are placed in (0 until known).
void setWindowSize(float w, float h);
// Every control's place for the current size, layout and touch_size.
void placeAll();
const Place& place(int control);
const Override& layoutOverride(int control);
// The control (1-15) nearest (x, y) within 1.25 radii, relative to its
// radius; -1 for none.
int hit(float x, float y, bool includeHidden);
bool inStickZone(float x, float y);
u16 dpadBits(const Place& place, float x, float y);
// The overrides as touch_layout stores them.
std::string layoutText();
// Back to the start state: no fingers, editor closed, switches read again.
void reset();

}  // namespace touch
}  // namespace rt::gfx
