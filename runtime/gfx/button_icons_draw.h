// The drawn buttons: a shaded disc with its letter or symbol, in Xbox or
// PlayStation style. Private to the button icons (and their tests).
#pragma once

#include <vector>

#include "runtime/types.h"

namespace rt::gfx::buttons {

enum Style : u32 { kXbox = 0, kPlayStation = 1 };

struct Face {
    u32 index;  // 0 south, 1 east, 2 west, 3 north
    char letter;
    const char* name;
    float r, g, b;
};

inline constexpr const char* kStyleNames[2] = {"Xbox", "PlayStation"};

// Indexed by style × 4 + face.
inline constexpr Face kFaces[8] = {
    {0, 'A', "A", 0.30f, 0.72f, 0.22f},      {1, 'B', "B", 0.86f, 0.18f, 0.16f},
    {2, 'X', "X", 0.13f, 0.45f, 0.90f},      {3, 'Y', "Y", 0.96f, 0.76f, 0.10f},
    {0, 'x', "cross", 0.49f, 0.71f, 0.93f},  {1, 'o', "circle", 0.95f, 0.38f, 0.40f},
    {2, 's', "square", 0.87f, 0.55f, 0.84f}, {3, 't', "triangle", 0.26f, 0.82f, 0.70f},
};

// An S × S RGBA image, transparent around the disc.
std::vector<u8> drawButton(u32 face, u32 style, u32 size);

}  // namespace rt::gfx::buttons
