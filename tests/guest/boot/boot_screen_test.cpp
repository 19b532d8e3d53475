// The boot screen: when the progressive-scan prompt is offered, how it is
// answered, where its images go, the fade-in, and the drawing routines.
#include <gtest/gtest.h>

#include <set>

#include "guest/boot/library.h"
#include "guest/common/guest.h"
#include "tests/guest/boot/boot_fixture.h"

namespace {

constexpr u32 kDiscId = 0x8020BD68;
constexpr u32 kColourA = 0x11223344;
constexpr u32 kColourB = 0x55667788;
// The low byte is zero because the fade varies it: the fade test keeps the upper three bytes and
// expects 255 * i / 64 in the low one.
constexpr u32 kPicture = 0xAABBCC00;
constexpr u32 kA = 0x0100, kB = 0x0200, kLeft = 0x0001, kRight = 0x0002;

// One call of the quad routine together with the state that was current when it was made. The
// guest passes only the corners, so image and colour come from the latest texture load and colour
// call.
struct Quad {
    s32 x0, y0, x1, y1;
    u32 image;   // boot file image loaded at the time
    u32 colour;  // TEV colour set at the time
    bool operator==(const Quad&) const = default;
};

// Fakes everything BootScreen calls. Image i of the boot file is
// (100 + i) × (20 + i) pixels.
struct ScreenFakes {
    BootFixture& fx;
    u32 resetCode = 0;
    char region = 'E';
    u32 dtv = 1;
    u32 progressive = 0;
    // Once the list is used up, each further poll returns 0, which is how a test leaves the prompt
    // to time out.
    std::vector<u32> presses;  // BootPollButtons results in turn, then 0
    size_t nextPress = 0;
    u32 textures = 0;  // the first texture object
    u32 loaded = 0;
    u32 colour = 0;
    std::vector<Quad> quads;
    // The counts are cumulative. A frame's own quads are the difference from the entry before it.
    std::vector<u32> frames;  // quads drawn before each BootEndFrame
    u32 retraces = 0;
    std::vector<u32> progressiveSet;
    u32 videoModes = 0;

    // Texture objects lie 32 bytes apart, so the object at textures + 96 is image 3. The result
    // holds only after the fake of TplInitTexObj has recorded image 0.
    u32 imageOf(u32 object) const { return (object - textures) / 32; }

    // The handlers read the fields when the guest calls them, so a test may set region, dtv or
    // presses after construction, as long as it does so before fx.call. They capture this, so the
    // object must stay alive and in place while guest code runs.
    explicit ScreenFakes(BootFixture& f) : fx(f)
    {
        fx.w32(0x80062290, kPicture);
        fx.w32(0x80062294, kColourA);
        fx.w32(0x80062298, kColourB);
        fx.fake(0x80049C9C);  // GfxUnpackFileTable
        // Only the call for index 0 is recorded, since its object is the base from which imageOf
        // counts.
        fx.fakeHost(lib::TplInitTexObj, [this](rt::Ctx& c) {
            if (c.gpr[5] == 0)
                textures = c.gpr[4];
        });
        fx.fake(0x800223D4, [this](rt::Ctx& c) { c.gpr[3] = resetCode; });
        fx.fake(0x8004DB8C, [this](rt::Ctx& c) {
            // The region letter is the fourth byte of the disc ID. It is written on each call, so
            // the value the test chose last is the one the guest reads.
            fx.w8(kDiscId + 3, u32(region));
            c.gpr[3] = kDiscId;
        });
        fx.fakeHost(lib::ViGetDtvStatus, [this](rt::Ctx& c) { c.gpr[3] = dtv; });
        fx.fakeHost(lib::OsGetProgressiveMode, [this](rt::Ctx& c) { c.gpr[3] = progressive; });
        fx.fakeHost(lib::OsSetProgressiveMode, [this](rt::Ctx& c) { progressiveSet.push_back(c.gpr[3]); });
        fx.fake(0x8004BB44, [this](rt::Ctx&) { ++videoModes; });
        fx.fake(0x80005CA4, [this](rt::Ctx& c) { c.gpr[3] = nextPress < presses.size() ? presses[nextPress++] : 0; });
        fx.fake(0x8002B64C, [this](rt::Ctx&) { ++retraces; });
        fx.fake(0x80005D68);  // BootSetup2DState
        // The colour arrives by address, so it is read from guest memory at once, before the guest
        // can reuse that storage.
        fx.fake(0x80045970, [this](rt::Ctx& c) { colour = fx.r32(c.gpr[4]); });
        fx.fake(0x80044978, [this](rt::Ctx& c) { loaded = imageOf(c.gpr[3]); });
        // Width and height differ for each image, so a quad placed with another image's size gets
        // different corners and fails the comparison.
        fx.fake(0x800447BC, [this](rt::Ctx& c) { c.gpr[3] = 100 + imageOf(c.gpr[3]); });
        fx.fake(0x800447CC, [this](rt::Ctx& c) { c.gpr[3] = 20 + imageOf(c.gpr[3]); });
        fx.fake(0x80005F64, [this](rt::Ctx& c) {
            quads.push_back({s32(c.gpr[3]), s32(c.gpr[4]), s32(c.gpr[5]), s32(c.gpr[6]), loaded, colour});
        });
        fx.fake(0x80005F28, [this](rt::Ctx&) { frames.push_back(u32(quads.size())); });
    }

