// Changed-code detection on a disc of our own: the boot comparison with the
// build's hashes and its limits, the watch marking exactly the functions that
// hold a changed word, module linking with the build's bss and another one,
// and the summary line.
#include <gtest/gtest.h>

#include <algorithm>

#include "runtime/build_files.h"
#include "runtime/cpu_ops.h"
#include "runtime/functable.h"
#include "runtime/game/code_patch.h"
#include "runtime/game/gecko.h"
#include "runtime/log.h"
#include "tests/runtime/game/code_disc.h"

using namespace codetest;
using rt::mods::Code;
namespace cp = rt::codepatch;

namespace {

// Moves on by one character after each match, so overlapping matches count too.
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Ranges, marks and the watch belong to the program, not to a test, so both SetUp and TearDown put
// them back to a plain state.
class CodePatch : public testing::Test {
protected:
    void SetUp() override
    {
        // The disc has to be in the drive before anything compares with it, and tests may have
        // left another one there.
        useCodeDisc();
        cp::setWatching(false);
        cp::setFunctionRanges(tableRanges());
        cp::boot(true);
    }
    void TearDown() override
    {
        cp::setWatching(false);
        // Tests install rows with hashes or altered ends; these are replaced by plain rows, and
        // the boot after them clears the marks.
        cp::setFunctionRanges(tableRanges());
        cp::boot(true);
    }

    // Boots and starts watching the code now in guest memory.
    void watch()
    {
        // Guest memory must already hold the code, so loadCode comes before this. The order is
        // boot, which clears old marks, then the request to watch, then an immediate check that
        // brings the watch up instead of leaving it to a later frame.
        cp::boot(true);
        cp::setWatching(true);
        cp::checkNow();
        ASSERT_TRUE(rt::g_codeWatch);
    }
};

}  // namespace

TEST_F(CodePatch, BootComparesTheDiscWithTheBuildsHashes)
{
    GuestFixture fx;
    loadCode(fx);
    std::vector<cp::FuncRange> rows = tableRanges();
    // The hashes are taken from guest memory, which loadCode filled with the same bytes as the
    // disc. Rows left at hash 0 are not compared. 7F008120 holds the relocated word, so it matches
    // only if the boot links the module for the build's bss.
    for (u32 f : {0x800050B4u, 0x8000519Cu, 0x80005240u, 0x7F0080ECu, 0x7F008120u})
        rows[row(f)].hash = hashOf(rows[row(f)].first, rows[row(f)].end);
    rows[row(0x8000519C)].hash ^= 1;     // the build's copy of it differs
    // 8004912C lies in neither text section (80003100 to 80006100 and 80049800 to 80049C00). It is
    // counted as "not in it", but is marked like a function that differs.
    rows[row(0x8004912C)].hash = 0x1234; // a function the disc's code does not hold
    cp::setFunctionRanges(rows);

    testing::internal::CaptureStderr();
    // With false the disc is read and compared; with true, further down, it is taken for the
    // build's own and left unread, even with the same two wrong hashes in the rows.
    cp::boot(false);
    std::string log = testing::internal::GetCapturedStderr();
    // 0x3000 + 0x400 + 0x200 bytes are 13824, or 13.5 KiB, shown rounded down.
    EXPECT_TRUE(has(log, "the disc's game code read for comparison: 3 ranges, 13 KiB")) << log;
    EXPECT_TRUE(has(log, "the disc's game code: 1 of this build's functions differ, 1 are not in it")) << log;
    EXPECT_TRUE(has(log, "the disc's code differs from this build's in " + rt::describeAddr(0x8000519C) +
                             ": that function runs in the interpreter"))
        << log;
    EXPECT_EQ(marked(), (std::vector<u32>{0x8000519C, 0x8004912C}));
    EXPECT_EQ(cp::summary(), "2 functions of the game's code changed (2 on the disc): they run in the interpreter");

    testing::internal::CaptureStderr();
    cp::boot(true);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "") << "the build's own disc is not read";
    EXPECT_TRUE(marked().empty()) << "a boot clears the marks";
    EXPECT_EQ(cp::summary(), "");
}

