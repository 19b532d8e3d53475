// FIXME: guest threads on fibers; until they exist there is one guest
// context, that of the thread that boots the game.
#include "runtime/threads.h"

#include "runtime/log.h"
#include "runtime/mem.h"

namespace rt {

std::atomic<u32> g_irqPending{0};

namespace {
Ctx s_bootCtx{};
}

Ctx& curCtx() { return s_bootCtx; }

int curFiberNumber() { return 0; }

void safepoint(Ctx&, u32) { g_irqPending = 0; }

std::string guestBacktrace()
{
    const Ctx& ctx = curCtx();
    std::string text = "guest calls (fiber " + std::to_string(curFiberNumber()) + ", newest first): ";
    text += describeAddr(ctx.lr);
    u32 frame = ctx.gpr[1];
    for (int depth = 0; depth < 24; ++depth) {
        const u32 back = peekGuest32(frame);
        if (back <= frame || back - frame > 0x100000u)
            break;
        text += " < ";
        text += describeAddr(peekGuest32(back + 4));
        frame = back;
    }
    return text + "\n";
}

}  // namespace rt
