// Replaced guest system functions and their forwarders.
#include "runtime/symbols.h"
#include "runtime/replaced.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "guest/functions.h"
#include "runtime/cpu_ops.h"
#include "runtime/functable.h"
#include "runtime/log.h"
#include "runtime/mem.h"

namespace rt {

namespace {

// Carries out a handful of guest system functions on the host. The forwarders at the end hand
// toHook a guest address, its index and the replacement, and a replacement takes its arguments
// from the guest registers in ctx, r3 onwards. Report and panic share guestFormat, which reads the
// variable arguments through Arguments in the order the format asks for them. The memory copy must
// also leave the registers as the guest code would, and falls back to the original function when
// its shortcut does not apply.
constexpr size_t kOutputLimit = 4096;
constexpr u32 kStringLimit = 1024;
constexpr u32 kPanicNameLimit = 256;
constexpr u32 kAiControl = 0xCC006C00;
constexpr u32 kMemcpyAddr = 0x8000519C;
constexpr u32 kFastCopyEnd = 0x81800000;

// A cursor over the guest's variable arguments. Integers and floats use up their registers
// independently but share one stack position, so the calls must come in the order of the
// conversions.
struct Arguments {
    Ctx& ctx;
    u32 nextInt;
    u32 nextFloat = 1;
    u32 stack;

    u32 integer()
    {
        if (nextInt <= 10)
            return ctx.gpr[nextInt++];
        const u32 v = rd32(stack);
        stack += 4;
        return v;
    }

