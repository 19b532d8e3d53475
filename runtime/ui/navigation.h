// The frame's navigation input: controller buttons and the left stick of
// every connected gamepad, and the keyboard through ImGui, turned into
// presses with repeats for the four directions.
#pragma once

#include "runtime/ui/menu_state.h"

namespace rt::gfx {

constexpr double kRepeatDelay = 0.4;
constexpr double kRepeatInterval = 0.09;
// A stick direction counts beyond this on its dominant axis; a trigger
// beyond it counts as pulled.
constexpr int kStickThreshold = 16000;

struct NavFires {
    bool fire[kNavCount];   // presses and repeats
    bool first[kNavCount];  // presses only
};

// One frame of the repeat rule for the held states at `now` (seconds): a
// press fires at once, then the directions repeat after 0.4 s and every
// 0.09 s while held.
NavFires navRepeat(NavKey keys[kNavCount], const bool held[kNavCount], double now);

// The navigation buttons held on any connected gamepad (all released in an
// automated run unless a controller test asks for them; the previous
// frame's while the joystick lock is busy).
void readPads(bool held[kNavCount]);

// The navigation of one menu frame, at `now` (seconds): fills s_nav,
// s_navFirst, s_padPress and s_in, steps back, switches pages, moves the
// focused row. False when Back asks to close the menu.
bool navigate(double now);

}  // namespace rt::gfx