TEST_F(CodePatch, BootLimitsItsLinesAndWarnsAbove2000Functions)
{
    struct Case {
        const char* name;
        u32 changed;
        bool warning;
    };
    // 2000 functions are still accepted without the warning; one more brings it.
    const Case kCases[] = {{"2000", 2000, false}, {"2001", 2001, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        loadCode(fx);
        std::vector<cp::FuncRange> rows = tableRanges();
        // A hash of 1 stands for code that does not match, so the first rows of the table are all
        // marked, whether or not the disc holds them.
        for (u32 i = 0; i < c.changed; ++i)
            rows[i].hash = 1;
        cp::setFunctionRanges(rows);

        testing::internal::CaptureStderr();
        cp::boot(false);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(count(log, "the disc's code differs from this build's in"), 100u);
        EXPECT_EQ(count(log, "(no more lines about single functions; the count is in the [mods] summary lines)"), 1u);
        // 7F008000 is the first row, so its line is the first of the 100. If it were absent, find
        // would return npos, the largest value, and the check would fail as well.
        EXPECT_LT(log.find("in 7F008000:"), log.find("(no more lines")) << "the notice follows the 100th line";
        EXPECT_EQ(has(log, "warning: that much of the game runs in the interpreter"), c.warning) << log;
        EXPECT_EQ(marked().size(), c.changed) << "marked without lines beyond the 100th";
    }
}

TEST_F(CodePatch, WatchMarksExactlyTheFunctionsHoldingAChangedWord)
{
    struct Case {
        const char* name;
        u32 word;
        std::vector<u32> marked;
    };
    // The ranges are half open: 80005240 belongs to the function starting there, 8000523C to the
    // one before it. The vectors are left out by address, yet 80049840, in the same text section,
    // is still watched. 80006200 lies past the end of the boot text at 80006100, so there is
    // nothing to compare it with.
    const Case kCases[] = {
        {"inside a function", 0x800051A0, {0x8000519C}},
        {"a function's first word", 0x80005240, {0x80005240}},
        {"its last word", 0x8000523C, {0x8000519C}},
        {"in the module", 0x7F008130, {0x7F008120}},
        {"the virtual-memory vectors", 0x800499C0, {}},
        {"next to them", 0x80049840, {0x80049834}},
        {"outside the disc's code", 0x80006200, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        loadCode(fx);
        watch();
        // Module code is compared only once the module counts as linked. The bss is the one
        // loadCode used, so this alone marks nothing.
        cp::moduleLinked(kModule, kBuildBss);
        EXPECT_TRUE(marked().empty()) << "memory holds the disc's code";

        // Flipping one bit changes the word whatever it held. Nothing is reported to the watch, so
        // the retrace has to find the difference by comparing memory.
        fx.w32(c.word, fx.r32(c.word) ^ 0x00010000);
        testing::internal::CaptureStderr();
        cp::retrace();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(marked(), c.marked);
        if (!c.marked.empty()) {
            char line[192];
            // The line names the changed word itself, then the function that holds it.
            std::snprintf(line, sizeof line,
                          "a mod changed the game's code at %08X, in %s: that function runs in the interpreter "
                          "from now on",
                          c.word, rt::describeAddr(c.marked[0]).c_str());
            EXPECT_TRUE(has(log, line)) << log;
            EXPECT_EQ(cp::summary(), "1 function of the game's code changed (1 by mods): they run in the interpreter");
        }
    }
}

TEST_F(CodePatch, AChangedWordIsLookedForAtMost16FunctionsBack)
{
    // The function at 800050B4 made to reach over the ones after it, which are
    // one word long: a word in the 15th function after it is found in it, one
    // in the 16th is not.
    struct Case {
        const char* name;
        u32 word;
        bool found;
    };
    // The search starts at the last function beginning at or before the word and goes back row by
    // row. From the 15th function after 800050B4, the long function is the 16th row looked at;
    // from the 16th it would be the 17th, which is no longer reached.
    const Case kCases[] = {
        {"2 functions on", 0x80005300, true},
        {"15 functions on", 0x80005F10, true},
        {"16 functions on", 0x80005F30, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        loadCode(fx);
        std::vector<cp::FuncRange> rows = tableRanges();
        // Stretches the function to the end of the boot text.
        rows[row(0x800050B4)].end = 0x80006100;
        // Cuts the functions after it to one word each, so that the tested words, which lie
        // between their starts, belong to the long function alone.
        for (u32 i = row(0x800050B4) + 1; i < rows.size() && rows[i].first < 0x80006100; ++i)
            rows[i].end = rows[i].first + 4;
        cp::setFunctionRanges(rows);
        watch();
        fx.w32(c.word, ~fx.r32(c.word));
        // Reports the write directly, so the look-up is tested without waiting for a retrace to
        // come across the word.
        cp::touched(c.word, 4);
        EXPECT_EQ(marked(), c.found ? std::vector<u32>{0x800050B4} : std::vector<u32>{});
    }
}

TEST_F(CodePatch, ModuleCodeIsComparedOnceTheModuleIsLinked)
{
    struct Case {
        const char* name;
        void (*live)();
    };
    // Either event makes the module live: the link itself, or a loaded state, for which no link is
    // seen.
    const Case kCases[] = {
        {"OSLink", [] { cp::moduleLinked(kModule, kBuildBss); }},
        {"a state load", [] { cp::stateLoaded(); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        loadCode(fx);
        watch();
        // The word is changed before the module is live, so the difference must be kept out of the
        // marks at first and still be found afterwards.
        fx.w32(0x7F008130, ~fx.r32(0x7F008130));
        cp::retrace();
        EXPECT_TRUE(marked().empty()) << "the module is not linked yet";
        c.live();
        cp::retrace();
        EXPECT_EQ(marked(), std::vector<u32>{0x7F008120});
    }
}

TEST_F(CodePatch, OSLinkWithAnotherBssRelinksTheModuleForComparison)
{
    struct Case {
        const char* name;
        bool imageRead;  // by watching before the link
    };
    // Watching before the link reads the module early, linked for the build's bss; that copy then
    // has to be linked anew. In the other case it is read when the link asks for it.
    const Case kCases[] = {{"image not read yet", false}, {"image read", true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        // Guest memory gets the module as linked for the other bss, while the rows below are
        // hashed from the build's link.
        loadCode(fx, 0x80600000);
        std::vector<cp::FuncRange> rows = tableRanges();
        const std::vector<u8> built = moduleCode(kBuildBss);
        // Covers the functions that lie wholly within the module's code section. Rows are in
        // address order, so the loop ends at the first one that reaches past it.
        for (u32 f = row(0x7F0080EC); rows[f].end <= kModuleCode + kModuleCodeSize; ++f) {
            const u8* from = built.data() + (rows[f].first - kModuleCode);
            rows[f].hash = rt::fnv1a64(from, rows[f].end - rows[f].first);
        }
        cp::setFunctionRanges(rows);
        cp::boot(true);
        if (c.imageRead) {
            cp::setWatching(true);
            cp::checkNow();
        }

        testing::internal::CaptureStderr();
        // The first link reports the build's own bss, to show that this case stays silent. Marks
        // are checked before any retrace has compared memory.
        cp::moduleLinked(kModule, kBuildBss);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log, "") << "the build's bss changes nothing but the module's liveness";
        EXPECT_TRUE(marked().empty());

        testing::internal::CaptureStderr();
        // The relocated word changes from 8054A190 to 80600010. No other word depends on the bss,
        // so exactly one function differs.
        cp::moduleLinked(kModule, 0x80600000);
        log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(has(log, "the module at 7F008000 got its bss at 80600000, but this build linked it for 8054A180: "
                             "its functions that use the bss run in the interpreter"))
            << log;
        EXPECT_TRUE(has(log, "the disc's game code (modules): 1 of this build's functions differ, 0 are not in it"))
            << log;
        EXPECT_EQ(marked(), std::vector<u32>{0x7F008120}) << "the function holding the relocated word";

        if (c.imageRead) {
            // The re-linked reference matches memory: the watch finds nothing more.
            for (int k = 0; k < 4; ++k)
                cp::retrace();
            EXPECT_EQ(marked(), std::vector<u32>{0x7F008120});
        }
    }
}

TEST_F(CodePatch, AnUnreadableImageIsNeitherComparedNorWatched)
{
    GuestFixture fx;
    loadCode(fx);
    // Changes the disc after the memory was filled, so guest memory still holds module code that
    // the disc can no longer supply.
    useDiscWithoutModule();
    testing::internal::CaptureStderr();
    cp::boot(false);
    cp::setWatching(true);
    // Boot and watch both want the module's image. The second attempt must not log the reason
    // again, which the count below checks.
    cp::retrace();
    const std::string log = testing::internal::GetCapturedStderr();
    // The usual disc goes back in before the checks.
    useCodeDisc();
    EXPECT_TRUE(has(log, "cannot read shared/vtro.rel to check the game's code: ")) << log;
    EXPECT_FALSE(has(log, "the disc's game code:")) << log;
    // One image that cannot be read keeps the whole watch off, although the boot text could be
    // read.
    EXPECT_FALSE(rt::g_codeWatch);
    EXPECT_EQ(count(log, "cannot read"), 1u) << "the reason is logged once";
}

TEST_F(CodePatch, SummaryCountsByModsAndOnTheDisc)
{
    struct Case {
        const char* name;
        std::vector<u32> byMods;
        std::vector<u32> onDisc;
        const char* text;
    };
    const Case kCases[] = {
        {"nothing", {}, {}, ""},
        {"one by mods", {0x800051A0}, {}, "1 function of the game's code changed (1 by mods): they run in the interpreter"},
        {"both", {0x800051A0}, {0x80005240, 0x800055E0},
         "3 functions of the game's code changed (1 by mods, 2 on the disc): they run in the interpreter"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GuestFixture fx;
        loadCode(fx);
        std::vector<cp::FuncRange> rows = tableRanges();
        for (u32 f : c.onDisc)
            rows[row(f)].hash = 1;
        cp::setFunctionRanges(rows);
        testing::internal::CaptureStderr();
        cp::boot(false);
        cp::setWatching(true);
        cp::checkNow();
        for (u32 word : c.byMods) {
            fx.w32(word, ~fx.r32(word));
            // A change found while watching counts as made by mods. The cases use different
            // functions for the two causes, so the total is their sum: 1 + 2 = 3.
            cp::touched(word, 4);
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(cp::summary(), c.text);
    }
}

TEST_F(CodePatch, AChangedFunctionRunsInTheInterpreterAndItsCallsAreReported)
{
    GuestFixture fx;
    loadCode(fx);
    watch();
    // The game rewrites __start's first instruction to li r3,7 and another
    // function's first one to blr, as code that patches itself would.
    fx.w32(kRealCode, 0x38600007);
    fx.w32(0x800055E0, 0x4E800020);
    // The test's own writes are not seen by the watch, so both words are reported by hand.
    cp::touched(kRealCode, 4);
    cp::touched(0x800055E0, 4);
    ASSERT_EQ(marked(), (std::vector<u32>{kRealCode, 0x800055E0}));

    for (int n = 0; n < 3; ++n) {
        fx.ctx.gpr[3] = 0;
        rt::dispatch(fx.ctx, kRealCode);
        EXPECT_EQ(fx.ctx.gpr[3], 7u) << "the code in memory ran, not the build's";
    }
    // One call here and three above make the 4 calls of the report, listed with the most called
    // first.
    rt::dispatch(fx.ctx, 0x800055E0);

    testing::internal::CaptureStderr();
    std::string log;
    // The report covers 30 s, and 1800 retraces are 30 s at 60 a second; the loop stops as soon as
    // the line appears.
    for (int n = 0; n < 1800 && !has(log, "the interpreter ran"); ++n) {
        cp::retrace();
        // Reading the captured text ends the capture, so a new one starts in each round. log
        // therefore holds the last round's output alone.
        log = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
    }
    // Ends the capture the last round left open.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(log, "the interpreter ran 4 calls of changed game code in 30 s (about ")) << log;
    EXPECT_TRUE(has(log, " ms a frame): 80005240 x3, 800055E0 x1")) << log;
}

TEST_F(CodePatch, AGeckoHookSendsTheHookedFunctionThroughItsBlock)
{
    GuestFixture fx;
    loadCode(fx);
    watch();
    rt::mods::GeckoEngine engine;
    Code code;
    code.kind = rt::mods::kGecko;
    code.name = "hook";
    // The first line hooks 80005240 with a block of two lines. The block repeats the li r3,1 that
    // the hook's branch replaces and adds 41; its last word is kept for the branch back to
    // 80005244.
    code.lines = {"C2005240 00000002", "38600001 38630029", "60000000 00000000"};  // li r3,1; addi r3,r3,41
    testing::internal::CaptureStderr();
    engine.run(code, false);
    testing::internal::GetCapturedStderr();
    // The test calls neither touched nor retrace, so the mark comes from the engine reporting its
    // own write.
    EXPECT_EQ(marked(), std::vector<u32>{kRealCode}) << "the branch into the block changed __start";
    fx.ctx.gpr[3] = 0;
    // The mark sends this call to the interpreter, which follows the branch in memory. Without it
    // the built function would run and the hook would have no effect.
    rt::dispatch(fx.ctx, kRealCode);
    EXPECT_EQ(fx.ctx.gpr[3], 42u) << "through the block and back to the blr";
}