    double real()
    {
        if (nextFloat <= 8)
            return ctx.ps0[nextFloat++];
        // Doubles on the stack are aligned to 8 bytes: after one spilled integer at r1 + 8, stack
        // is r1 + 12 and moves on to r1 + 16, given that r1 itself is a multiple of 8.
        stack = (stack + 7) & ~7u;
        const double v = std::bit_cast<double>(rd64(stack));
        stack += 8;
        return v;
    }
};

std::string guestString(u32 addr, u32 limit)
{
    std::string s;
    for (u32 n = 0; n < limit; ++n) {
        const char ch = char(rd8(addr + n));
        if (!ch)
            break;
        s += ch;
    }
    return s;
}

// strchr also finds the terminating zero, so a zero character would count as a match here and
// below. guestFormat therefore tests for the end of the format first.
bool isSpecChar(char ch) { return std::strchr(" #+-.0123456789", ch) != nullptr; }
bool isLengthModifier(char ch) { return std::strchr("hljztL", ch) != nullptr; }

// A copy wholly inside the first 24 MiB of cached main memory (a start
// outside it is negative or past the end when compared as signed).
bool inFastRange(u32 addr, u32 len) { return s32(addr) < s32(kFastCopyEnd) && len <= kFastCopyEnd - addr; }

}  // namespace

// Rebuilds each conversion as a host format string and lets snprintf print that one piece. The
// limit is tested after appending, so the result can exceed it by part of a piece: at most 4095 +
// 511 characters.
std::string guestFormat(Ctx& ctx, u32 format, u32 firstRegister)
{
    Arguments args{ctx, firstRegister, 1, ctx.gpr[1] + 8};
    std::string out;
    char piece[512];
    u32 at = format;
    for (;;) {
        const char ch = char(rd8(at++));
        if (!ch)
            return out;
        if (ch != '%') {
            out += ch;
            if (out.size() >= kOutputLimit)
                return out;
            continue;
        }
        std::string spec = "%";
        char conv;
        for (;;) {
            conv = char(rd8(at++));
            if (!conv)
                return out;
            // A star is replaced by the argument's digits, so "%*d" with 5 becomes "%5d" and with
            // -5 the left-aligned "%-5d". Length modifiers are dropped because integers reach
            // snprintf as 32-bit values, which "%ld" would not match on a 64-bit host.
            if (isSpecChar(conv))
                spec += conv;
            else if (conv == '*')
                spec += std::to_string(s32(args.integer()));
            else if (!isLengthModifier(conv))
                break;
        }
        piece[0] = 0;
        switch (conv) {
        case '%': std::strcpy(piece, "%"); break;
        case 'd':
        case 'i':
            spec += 'd';
            std::snprintf(piece, sizeof piece, spec.c_str(), s32(args.integer()));
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            spec += conv;
            std::snprintf(piece, sizeof piece, spec.c_str(), args.integer());
            break;
        case 'c':
            spec += 'c';
            std::snprintf(piece, sizeof piece, spec.c_str(), int(u8(args.integer())));
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            spec += conv;
            std::snprintf(piece, sizeof piece, spec.c_str(), args.real());
            break;
        case 's': {
            const u32 p = args.integer();
            const std::string text = p ? guestString(p, kStringLimit) : "(null)";
            spec += 's';
            std::snprintf(piece, sizeof piece, spec.c_str(), text.c_str());
            break;
        }
        case 'p': std::snprintf(piece, sizeof piece, "0x%08X", args.integer()); break;
        // An unknown conversion is printed as text and takes no argument. %n ends up here too, so
        // it writes nothing to memory.
        default: std::snprintf(piece, sizeof piece, "%%%c", conv); break;
        }
        out += piece;
        if (out.size() >= kOutputLimit)
            return out;
    }
}

// The format is in r3 and its arguments start at r4. Text made up of line ends alone logs nothing.
void hle_OSReport(Ctx& ctx)
{
    std::string text = guestFormat(ctx, ctx.gpr[3], 4);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (!text.empty())
        logf("game", "%s", text.c_str());
}

// Takes the file name from r3, the line from r4 and the format from r5, with arguments from r6. A
// null file name gives an empty one.
void hle_OSPanic(Ctx& ctx)
{
    std::string file;
    for (u32 addr = ctx.gpr[3], n = 0; addr && n < kPanicNameLimit; ++n, ++addr) {
        const char ch = char(rd8(addr));
        if (!ch)
            break;
        file += ch;
        if (addr == 0xFFFFFFFFu)
            break;
    }
    const std::string message = guestFormat(ctx, ctx.gpr[5], 6);
    fatal("the game panicked at %s:%u: %s", file.c_str(), ctx.gpr[4], message.c_str());
}

void hle_PPCHalt(Ctx& ctx) { fatal("the game halted (PPCHalt, called from %08X)", ctx.lr); }

void hle_AISrcInit(Ctx&)
{
    static bool logged = false;
    if (!logged) {
        logged = true;
        logf("audio", "AI sample rate converter check skipped (__AI_SRC_INIT)");
    }
    // Two separate read-modify-write steps: the register first receives the value with 0x20 set,
    // and the second step starts from a fresh read.
    access::store<4>(kAiControl, access::load<4>(kAiControl) | 0x20);
    access::store<4>(kAiControl, access::load<4>(kAiControl) & ~3u);
}

void hle_memcpy(Ctx& ctx)
{
    static const GuestFn orig = lookupOrig(kMemcpyAddr);
    const u32 dst = ctx.gpr[3], src = ctx.gpr[4], len = ctx.gpr[5];
    if (!g_watch && inFastRange(dst, len) && inFastRange(src, len)) {
        // Overlapping ranges are fine with memmove. A guest address is used directly as the offset
        // from g_base.
        std::memmove(g_base + dst, g_base + src, len);
        // The registers as the guest's byte loop leaves them.
        if (src >= dst) {
            // Reading after the move still gives the right byte: with dst at or below src, the
            // last source byte is overwritten only when both are equal, and then by itself. With
            // length 0, r0 keeps its value and r4 becomes src - 1.
            if (len)
                ctx.gpr[0] = g_base[src + len - 1];
            ctx.gpr[4] = src + len - 1;
            ctx.gpr[6] = dst + len - 1;
        } else {
            // Here the copy runs from the end down, so the first source byte is the last one
            // moved. dst lies above src, so that byte is intact.
            if (len)
                ctx.gpr[0] = g_base[src];
            ctx.gpr[4] = src;
            ctx.gpr[6] = dst;
        }
        ctx.gpr[5] = 0;
        ctx.xerCa = 1;
        // cr0 reads "equal", with the summary overflow bit copied in from XER. r3 is left alone
        // and still holds dst.
        ctx.cr[0] = u8(2 | ctx.xerSo);
        return;
    }
    // The missing original matters only on this path; copies that take the shortcut never need it.
    if (!orig)
        fatal("hle_memcpy: memcpy is not hooked at 8000519C");
    orig(ctx);
}

void hle_VMSetSdr1(Ctx& ctx)
{
    const u32 value = ctx.gpr[4];
    mtspr(ctx, spr::kSdr1, value);
    logf("vm", "SDR1 = %08X (the VM library's page table)", value);
}

void hle_RealMode(Ctx& ctx)
{
    static bool logged = false;
    if (logged)
        return;
    logged = true;
    logf("os", "BAT setup %08X in real mode (from %08X) left out", ctx.gpr[3], ctx.lr);
}

}  // namespace rt

void rt::f_8001E8F8(rt::Ctx& ctx) { rt::toHook(ctx, 0x8001E8F8, idx::f_8001E8F8, rt::hle_OSReport); }
void rt::f_8001E978(rt::Ctx& ctx) { rt::toHook(ctx, 0x8001E978, idx::f_8001E978, rt::hle_OSPanic); }
void rt::f_8001BFF0(rt::Ctx& ctx) { rt::toHook(ctx, 0x8001BFF0, idx::f_8001BFF0, rt::hle_PPCHalt); }
void rt::f_8002FF70(rt::Ctx& ctx) { rt::toHook(ctx, 0x8002FF70, idx::f_8002FF70, rt::hle_AISrcInit); }
void rt::f_8000519C(rt::Ctx& ctx) { rt::toHook(ctx, 0x8000519C, idx::f_8000519C, rt::hle_memcpy); }
void rt::f_800497EC(rt::Ctx& ctx) { rt::toHook(ctx, 0x800497EC, idx::f_800497EC, rt::hle_VMSetSdr1); }
void rt::f_80021874(rt::Ctx& ctx) { rt::toHook(ctx, 0x80021874, idx::f_80021874, rt::hle_RealMode); }
