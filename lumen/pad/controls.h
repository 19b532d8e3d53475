// The 33 logical controls of an emulated pad ("lumen.pad.a" … the extension
// buttons), registered once, and how the controller record's button bits and
// extension bits map onto them.
#pragma once

#include <array>

#include "lumen/types.h"

namespace lumen::pad {

constexpr size_t kControlCount = 33;

// Positions in controls().
enum PadControl : u32 {
    kA = 0,
    kB,
    kX,
    kY,
    kZ,
    kStart,
    kL,
    kR,
    kUp,
    kDown,
    kLeft,
    kRight,
    kLeftX,
    kLeftY,
    kRightX,
    kRightY,
    kTriggerL,
    kTriggerR,
    kFirstExtension,  // back, guide, misc 1-6, paddles, stick clicks, touchpad
};

struct ButtonRow {
    u16 bit;      // controller record button bit
    u32 control;  // PadControl
};

// A, B, X, Y, Z, Start, L, R, Up, Down, Left, Right.
constexpr ButtonRow kButtons[12] = {
    {0x0100, kA},     {0x0200, kB}, {0x0400, kX},  {0x0800, kY},   {0x0010, kZ},    {0x1000, kStart},
    {0x0040, kL},     {0x0020, kR}, {0x0008, kUp}, {0x0004, kDown}, {0x0001, kLeft}, {0x0002, kRight},
};

struct ExtButtonRow {
    u32 sdl_button;  // SDL_GamepadButton
    u32 bit;         // controller record extension bit
};

// Row i belongs to control kFirstExtension + i.
constexpr ExtButtonRow kExtButtons[15] = {
    {4, 0x2000},      {5, 0x4000},      {15, 0x8000},     {21, 0x10000},    {22, 0x20000},
    {23, 0x40000},    {24, 0x80000},    {25, 0x100000},   {16, 0x200000},   {17, 0x400000},
    {18, 0x800000},   {19, 0x1000000},  {8, 0x2000000},   {7, 0x4000000},   {20, 0x8000000},
};

// The control ids in PadControl order; the first call registers them.
const std::array<u64, kControlCount>& controls();
// Of a single bit only; 0 for anything else.
u64 control_for_button(u16 bit);
u64 control_for_ext_button(u32 bit);

}  // namespace lumen::pad
