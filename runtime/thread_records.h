// The bookkeeping that the thread layer and exception delivery share: host
// fibers, what the runtime knows of each guest context record, and the frames
// of exceptions in flight. Private to threads.cpp and exceptions.cpp.
#pragma once

#include "runtime/ctx.h"
#include "runtime/threads.h"

namespace rt {

// A jump buffer in a fixed 256-byte area, so save states keep their layout.
union JmpArea {
    JmpBuf jb;
    u8 bytes[256];
};
static_assert(sizeof(JmpBuf) <= 256);

struct HostFiber {
    JmpArea jump;    // where the fiber stopped
    u8* stackLow;    // null until the stack is committed
    u8* stackHigh;
    bool inUse;
    u32 bootEntry;   // fiber 0 before the game starts: the boot program's entry
    Ctx ctx;
    u32 takeUp;      // the context record to start or resume when it next runs
    int number;      // 0 for fiber 0, then 1, 2, ... in order of creation
};

struct ExceptionFrame {
    JmpArea jump;  // inside the delivery, where the guest's return lands
    u32 context;   // the record the state was saved into
    u32 pc;
    Ctx ctx;       // the whole CPU context when the exception was taken
};

enum class RecState : int { kFresh = 0, kRunning = 1, kSaved = 2, kException = 3 };

struct Rec {
    HostFiber* fiber;
    RecState state;
    JmpBuf* resume;         // kSaved: the jump buffer a load of the context jumps to
    ExceptionFrame* frame;  // kException: the frame holding the interrupted state
};

constexpr int kMaxFibers = 16;
constexpr int kMaxFrames = 64;

// Offsets in a GuestThreadContext, the guest OS's per-thread register record.
namespace gtc {
constexpr u32 kGpr = 0x000;
constexpr u32 kCr = 0x080;
constexpr u32 kLr = 0x084;
constexpr u32 kCtr = 0x088;
constexpr u32 kXer = 0x08C;
constexpr u32 kFpscr = 0x194;
constexpr u32 kSrr0 = 0x198;
constexpr u32 kSrr1 = 0x19C;
constexpr u32 kState = 0x1A2;  // u16
constexpr u32 kGqr = 0x1A4;
constexpr u32 kStateException = 0x2;  // saved by an exception
}  // namespace gtc

HostFiber* currentFiber();
Rec& recFor(u32 context);  // made when missing
bool irqLogOn();           // QX_IRQ_LOG

// The frame a local resume jumps to; taken (and cleared) by the delivery.
void setResumeFrame(ExceptionFrame* frame);
ExceptionFrame* takeResumeFrame();

// The processor interface's query installed by the hardware layer.
bool piInterruptPending();

// The frame pool, for save states and the start of a run.
ExceptionFrame* framePool();
u8* frameUsed();
void framesReset();

}  // namespace rt
