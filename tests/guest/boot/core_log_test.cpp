// The core message log ring, the hook printer with its 128-character
// limit, and the small core routines.
#include <gtest/gtest.h>

#include "guest/common/guest.h"
#include "tests/guest/boot/boot_fixture.h"

namespace {

// Sixteen words, one start address for each of the latest texts. They end at 0x801DE9C4, where
// kPos begins, so an index of 16 would overwrite the write position.
constexpr u32 kStarts = 0x801DE984;
constexpr u32 kIndex = 0x801EC0A4;
constexpr u32 kPos = 0x801DE9C4;
constexpr u32 kRing = 0x801EC0AC;
// One past the last byte; the ring is 0x200 = 512 bytes long.
constexpr u32 kRingEnd = 0x801EC2AC;
constexpr u32 kHookOff = 0x801EC0A0;
// Holds the address of the routine to call, not the routine itself, so a test can redirect the
// output by writing this word.
constexpr u32 kHook = 0x801DE9C8;
constexpr u32 kTooLong = 0x801DE9CC;
constexpr u32 kHookRoutine = 0x8001E8F8;

// A formatter standing in for CVsprintf: "%n" formats as that many 'x's, n
// being the next integer argument taken through the argument list; the
// too-long format formats as "too long: " and the first 8 characters of its
// text argument, or as the whole text when `reportWhole` is set.
struct Formatter {
    BootFixture& fx;
    bool reportWhole = false;
    std::vector<std::string> hooked;

    // Walks the PowerPC argument list: byte 0 counts the integer registers used, word 4 points to
    // the stack arguments and word 8 to the saved registers. The format itself has used one
    // register, so the first call reads saved word 1. After eight registers the values come from
    // the stack, and that pointer moves on by 4 each time.
    u32 nextInt(u32 list)
    {
        const u32 used = fx.r8(list);
        fx.w8(list, used + 1);
        if (used < 8)
            return fx.r32(fx.r32(list + 8) + 4 * used);
        const u32 overflow = fx.r32(list + 4);
        fx.w32(list + 4, overflow + 4);
        return fx.r32(overflow);
    }

    void format(rt::Ctx& c)
    {
        const u32 buffer = c.gpr[3];
        const u32 format = c.gpr[4];
        const u32 list = c.gpr[5];
        std::string text;
        if (format == kTooLong) {
            // For this format the next argument is the address of the text, not a length.
            const std::string arg = fx.readString(nextInt(list));
            // The prefix has 10 characters, so the short report has 18 and fits the limit, while
            // the whole one for a text of 128 has 138 and exceeds it.
            text = reportWhole ? "too long: " + arg : "too long: " + arg.substr(0, 8);
        } else {
            text = std::string(nextInt(list), 'x');
        }
        fx.writeString(buffer, text.c_str());
    }

    explicit Formatter(BootFixture& f) : fx(f)
    {
        fx.w32(kHook, kHookRoutine);
        fx.fake(0x8001266C, [this](rt::Ctx& c) { format(c); });
        // Stands in for the string length routine, whose result decides whether a text is too
        // long.
        fx.fake(0x80014B68, [this](rt::Ctx& c) { c.gpr[3] = u32(fx.readString(c.gpr[3]).size()); });
        fx.fake(kHookRoutine, [this](rt::Ctx& c) {
            hooked.push_back(fx.readString(c.gpr[3]));
            // The death tests run in a child process, so they cannot look at hooked. They match
            // this line on stderr instead.
            fprintf(stderr, "hook: %s\n", hooked.back().c_str());
        });
    }
};

}  // namespace

