// Save states inside one process: requests served at the safepoint, the root
// save and load with the chunks in their order, the writer thread, the slot
// texts and the scripted steps.
#include "runtime/services/savestate.h"

#include <gtest/gtest.h>
#include <xxhash.h>
#include <zstd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/host.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/services/state_file.h"
#include "runtime/state.h"
#include "runtime/threads.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/support/guest_os.h"

using namespace rt::state;
using namespace guest_os;
namespace fs = std::filesystem;

namespace {

constexpr u32 kPc = 0x80001000;

// One user folder and states folder for the whole binary, set before
// anything asks for them; local times in UTC.
class StateFolders : public testing::Environment {
public:
    StateFolders()
    {
        setenv("XDG_DATA_HOME", m_home.path().c_str(), 1);
        setenv("QX_STATE_DIR", m_home.file("states").c_str(), 1);
        // The expected slot texts hold hours and minutes, so they need a fixed time zone; tzset
        // makes the C library take up the new value.
        setenv("TZ", "UTC", 1);
        tzset();
    }

private:
    fixtures::TempDir m_home;
};
// Created while the program's globals are set up, so the variables are in place before a test
// runs. GoogleTest owns the object and deletes it at the end.
testing::Environment* const s_folders = testing::AddGlobalTestEnvironment(new StateFolders);

std::vector<std::string> s_toasts;
std::vector<std::string> s_calls;

class SaveStates : public testing::Test {
protected:
    void SetUp() override
    {
        // Makes a death test start the binary anew and run up to its statement, instead of going
        // on in a bare fork, which is risky once threads such as the writer exist.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        clearInterrupts();
        install();
        s_toasts.clear();
        s_calls.clear();
        rt::HostServices& h = rt::host();
        h.toast = [](const std::string& text, double) { s_toasts.push_back(text); };
        // The bridge's chunk is its tag alone here. Save and load must agree on the bytes, or the
        // chunks behind it are read from the wrong place.
        h.gfxSaveState = [](Writer& w) { w.tag("GFX "); };
        h.gfxLoadState = [](Reader& r) { r.tag("GFX "); };
        h.gfxAfterLoad = [] { s_calls.push_back("bridge"); };
        h.gpuDrain = [] { s_calls.push_back("drain"); };
        h.codepatchStateLoaded = [] { s_calls.push_back("codepatch"); };
        h.raAfterLoad = [] { s_calls.push_back("ra"); };
        h.cinematicSkip = [] { return false; };
    }
    void TearDown() override
    {
        // A write still under way could otherwise change a slot file while the next test uses it,
        // as the tests share one states folder.
        finishWrites();
        clearInterrupts();
    }
};

// Serves a request at once, as the safepoint a guest loop reaches does.
void serve(rt::Ctx& ctx, Op op, int slot)
{
    // A load that succeeds does not return from here: control comes back behind the save that made
    // the state. One that is refused returns as usual.
    request(op, slot);
    if (rt::g_irqPending)
        rt::safepoint(ctx, kPc);
}

// Unpacks a slot's file: the header, then from byte 88 the zstd data of packedSize bytes. Gives an
// empty vector when the file is missing, read short or does not unpack to rawSize. Call
// finishWrites first, or the file may not be complete.
std::vector<u8> payloadOf(int slot)
{
    std::FILE* f = std::fopen(slotPath(slot).c_str(), "rb");
    if (!f)
        return {};
    FileHeader header{};
    std::vector<u8> file(fs::file_size(slotPath(slot)));
    const bool read = std::fread(file.data(), 1, file.size(), f) == file.size();
    std::fclose(f);
    std::memcpy(&header, file.data(), sizeof header);
    std::vector<u8> payload(header.rawSize);
    // On an error ZSTD_decompress returns a code in place of a size, so this one comparison
    // catches damaged data and a wrong length.
    if (!read || ZSTD_decompress(payload.data(), payload.size(), file.data() + 88, header.packedSize) != header.rawSize)
        return {};
    return payload;
}

}  // namespace

