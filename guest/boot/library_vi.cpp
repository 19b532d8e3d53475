// Host routines for the video-library calls of the boot program whose guest
// addresses are not known.
#include "guest/boot/library.h"

#include "guest/boot/library_regs.h"
#include "guest/common/access.h"

namespace {

void viGetDtvStatus(rt::Ctx& ctx) { ctx.gpr[3] = ld16(boot::regs::kViDtvStatus) & 1; }

// The picture the host shows comes from the graphics bridge's copies, not
// from the video interface's timing, so a black output has nothing to switch.
// The one caller that asks for black has already faded the picture to black.
void viSetBlack(rt::Ctx&) {}
void viFlush(rt::Ctx&) {}

}  // namespace

const guest::HostRoutine lib::ViGetDtvStatus{"ViGetDtvStatus", viGetDtvStatus};
const guest::HostRoutine lib::ViSetBlack{"ViSetBlack", viSetBlack};
const guest::HostRoutine lib::ViFlush{"ViFlush", viFlush};
