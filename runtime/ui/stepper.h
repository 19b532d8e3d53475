// A stepper row: a choice box over positions 0..n−1 whose arrows the page
// enables itself. Clicks and the horizontal step stop at the ends; the
// activate press cycles and wraps.
#pragma once

namespace rt::gfx {

// The new position (equal to `position` when nothing moved).
int stepperRow(const char* label, const char* id, const char* valueText, int position, int count, bool canLeft,
               bool canRight, const char* help);

}  // namespace rt::gfx