TEST_F(SaveStates, ALoadBringsBackTheMachineAsItWasSaved)
{
    GuestFixture fx;
    GuestOs os(fx);
    const u32 word = fx.alloc(16);
    // Static, to keep the count out of what the load brings back. A count restored to 0 would
    // enter the first branch again and load once more, without end.
    static int s_pass;
    s_pass = 0;
    runGuest(fx, [&](rt::Ctx& ctx) {
        os.adoptRunningThread();
        rt::wr32(word, 0x11111111);
        ctx.gpr[31] = 0x31313131;
        serve(ctx, Op::Save, 2);
        // Reached twice: after the save, and after the load that restored it.
        if (++s_pass == 1) {
            EXPECT_EQ(s_toasts, std::vector<std::string>{"STATE 2 SAVED"});
            // Both values are changed after the save, so finding the old ones later can come from
            // the load alone.
            rt::wr32(word, 0x22222222);
            ctx.gpr[31] = 0;
            serve(ctx, Op::Load, 2);
            ADD_FAILURE() << "the load came back to where it was asked for";
            return;
        }
        EXPECT_EQ(rt::rd32(word), 0x11111111u);
        EXPECT_EQ(ctx.gpr[31], 0x31313131u);
    });
    EXPECT_EQ(s_pass, 2);
    EXPECT_EQ(s_toasts, (std::vector<std::string>{"STATE 2 SAVED", "STATE 2 LOADED"}));
    // One save and one load make a single drain between them; the three hooks that follow a load
    // then run in this order.
    EXPECT_EQ(s_calls, (std::vector<std::string>{"drain", "bridge", "codepatch", "ra"}));
}

TEST_F(SaveStates, ThePayloadHoldsTheChunksInTheirOrder)
{
    GuestFixture fx;
    runGuest(fx, [&](rt::Ctx& ctx) { serve(ctx, Op::Save, 3); });
    // The file is written on another thread, so it must be finished before it is read back.
    finishWrites();
    const std::vector<u8> payload = payloadOf(3);
    ASSERT_GT(payload.size(), 4 + rt::kMem1Size + rt::kLockedCacheUsed + rt::kScratchSize);
    const auto tagAt = [&](size_t at, const char* tag) { return std::memcmp(payload.data() + at, tag, 4) == 0; };
    EXPECT_TRUE(tagAt(0, "MEM1"));
    // The first chunk has a fixed size, its tag and three memory areas, so the next tag must stand
    // at exactly this place.
    size_t at = 4 + rt::kMem1Size + rt::kLockedCacheUsed + rt::kScratchSize;
    EXPECT_TRUE(tagAt(at, "THRD"));
    // The chunks from here on are not measured. Each search starts at the tag found before, so a
    // tag that comes too early in the payload is not found.
    for (const char* tag : {"CPU ", "EVNT", "HW  ", "GXFF", "MUSY", "AX  "}) {
        SCOPED_TRACE(tag);
        const auto found = std::search(payload.begin() + long(at), payload.end(), tag, tag + 4);
        ASSERT_NE(found, payload.end());
        at = size_t(found - payload.begin());
    }
    // The last four are tags alone; "END " closes the payload.
    const std::string tail(payload.end() - 16, payload.end());
    EXPECT_EQ(tail, std::string("HLE GFX RA  END ", 16));
}

