// The cheat pass, patch lines and Action Replay codes on guest memory: what
// they write, what they leave, that only changed bytes of game code reach the
// changed-code watch, the skipped pass while the list is locked, and the boot
// pass.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "runtime/game/code_engine.h"
#include "runtime/cpu_ops.h"
#include "runtime/game/code_patch.h"
#include "runtime/game/code_syntax.h"
#include "runtime/game/gecko.h"
#include "tests/runtime/game/code_cases.h"
#include "tests/runtime/game/code_disc.h"

using rt::mods::Code;

namespace {

using codetest::Expect;
using codetest::kData;
using codetest::Poke;

// Names the code after its kind and first line, such as "code 2 0x80400000:dword:0x1". The tests
// here use kind 0 for PowerPC blocks, 1 for Action Replay and 2 for patches; makeCode also
// classifies the lines, which sets runnable.
Code make(int kind, std::vector<std::string> lines, bool enabled = true)
{
    std::string name = "code " + std::to_string(kind) + (lines.empty() ? "" : " " + lines[0]);
    return codetest::makeCode(kind, std::move(name), std::move(lines), enabled);
}

// Replaces the program's list (with no file behind it).
void useCodes(const std::vector<Code>& codes)
{
    setenv("QX_CODES", "", 1);
    {
        // The inner braces give the lock up before mergeCodes is called.
        std::lock_guard lock(rt::mods::codesMutex());
        rt::mods::codesLocked().clear();
    }
    // Merging into the emptied list leaves exactly these codes, so useCodes({}) clears up after a
    // test.
    rt::mods::mergeCodes(codes);
}

}  // namespace

