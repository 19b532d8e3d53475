// The replaced system functions: report formatting, panic and halt, the audio
// sample-rate check, the memory copy against a guest byte loop run in the
// interpreter, the page-table register and the real-mode trampoline.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "guest/functions.h"
#include "runtime/cpu_ops.h"
#include "runtime/functable.h"
#include "runtime/interp.h"
#include "runtime/io.h"
#include "runtime/mem.h"
#include "runtime/replaced.h"
#include "runtime/vm.h"
#include "tests/support/guest_fixture.h"

namespace {

// Calls the host replacements as guest code would: arguments go into the registers of a
// GuestFixture, and the tests check the text, exit, bus writes or registers that result. The
// memcpy tests also register a guest byte loop at the function's own address and use the change in
// g_interpCalls to tell whether the host path or the interpreter did the copy. Guest code and the
// I/O bus are registered outside the fixture, so tests that set them clear them again before they
// finish.
constexpr u32 kMemcpy = 0x8000519C;

// A byte-copy memcpy as guest code: forward when the source is not below the
// destination, else backward; its registers afterwards are the ones the host
// copy must leave.
const u32 kGuestMemcpy[] = {
    0x7C041840,  //     cmplw r4,r3
    0x41800028,  //     blt backward
    0x3884FFFF,  //     addi r4,r4,-1
    0x38C3FFFF,  //     addi r6,r3,-1
    0x38A50001,  //     addi r5,r5,1
    0x4800000C,  //     b 2f
    0x8C040001,  // 1:  lbzu r0,1(r4)
    0x9C060001,  //     stbu r0,1(r6)
    0x34A5FFFF,  // 2:  addic. r5,r5,-1
    0x4082FFF4,  //     bne 1b
    0x4E800020,  //     blr
    0x7C842A14,  // backward: add r4,r4,r5
    0x7CC32A14,  //     add r6,r3,r5
    0x38A50001,  //     addi r5,r5,1
    0x4800000C,  //     b 4f
    0x8C04FFFF,  // 3:  lbzu r0,-1(r4)
    0x9C06FFFF,  //     stbu r0,-1(r6)
    0x34A5FFFF,  // 4:  addic. r5,r5,-1
    0x4082FFF4,  //     bne 3b
    0x4E800020,  //     blr
};

// Writes the 20 words at the address of the replaced function and registers those 80 bytes as
// guest code. The registration outlives the fixture, so each caller follows its run with
// clearGuestCode().
void loadGuestMemcpy(GuestFixture& fx)
{
    for (size_t k = 0; k < std::size(kGuestMemcpy); ++k)
        fx.w32(kMemcpy + 4 * u32(k), kGuestMemcpy[k]);
    rt::addGuestCode(kMemcpy, sizeof kGuestMemcpy);
}

// Integers go to r4 upward and doubles to f1 upward, matching the 4 passed to guestFormat as the
// first integer register. Pass at most seven integers (r4 to r10); later ones belong on the stack
// and the test must write them there. Registers not named in a call keep what an earlier call
// left.
std::string format(GuestFixture& fx, const char* text, std::initializer_list<u32> ints,
                   std::initializer_list<double> reals = {})
{
    const u32 at = fx.alloc(8192);
    fx.writeString(at, text);
    u32 r = 4;
    for (u32 v : ints)
        fx.ctx.gpr[r++] = v;
    u32 f = 1;
    for (double v : reals)
        fx.ctx.ps0[f++] = v;
    return rt::guestFormat(fx.ctx, at, 4);
}

}  // namespace

