/*
 * Checks the path of a stick from its position to what the game makes of it: dead zone and
 * sensitivity, the raw value handed over, then the game's own dead zone, octagon and turning
 * curve. One table drives all the functions, and each row names the one to call, its input and the
 * expected raw and float results. The functions take the dead zone, sensitivity and curve from the
 * live settings record, so these are stored before each call and the defaults put back at the end.
 */
#include "runtime/input/stick.h"

#include <gtest/gtest.h>

#include "runtime/input/settings.h"

namespace {

using rt::settings::StickCurve;

// Selects the function a row calls. Shape and ShapeC, like Main and CStick, differ in which
// stick's settings are used.
enum class Op { Shape, ShapeC, Main, CStick, Clamp, Response, Inverse, Raw };

// A row names only what matters to it. Results left out stay 0 and are still checked, so a row
// with no outputs expects the stick to be at rest.
struct Case {
    const char* name;
    Op op;
    float x = 0, y = 0;
    int deadzone = 15, sensitivity = 100;  // the stick under test
    StickCurve curve = StickCurve::GameCube;
    // Largest value along an axis and at the corner of the octagon, for the main stick; C-stick
    // rows set 59 and 31.
    int range = 72, diagonal = 40;  // Clamp and Raw
    int rawX = 0, rawY = 0;         // Main, CStick, Clamp, Raw
    float outX = 0, outY = 0;       // Shape, rates or clamped values, Response, Inverse
};

// Settings for the C-stick rows go to the C-stick's keys, and the main
// stick's keys hold something else, so each function is seen to read its own.
void applySettings(const Case& c)
{
    rt::settings::Settings& s = rt::settings::get();
    s = rt::settings::Settings{};
    // The other stick gets 45 and 30, values no row uses, so reading the wrong key changes the
    // result.
    const bool cStick = c.op == Op::ShapeC || c.op == Op::CStick;
    (cStick ? s.cstick_deadzone : s.stick_deadzone) = c.deadzone;
    (cStick ? s.cstick_sensitivity : s.stick_sensitivity) = c.sensitivity;
    (cStick ? s.stick_deadzone : s.cstick_deadzone) = 45;
    (cStick ? s.stick_sensitivity : s.cstick_sensitivity) = 30;
    s.stick_curve = c.curve;
}

TEST(Stick, ShapingClampingAndTheGameCurve)
{
    // Shape stretches what lies past the dead zone: (0.16 - 0.15) / 0.85. Raw values carry 15
    // extra to get past the game's own dead zone, hence 72 + 15 = 87 and 59 + 15 = 74. For the
    // steep edge, (20, -87) becomes (5, -72); the edge from (0, 72) to (40, 40) allows 40 * 72 =
    // 2880, this point has 40 * 72 + 32 * 5 = 3040, and scaling by 2880 / 3040 and cutting the
    // fractions gives (4, -68).
    const Case kCases[] = {
        // Round dead zone and sensitivity.
        {.name = "at the dead zone", .op = Op::Shape, .x = 0.15f},
        {.name = "just past it", .op = Op::Shape, .x = 0.16f, .outX = 0.01f / 0.85f},
        {.name = "full push", .op = Op::Shape, .x = -1, .outX = -1},
        {.name = "round, not square", .op = Op::Shape, .x = 0.6f, .y = 0.8f, .deadzone = 0, .outX = 0.6f, .outY = 0.8f},
        {.name = "sensitivity 200 clamps", .op = Op::Shape, .x = 0.5f, .y = -0.1f, .deadzone = 0, .sensitivity = 200, .outX = 1, .outY = -0.2f},
        {.name = "sensitivity 25", .op = Op::Shape, .x = 1, .deadzone = 0, .sensitivity = 25, .outX = 0.25f},
        {.name = "dead zone capped at 50", .op = Op::Shape, .x = 0.75f, .deadzone = 90, .outX = 0.5f},
        {.name = "sensitivity floor 25", .op = Op::Shape, .x = 1, .deadzone = 0, .sensitivity = 5, .outX = 0.25f},
        {.name = "C-stick settings", .op = Op::ShapeC, .x = 0.5f, .deadzone = 50, .sensitivity = 100},
        {.name = "C-stick sensitivity", .op = Op::ShapeC, .y = 0.5f, .deadzone = 0, .sensitivity = 150, .outY = 0.75f},

        // The main stick as the game receives it.
        {.name = "main in the dead zone", .op = Op::Main, .x = 0.15f},
        {.name = "main just out of it", .op = Op::Main, .x = 0.16f, .rawX = 16, .outX = 1.0f / 72 / 0.8f},
        {.name = "linear full right", .op = Op::Main, .x = 1, .curve = StickCurve::Linear, .rawX = 87, .outX = 1},
        {.name = "linear half", .op = Op::Main, .x = 0.5f, .deadzone = 0, .curve = StickCurve::Linear, .rawX = 44, .outX = 29.0f / 72 / 0.8f},
        {.name = "gamecube half", .op = Op::Main, .x = 0.5f, .deadzone = 0, .rawX = 51, .outX = 36.0f / 72 / 0.8f},
        {.name = "smooth half", .op = Op::Main, .x = -0.5f, .deadzone = 0, .curve = StickCurve::Smooth, .rawX = -35, .outX = -20.0f / 72 / 0.8f},
        {.name = "full diagonal", .op = Op::Main, .x = -1, .y = 1, .rawX = -66, .rawY = 66, .outX = -40.0f / 72 / 0.8f, .outY = 40.0f / 72 / 0.8f},
        {.name = "linear full diagonal", .op = Op::Main, .x = 1, .y = 1, .curve = StickCurve::Linear, .rawX = 56, .rawY = 56, .outX = 40.0f / 72 / 0.8f, .outY = 40.0f / 72 / 0.8f},

        // The C-stick.
        {.name = "C full up", .op = Op::CStick, .y = 1, .rawY = 74, .outY = 1},
        {.name = "C half left", .op = Op::CStick, .x = -0.5f, .deadzone = 0, .rawX = -45, .outX = -30.0f / 59},
        {.name = "C full diagonal", .op = Op::CStick, .x = 1, .y = -1, .rawX = 74, .rawY = -74, .outX = 31.0f / 59, .outY = -31.0f / 59},

        // The game's dead zone and octagon.
        {.name = "full diagonal", .op = Op::Clamp, .x = 87, .y = 87, .rawX = 40, .rawY = 40},
        {.name = "inside its dead zone", .op = Op::Clamp, .x = 15, .y = -15},
        {.name = "first step out", .op = Op::Clamp, .x = -16, .y = 3, .rawX = -1},
        {.name = "full left", .op = Op::Clamp, .x = -87, .rawX = -72},
        {.name = "steep edge", .op = Op::Clamp, .x = 20, .y = -87, .rawX = 4, .rawY = -68},
        {.name = "octagon edge kept", .op = Op::Clamp, .x = 55, .y = 55, .rawX = 40, .rawY = 40},
        {.name = "C-stick diagonal", .op = Op::Clamp, .x = 74, .y = 74, .range = 59, .diagonal = 31, .rawX = 31, .rawY = 31},

        // The game's turning curve and its inverse.
        {.name = "response 0.4", .op = Op::Response, .x = 0.4f, .outX = 0.5f},
        {.name = "response 80 %", .op = Op::Response, .x = -0.8f, .outX = -1},
        {.name = "response past 1", .op = Op::Response, .x = 2, .outX = 1},
        {.name = "response 0", .op = Op::Response},
        {.name = "inverse 0.5", .op = Op::Inverse, .x = -0.5f, .outX = -0.4f},
        {.name = "inverse near 1", .op = Op::Inverse, .x = 0.999f, .outX = 1},
        {.name = "inverse past 1", .op = Op::Inverse, .x = 1.5f, .outX = 1},
        {.name = "inverse just below", .op = Op::Inverse, .x = 0.99f, .outX = 0.792f},

        // Deflection to raw value.
        {.name = "raw full", .op = Op::Raw, .x = 1, .rawX = 87},
        {.name = "raw C full left", .op = Op::Raw, .x = -1, .range = 59, .rawX = -74},
        {.name = "raw rounds to 0", .op = Op::Raw, .x = 0.006f},
        {.name = "raw rounds to 1", .op = Op::Raw, .x = -0.007f, .rawX = -16},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Must come before the call, since the functions look up the settings when they run.
        applySettings(c);
        // Starting at 0 lets all four checks run for every row: a function that gives only raw
        // values or only floats leaves the others equal to the row's defaults.
        int rawX = 0, rawY = 0;
        float outX = 0, outY = 0;
        switch (c.op) {
        case Op::Shape:
        case Op::ShapeC:
            outX = c.x;
            outY = c.y;
            rt::input::shapeStick(outX, outY, c.op == Op::Shape);
            break;
        case Op::Main:
        case Op::CStick: {
            // 99 is no expected result in the table, so an output that is not written shows up as
            // a failure.
            signed char rx = 99, ry = 99;
            (c.op == Op::Main ? rt::input::mainStickToGame : rt::input::cStickToGame)(c.x, c.y, rx, ry, &outX, &outY);
            rawX = rx;
            rawY = ry;
            break;
        }
        case Op::Clamp:
            // Clamp rows hold whole raw values in x and y; the function changes them in place.
            rawX = int(c.x);
            rawY = int(c.y);
            rt::input::gameStickClamp(rawX, rawY, c.range, c.diagonal);
            break;
        // Full turning speed is reached at 80 % of the way: 0.4 / 0.8 = 0.5, and anything from 0.8
        // up gives 1.
        case Op::Response: outX = rt::input::gameStickResponse(c.x); break;
        // Multiplies by 0.8 to undo the curve, 0.99 to 0.792, but values very near 1 go to a full
        // push, so 0.999 gives 1.
        case Op::Inverse: outX = rt::input::gameStickInverse(c.x); break;
        // Rounds before adding the 15: 0.006 * 72 = 0.43 stays 0, while 0.007 * 72 = 0.504 becomes
        // 1 and so 16.
        case Op::Raw: rawX = rt::input::stickRaw(c.x, c.range); break;
        }
        EXPECT_EQ(rawX, c.rawX);
        EXPECT_EQ(rawY, c.rawY);
        // The floats go through several divisions, so they are compared with a small tolerance;
        // raw values must match exactly.
        EXPECT_NEAR(outX, c.outX, 1e-5f);
        EXPECT_NEAR(outY, c.outY, 1e-5f);
    }
    rt::settings::get() = rt::settings::Settings{};
}

TEST(Stick, PredictionIsOptional)
{
    rt::settings::get() = rt::settings::Settings{};
    // Lies outside the range from -1 to 1, so it cannot pass for a result.
    float rate = -9;
    signed char rx = 0, ry = 0;
    // Both rate pointers may be null, and the raw value is still delivered: full down is -(72 +
    // 15).
    rt::input::mainStickToGame(0, -1, rx, ry, nullptr, nullptr);
    EXPECT_EQ(ry, -87);
    // Each rate can be asked for alone, here only y and in the C-stick call below only x.
    rt::input::mainStickToGame(0, -1, rx, ry, nullptr, &rate);
    EXPECT_FLOAT_EQ(rate, -1);
    rt::input::cStickToGame(1, 0, rx, ry, &rate, nullptr);
    EXPECT_EQ(rx, 74);
    EXPECT_FLOAT_EQ(rate, 1);
}

}  // namespace