TEST_F(SaveStates, RequestsAndWhatTheServiceTellsTheUser)
{
    GuestFixture fx;
    fixtures::writeFile(slotPath(6), fixtures::text(200, 1));
    // The states folder is shared by the tests of this binary, so files that others left in these
    // slots have to go first.
    std::remove(slotPath(7).c_str());
    std::remove(slotPath(8).c_str());
    runGuest(fx, [&](rt::Ctx& ctx) {
        request(Op::Save, 0);
        request(Op::Save, 9);
        EXPECT_FALSE(g_pending) << "slots outside 1..8 are ignored";

        request(Op::Save, 8);
        serve(ctx, Op::Load, 7);  // the later request replaces the earlier one
        serve(ctx, Op::Load, 6);

        // While this hook returns true a save is refused with a toast, but a load is not.
        rt::host().cinematicSkip = [] { return true; };
        serve(ctx, Op::Save, 8);
        serve(ctx, Op::Load, 7);  // still allowed while the intro is hidden
        rt::host().cinematicSkip = [] { return false; };
        serve(ctx, Op::None, 1);
    });
    // In order: the load of 7 that replaced the save, the unreadable file in 6, the refused save
    // and the second load of 7. The slots 0 and 9 and Op::None leave no toast.
    EXPECT_EQ(s_toasts, (std::vector<std::string>{"NO STATE IN SLOT 7", "STATE 6 CANNOT BE READ",
                                                  "NO SAVE STATE BEFORE THE TITLE SCREEN", "NO STATE IN SLOT 7"}));
    // Gives a save that was wrongly started the time to produce its file, so the check below would
    // see it.
    finishWrites();
    EXPECT_FALSE(fs::exists(slotPath(8)));
    EXPECT_TRUE(s_calls.empty()) << "nothing of the game changed";
}

// The second save waits for the first file; a load of the slot being
// written waits for it and loads the new file.
TEST_F(SaveStates, SavesInQuickSuccessionAndALoadOfTheSlotBeingWritten)
{
    GuestFixture fx;
    const u32 word = fx.alloc(16);
    static int s_pass;
    s_pass = 0;
    runGuest(fx, [&](rt::Ctx& ctx) {
        rt::wr32(word, 1);
        serve(ctx, Op::Save, 4);
        rt::wr32(word, 2);
        serve(ctx, Op::Save, 4);
        if (++s_pass == 1) {
            serve(ctx, Op::Load, 4);
            ADD_FAILURE() << "not loaded";
            return;
        }
        EXPECT_EQ(rt::rd32(word), 2u);
    });
    // This list shows which file was loaded. The first one would resume behind the first save,
    // write 2 and save again: the word would still read 2, but a fourth toast would follow.
    EXPECT_EQ(s_toasts, (std::vector<std::string>{"STATE 4 SAVED", "STATE 4 SAVED", "STATE 4 LOADED"}));
}

// The bridge writes a shorter chunk than it reads back: the file is sound,
// but the units after it read zeros and the load ends the program.
TEST_F(SaveStates, AChunkThatDoesNotFitEndsTheProgramAfterEveryUnitRead)
{
    EXPECT_EXIT(
        {
            rt::host().gfxSaveState = [](Writer& w) {
                w.tag("GFX ");
                // Two bytes are written where the load hook reads four, so that read takes two
                // bytes of the "RA  " tag behind it, and the next tag no longer matches.
                w.value(u16(7));
            };
            rt::host().gfxLoadState = [](Reader& r) {
                u32 body = 0;
                r.tag("GFX ");
                r.value(body);
            };
            rt::host().raLoadState = [](Reader& r) {
                // Starts at 99 so that the logged 0 proves that a failed read sets the value to
                // zero and does not leave it as it was.
                u64 progress = 99;
                r.tag("RA  ");
                r.value(progress);
                rt::logf("test", "achievements read: ok %d, progress %llu", int(r.ok), (unsigned long long)progress);
            };
            GuestFixture fx;
            runGuest(fx, [&](rt::Ctx& ctx) {
                serve(ctx, Op::Save, 5);
                serve(ctx, Op::Load, 5);
            });
        },
        testing::ExitedWithCode(1), "achievements read: ok 0, progress 0.*FATAL: save state 5 did not fit this build's layout");
}

