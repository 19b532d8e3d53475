// Motion samples turned into the screen's frame.
#include "lumen/input/device_sensors.h"

#include <gtest/gtest.h>

namespace lumen::device {
namespace {

// A sample (1, 0, 5) under each pair of natural and current orientation;
// the third value never moves.
TEST(DeviceSensors, RotatesIntoTheScreensFrame)
{
    // The expected x and y belong to the rotated sample; the third value is checked against 5 for
    // every case.
    struct Case {
        const char* name;
        SDL_DisplayOrientation natural, current;
        float x, y;
    };
    const Case kCases[] = {
        {"natural orientation", SDL_ORIENTATION_LANDSCAPE, SDL_ORIENTATION_LANDSCAPE, 1, 0},
        {"landscape tablet turned to portrait (k = 3)", SDL_ORIENTATION_LANDSCAPE, SDL_ORIENTATION_PORTRAIT, 0, -1},
        {"portrait phone turned to landscape (k = 1)", SDL_ORIENTATION_PORTRAIT, SDL_ORIENTATION_LANDSCAPE, 0, 1},
        {"upside down (k = 2)", SDL_ORIENTATION_PORTRAIT, SDL_ORIENTATION_PORTRAIT_FLIPPED, -1, 0},
        {"landscape flipped from portrait (k = 3)", SDL_ORIENTATION_PORTRAIT, SDL_ORIENTATION_LANDSCAPE_FLIPPED, 0,
         -1},
        {"flipped landscape back to landscape (k = 2)", SDL_ORIENTATION_LANDSCAPE_FLIPPED, SDL_ORIENTATION_LANDSCAPE,
         -1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // C++ gives a remainder the sign of its left operand, so the + 4 keeps the count within 0
        // to 3: a difference of -1 becomes 3 turns rather than -1.
        const int turns = (detail::quarter_turns(c.current) - detail::quarter_turns(c.natural) + 4) % 4;
        float values[3] = {1, 0, 5};
        detail::rotate(values, 3, turns);
        EXPECT_FLOAT_EQ(values[0], c.x);
        EXPECT_FLOAT_EQ(values[1], c.y);
        EXPECT_FLOAT_EQ(values[2], 5);
    }
    // Callers must test for this -1 before doing arithmetic on it, because in the sum above it
    // would pass for a real orientation.
    EXPECT_EQ(detail::quarter_turns(SDL_ORIENTATION_UNKNOWN), -1);

    // A lone value has no x and y pair to turn, so it comes back unchanged even with one turn
    // asked for.
    float one[1] = {7};
    detail::rotate(one, 1, 1);
    EXPECT_FLOAT_EQ(one[0], 7);
}

}  // namespace
}  // namespace lumen::device
