// Stick shaping and the model of the game's own stick processing.
#include "runtime/input/stick.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "runtime/input/settings.h"

namespace rt::input {
namespace {

// Shapes a host stick position with the user's round dead zone, sensitivity and curve, then
// encodes each axis as the signed raw value the game reads. mainStickToGame and cStickToGame both
// run shapeStick first and stickRaw second. If the caller passed an output pointer, they also run
// the raw pair through gameStickClamp to predict the game's result. The settings come from the
// live record at each call, so a change takes effect on the next sample.
constexpr int kGameDeadZone = 15;

float signOf(float v) { return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f; }

// The game's clamp of the raw pair, as the prediction sees it.
void predict(signed char rawX, signed char rawY, int range, int diagonal, int& x, int& y)
{
    x = std::abs(int(rawX));
    y = std::abs(int(rawY));
    gameStickClamp(x, y, range, diagonal);
    if (rawX < 0)
        x = -x;
    if (rawY < 0)
        y = -y;
}

}  // namespace

void shapeStick(float& x, float& y, bool main)
{
    const settings::Settings& s = settings::get();
    const int deadZone = main ? s.stick_deadzone : s.cstick_deadzone;
    const int sensitivity = main ? s.stick_sensitivity : s.cstick_sensitivity;
    // The cap of 50 keeps 1 - dz at 0.5 or more, so the division further down stays well behaved.
    const float dz = float(std::clamp(deadZone, 0, 50)) / 100.0f;
    const float m = std::sqrt(x * x + y * y);
    // With a dead zone of 0 a centred stick still has to stop here, or k would divide by m = 0.
    if (m <= 0 || m <= dz) {
        x = 0;
        y = 0;
        return;
    }
    // Travel restarts from 0 at the edge of the dead zone. With dead zone 15 and sensitivity 100,
    // m = 0.575 gives (0.575 - 0.15) / 0.85 = 0.5; dividing by m turns that length into a factor
    // that keeps the direction.
    const float k = (float(std::clamp(sensitivity, 25, 200)) / 100.0f) * ((m - dz) / (1 - dz)) / m;
    x = std::clamp(k * x, -1.0f, 1.0f);
    y = std::clamp(k * y, -1.0f, 1.0f);
}

void mainStickToGame(float x, float y, signed char& rawX, signed char& rawY, float* rateX,
                     float* rateY)
{
    shapeStick(x, y, true);
    const float m = std::sqrt(x * x + y * y);
    // Each axis was clamped separately, so a corner such as (1, 1) has m = 1.41; it is pulled back
    // to length 1.
    const float r = std::min(m, 1.0f);
    if (r > 0) {
        const settings::StickCurve curve = settings::get().stick_curve;
        const float length = curve == settings::StickCurve::Smooth ? std::pow(r, 1.5f) : r;
        x = x * length / m;
        y = y * length / m;
        // The game's curve then turns these back into the chosen rate.
        if (curve != settings::StickCurve::GameCube) {
            x = gameStickInverse(x);
            y = gameStickInverse(y);
        }
    }
    rawX = stickRaw(x, kMainStickRange);
    rawY = stickRaw(y, kMainStickRange);
    if (!rateX && !rateY)
        return;
    int cx = 0, cy = 0;
    predict(rawX, rawY, kMainStickRange, kMainStickDiagonal, cx, cy);
    if (rateX)
        *rateX = gameStickResponse(float(cx) / kMainStickRange);
    if (rateY)
        *rateY = gameStickResponse(float(cy) / kMainStickRange);
}

void cStickToGame(float x, float y, signed char& rawX, signed char& rawY, float* outX,
                  float* outY)
{
    shapeStick(x, y, false);
    rawX = stickRaw(x, kCStickRange);
    rawY = stickRaw(y, kCStickRange);
    if (!outX && !outY)
        return;
    int cx = 0, cy = 0;
    predict(rawX, rawY, kCStickRange, kCStickDiagonal, cx, cy);
    if (outX)
        *outX = float(cx) / kCStickRange;
    if (outY)
        *outY = float(cy) / kCStickRange;
}

void gameStickClamp(int& x, int& y, int range, int diagonal)
{
    auto deadZoned = [](int v) { return std::abs(v) <= kGameDeadZone ? 0 : std::abs(v) - kGameDeadZone; };
    int a = deadZoned(x);
    int b = deadZoned(y);
    if (a == 0 && b == 0) {
        x = 0;
        y = 0;
        return;
    }
    const int g = b > a ? a * (range - diagonal) + b * diagonal : a * diagonal + b * (range - diagonal);
    const int limit = range * diagonal;
    // Both axes shrink by the same ratio. For a main stick at raw (87, 87), a = b = 72 and g =
    // 5184 against a limit of 2880, so each becomes 40, the diagonal reach.
    if (g > limit) {
        a = limit * a / g;
        b = limit * b / g;
    }
    x = x < 0 ? -a : a;
    y = y < 0 ? -b : b;
}

float gameStickResponse(float v) { return signOf(v) * std::min(std::min(std::fabs(v), 1.0f) / 0.8f, 1.0f); }

float gameStickInverse(float v)
{
    const float a = std::min(std::fabs(v), 1.0f);
    // The response is flat above 0.8, so a full deflection is sent as full rather than as 0.8.
    return signOf(v) * (a >= 0.999f ? 1.0f : a * 0.8f);
}

signed char stickRaw(float v, int range)
{
    const long n = std::lroundf(std::fabs(v) * float(range));
    // Rest must stay 0 instead of becoming 15. Any other n skips past the dead zone: n = 1 is sent
    // as 16, and the main stick's full 72 as 87.
    if (n == 0)
        return 0;
    return static_cast<signed char>(v >= 0 ? n + kGameDeadZone : -(n + kGameDeadZone));
}

}  // namespace rt::input
