// The video interface: its registers, the retrace at the video rate that
// drives every per-frame task of the host, and the frame buffers on screen.
#pragma once

#include "runtime/types.h"

namespace rt {

namespace state {
struct Writer;
struct Reader;
}  // namespace state

// 60 means 60000/1001 Hz.
void viSetRate(int rate);
double viRate();
u64 viPeriod();
u32 viRetraceCount();
u32 viFrontBuffer();
u32 viFlipCount();
u32 viXfbLines();
bool viLocateCopy(u32 address, u32 stride, u32* line, u32* lines);
bool viIsFramebuffer(u32 address);

// Schedules the first retrace one period from now.
void viStartRetrace();
// The retrace event (timed-event slot 0), and the same at a given time.
void viOnRetrace();
void viOnRetraceAt(u64 now);
u64 viDueTb();
u64 viFrameStartTb();
// The vertical beam position (1-263) at a given time.
u32 viBeamLine(u64 now);

// The user chose a disc in the menu: the next retrace starts the disc change.
void diDiscChosen();


}  // namespace rt