TEST(CoreLogAppend, KeepsTheLastSixteenStartsAndWrapsTheRing)
{
    BootFixture fx;
    // The position has to point into the ring before the first append, because the append writes
    // wherever it points.
    fx.w32(kPos, kRing);
    std::vector<u32> starts;
    for (int i = 0; i < 17; ++i) {
        starts.push_back(fx.r32(kPos));
        fx.call(rt::f_8000D040, {fx.text("message " + std::to_string(i))});
    }
    // The index names the next entry to fill: after 17 texts it has gone from 15 back to 0 and on
    // to 1.
    EXPECT_EQ(fx.r32(kIndex), 1u);
    EXPECT_EQ(fx.r32(kStarts), starts[16]);  // the seventeenth overwrote entry 0
    EXPECT_EQ(fx.r32(kStarts + 4), starts[1]);
    EXPECT_EQ(fx.readString(starts[16]), "message 16");
    // "message 16" has 10 characters and a zero byte. All 17 texts together take 10 * 10 + 7 * 11
    // = 177 bytes, so in this test only the table of starts wraps.
    EXPECT_EQ(fx.r32(kPos), starts[16] + 11);
}

TEST(CoreLogAppend, PlacesTextsAcrossTheRingEnd)
{
    struct Case {
        const char* name;
        u32 pos;
        std::string text;
        std::vector<u8> atEnd;    // the ring's last bytes after the append
        std::vector<u8> atStart;  // its first bytes
        u32 newPos;
    };
    // The zero byte counts as part of the text. "abcdefg" needs 8 bytes, so 4 go to the end and 4
    // to the start, and the position becomes kRing + 4. "abc" fills the last 4 exactly, and the
    // position returns to kRing at once instead of resting on the end.
    const Case kCases[] = {
        {"crosses the end", kRingEnd - 4, "abcdefg", {'a', 'b', 'c', 'd'}, {'e', 'f', 'g', 0}, kRing + 4},
        {"zero byte is the last of the ring", kRingEnd - 4, "abc", {'a', 'b', 'c', 0}, {0, 0, 0, 0}, kRing},
        {"empty text takes one byte", kRingEnd - 1, "", {0xEE, 0xEE, 0xEE, 0}, {0, 0, 0, 0}, kRing},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        // A filler other than 0 separates bytes the append left alone from a zero byte it wrote.
        for (u32 a = kRingEnd - 4; a < kRingEnd; ++a)
            fx.w8(a, 0xEE);
        fx.w32(kPos, c.pos);
        // Using the last entry checks the wrap of the index as well: the start goes into entry 15
        // and the index becomes 0.
        fx.w32(kIndex, 15);
        fx.call(rt::f_8000D040, {fx.text(c.text)});
        EXPECT_EQ(fx.read(kRingEnd - 4, 4), c.atEnd);
        EXPECT_EQ(fx.read(kRing, 4), c.atStart);
        EXPECT_EQ(fx.r32(kPos), c.newPos);
        EXPECT_EQ(fx.r32(kStarts + 4 * 15), c.pos);
        EXPECT_EQ(fx.r32(kIndex), 0u);
        EXPECT_EQ(fx.r8(kRingEnd), 0u);  // nothing past the ring
    }
}

