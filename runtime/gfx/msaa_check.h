// The 4x MSAA safety marker: a start with 4x multisampling leaves a file
// until the game's first pictures were shown, so that when a graphics
// driver hangs with it the next start turns anti-aliasing off.
#pragma once

#include <string>

#include "runtime/types.h"

namespace rt::gfx {

// The marker's path for this start: QX_MSAA_CHECK_DIR, none in automated
// runs, else the user folder's "msaa_check.txt".
std::string msaaMarkerPath();
// At start-up, before the renderer: a marker left by the last start turns
// MSAA off (and a note is kept for the first frame); else, with MSAA 4 or
// more, the marker is written.
void msaaCheckStart();
// After each ended renderer frame (frames = frames ended so far).
void msaaFrameEnded(u64 frames);
// A fatal renderer line: a lost device turns MSAA off.
void msaaFatalLine(const char* message, u32 length);
bool msaaCheckRunning();

// Tests: forget the marker and the note.
void msaaResetForTest();

}  // namespace rt::gfx