    // Counts the frames that drew exactly three quads, as the prompt does with its question and
    // two options. For frames {3, 6, 7} the differences are 3, 3 and 1, which gives 2.
    u32 promptFrames() const
    {
        u32 n = 0;
        for (size_t i = 0; i < frames.size(); ++i)
            n += (frames[i] - (i ? frames[i - 1] : 0)) == 3;
        return n;
    }
};

}  // namespace

TEST(BootScreen, OffersThePromptOnlyWhenTheConsoleCanShowProgressiveVideo)
{
    struct Case {
        const char* name;
        u32 resetCode;
        char region;
        u32 dtv, progressive;
        std::vector<u32> presses;
        u32 resetCodeWord;
        u32 frames;
        u32 retraces;
    };
    // A run with the prompt has 1 prompt frame, 300 frames of confirmation and 65 of fade, 366 in
    // all; a run without it has only the 65. The retraces show how long the check for B lasted: B
    // in the third poll gives 3, and no B at all gives 61. When progressive is already set, the
    // check uses up no press, so the single A reaches the prompt.
    const Case kCases[] = {
        {"reset code 0x80000000 skips it, the fade still runs", 0x80000000, 'E', 1, 1, {kA}, 0, 65, 0},
        {"PAL disc", 0, 'P', 1, 1, {kA}, 1, 65, 0},
        {"no component cable", 0, 'E', 0, 1, {kA}, 1, 65, 0},
        {"progressive already set: no B needed", 0, 'E', 1, 1, {kA}, 1, 1 + 300 + 65, 1},
        {"B newly pressed within 60 retraces", 0, 'E', 1, 0, {0, 0, kB, kA}, 1, 1 + 300 + 65, 3},
        {"B pressed with A", 0, 'E', 1, 0, {kA | kB, kA}, 1, 1 + 300 + 65, 1},
        {"no B", 0, 'E', 1, 0, {}, 1, 65, 61},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        ScreenFakes s(fx);
        s.resetCode = c.resetCode;
        s.region = c.region;
        s.dtv = c.dtv;
        s.progressive = c.progressive;
        s.presses = c.presses;
        fx.call(rt::f_80006040);
        // Only the reset code 0x80000000 leaves 0 in this word. The other cases leave 1, including
        // those that show no prompt.
        EXPECT_EQ(fx.r32(0x801E801C), c.resetCodeWord);
        EXPECT_EQ(s.frames.size(), c.frames);
        EXPECT_EQ(s.retraces, c.retraces);
        EXPECT_EQ(s.textures % 4, 0u);
        // The images are set up in each case, also when the prompt is skipped, because the fade
        // still needs image 0.
        EXPECT_NE(s.textures, 0u);
    }
}