TEST(CoreHookPrintf, HandsTextsOfUpTo127CharactersToTheHook)
{
    struct Case {
        const char* name;
        u32 length;
        u32 hookOff;
        bool hooked;
    };
    const Case kCases[] = {
        {"short", 5, 0, true},
        {"127 characters", 127, 0, true},
        {"hook off", 5, 1, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        Formatter f(fx);
        fx.w32(kHookOff, c.hookOff);
        fx.call(rt::f_8000D128, {fx.text("%n"), c.length});
        // The result is 0 also when the hook is off, so it does not say whether the text was
        // handed on.
        EXPECT_EQ(fx.ctx.gpr[3], 0u);
        EXPECT_EQ(f.hooked, c.hooked ? std::vector<std::string>{std::string(c.length, 'x')} : std::vector<std::string>{});
    }
}

TEST(CoreHookPrintf, TakesArgumentsPastTheRegistersFromTheCallersStack)
{
    BootFixture fx;
    Formatter f(fx);
    // Eight integer registers after the format, then the caller's words at r1 + 8.
    fx.fake(0x8001266C, [&](rt::Ctx& c) {
        std::string text;
        for (int i = 0; i < 9; ++i)
            text += std::to_string(f.nextInt(c.gpr[5])) + " ";
        fx.writeString(c.gpr[3], text.c_str());
    });
    // Values 9 and 10 lie where the caller would have put arguments that no longer fit into
    // registers.
    fx.w32(GuestFixture::kStackTop + 8, 9);
    fx.w32(GuestFixture::kStackTop + 12, 10);
    // The format and the numbers 2 to 8 fill all eight argument registers. The formatter reads
    // nine integers, so the last two must come from the stack.
    fx.call(rt::f_8000D128, {fx.text("%d"), 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(f.hooked, std::vector<std::string>{"2 3 4 5 6 7 8 9 10 "});
}

TEST(CoreHookPrintfDeathTest, ReportsATextOf128CharactersAndStops)
{
    // Makes the child run the test program again from its start instead of continuing from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The stop shows as an access to address 1, which the host reports as unmapped before it exits
    // with code 1. The report comes first and passes through the same hook as ordinary texts.
    EXPECT_EXIT(
        {
            BootFixture fx;
            Formatter f(fx);
            fx.call(rt::f_8000D128, {fx.text("%n"), 128});
        },
        ::testing::ExitedWithCode(1), "hook: too long: xxxxxxxx\n.*unmapped address 00000001");
}

// With the whole text in it, the report has 10 + 1000 = 1010 characters and exceeds the limit too.
// Reporting that again would repeat without end, so the printer must notice that it is already in
// a report.
TEST(CoreHookPrintfDeathTest, DoesNotReportAReportThatIsTooLong)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            BootFixture fx;
            Formatter f(fx);
            f.reportWhole = true;
            fx.call(rt::f_8000D128, {fx.text("%n"), 1000});
        },
        ::testing::ExitedWithCode(1), "too long itself \\(1010 characters\\).*unmapped address 00000001");
}

TEST(CoreRoutines, SetTheHandlerAndLogSilently)
{
    BootFixture fx;
    fx.call(rt::f_8000D0C8, {0x8000D928});  // CoreSetHandler
    EXPECT_EQ(fx.r32(0x801EC0A8), 0x8000D928u);

    auto& log = fx.fake(0x800065BC);  // BootDebugLog
    // Set beforehand so that the check below proves the routine clears it. If it stayed set,
    // BootDebugLog would save floating-point registers that hold no arguments.
    fx.ctx.cr[1] = 0x2;
    // The value moves to the second argument, because the routine puts its own format address in
    // the first.
    fx.call(rt::f_8000D108, {42});  // CoreDebugLogValueB
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(callOf(log).arg(0), 0x801DE980u);
    EXPECT_EQ(callOf(log).arg(1), 42u);
    EXPECT_EQ(fx.ctx.cr[1] & 0x2, 0);  // no floating arguments

    fx.recordStores();
    fx.call(rt::f_8000D0D4);  // CoreNoOp
    EXPECT_TRUE(fx.stores().empty());
}

namespace {

// CoreLogPrintf's output routine, a function of the table standing in for
// the print routine the boot program's data names; OSReport is faked apart.
constexpr u32 kOutputRoutine = 0x8000D0D4;

// Reuses the formatter but separates the two ways out: the routine named by kHook collects in
// output, and the direct call of OSReport in reported.
struct LogPrintf : Formatter {
    std::vector<std::string> output;
    std::vector<std::string> reported;

