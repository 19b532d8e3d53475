// GX commands as the command processor sees them: their lengths (a draw's
// depends on the vertex descriptor and attribute tables, which this keeps),
// their execution (pixel-engine interrupts, display-list calls), and the
// hand-over of each command to the receiver the GX bridge installs.
#pragma once

#include "runtime/host.h"
#include "runtime/types.h"

namespace rt {

// Receives every executed command but unknown opcodes and display-list
// calls, including each command of a called list; the bytes are valid only
// during the call.
using GxSink = void (*)(const u8* bytes, u32 length);
void gxSetSink(GxSink sink);

GxStats gxStats();

namespace gx {

// The length of the command at bytes, or 0 when more bytes are needed to
// know it; whether the whole command is available is the caller's question.
u32 cmdLength(const u8* bytes, u32 available);
void execute(const u8* bytes, u32 length, bool fromDisplayList);
void runDisplayList(u32 address, u32 size);

// The vertex descriptor and the attribute tables of the eight formats, as
// the "GXFF" save-state chunk holds them; call vertexStateChanged after
// replacing them.
struct VertexState {
    u32 vcdLo, vcdHi;
    u32 vatA[8], vatB[8], vatC[8];
};
VertexState& vertexState();
void vertexStateChanged();

// Log switches (read by gxInit).
void setCommandLog(int level, bool gxLog);

}  // namespace gx
}  // namespace rt
