// Host routines for the pad-library calls of the boot program whose guest
// addresses are not known, over the serial interface: the interface polls
// the enabled channels once per retrace, and a read takes what the last poll
// left in the input buffers.
#include "guest/boot/library.h"

#include "guest/boot/library_regs.h"
#include "guest/boot/pad_status.h"
#include "guest/common/access.h"

namespace {

namespace Pad = boot::PadStatus;

// Bits the controller sends that are no buttons (0x0080 is always set).
constexpr u32 kButtonMask = 0x1F7F;
constexpr u32 kStickCentre = 0x80;

u32 pollBit(u32 channel) { return 0x80u >> channel; }
u32 statusShift(u32 channel) { return 24 - 8 * channel; }

void clearRecord(u32 rec)
{
    for (u32 i = 0; i < Pad::kSize; i += 4)
        st32(rec + i, 0);
}

// (four records) -> the mask of the channels that delivered data. A channel
// that is not polled or did not answer gets the no-controller record.
void padRead(rt::Ctx& ctx)
{
    using namespace boot::regs;
    const u32 records = ctx.gpr[3];
    const u32 poll = ld32(kSiPoll);
    const u32 status = ld32(kSiStatus);
    u32 delivered = 0;
    for (u32 ch = 0; ch < Pad::kChannels; ++ch) {
        const u32 rec = records + ch * Pad::kSize;
        const bool answered = !((status >> statusShift(ch)) & kSiNoResponse);
        clearRecord(rec);
        if (!(poll & pollBit(ch)) || !answered) {
            st8(rec + Pad::kError, Pad::kNoController);
            continue;
        }
        const u32 high = ld32(kSiInputHigh + ch * kSiChannelStride);
        const u32 low = ld32(kSiInputLow + ch * kSiChannelStride);
        st16(rec + Pad::kButtons, (high >> 16) & kButtonMask);
        st8(rec + Pad::kStickX, ((high >> 8) & 0xFF) - kStickCentre);
        st8(rec + Pad::kStickY, (high & 0xFF) - kStickCentre);
        st8(rec + Pad::kCStickX, (low >> 24) - kStickCentre);
        st8(rec + Pad::kCStickY, ((low >> 16) & 0xFF) - kStickCentre);
        st8(rec + Pad::kTriggerL, low >> 8);
        st8(rec + Pad::kTriggerR, low);
        delivered |= Pad::channelMask(ch);
    }
    ctx.gpr[3] = delivered;
}

// (channel mask) -> the channels are polled from the next retrace on, with
// their error state cleared, as after the library's controller probe.
void padReset(rt::Ctx& ctx)
{
    using namespace boot::regs;
    const u32 mask = ctx.gpr[3];
    u32 poll = 0;
    u32 errors = 0;
    for (u32 ch = 0; ch < Pad::kChannels; ++ch) {
        if (!(mask & Pad::channelMask(ch)))
            continue;
        poll |= pollBit(ch);
        errors |= kSiErrorBits << statusShift(ch);
    }
    st32(kSiStatus, errors);
    st32(kSiPoll, ld32(kSiPoll) | poll);
}

}  // namespace

const guest::HostRoutine lib::PadRead{"PadRead", padRead};
const guest::HostRoutine lib::PadReset{"PadReset", padReset};