TEST(Replaced, GuestFormatting)
{
    struct Case {
        const char* name;
        const char* text;
        std::vector<u32> ints;
        std::vector<double> reals;
        std::string expected;
    };
    // Each row also shows which arguments a conversion uses up. In "%n%d%y" the unknown %n is
    // copied through without taking r4, so %d still prints 7; in "%*d" the width 6 comes from r4
    // and the value 42 from r5.
    const Case kCases[] = {
        {"signed decimal", "%d items\n", {u32(-3)}, {}, "-3 items\n"},
        {"width and precision take f1", "%5.2f|%e", {}, {3.14159, 1e10}, " 3.14|1.000000e+10"},
        {"unsigned forms", "%x %X %o %u %#x", {255, 255, 8, u32(-1), 16}, {}, "ff FF 10 4294967295 0x10"},
        {"length modifiers are one word each", "%ld %lld %hd %zu", {1, 2, u32(-3), 4}, {}, "1 2 -3 4"},
        {"characters take the low byte", "%c%c", {0x141, 0x42}, {}, "AB"},
        {"null string", "[%s]", {0}, {}, "[(null)]"},
        {"pointer ignores its flags", "%p %-#12p", {0x80001234, 0xABC}, {}, "0x80001234 0x00000ABC"},
        {"unknown conversions take nothing", "%n%d%y", {7}, {}, "%n7%y"},
        {"asterisk width", "%*d|", {6, 42}, {}, "    42|"},
        {"percent", "100%%", {}, {}, "100%"},
        {"format ends inside a spec", "abc%-08", {1}, {}, "abc"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        const u32 at = fx.alloc(256);
        fx.writeString(at, c.text);
        for (size_t k = 0; k < c.ints.size(); ++k)
            fx.ctx.gpr[4 + k] = c.ints[k];
        for (size_t k = 0; k < c.reals.size(); ++k)
            fx.ctx.ps0[1 + k] = c.reals[k];
        EXPECT_EQ(rt::guestFormat(fx.ctx, at, 4), c.expected);
    }

    GuestFixture fx;
    const u32 text = fx.alloc(32);
    fx.writeString(text, "str");
    EXPECT_EQ(format(fx, "%s=%d", {text, 9}), "str=9");
}

TEST(Replaced, VariableArgumentsContinueOnTheStack)
{
    GuestFixture fx;
    const u32 sp = fx.ctx.gpr[1];
    // Seven integers fill r4-r10; the eighth is the first stack word, and a
    // double after it is aligned to 8.
    fx.w32(sp + 8, 8);
    fx.wd(sp + 16, 2.5);
    // Integer and floating-point registers are counted separately: %g prints the -1 in f1 although
    // the integers have already run over to the stack.
    EXPECT_EQ(format(fx, "%d%d%d%d%d%d%d %d %g", {1, 2, 3, 4, 5, 6, 7}, {-1.0}), "1234567 8 -1");

    GuestFixture fy;
    const u32 sp2 = fy.ctx.gpr[1];
    fy.wd(sp2 + 8, 9.5);  // the ninth double; integers still come from r4 first
    EXPECT_EQ(format(fy, "%g %g %g %g %g %g %g %g %g %d", {77}, {1, 2, 3, 4, 5, 6, 7, 8}), "1 2 3 4 5 6 7 8 9.5 77");
    // Nothing is loaded here, so f1 still holds the 1 from the call before. Printing it shows that
    // each guestFormat call starts again at the first float register.
    EXPECT_EQ(format(fy, "%g", {}, {}), "1") << "f1 holds the first float";
}

TEST(Replaced, OutputLimits)
{
    GuestFixture fx;
    const std::string longText(5000, 'a');
    EXPECT_EQ(format(fx, longText.c_str(), {}).size(), 4096u);

    const u32 s = fx.alloc(4096);
    fx.writeString(s, std::string(2000, 'b').c_str());
    EXPECT_EQ(format(fx, "%s", {s}).size(), 511u) << "one conversion yields at most 511 characters";
    // An explicit precision of 2000 does not lift the limit for one conversion.
    EXPECT_EQ(format(fx, "%.2000s", {s}).size(), 511u);
}

TEST(Replaced, ReportLogsWithoutTrailingLineFeeds)
{
    GuestFixture fx;
    const u32 text = fx.alloc(64);
    fx.writeString(text, "%d lives left\r\n\n");
    fx.ctx.gpr[3] = text;
    fx.ctx.gpr[4] = u32(-3);
    testing::internal::CaptureStderr();
    rt::f_8001E8F8(fx.ctx);
    fx.writeString(text, "\n\n");
    rt::f_8001E8F8(fx.ctx);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("game  ] -3 lives left\n"), std::string::npos) << log;
    // The search starts after the first message, so a second "game  ]" prefix could only come from
    // the call whose text was line feeds alone.
    EXPECT_EQ(log.find("game  ]", log.find("lives left") + 1), std::string::npos) << "line feeds alone log nothing";
}