TEST_F(SaveStates, SlotTexts)
{
    const rt::HostLayout here = rt::hostLayout();
    auto writeHeader = [](int slot, u32 version, u64 codeHash) {
        FileHeader h = newHeader(0);
        h.version = version;
        h.layout.codeHash = codeHash;
        h.wallTime = 1752527100;  // 2025-07-14 21:05:00 UTC
        // The file is a header with no data behind it, which is enough for slotInfo. The two
        // pointers mark the start and end of the bytes to copy.
        fixtures::writeFile(slotPath(slot), {reinterpret_cast<u8*>(&h), reinterpret_cast<u8*>(&h) + sizeof h});
    };
    std::remove(slotPath(1).c_str());
    EXPECT_EQ(slotInfo(1), "");
    writeHeader(1, 4, here.codeHash);
    EXPECT_EQ(slotInfo(1), "07-14 21:05") << "a new file is read again";
    // An older version with the same code, and below the same version with other code: either
    // difference alone marks the state as old.
    writeHeader(2, 3, here.codeHash);
    EXPECT_EQ(slotInfo(2), "07-14 21:05 (OLD)");
    writeHeader(3, 4, here.codeHash + 1);
    EXPECT_EQ(slotInfo(3), "07-14 21:05 (OLD)");
    // Begins like a state file but its 17 bytes are too few for a header, so the slot counts as
    // empty.
    fixtures::writeFile(slotPath(4), fixtures::bytesOf("QXST, but no more"));
    EXPECT_EQ(slotInfo(4), "");
    EXPECT_EQ(slotInfo(0), "");
    EXPECT_EQ(slotInfo(9), "");
    // The text given for this slot before must not outlive its file.
    std::remove(slotPath(1).c_str());
    EXPECT_EQ(slotInfo(1), "");
}

TEST(SaveStateFolder, AnAutomatedRunKeepsItsStatesUnderTheBuildFolder)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("QX_STATE_DIR");
            setenv("QX_HEADLESS", "1", 1);
            std::fprintf(stderr, "[%s]", slotPath(2).c_str());
            std::exit(0);
        },
        testing::ExitedWithCode(0), "\\[build/test_cache/states/GKVEQ9_slot2.qxs\\]");
}

TEST(SaveStateScript, StepsAsWritten)
{
    struct Case {
        const char* text;
        std::vector<ScriptStep> steps;
    };
    // A missing slot means 1, and a step with an unreadable time or name is dropped while its
    // neighbours stay. Slot 9 is kept, since the parser does not check the range. What follows the
    // slot number up to the next comma is ignored, as ";4:load" shows.
    const Case kCases[] = {
        {"5:save:3,12.5:load:3", {{5, Op::Save, 3}, {12.5, Op::Load, 3}}},
        {"2:save", {{2, Op::Save, 1}}},
        {"1:save,2:bogus:4,3:load", {{1, Op::Save, 1}, {3, Op::Load, 1}}},
        {"x:save", {}},
        {"1:save:9", {{1, Op::Save, 9}}},
        {"3:load:2,,1:save:5", {{3, Op::Load, 2}, {1, Op::Save, 5}}},  // not sorted
        {"1:save:2;4:load", {{1, Op::Save, 2}}},
        {"", {}},
        {nullptr, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text ? c.text : "unset");
        const std::vector<ScriptStep> steps = parseScript(c.text);
        // Stops here on a different count, because the loop below uses one index for both lists.
        ASSERT_EQ(steps.size(), c.steps.size());
        for (size_t i = 0; i < steps.size(); ++i) {
            EXPECT_EQ(steps[i].time, c.steps[i].time);
            EXPECT_EQ(steps[i].op, c.steps[i].op);
            EXPECT_EQ(steps[i].slot, c.steps[i].slot);
        }
    }
}

TEST(SaveStateScript, OneDueStepARetraceAndSlotsOutsideAreDropped)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("QX_STATE_SCRIPT", "0:save:9,0:load:2,60:save:1", 1);
            scriptTick();
            std::fprintf(stderr, "[pending %d]", int(g_pending));
            scriptTick();
            std::fprintf(stderr, "[pending %d]", int(g_pending));
            scriptTick();
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "script: save slot 9.*\\[pending 0\\].*script: load slot 2.*\\[pending 1\\]$");
}
