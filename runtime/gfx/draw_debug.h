// Two debugging aids in the command path: skip rules (QX_GX_SKIP) that drop
// chosen draws during chosen stretches of time, to find the draw behind a
// wrong picture, and the stream dump (QX_GX_DUMP) that writes every command
// of chosen frames, with the register state, into a text file.
#pragma once

#include <string>
#include <vector>

#include "runtime/types.h"

namespace rt::gfx::bridge {

struct SkipRule {
    u64 from = 0;
    u64 to = 0;
    bool seconds = false;  // the range counts seconds, not retraces
    char kind = 0;
    u32 value = 0;
    u32 last = 0;  // upper end for kind 'i'
};

// Rules up to the first one without ':'; each is logged.
std::vector<SkipRule> parseSkipRules(const std::string& text);

// Whether an active rule drops this draw (index = its place in the frame).
// The rules of QX_GX_SKIP are read at the first call.
bool skipDraw(const u8* cmd, u32 len, u64 index);

// QX_GX_DUMP: a frame number or start times ("t10;t20"), optionally ",count".
void setDumpSwitch(const char* text);
// At the start of every command: opens, writes and closes the dump.
void dumpStep(const u8* cmd, u32 len);

void drawDebugResetForTest();

}  // namespace rt::gfx::bridge