TEST(BootScreen, PromptEndsByAOrTimesOutOnTheLeftOption)
{
    struct Case {
        const char* name;
        std::vector<u32> presses;
        u32 promptFrames;
        u32 progressive;  // the flag stored
    };
    // Builds 702 polls: right, 700 empty ones, then A. That is longer than the 600 frames of the
    // time-out, so reaching A in frame 702 shows that the countdown was off.
    std::vector<u32> rightThenWait = {kRight};
    rightThenWait.resize(701, 0);
    rightThenWait.push_back(kA);
    // The left option stores 1 and is selected at the start, so A at once and a time-out both give
    // 1. Left and A in the same poll count neither as a direction nor as an answer: 700 such polls
    // still end after 600 frames.
    const Case kCases[] = {
        {"A at once", {kA}, 1, 1},
        {"right, then A", {kRight, kA}, 2, 0},
        {"right, left, then A", {kRight, kLeft, kA}, 3, 1},
        {"no press times out", {}, 600, 1},
        {"left and A together only count down", std::vector<u32>(700, kLeft | kA), 600, 1},
        {"a direction stops the time-out", rightThenWait, 702, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        ScreenFakes s(fx);
        s.progressive = 1;
        s.presses = c.presses;
        fx.call(rt::f_80006040);
        EXPECT_EQ(s.promptFrames(), c.promptFrames);
        // Comparing with a one-element vector also checks that the flag is stored exactly once.
        EXPECT_EQ(s.progressiveSet, std::vector<u32>{c.progressive});
        // The video mode routine runs once when progressive is chosen and not at all otherwise, so
        // the number of calls equals the flag.
        EXPECT_EQ(s.videoModes, c.progressive);
        // The confirmation shows for 300 frames, then the fade.
        ASSERT_EQ(s.frames.size(), c.promptFrames + 300 + 65);
        // The prompt takes the first 3 * promptFrames quads, so this index is the first quad of
        // the confirmation: image 2 for progressive, 3 for the other choice.
        EXPECT_EQ(s.quads[3 * c.promptFrames].image, c.progressive ? 2u : 3u);
    }
}

TEST(BootScreen, PlacesThePromptByTheImagesSizesAndHighlightsTheSelection)
{
    struct Case {
        const char* name;
        char region;
        std::vector<u32> presses;
        std::vector<Quad> lastPrompt;
        Quad message;
    };
    // Question and message are centred on a width of 512 with their bottom edge at 380. Image 1 is
    // 101 × 21, so x0 = (512 - 101) / 2 = 205 rounded down, x1 = 306 and y0 = 359. The left option
    // ends at x = 236, the right one starts at 276, and both have their top at 400. The selected
    // option gets kColourA, the other kColourB. The Japanese images checked here have indices five
    // above their counterparts.
    const Case kCases[] = {
        {"left selected",
         'E',
         {kA},
         {{205, 359, 306, 380, 1, kColourA}, {132, 400, 236, 424, 4, kColourA}, {276, 400, 381, 425, 5, kColourB}},
         {205, 358, 307, 380, 2, kColourA}},
        {"right selected",
         'E',
         {kRight, kA},
         {{205, 359, 306, 380, 1, kColourA}, {132, 400, 236, 424, 4, kColourB}, {276, 400, 381, 425, 5, kColourA}},
         {204, 357, 307, 380, 3, kColourA}},
        {"Japanese images",
         'J',
         {kA},
         {{203, 354, 309, 380, 6, kColourA}, {127, 400, 236, 429, 9, kColourA}, {276, 400, 386, 430, 10, kColourB}},
         {202, 353, 309, 380, 7, kColourA}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        ScreenFakes s(fx);
        s.progressive = 1;
        s.region = c.region;
        s.presses = c.presses;
        fx.call(rt::f_80006040);
        const u32 promptFrames = s.promptFrames();
        // Guards the indexing below, which reads the prompt's quads and the first one after them.
        ASSERT_GE(s.quads.size(), 3 * promptFrames + 1);
        // Takes the last prompt frame, since only that one shows the selection after all the
        // presses. With right and then A there are two prompt frames, so it covers quads 3 to 5.
        const std::vector<Quad> last(s.quads.begin() + 3 * (promptFrames - 1), s.quads.begin() + 3 * promptFrames);
        EXPECT_EQ(last, c.lastPrompt);
        EXPECT_EQ(s.quads[3 * promptFrames], c.message);
    }
}

TEST(BootScreen, FadesThePictureInOver65Frames)
{
    BootFixture fx;
    ScreenFakes s(fx);
    // Without the cable status there is no prompt, so the recorded quads belong to the fade alone.
    s.dtv = 0;
    fx.call(rt::f_80006040);
    ASSERT_EQ(s.quads.size(), 65u);
    for (u32 i = 0; i < 65; ++i) {
        const Quad& q = s.quads[i];
        // The division rounds down: frame 1 gives 255 / 64 = 3, frame 32 gives 127, and frame 64
        // reaches the full 255. This is why the fade needs 65 frames and not 64.
        EXPECT_EQ(q, (Quad{0, 0, 512, 448, 0, (kPicture & 0xFFFFFF00) | (255 * i / 64)})) << i;
    }
    EXPECT_EQ(s.quads.back().colour & 0xFF, 255u);
    EXPECT_EQ(s.quads[1].colour & 0xFF, 3u);
}

TEST(BootDrawQuad, SendsFourVerticesThroughTheGatherPipe)
{
    BootFixture fx;
    fx.attachRegisters();
    auto& begin = fx.fake(0x80042E0C);
    // The negative x checks that coordinates are cut to signed halfwords: -10 must arrive as
    // 0xFFF6.
    fx.call(rt::f_80005F64, {u32(-10), 20, 300, 440});
    ASSERT_EQ(begin.calls.size(), 1u);
    EXPECT_EQ(callOf(begin).arg(0), 0x80u);
    EXPECT_EQ(callOf(begin).arg(1), 4u);
    EXPECT_EQ(callOf(begin).arg(2), 4u);
    std::vector<u32> pipe;
    for (const auto& w : fx.ioWrites) {
        // All the values go to the same address, so their order is the only thing that tells them
        // apart; a swapped or wider write would shift the whole vertex stream.
        EXPECT_EQ(w.addr, 0xCC008000u);
        EXPECT_EQ(w.size, 2);
        pipe.push_back(w.value);
    }
    // Each vertex is x, y and two texture coordinates, 16 halfwords in all. The corners run around
    // the quad from (x0, y0) through (x1, y0) and (x1, y1) to (x0, y1). The second texture
    // coordinate is 0x1000 at y0 and 0 at y1.
    const std::vector<u32> expected = {
        0xFFF6, 20,  0,      0x1000, 300,    20, 0x1000, 0x1000,
        300,    440, 0x1000, 0,      0xFFF6, 440, 0,     0,
    };
    EXPECT_EQ(pipe, expected);
}

TEST(BootSetupVertexFormats, SetsTheTwentySixAttributeFormats)
{
    BootFixture fx;
    auto& set = fx.fake(0x80041C0C);
    fx.call(rt::f_80005A18);
    ASSERT_EQ(set.calls.size(), 26u);
    std::set<std::pair<u32, u32>> seen;
    for (const auto& c : set.calls) {
        // A repeated pair would overwrite an earlier setting, so 26 calls with distinct pairs mean
        // 26 separate formats.
        EXPECT_TRUE(seen.insert({c.arg(0), c.arg(1)}).second) << "format " << c.arg(0) << " attribute " << c.arg(1);
        // The return address shows that each call comes from the routine's own code, between its
        // start and the next function.
        EXPECT_GE(c.lr, 0x80005A18u);
        EXPECT_LT(c.lr, 0x80005CA4u);
    }
    auto find = [&](u32 format, u32 attribute) {
        for (const auto& c : set.calls)
            if (c.arg(0) == format && c.arg(1) == attribute)
                return std::array<u32, 3>{c.arg(2), c.arg(3), c.arg(4)};
        // The 99s stand for a pair that was never set. The last check relies on them to show that
        // format 7 leaves attribute 11 out.
        return std::array<u32, 3>{99, 99, 99};
    };
    struct Case {
        u32 format, attribute;
        std::array<u32, 3> countTypeFraction;
    };
    const Case kCases[] = {
        {1, 9, {1, 3, 0}},   {1, 10, {0, 1, 6}},  {2, 13, {1, 4, 0}}, {3, 25, {2, 1, 6}},
        {4, 9, {0, 3, 0}},   {4, 11, {1, 5, 0}},  {6, 13, {1, 2, 12}}, {7, 13, {1, 4, 0}},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(find(c.format, c.attribute), c.countTypeFraction) << c.format << "/" << c.attribute;
    EXPECT_EQ(find(7, 11), (std::array<u32, 3>{99, 99, 99}));
}

TEST(BootSetup2DState, ProjectsOrthographicallyFromTheBoundsAndDrawsTextureTimesColour)
{
    BootFixture fx;
    // The four bounds come from guest data. The 0 serves as three of the six arguments of the
    // projection, so the expected list is 0, 448, 0, 512, 0, 10000.
    fx.wf(0x80062280, 0.0f);
    fx.wf(0x80062284, 448.0f);
    fx.wf(0x80062288, 512.0f);
    fx.wf(0x8006228C, 10000.0f);
    // These calls only have to return; the test makes no claim about their arguments.
    for (u32 a : {0x8004BACC, 0x8004C820, 0x800424A0, 0x80045EC8, 0x80044084, 0x800455BC, 0x800455E0, 0x80045D2C,
                  0x80046238, 0x80045908, 0x800458A0, 0x80041BD4, 0x80041500, 0x80046420, 0x80046B34})
        fx.fake(a);
    auto& ortho = fx.fake(0x80025970);
    auto& identity = fx.fake(0x80025030);
    auto& projection = fx.fake(0x800468B8);
    auto& posMtx = fx.fake(0x80046A30);
    auto& colourIn = fx.fake(0x80045818);
    auto& alphaIn = fx.fake(0x8004585C);
    auto& channel = fx.fake(0x800440C0);
    auto& texGen = fx.fake(0x80042220);
    fx.call(rt::f_80005D68);

    ASSERT_EQ(ortho.calls.size(), 1u);
    const auto& o = callOf(ortho);
    EXPECT_EQ((std::array<double, 6>{o.f[0], o.f[1], o.f[2], o.f[3], o.f[4], o.f[5]}),
              (std::array<double, 6>{0, 448, 0, 512, 0, 10000}));
    // The matrix loaded must be the one just built, so the two calls have to name the same
    // address. The identity and position matrix below are tied together in the same way.
    EXPECT_EQ(callOf(projection).arg(0), o.arg(0));
    EXPECT_EQ(callOf(projection).arg(1), 1u);
    EXPECT_EQ(callOf(posMtx).arg(0), callOf(identity).arg(0));
    EXPECT_EQ(callOf(posMtx).arg(1), 0u);
    EXPECT_EQ(argsOf(callOf(colourIn), 5), (std::vector<u32>{0, 15, 2, 8, 15}));
    EXPECT_EQ(argsOf(callOf(alphaIn), 5), (std::vector<u32>{0, 7, 7, 7, 1}));
    EXPECT_EQ(argsOf(callOf(channel), 7), (std::vector<u32>{4, 0, 1, 1, 0, 0, 2}));
    EXPECT_EQ(argsOf(callOf(texGen), 6), (std::vector<u32>{0, 1, 4, 60, 0, 125}));
}

TEST(BootEndFrame, CopiesSwapsAndResetsTheFifo)
{
    BootFixture fx;
    fx.fakeNamed(0x8004C830, "FrameCopyToXfb");
    fx.fakeNamed(0x8004B8A8, "FrameSwap");
    fx.fakeNamed(0x8004C2F0, "GfxCoreFifoReset");
    fx.fakeNamed(0x8004C388, "GfxCoreResetFifoSem");
    // With this, order() appends that many arguments to the name. The semaphore reset has none
    // noted and therefore appears as a bare name.
    fx.noteArguments("FrameCopyToXfb", 2);
    fx.noteArguments("FrameSwap", 1);
    fx.noteArguments("GfxCoreFifoReset", 1);
    fx.call(rt::f_80005F28);
    EXPECT_EQ(fx.order(), (std::vector<std::string>{"FrameCopyToXfb(1,1)", "FrameSwap(1)", "GfxCoreFifoReset(1)",
                                                    "GfxCoreResetFifoSem"}));
}
