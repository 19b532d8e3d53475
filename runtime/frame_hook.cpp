// Per-retrace host work and the memory debug switches served by retrace number.
#include "runtime/frame_hook.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "runtime/events.h"
#include "runtime/functable.h"
#include "runtime/host.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/mmu.h"
#include "runtime/threads.h"
#include "runtime/watch.h"

namespace rt {

// Retrace lateness in time base ticks, as a sum and a maximum; gxLog reports both and starts them
// again from 0.
u64 g_viLateSumTb = 0;
u64 g_viLateMaxTb = 0;

namespace {

// Retraces so far. The first hook call makes it 1, and the dump entries are matched against it.
u32 s_frames = 0;

struct Switches {
    bool noGfx = false;
    bool gxLog = false;
    std::string watchPtr, memDump, peek;
    // In retraces. 0, which is also what text without a number parses to, turns the peeks off.
    u32 peekEvery = 30;
};

const Switches& switches()
{
    // The environment is read once, on the first call; later changes to it have no effect.
    static const Switches s_switches = [] {
        Switches s;
        s.noGfx = envFlag("QX_NO_GFX");
        s.gxLog = envFlag("QX_GX_LOG");
        auto text = [](const char* name) {
            const char* v = std::getenv(name);
            return std::string(v ? v : "");
        };
        s.watchPtr = text("QX_WATCH_PTR");
        s.memDump = text("QX_MEM_DUMP");
        s.peek = text("QX_PEEK");
        if (const char* every = std::getenv("QX_PEEK_EVERY"))
            s.peekEvery = u32(std::strtoul(every, nullptr, 10));
        return s;
    }();
    return s_switches;
}

// Pointer watch: follows the block a guest word points to.
struct PointerWatch {
    u32 at = 0;
    // With the defaults the watched range is the 32 bytes just before the block, not the block
    // itself.
    s32 off = -0x20;
    u32 len = 0x20;
    double from = 0;
    // The pointer value last acted on; 0 also stands for no block.
    u32 last = 0;
};
PointerWatch s_ptr;

// Format "address,offset,length,seconds", where the fields after the address may be left off from
// the end. The first three are hexadecimal: "80400000,-20,40,12.5" follows the word at 80400000,
// watches 64 bytes from 32 below its target and begins at 12.5 s of log time.
void parsePointerWatch(const std::string& text)
{
    const char* p = text.c_str();
    char* end = nullptr;
    s_ptr.at = u32(std::strtoul(p, &end, 16));
    if (*end == ',') {
        p = end + 1;
        const bool negative = *p == '-';
        const long v = long(std::strtoul(negative ? p + 1 : p, &end, 16));
        s_ptr.off = s32(negative ? -v : v);
    }
    if (*end == ',')
        s_ptr.len = u32(std::strtoul(end + 1, &end, 16));
    if (*end == ',')
        s_ptr.from = std::strtod(end + 1, &end);
}

void pointerWatch()
{
    if (!s_ptr.at)
        parsePointerWatch(switches().watchPtr);
    // Until the start time the pointer reads as 0, which equals the initial last, so nothing is
    // set or logged.
    const u32 value = logSeconds() >= s_ptr.from ? peekGuest32(s_ptr.at) : 0;
    if (value == s_ptr.last)
        return;
    s_ptr.last = value;
    if (value)
        watchSet(value + u32(s_ptr.off), s_ptr.len);
    else
        watchSet(0, 0);
    u32 h[8];
    for (int i = 0; i < 8; ++i)
        h[i] = peekGuest32(value - 32 + u32(i) * 4);
    logf("watch", "%08X now points to %08X: watching %08X+%X (header %08X %08X %08X %08X %08X %08X %08X %08X)", s_ptr.at,
         value, value + u32(s_ptr.off), s_ptr.len, h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]);
}

// Entries "frame:address:length" (or any one-character separators).
void memoryDumps()
{
    // The whole list is scanned at each retrace. The frame is decimal, address and length are
    // hexadecimal: outside the VM window, "600:80400000:100" writes 256 bytes at retrace 600 to
    // build/mem_600_00400000.bin.
    const char* p = switches().memDump.c_str();
    while (*p) {
        char* end = nullptr;
        const u32 frame = u32(std::strtoul(p, &end, 10));
        if (!*end)
            break;
        const u32 addr = u32(std::strtoul(end + 1, &end, 16));
        if (!*end)
            break;
        const u32 length = u32(std::strtoul(end + 1, &end, 16));
        // Moves on before the frame test, so that each continue below goes to the next entry
        // instead of reading this one again.
        p = *end ? end + 1 : end;
        if (frame != s_frames)
            continue;
        char name[64];
        const bool window = addr >= kVmBase && addr < kVmBase + kVmSize;
        // Drops the view bits: 0x80400000 and 0xC0400000 both become 0x00400000.
        const u32 physical = addr & 0x1FFFFFFF;
        std::snprintf(name, sizeof name, "build/mem_%u_%08X.bin", s_frames, window ? addr : physical);
        std::string bytes;
        if (window) {
            // Whole words only, so a length of 10 gives 8 bytes here. Each word is split high byte
            // first to keep the guest's byte order in the file.
            for (u32 i = 0; i + 4 <= length; i += 4) {
                const u32 w = peekGuest32(addr + i);
                const char b[4] = {char(w >> 24), char(w >> 16), char(w >> 8), char(w)};
                bytes.append(b, 4);
            }
        } else {
            const u8* host = physPtr(physical, length);
            if (!host)
                continue;
            bytes.assign(reinterpret_cast<const char*>(host), length);
        }
        // The build directory must already exist, since fopen does not create it; a file that
        // cannot be opened is skipped.
        FILE* f = std::fopen(name, "wb");
        if (!f)
            continue;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        logf("dump", "wrote %s", name);
    }
}

// Entries "address[:count]", each followed by one separator.
void peeks()
{
    const char* p = switches().peek.c_str();
    while (*p) {
        char* end = nullptr;
        const u32 addr = u32(std::strtoul(p, &end, 16));
        if (end == p)
            break;
        // A byte count, hexadecimal when given. Output is in whole words, so 6 prints two;
        // "80400000:40" prints sixteen, with a bar after the eighth.
        u32 count = 4;
        if (*end == ':')
            count = u32(std::strtoul(end + 1, &end, 16));
        p = *end ? end + 1 : end;
        std::string text;
        for (u32 i = 0; i < count; i += 4) {
            char piece[16];
            std::snprintf(piece, sizeof piece, "%s%08X", i == 0 ? "" : (i % 32 == 0 ? " | " : " "),
                          peekGuest32(addr + i));
            text += piece;
        }
        logf("peek", "v%u %08X: %s", s_frames, addr, text.c_str());
    }
}

void gxLog()
{
    const GxStats g = host().gxStats();
    logf("gx", "vblank %u, presented %llu: fifo %llu bytes, %llu draws, %llu verts, %llu BP, %llu XF, %llu CP, %llu DL",
         s_frames, static_cast<unsigned long long>(host().gfxFrames()), static_cast<unsigned long long>(g.fifoBytes),
         static_cast<unsigned long long>(g.draws), static_cast<unsigned long long>(g.verts),
         static_cast<unsigned long long>(g.bp), static_cast<unsigned long long>(g.xf),
         static_cast<unsigned long long>(g.cp), static_cast<unsigned long long>(g.dl));
    logf("gx", "%s", host().gfxStats().c_str());
    // The 60 is the number of retraces between calls in viFrameHook and must change with it. A sum
    // of 24,300,000 ticks is 0.6 s, an average of 10 ms.
    logf("gx", "retrace lateness: avg %.2f ms, max %.2f ms", double(g_viLateSumTb) * 1000 / 60 / double(kTicksPerSecond),
         double(g_viLateMaxTb) * 1000 / double(kTicksPerSecond));
    g_viLateSumTb = g_viLateMaxTb = 0;
    logf("gx", "safepoints %llu, timer flags %llu, idle waits %llu", static_cast<unsigned long long>(g_safepoints),
         static_cast<unsigned long long>(g_timerFlags), static_cast<unsigned long long>(g_idleWaits));
    // Reset so that the next report covers only its own interval.
    g_safepoints = g_timerFlags = g_idleWaits = 0;
    logf("gx", "dsp: %s", host().dspStats().c_str());
}

const char* threadState(u32 state)
{
    switch (state) {
    case 1: return "ready";
    case 2: return "running";
    case 4: return "waiting";
    case 8: return "moribund";
    default: return "?";
    }
}

}  // namespace