    explicit LogPrintf(BootFixture& f) : Formatter(f)
    {
        // Replaces the address the base constructor stored. Without this, ordinary output would
        // reach the OSReport fake and fail its check of the format.
        fx.w32(kHook, kOutputRoutine);
        fx.w32(kPos, kRing);
        fx.fake(kOutputRoutine, [this](rt::Ctx& c) {
            output.push_back(fx.readString(c.gpr[3]));
            fprintf(stderr, "output: %s\n", output.back().c_str());
        });
        fx.fake(kHookRoutine, [this](rt::Ctx& c) {  // OSReport
            EXPECT_EQ(c.gpr[3], kTooLong);
            // OSReport gets the format and the text as plain arguments, so the text is read from
            // the second register without an argument list.
            reported.push_back(fx.readString(c.gpr[4]));
            fprintf(stderr, "report: %s\n", reported.back().c_str());
        });
    }
};

}  // namespace

TEST(CoreLogPrintf, KeepsTheTextInTheRingAndHandsItToTheOutput)
{
    struct Case {
        const char* name;
        u32 length;
        u32 hookOff;
        bool output;
    };
    const Case kCases[] = {
        {"short", 5, 0, true},
        {"127 characters", 127, 0, true},
        {"output off: the ring only", 9, 1, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        LogPrintf p(fx);
        // The flag turns off only the output routine; the text is still written to the ring.
        fx.w32(kHookOff, c.hookOff);
        fx.call(rt::f_8000D214, {fx.text("%n"), c.length});
        const std::string text(c.length, 'x');
        EXPECT_EQ(fx.ctx.gpr[3], 0u);
        EXPECT_EQ(fx.readString(kRing), text);
        EXPECT_EQ(fx.r32(kStarts), kRing);
        // The position moves past the text and its zero byte, so 127 characters leave it at kRing
        // + 128.
        EXPECT_EQ(fx.r32(kPos), kRing + c.length + 1);
        EXPECT_EQ(p.output, c.output ? std::vector<std::string>{text} : std::vector<std::string>{});
        EXPECT_TRUE(p.reported.empty());
    }
}

// A text of 128 characters or more is reported to the log and through the
// hook printer, never reaches the ring, and stops the program. However long
// the report itself, the hook printer does not report it again.
TEST(CoreLogPrintfDeathTest, ReportsATooLongTextAndStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        u32 length;
        bool reportWhole;
        const char* expected;
    };
    // The patterns also fix the order: OSReport gets the full text first, then the hook printer
    // sends its shortened report, and the stop comes last. In the second case the report grows to
    // 10 + 128 = 138 characters, so no output line is expected.
    const Case kCases[] = {
        {"128 characters", 128, false, "report: x{128}\noutput: too long: xxxxxxxx\n.*unmapped address 00000001"},
        {"a report too long itself", 128, true,
         "report: x{128}\n.*too long itself \\(138 characters\\).*unmapped address 00000001"},
        {"1000 characters, formatted inside the frame", 1000, false,
         "inside the frame\nreport: x{1000}\noutput: too long: xxxxxxxx\n.*unmapped address 00000001"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                BootFixture fx;
                LogPrintf p(fx);
                p.reportWhole = c.reportWhole;
                fx.fake(0x8001266C, [&](rt::Ctx& ctx) {
                    // The formatter runs twice, for the text and for the report about it. Only the
                    // first run is measured.
                    const bool outer = ctx.gpr[4] != kTooLong;
                    const u32 buffer = ctx.gpr[3];
                    p.format(ctx);
                    // The end includes the zero byte, so 1000 characters take 1001 bytes. An end
                    // at or below the caller's stack pointer means that the text stayed within the
                    // routine's own frame.
                    const u32 end = buffer + u32(fx.readString(buffer).size()) + 1;
                    if (outer && c.length > 128)
                        fprintf(stderr, "%s\n", end <= GuestFixture::kStackTop ? "inside the frame" : "past the frame");
                });
                fx.call(rt::f_8000D214, {fx.text("%n"), c.length});
            },
            ::testing::ExitedWithCode(1), c.expected);
    }
}
