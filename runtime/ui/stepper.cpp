/*
 * Turns a row's clicks and focused input into a new position, which the caller must store. count
 * must be at least 1, for the modulo and the clamp.
 */
#include "runtime/ui/stepper.h"

#include <algorithm>

#include "runtime/ui/menu_state.h"
#include "runtime/ui/widgets.h"

namespace rt::gfx {

int stepperRow(const char* label, const char* id, const char* valueText, int position, int count, bool canLeft,
               bool canRight, const char* help)
{
    const bool focused = rowBegin(label, help);
    const int clicked = selector(id, valueText, canLeft, canRight, focused);
    // With 3 positions, activating on 2 gives 0.
    if (focused && s_in.activate)
        return (position + 1) % count;
    return std::clamp(position + clicked + (focused ? s_in.step : 0), 0, count - 1);
}

}  // namespace rt::gfx