TEST(Replaced, PanicAndHaltEndTheProgram)
{
    GuestFixture fx;
    const u32 text = fx.alloc(64);
    fx.writeString(text, "bad value %d");
    fx.ctx.gpr[3] = 0;
    fx.ctx.gpr[4] = 117;
    fx.ctx.gpr[5] = text;
    fx.ctx.gpr[6] = 5;
    // The arguments are file, line, format, then the values from r6 on. A null file prints as
    // nothing before the colon. The call runs in a child process, so the registers are still
    // intact for the next check, which changes only r3.
    EXPECT_EXIT(rt::f_8001E978(fx.ctx), testing::ExitedWithCode(1), "the game panicked at :117: bad value 5");
    const u32 file = fx.alloc(64);
    fx.writeString(file, "card.c");
    fx.ctx.gpr[3] = file;
    EXPECT_EXIT(rt::f_8001E978(fx.ctx), testing::ExitedWithCode(1), "the game panicked at card.c:117: bad value 5");
    fx.ctx.lr = 0x80012340;
    EXPECT_EXIT(rt::f_8001BFF0(fx.ctx), testing::ExitedWithCode(1),
                "the game halted \\(PPCHalt, called from 80012340\\)");
}

TEST(Replaced, SampleRateCheckResetsTheCounterInstead)
{
    // Static, so the bus lambdas can use them without a capture. They keep their values if the
    // test is repeated in one process, hence the reset below.
    static u32 s_control = 0;
    static std::vector<u32> s_writes;
    s_control = 0x4B;
    s_writes.clear();
    rt::setIoBus([](u32 addr, int) { return addr == 0xCC006C00 ? s_control : 0; },
                 [](u32 addr, u32 value, int size) {
                     if (addr == 0xCC006C00 && size == 4) {
                         s_writes.push_back(value);
                         s_control = value;
                     }
                 });
    GuestFixture fx;
    testing::internal::CaptureStderr();
    rt::f_8002FF70(fx.ctx);
    rt::f_8002FF70(fx.ctx);
    const std::string log = testing::internal::GetCapturedStderr();
    rt::setIoBus(nullptr, nullptr);
    // Two writes per call: the first sets 0x20 (0x4B becomes 0x6B), the second clears the low two
    // bits (0x68). The second call starts from 0x68, where both steps change nothing, yet both
    // writes still happen.
    EXPECT_EQ(s_writes, (std::vector<u32>{0x6B, 0x68, 0x68, 0x68}));
    const std::string line = "AI sample rate converter check skipped (__AI_SRC_INIT)";
    const size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "logged once";
}

