// Stick positions turned into the raw values the game reads, so that the
// user's round dead zone, sensitivity and response curve come out of the
// game's own dead zone, octagon clamp and turning curve; and the prediction
// of what the game makes of a raw value.
#pragma once

namespace rt::input {

// The game's units: a deflection of n is sent as ±(n + 15), since raw
// magnitudes up to 15 are the game's own dead zone.
constexpr int kMainStickRange = 72;
constexpr int kMainStickDiagonal = 40;
constexpr int kCStickRange = 59;
constexpr int kCStickDiagonal = 31;

// The round dead zone and sensitivity of the main stick (main) or the
// C-stick, in place, on positions in −1..1.
void shapeStick(float& x, float& y, bool main);

// Raw main-stick values; rateX/rateY (each may be null) receive the turning
// rate the game will produce from them.
void mainStickToGame(float x, float y, signed char& rawX, signed char& rawY, float* rateX,
                     float* rateY);

// Raw C-stick values; outX/outY (each may be null) receive the game's clamped
// value over its range.
void cStickToGame(float x, float y, signed char& rawX, signed char& rawY, float* outX,
                  float* outY);

// The game's dead zone and octagon clamp on raw values, in place.
void gameStickClamp(int& x, int& y, int range, int diagonal);

// The game's turning curve (full speed at 80 % of the range) and its inverse.
float gameStickResponse(float v);
float gameStickInverse(float v);

// A deflection in −1..1 as the raw value of a stick with the given range.
signed char stickRaw(float v, int range);

}  // namespace rt::input