u32 frameCount() { return s_frames; }

void viFrameHook()
{
    ++s_frames;
    const Switches& sw = switches();
    if (sw.noGfx)
        host().inputPoll();
    else
        host().gfxVblank();
    host().stateScriptTick();
    if (s_frames % 120 == 0)
        vmAramReport();
    if (!sw.watchPtr.empty())
        pointerWatch();
    if (!sw.memDump.empty())
        memoryDumps();
    // peekEvery is tested before the modulo, which would otherwise divide by zero.
    if (!sw.peek.empty() && sw.peekEvery && s_frames % sw.peekEvery == 0)
        peeks();
    if (sw.gxLog && s_frames % 60 == 0)
        gxLog();
}

void dumpThreads()
{
    u32 t = peekGuest32(0x800000DC);
    // Follows the guest's thread list through the link at 0x2FC. The guest may be changing it
    // meanwhile, so this limit and the depth limit below keep a looped list or stack from running
    // on forever.
    for (int n = 0; t && n < 32; ++n) {
        std::string stack;
        u32 frame = peekGuest32(t + 4);
        for (int depth = 0; depth < 10 && frame; ++depth) {
            // Steps to the caller's frame first: a PowerPC function saves its return address in
            // the word at offset 4 of its caller's frame.
            frame = peekGuest32(frame);
            if (!frame)
                break;
            const u32 ret = peekGuest32(frame + 4);
            if (!ret)
                break;
            char piece[16];
            std::snprintf(piece, sizeof piece, " %08X", ret);
            stack += piece;
        }
        // The state is the upper half of the big-endian word at 0x2C8: 0x00040001 gives 4,
        // "waiting".
        logf("thread", "%08X %-8s prio %2u waits on %08X ctx lr %08X srr0 %08X | stack:%s", t,
             threadState(peekGuest32(t + 0x2C8) >> 16), peekGuest32(t + 0x2D0), peekGuest32(t + 0x2DC),
             peekGuest32(t + 0x84), peekGuest32(t + 0x198), stack.c_str());
        t = peekGuest32(t + 0x2FC);
    }
}

void traceWatchdogStart()
{
    const char* v = std::getenv("QX_WATCHDOG");
    long secs = v ? std::strtol(v, nullptr, 10) : 0;
    // QX_WATCHDOG only sets the interval. Unset, non-numeric, zero and negative values all give 2
    // s.
    if (secs < 1)
        secs = 2;
    std::thread([secs] {
        for (;;) {
            sleep(unsigned(secs));
            logf("watch", "%s", traceRing(12).c_str());
            dumpThreads();
        }
    }).detach();
}

}  // namespace rt