TEST(Replaced, MemcpyFastPathLeavesTheGuestLoopsRegisters)
{
    struct Case {
        const char* name;
        u32 dst, src, len;
    };
    // The overlapping rows share 48 of their 64 bytes, so copying in the wrong direction would
    // read bytes already overwritten. Equal addresses take the forward path, as the guest branches
    // backward only when the source is strictly below. The last row ends exactly at 0x81800000,
    // which the fast path must still accept.
    const Case kCases[] = {
        {"forward", 0x80500000, 0x80600000, 100},
        {"backward", 0x80600000, 0x80500000, 100},
        {"overlap, source above", 0x80500000, 0x80500010, 64},
        {"overlap, source below", 0x80500010, 0x80500000, 64},
        {"same place", 0x80500000, 0x80500000, 8},
        {"empty, forward", 0x80500000, 0x80600000, 0},
        {"empty, backward", 0x80600000, 0x80500000, 0},
        {"ends at the limit", 0x817FFF00, 0x80500000, 0x100},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        rt::Ctx results[2];
        std::vector<u8> copies[2];
        // Pass 0 runs the host copy and pass 1 the guest loop, each from a freshly built,
        // identical state.
        for (int guest = 0; guest < 2; ++guest) {
            GuestFixture fx;
            loadGuestMemcpy(fx);
            for (u32 k = 0; k < 0x200; ++k) {
                fx.w8(0x80500000 + k, k * 7 + 1);
                fx.w8(0x80600000 + k, k * 3 + 2);
            }
            // An empty copy loads no byte, so r0 must keep this value; otherwise it ends as the
            // last byte copied.
            fx.ctx.gpr[0] = 0xDEAD;
            // The loop's addic. copies this bit into CR0, so the host copy has to carry it over
            // too.
            fx.ctx.xerSo = 1;
            fx.ctx.gpr[3] = c.dst;
            fx.ctx.gpr[4] = c.src;
            fx.ctx.gpr[5] = c.len;
            const u64 runs = rt::g_interpCalls;
            if (guest)
                rt::lookupOrig(kMemcpy)(fx.ctx);
            else
                rt::f_8000519C(fx.ctx);
            EXPECT_EQ(rt::g_interpCalls - runs, u64(guest)) << "the fast path interprets nothing";
            rt::clearGuestCode();
            results[guest] = fx.ctx;
            // The 16 bytes past the end reveal a copy that runs too far.
            copies[guest] = fx.read(c.dst, c.len + 16);
        }
        const rt::Ctx& host = results[0];
        const rt::Ctx& guest = results[1];
        // For the empty forward copy the loop still steps the pointers back, leaving r4 =
        // 0x805FFFFF, r6 = 0x804FFFFF and r5 = 0.
        for (int r : {0, 3, 4, 5, 6})
            EXPECT_EQ(host.gpr[r], guest.gpr[r]) << "r" << r;
        EXPECT_EQ(host.xerCa, guest.xerCa);
        EXPECT_EQ(host.cr[0], guest.cr[0]);
        EXPECT_EQ(copies[0], copies[1]);
    }
}

TEST(Replaced, MemcpyOutsideMainMemoryRunsTheGuestLoop)
{
    struct Case {
        const char* name;
        u32 dst, src, len;
    };
    // Each row breaks one condition of the fast path. The first starts inside main memory but ends
    // at 0x81800010, 16 bytes past the limit, so the end of the range must be checked as well as
    // its start.
    const Case kCases[] = {
        {"past 24 MiB", 0x817FFFF0, 0x80500000, 0x20},
        {"from the window", 0x80500000, 0x7E000100, 0x10},
        {"uncached view", 0xC0500000, 0x80500000, 0x10},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        fx.backWindow(0x7E000000, 0x1000);
        loadGuestMemcpy(fx);
        for (u32 k = 0; k < 0x20; ++k)
            fx.w8(c.src + k, 0x40 + k);
        fx.ctx.gpr[3] = c.dst;
        fx.ctx.gpr[4] = c.src;
        fx.ctx.gpr[5] = c.len;
        const u64 runs = rt::g_interpCalls;
        rt::f_8000519C(fx.ctx);
        rt::clearGuestCode();
        EXPECT_EQ(rt::g_interpCalls, runs + 1);
        EXPECT_EQ(fx.read(c.dst, c.len), fx.read(c.src, c.len));
    }
}

TEST(Replaced, PageTableRegisterAndRealMode)
{
    GuestFixture fx;
    u8 page[4096];
    // Any non-null entry will do: the test only checks that setting the register clears it.
    rt::g_vmRead[5] = page;
    fx.ctx.gpr[4] = 0x00FF0003;
    testing::internal::CaptureStderr();
    rt::f_800497EC(fx.ctx);
    fx.ctx.gpr[3] = 0x80021900;
    fx.ctx.lr = 0x80021000;
    rt::f_80021874(fx.ctx);
    rt::f_80021874(fx.ctx);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rt::mfspr(fx.ctx, rt::spr::kSdr1), 0x00FF0003u);
    EXPECT_EQ(rt::g_vmRead[5], nullptr) << "the page tables are emptied";
    EXPECT_NE(log.find("SDR1 = 00FF0003 (the VM library's page table)"), std::string::npos) << log;
    const std::string realMode = "BAT setup 80021900 in real mode (from 80021000) left out";
    ASSERT_NE(log.find(realMode), std::string::npos) << log;
    // The same setup is called twice but may be logged only once.
    EXPECT_EQ(log.find(realMode, log.find(realMode) + 1), std::string::npos);
    rt::mtspr(fx.ctx, rt::spr::kSdr1, 0);
}