// Each case runs one patch line on fresh memory. In these lines byte, word and dword mean 8, 16
// and 32 bits, while the words a case sets beforehand are 32 bits wide.
TEST(Patches, WriteTheirWidthAndHonourTheExpectedValue)
{
    struct Case {
        const char* name;
        std::string line;
        std::vector<Poke> before;  // words
        std::vector<Expect> after;
    };
    // The expected value is compared at the patch's width: 0x12340000 at 80400000 holds 0x1234 in
    // its first halfword, so BEEF replaces that half and the rest stays 0. The write at 81FFFFFE
    // runs over the end of memory, and just its first two bytes, AA BB, land. Cases with nothing
    // to compare show that an unreachable address is passed over without ending the program.
    const Case kCases[] = {
        {"dword", "0x80400000:dword:0x12345678", {}, {{kData, {0x12, 0x34, 0x56, 0x78}}}},
        {"word", "0x80400002:word:0xBEEF", {}, {{kData, {0, 0, 0xBE, 0xEF}}}},
        {"byte", "0x80400003:byte:0x7F", {}, {{kData, {0, 0, 0, 0x7F}}}},
        {"expected value held", "0x80400000:word:0xBEEF:0x1234", {{kData, 0x12340000}}, {{kData, {0xBE, 0xEF, 0, 0}}}},
        {"expected value not held", "0x80400000:word:0xBEEF:0x1234", {{kData, 0x11110000}},
         {{kData, {0x11, 0x11, 0, 0}}}},
        {"uncached view", "0xC0400000:dword:0x01020304", {}, {{kData, {1, 2, 3, 4}}}},
        {"module before it is loaded", "0x7F008100:dword:0x1", {}, {}},
        {"hardware register", "0xCC003000:dword:0x1", {}, {}},
        {"low memory outside main memory", "0x00000010:dword:0x1", {}, {}},
        {"past the end of main memory", "0x81FFFFFE:dword:0xAABBCCDD", {}, {{0x81FFFFFC, {0, 0, 0xAA, 0xBB}}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, since the expected zero bytes around a write rely on
        // untouched memory.
        GuestFixture fx;
        for (const Poke& p : c.before)
            fx.w32(p.addr, p.value);
        rt::mods::runPatch(make(2, {c.line}));
        for (const Expect& e : c.after)
            EXPECT_EQ(fx.read(e.addr, e.bytes.size()), e.bytes);
        // No memory is put behind the module's addresses in this test, so this also shows that the
        // patch to 7F008100 left nothing there.
        EXPECT_EQ(rt::mods::cheatRead32(0x7F008100), 0u) << "unreachable reads as 0";
    }
}

TEST(Patches, WithoutAnExpectedValueWriteEveryPass)
{
    GuestFixture fx;
    const Code plain = make(2, {"0x80400000:dword:0x5"});
    const Code guarded = make(2, {"0x80400004:dword:0x5:0x1"});
    fx.w32(kData + 4, 1);
    // In pass 0 both patches write 5, as the guarded word holds the expected 1. In pass 1 both
    // words hold 9: the plain patch writes 5 again, the guarded one finds 9 instead of 1 and
    // leaves it.
    for (int pass = 0; pass < 2; ++pass) {
        fx.w32(kData, 9);  // the game changes both between passes
        if (pass == 1)
            fx.w32(kData + 4, 9);
        rt::mods::runPatch(plain);
        rt::mods::runPatch(guarded);
        EXPECT_EQ(fx.r32(kData), 5u);
        EXPECT_EQ(fx.r32(kData + 4), pass == 0 ? 5u : 9u);
    }
}

// The top two bits of a condition's first byte are the U of the case names: 08, 48, 88 and C8 are
// the same comparison with U = 0 to 3. They choose how much a failing condition skips: one line,
// two lines, all up to the marker 00000000 40000000, or the rest. Each later line writes to its
// own word, so the bytes show which lines ran.
TEST(ActionReplay, WritesConditionsAndZeroCodes)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<Poke> before;
        // Often reaches past the bytes written, so that a fill one unit too long or a line that
        // should have been skipped fails the case.
        std::vector<Expect> after;
    };
    // A fill's count is one less than the units written: 00000212 writes 12 three times. A pointer
    // write scales its offset by the unit: 0001 with a halfword means 2 bytes past 80400010. Sums
    // wrap at their width: FE + 5 gives 03. In fill and slide, 01030001 means value step 1, count
    // 3, address step 1, giving 10, 11, 12; FF02FFFF steps both down, putting 5 at 80400108 and 4
    // at 80400104.
    const Case kCases[] = {
        {"byte fill", {"00400001 00000212"}, {}, {{kData, {0, 0x12, 0x12, 0x12, 0}}}},
        {"halfword fill", {"02400000 0001ABCD"}, {}, {{kData, {0xAB, 0xCD, 0xAB, 0xCD, 0}}}},
        {"word", {"04400000 DEADBEEF"}, {}, {{kData, {0xDE, 0xAD, 0xBE, 0xEF}}}},
        {"pointer write, byte", {"40400000 00000377"}, {{kData, 0x80400010}}, {{kData + 0x13, {0x77}}}},
        {"pointer write, halfword", {"42400000 00011234"}, {{kData, 0x80400010}}, {{kData + 0x12, {0x12, 0x34}}}},
        {"pointer write, word", {"44400000 11223344"}, {{kData, 0x80400010}}, {{kData + 0x10, {0x11, 0x22, 0x33, 0x44}}}},
        {"byte add", {"80400000 00000005"}, {{kData, 0xFE000000}}, {{kData, {0x03}}}},
        {"halfword add", {"82400000 00000005"}, {{kData, 0xFFFE0000}}, {{kData, {0x00, 0x03, 0, 0}}}},
        {"word add", {"84400000 00000010"}, {{kData, 0x000000F8}}, {{kData, {0, 0, 0x01, 0x08}}}},
        {"float add", {"86400000 00000002"}, {{kData, 0x3FC00000}}, {{kData, {0x40, 0x60, 0, 0}}}},  // 1.5 + 2
        {"holding condition runs the next line", {"08400000 00000007", "04400010 00000001"}, {{kData, 0x07000000}},
         {{kData + 0x10, {0, 0, 0, 1}}}},
        {"failing condition, U = 0: skips one line",
         {"08400000 00000007", "04400010 00000001", "04400014 00000001"}, {},
         {{kData + 0x10, {0, 0, 0, 0, 0, 0, 0, 1}}}},
        {"failing condition, U = 1: skips two",
         {"48400000 00000007", "04400010 00000001", "04400014 00000001", "04400018 00000001"}, {},
         {{kData + 0x10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}}},
        {"failing condition, U = 2: skips up to the marker",
         {"88400000 00000007", "04400010 00000001", "04400014 00000001", "00000000 40000000", "04400018 00000001"},
         {}, {{kData + 0x10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}}},
        {"failing condition, U = 3: skips the rest", {"C8400000 00000007", "04400010 00000001"}, {},
         {{kData + 0x10, {0, 0, 0, 0}}}},
        {"signed halfword less", {"1A400000 00000001", "04400010 00000001"}, {{kData, 0xFFFF0000}},
         {{kData + 0x10, {0, 0, 0, 1}}}},
        {"unsigned halfword less fails", {"2A400000 00000001", "04400010 00000001"}, {{kData, 0xFFFF0000}},
         {{kData + 0x10, {0, 0, 0, 0}}}},
        {"float greater", {"26400000 3F800000", "04400010 00000001"}, {{kData, 0x40000000}},
         {{kData + 0x10, {0, 0, 0, 1}}}},
        {"bits set", {"3C400000 00000100", "04400010 00000001"}, {{kData, 0x00000300}}, {{kData + 0x10, {0, 0, 0, 1}}}},
        {"the end of the list stops the code", {"00000000 00000000", "04400010 00000001"}, {},
         {{kData + 0x10, {0, 0, 0, 0}}}},
        {"the plain marker goes on", {"00000000 40000000", "04400010 00000001"}, {}, {{kData + 0x10, {0, 0, 0, 1}}}},
        {"fill and slide", {"00000000 80400100", "0000000A 01030001"}, {}, {{kData + 0x100, {10, 11, 12, 0}}}},
        {"fill and slide of words backwards", {"00000000 84400108", "00000005 FF02FFFF"}, {},
         {{kData + 0x104, {0, 0, 0, 4, 0, 0, 0, 5}}}},
        {"fill and slide with count 0", {"00000000 80400100", "0000000A 00000001"}, {}, {{kData + 0x100, {0}}}},
        {"memory copy", {"00000000 86400200", "00400300 00000003"}, {{kData + 0x300, 0x01020304}},
         {{kData + 0x200, {1, 2, 3, 0}}}},
        {"memory copy of too many bytes does nothing", {"00000000 86400200", "00400300 01000003"},
         {{kData + 0x300, 0x01020304}}, {{kData + 0x200, {0, 0, 0, 0}}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        for (const Poke& p : c.before)
            fx.w32(p.addr, p.value);
        const Code code = make(1, c.lines);
        // A code refused by the classifier could write nothing, and the cases that expect no write
        // would then pass for the wrong reason.
        ASSERT_TRUE(code.runnable) << code.reason;
        rt::mods::runActionReplay(code);
        for (const Expect& e : c.after)
            EXPECT_EQ(fx.read(e.addr, e.bytes.size()), e.bytes);
    }
}

// The watch is told of a write by the cheat engine itself here; no retrace runs, so a mark can
// come only from a reported write.
TEST(CheatPass, OnlyChangedBytesOfGameCodeAreReported)
{
    codetest::useCodeDisc();
    rt::codepatch::setFunctionRanges(codetest::tableRanges());
    GuestFixture fx;
    codetest::loadCode(fx);
    rt::codepatch::boot(true);
    rt::codepatch::setWatching(true);
    rt::codepatch::checkNow();
    // With the watch off, the empty list of marks below would prove nothing.
    ASSERT_TRUE(rt::g_codeWatch);

    // This write goes straight to memory. The patch then finds 0x11 already there, has nothing to
    // write and so reports nothing.
    fx.w8(0x800051A0, 0x11);  // the game's own change, which nobody reports
    rt::mods::runPatch(make(2, {"0x800051A0:byte:0x11"}));
    EXPECT_TRUE(codetest::marked().empty()) << "the byte memory already holds is not written";

    // The second address is the uncached view of 800055E0 and marks the same function as the
    // cached one would. The function at 8000519C stays unmarked although its byte differs from the
    // disc, as just the written bytes are looked at.
    rt::mods::runPatch(make(2, {"0x80005240:byte:0xAB", "0xC00055E0:byte:0xAB"}));
    EXPECT_EQ(codetest::marked(), (std::vector<u32>{0x80005240, 0x800055E0}));
    // The watch and the marks are global; turning the one off and booting again clears both for
    // later tests.
    rt::codepatch::setWatching(false);
    rt::codepatch::boot(true);
}

TEST(CheatPass, RunsEnabledRunnableCodesInOrderAndSkipsWhileTheListIsLocked)
{
    GuestFixture fx;
    useCodes({make(2, {"0x80400000:dword:0x1"}), make(2, {"0x80400000:dword:0x2"}),
              make(2, {"0x80400004:dword:0x3"}, false), make(2, {"0x80400008:dword:0x4", "nonsense"})});
    // One bad line makes the whole code unrunnable, so its valid first line must not be carried
    // out either.
    ASSERT_FALSE(rt::mods::codesSnapshot()[3].runnable);

    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    // Plays another thread that has the list open. It takes the list's mutex and keeps it while it
    // waits: the wait gives up m alone, not the list.
    std::thread menu([&] {
        std::lock_guard list(rt::mods::codesMutex());
        std::unique_lock lock(m);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    {
        // Without waiting for held, the pass could run before the thread has the lock, and nothing
        // would be skipped.
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return held; });
    }
    // This has to return without waiting for the list, as release is set only further down; a
    // blocking lock here would hang the test.
    rt::mods::codesFrame();
    EXPECT_EQ(fx.r32(kData), 0u) << "the pass is skipped while the list is locked";
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    // After the join the thread has let go of the list, so the next pass is sure to get it.
    menu.join();

    rt::mods::codesFrame();
    // The first two codes write 1 and then 2 to the same word, so the 2 shows their order.
    EXPECT_EQ(fx.r32(kData), 2u) << "in list order";
    EXPECT_EQ(fx.r32(kData + 4), 0u) << "switched off";
    EXPECT_EQ(fx.r32(kData + 8), 0u) << "not runnable";
    useCodes({});
}

TEST(CheatPass, AsksForTheWatchWhileACodeCanRun)
{
    codetest::useCodeDisc();
    GuestFixture fx;
    codetest::loadCode(fx);
    rt::codepatch::setFunctionRanges(codetest::tableRanges());
    rt::codepatch::boot(true);
    struct Case {
        const char* name;
        std::vector<Code> codes;
        bool watch;
    };
    // The case that turns the watch on comes first, so the following ones also show it going off
    // again.
    const Case kCases[] = {
        {"an enabled patch", {make(2, {"0x80400000:dword:0x1"})}, true},
        {"only codes that cannot run", {make(2, {"nonsense"})}, false},
        {"only switched-off codes", {make(2, {"0x80400000:dword:0x1"}, false)}, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        useCodes(c.codes);
        testing::internal::CaptureStderr();
        // The pass looks at the list and retrace follows it, as in a frame; the flag is read after
        // both.
        rt::mods::codesFrame();
        rt::codepatch::retrace();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(rt::g_codeWatch, c.watch);
    }
    useCodes({});
    rt::codepatch::retrace();
}

TEST(CheatPass, TheBootPassPlacesPowerPcBlocksWithoutRunningThem)
{
    GuestFixture fx;
    // lis r4,0x8040; li r3,1; stw r3,0(r4); blr
    useCodes({make(0, {"C0000000 00000002", "3C808040 38600001", "90640000 4E800020"}),
              make(2, {"0x7F008100:dword:0x1"})});
    // The block would store 1 at 80400000 if it were run, which the last check rules out. The
    // patch beside it aims at module memory that is not there yet and must do no harm.
    rt::mods::codesBoot();
    EXPECT_FALSE(rt::mods::bootPass());
    bool placed = false;
    // Slots are looked through in steps of 32 bytes. The block is found by its first word and by
    // its fourth, the blr, 12 bytes on.
    for (u32 a = rt::mods::GeckoEngine::kSlotBase; a < rt::mods::GeckoEngine::kSlotEnd; a += 32)
        placed = placed || (fx.r32(a) == 0x3C808040 && fx.r32(a + 12) == 0x4E800020);
    EXPECT_TRUE(placed);
    EXPECT_EQ(fx.r32(kData), 0u) << "not run";
    useCodes({});
}
