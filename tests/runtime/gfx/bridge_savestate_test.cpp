// The "GFX " chunk: a round trip through a real chunk stream, short and
// foreign chunks, and the replay after a load, read back as the renderer
// receives it.
#include <cstring>

#include "runtime/gfx/bridge_savestate.h"
#include "runtime/gfx/widescreen.h"
#include "runtime/state.h"

#include "tests/runtime/gfx/bridge_fixture.h"

using namespace gfxtest;

namespace {

// Bytes of the chunk up to and including the XF block lengths.
constexpr size_t kThroughXfBlocks = 4 + 1024 + 32 + 4 + 1024 + 32 + 16736 + 8368;

// Takes the bridge's shadow state through a save and a load, and checks the commands sent to the
// renderer afterwards. Guest writes made with bp, cp and xf fill the shadows, saved() turns them
// into chunk bytes, and reload() clears the bridge before reading them back, so a value can't pass
// just because it was never lost. A test may alter the bytes in between. bridgeAfterLoad then
// sends the replay, and out() is called once before it to discard earlier output and once after it
// to collect the result.
class SaveState : public BridgeTest {
protected:
    void SetUp() override
    {
        BridgeTest::SetUp();
        rt::gfx::bridge::s_enabled = true;
    }

    // The bridge's state saved, every shadow cleared, and the chunk loaded.
    rt::state::Reader reload(std::vector<u8>& bytes)
    {
        rt::gfx::bridgeResetForTest();
        // Set again after the reset, because bridgeAfterLoad replays nothing while the bridge is
        // not enabled.
        rt::gfx::bridge::s_enabled = true;
        rt::state::Reader r(bytes);
        rt::gfx::bridgeLoadState(r);
        return r;
    }

    std::vector<u8> saved()
    {
        rt::state::Writer w;
        rt::gfx::bridgeSaveState(w);
        return w.data;
    }

    // Whether `needle` occurs in `hay`.
    static bool contains(const Bytes& hay, const Bytes& needle)
    {
        // Compares plain bytes and knows nothing of command boundaries, so a match may also begin
        // in the middle of a command.
        return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
    }
};

TEST_F(SaveState, TheChunkCarriesEveryShadowAndLoadsThemBack)
{
    bp(0x40, 0x000017);
    bp(0x64, 0x000100);
    // The count sits from bit 10 up: 0xC00 >> 10 is 3, and 3 x 16 makes the 48 entries checked
    // below. The source is the value of BP 0x64 in units of 32 bytes, 0x100 x 32.
    bp(0x65, 0x000C00 | 0x20);  // palette load: 3 x 16 entries at TMEM 0x20
    cp(0x50, 0x2200);
    xf(0x1000, {1, 2, 3});
    bp(0xFE, 0x00FF00);  // a mask left pending
    // This write neither uses up the pending mask nor is cut by it: the mask is still 0x00FF00
    // after the load, and the window has opened.
    bp(0x7E, 0x5C5201);  // screen-space window open
    std::vector<u8> bytes = saved();
    // After the fixed part come 8 bytes for the number of palette loads, 12 for the one recorded
    // here and 2 for the windows.
    EXPECT_EQ(bytes.size(), kThroughXfBlocks + 8 + 12 + 2);
    EXPECT_EQ(std::memcmp(bytes.data(), "GFX ", 4), 0);

    const rt::state::Reader r = reload(bytes);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.remaining(), 0u);
    const auto& s = state();
    EXPECT_EQ(s.bp[0x40], 0x17u);
    EXPECT_TRUE(s.bpValid.test(0x40));
    EXPECT_FALSE(s.bpValid.test(0x41));
    EXPECT_EQ(s.bpMask, 0x00FF00u);
    EXPECT_EQ(s.cp[0x50], 0x2200u);
    EXPECT_TRUE(s.cpValid.test(0x50));
    EXPECT_EQ(s.xfMem[0x1001], 2u);
    // The length of a block write is kept under its first address, so the replay can send it as
    // one block again.
    EXPECT_EQ(s.xfBlock[0x1000], 3u);
    ASSERT_EQ(s.tlutLoads.count(0x20), 1u);
    EXPECT_EQ(s.tlutLoads.at(0x20).address, 0x100u * 32);
    EXPECT_EQ(s.tlutLoads.at(0x20).entries, 48u);
    // A loaded palette comes back without a known hash.
    EXPECT_FALSE(s.tlutLoads.at(0x20).hashKnown);
    EXPECT_TRUE(s.screenSpaceWindow);
    EXPECT_FALSE(s.fillWindow);
}

TEST_F(SaveState, ShortAndForeignChunksLoadAsZerosAndClearTheOkFlag)
{
    bp(0x40, 0x17);
    bp(0x65, 0x000C00);
    bp(0x7E, 0x5C5211);  // fill window open
    xf(0x0000, {5});
    const std::vector<u8> full = saved();
    struct Case {
        const char* name;
        size_t keep;          // bytes of the chunk kept
        bool foreignTag;
        u32 bp40;             // what BP 0x40 loads as
        u32 xfBlock0;
        bool fillWindow;
    };
    // The parts are read in the order they were written, so a cut keeps what lies before it.
    // Losing the 8368 bytes of block lengths and all that follows leaves BP 0x40 intact, but one
    // missing window byte already loads fillWindow as false. With an incomplete or foreign tag
    // nothing is taken.
    const Case kCases[] = {
        {"whole", full.size(), false, 0x17, 1, true},
        {"cut after the XF memory", kThroughXfBlocks - 8368, false, 0x17, 0, false},
        {"one byte for the two windows", full.size() - 1, false, 0x17, 1, false},
        {"three bytes", 3, false, 0, 0, false},
        {"another tag", full.size(), true, 0, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> bytes(full.begin(), full.begin() + ptrdiff_t(c.keep));
        if (c.foreignTag)
            std::memcpy(bytes.data(), "GX  ", 4);
        const rt::state::Reader r = reload(bytes);
        EXPECT_EQ(r.ok, c.keep == full.size() && !c.foreignTag);
        EXPECT_EQ(state().bp[0x40], c.bp40);
        EXPECT_EQ(state().xfBlock[0], c.xfBlock0);
        // The palettes follow the block lengths in the chunk, so in these rows they are present
        // exactly when xfBlock0 is.
        EXPECT_EQ(state().tlutLoads.size(), c.xfBlock0 ? 1u : 0u);
        EXPECT_EQ(state().fillWindow, c.fillWindow);
    }
}

TEST_F(SaveState, APaletteCountBeyondTheChunkLoadsNoPalettes)
{
    bp(0x65, 0x000C00);
    std::vector<u8> bytes = saved();
    // 2^40 palettes of 12 bytes can't fit in the chunk. The loader has to hold the count against
    // the bytes it has before it loops or reserves memory.
    const u64 huge = u64(1) << 40;
    std::memcpy(bytes.data() + kThroughXfBlocks, &huge, 8);
    const rt::state::Reader r = reload(bytes);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(state().tlutLoads.empty());
}

TEST_F(SaveState, TheReplayRebuildsTheRenderersRegistersButRunsNoCopyOrToken)
{
    cp(0x50, 0x2200);
    xf(0x0000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});  // one 16-word block
    xf(0x1008, {1});
    bp(0x40, 0x000017);
    bp(0x47, 0x000001);  // draw-done token
    bp(0x45, 0x000002);
    bp(0x52, 0x000000);  // a texture copy
    bp(0x64, 0x000100);
    bp(0x65, 0x000C00);
    std::vector<u8> bytes = saved();
    reload(bytes);
    out();
    // Both are set to values that would be wrong after a load, to show that bridgeAfterLoad clears
    // them.
    state().lastPictureDest = 0x00500000;
    state().efbFresh = true;
    rt::gfx::bridgeAfterLoad();
    const Bytes replay = out();
    EXPECT_TRUE(contains(replay, concat({Stream().cp(0x50, 0x2200)})));
    EXPECT_TRUE(
        contains(replay, concat({Stream().xf(0x0000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})})));
    EXPECT_FALSE(contains(replay, concat({Stream().xf(0x0001, {2})}))) << "no single words of the block";
    EXPECT_TRUE(contains(replay, concat({Stream().xf(0x1008, {1})})));
    EXPECT_TRUE(contains(replay, concat({Stream().bp(0x40, 0x17)})));
    // These registers start something when written: tokens, a copy and the palette load. Sending
    // them again would repeat the action, not restore state. The search is for the BP opcode 0x61
    // followed by the register.
    for (u8 reg : {0x45, 0x47, 0x52, 0x64, 0x65}) {
        SCOPED_TRACE(reg);
        EXPECT_FALSE(contains(replay, Bytes{0x61, reg}));
    }
    EXPECT_EQ(state().lastPictureDest, 0u);
    EXPECT_FALSE(state().efbFresh);
    EXPECT_EQ(state().tlutLoads.size(), 1u) << "palette loads stay recorded";
}

TEST_F(SaveState, AMaskPendingAtTheSaveStillMasksTheNextGuestWrite)
{
    bp(0x40, 0x123456);
    bp(0xFE, 0x0000FF);
    std::vector<u8> bytes = saved();
    reload(bytes);
    out();
    rt::gfx::bridgeAfterLoad();
    const Bytes replay = out();
    // The mask goes out last, so the renderer masks the next write too.
    const Bytes maskWrite = concat({Stream().bp(0xFE, 0x0000FF)});
    ASSERT_GE(replay.size(), maskWrite.size());
    EXPECT_TRUE(std::equal(maskWrite.begin(), maskWrite.end(), replay.end() - ptrdiff_t(maskWrite.size())));
    bp(0x40, 0xABCDEF);
    // The mask lets through the low byte alone: 0x1234 stays from the old value and EF comes from
    // the new one.
    EXPECT_EQ(state().bp[0x40], 0x1234EFu);
}

TEST_F(SaveState, BeforeStartUpNothingIsReplayed)
{
    bp(0x40, 0x17);
    std::vector<u8> bytes = saved();
    reload(bytes);
    // Must follow reload(), which enables the bridge.
    rt::gfx::bridge::s_enabled = false;
    out();
    rt::gfx::bridgeAfterLoad();
    EXPECT_TRUE(out().empty());
}

}  // namespace
