// The display hooks: the widened projection, the radio screen's frame copy
// and the markers around the overlay.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "guest/functions.h"
#include "runtime/io.h"
#include "runtime/game/display_hooks.h"
#include "runtime/hw/vi.h"
#include "tests/runtime/game/game_fixture.h"

namespace {
std::function<void(rt::Ctx&)> s_projection, s_overlay, s_copy;
void run(const std::function<void(rt::Ctx&)>& body, rt::Ctx& ctx)
{
    if (body)
        body(ctx);
}
}  // namespace

// The hooks call these _orig functions, so defining them here lets a test see what a hook passes
// on and when it does so.
void rt::f_7F114BA0_orig(rt::Ctx& ctx) { run(s_projection, ctx); }
void rt::f_7F2E43A4_orig(rt::Ctx& ctx) { run(s_overlay, ctx); }
void rt::f_8004CB44_orig(rt::Ctx& ctx) { run(s_copy, ctx); }

namespace {

struct DisplayFixture : GameFixture {
    // Clears the bodies left by an earlier test, whose lambdas would otherwise run in this one.
    DisplayFixture() { s_projection = s_overlay = s_copy = nullptr; }
    // The aspect is global, so it goes back to 4:3 for the tests that follow.
    ~DisplayFixture() { rt::setGameAspect(4.0 / 3.0); }
};

}  // namespace

TEST(MakeProjection, AFourToThreeViewIsWidenedToTheDisplay)
{
    struct Case {
        const char* name;
        double aspect;
        double f2, f3, f4;
        double toF2, toF4;
    };
    // The horizontal scale and f4 are multiplied by 4:3 over the display's aspect. At 16:9 that
    // factor is 0.75, so 0.75 becomes 0.5625 and 0.2 becomes 0.15; at 64:27 it is 0.5625. A view
    // counts as 4:3 when f2 / f3 is close to 0.75: 0.7549 is widened and 0.8 is not. Two negative
    // terms have the same ratio but are left alone, as is a display only 0.005 wider than 4:3.
    const Case kCases[] = {
        {"16:9", 16.0 / 9.0, 0.75, 1.0, 0.2, 0.5625, 0.2 * 0.75},
        {"21:9", 64.0 / 27.0, 0.75, 1.0, 0.2, 0.75 * 0.5625, 0.2 * 0.5625},
        {"4:3 and a little", 4.0 / 3.0 + 0.005, 0.75, 1.0, 0.2, 0.75, 0.2},
        {"not a 4:3 projection", 16.0 / 9.0, 0.8, 1.0, 0.2, 0.8, 0.2},
        {"nearly 4:3", 16.0 / 9.0, 0.7549, 1.0, 0.2, 0.7549 * 0.75, 0.2 * 0.75},
        {"a negative term", 16.0 / 9.0, -0.75, -1.0, 0.2, -0.75, 0.2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        DisplayFixture fx;
        rt::setGameAspect(c.aspect);
        static double s_seen[3];
        s_projection = [](rt::Ctx& ctx) {
            // Reads f2 to f4 as the game's function receives them, after the hook has changed
            // them.
            for (int i = 0; i < 3; ++i)
                s_seen[i] = ctx.ps0[2 + i];
        };
        fx.call(rt::f_7F114BA0, {}, {1.0, c.f2, c.f3, c.f4});
        EXPECT_DOUBLE_EQ(s_seen[0], c.toF2);
        EXPECT_EQ(s_seen[1], c.f3) << "the vertical scale is left alone";
        EXPECT_DOUBLE_EQ(s_seen[2], c.toF4);
    }
}

TEST(MakeProjection, TellsTheMenuAndLogsTheFirstSix)
{
    DisplayFixture fx;
    static std::vector<float> s_noted;
    s_noted.clear();
    rt::host().gfxNoteWidenedAspect = [](float aspect) { s_noted.push_back(aspect); };
    rt::setGameAspect(16.0 / 9.0);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 8; ++i) {
        // The log names the caller from the link register, so it is set again before each call.
        fx.ctx.lr = 0x7F3BF200;
        fx.call(rt::f_7F114BA0, {}, {1.0, 0.75, 1.0, 0.2});
    }
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string line = "view projection for 1.7778 (from 7F3BF200): horizontal scale 0.7500 -> 0.5625\n";
    int lines = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        ++lines;
    EXPECT_EQ(lines, 6) << log;
    // The menu is told on all eight calls, although the log stops after six.
    EXPECT_EQ(s_noted, std::vector<float>(8, float(16.0 / 9.0)));
}

TEST(MakeProjection, AnAspectOfHalfOrLessMeansFourToThree)
{
    for (const double aspect : {0.5, 0.0, -2.0}) {
        rt::setGameAspect(aspect);
        EXPECT_DOUBLE_EQ(rt::s_gameAspect, 4.0 / 3.0) << aspect;
    }
    rt::setGameAspect(0.51);
    EXPECT_DOUBLE_EQ(rt::s_gameAspect, 0.51);
    // There is no fixture here to restore the aspect, so the test does it.
    rt::setGameAspect(4.0 / 3.0);
}

namespace {

struct Write {
    u32 addr, value;
    int size;
    bool operator==(const Write&) const = default;
};
// Global, so that the bus callbacks can fill it without capturing anything.
std::vector<Write> s_bus;

struct RecordingBus {
    RecordingBus()
    {
        s_bus.clear();
        // Reads return 0. Writes are kept in order with their size, since a marker is a one-byte
        // write followed by a four-byte one.
        rt::setIoBus([](u32, int) { return 0u; }, [](u32 addr, u32 value, int size) { s_bus.push_back({addr, value, size}); });
    }
    // Detaches the callbacks, so writes made by later tests are not recorded here.
    ~RecordingBus() { rt::setIoBus(nullptr, nullptr); }
};

}  // namespace

TEST(OverlayDraw, MarkersBracketTheGamesOwnCommands)
{
    struct Case {
        bool shadeAsLayer;
        u32 on, off;
    };
    // Each setting has its own pair of words, which differ in the lowest bit: set before the
    // overlay's commands and clear after them.
    const Case kCases[] = {{false, 0x7E5C5231, 0x7E5C5230}, {true, 0x7E5C5221, 0x7E5C5220}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.shadeAsLayer);
        DisplayFixture fx;
        RecordingBus bus;
        // Nothing restores this setting. The last case leaves it on, and the next test relies on
        // that.
        rt::settings::get().crawl_shade = c.shadeAsLayer;
        s_overlay = [](rt::Ctx&) {
            rt::wr8(0xCC008000, 0x90);  // the overlay's own draw
            rt::wr16(0xCC008000, 0x0004);
        };
        fx.call(rt::f_7F2E43A4);
        const std::vector<Write> expected = {
            {0xCC008000, 0x61, 1}, {0xCC008000, c.on, 4},  {0xCC008000, 0x90, 1},
            {0xCC008000, 4, 2},    {0xCC008000, 0x61, 1}, {0xCC008000, c.off, 4},
        };
        EXPECT_EQ(s_bus, expected);
    }
}

TEST(OverlayDraw, LogsTheSettingOnFirstUseAndOnEveryChange)
{
    DisplayFixture fx;
    RecordingBus bus;
    testing::internal::CaptureStderr();
    // Five draws give three lines: the first off, the change to on and the change back to off. The
    // two repeats log nothing.
    for (const bool on : {false, false, true, true, false}) {
        rt::settings::get().crawl_shade = on;
        fx.call(rt::f_7F2E43A4);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    const std::string prefix = "crawl view's shade ring ";
    // Cuts out the text between the prefix and the end of its line.
    for (size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1))
        lines.push_back(log.substr(at + prefix.size(), log.find('\n', at) - at - prefix.size()));
    // The previous test left the setting on.
    EXPECT_EQ(lines, (std::vector<std::string>{"left out (setting crawl_shade)", "drawn as one layer",
                                               "left out (setting crawl_shade)"}))
        << log;
}

TEST(XfbToTexture, FeedsTheRealPictureAndOpensTheRadioInPlay)
{
    struct Copy {
        std::string what;
        u32 addr, width, height;
        bool black;
    };
    // One list for all the callbacks, so that their order relative to each other can be checked.
    static std::vector<Copy> s_calls;
    struct Case {
        const char* name;
        bool inPlay, black, mode;
        std::vector<std::string> order;
        bool radio;
    };
    // The picture must be read into RAM before the game's copy uses it, and the snapshot reported
    // only once the copy is done. A black texture needs no picture, so the read is left out.
    // Without a render mode the calls are still made, with sizes of 0.
    const Case kCases[] = {
        {"in play", true, false, true, {"read", "copy", "written"}, true},
        {"a black texture", true, true, true, {"copy", "written"}, true},
        {"out of play", false, false, true, {"read", "copy", "written"}, false},
        {"no render mode", true, false, false, {"read", "copy", "written"}, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        DisplayFixture fx;
        s_calls.clear();
        rt::host().gfxReadXfbToRam = [](u32 xfb, u32 w, u32 h) { s_calls.push_back({"read", xfb, w, h, false}); };
        rt::host().gfxRadioSnapshotWritten = [](u32 tex, u32 w, u32 h, bool black) {
            s_calls.push_back({"written", tex, w, h, black});
        };
        s_copy = [](rt::Ctx&) { s_calls.push_back({"copy", 0, 0, 0, false}); };
        const u32 mode = fx.alloc(0x40);
        // The mode holds the width at offset 4, the embedded frame buffer's height at 6 and the
        // external one's at 8. The two heights differ so that a mix-up would show.
        fx.w16(mode + 4, 640);
        fx.w16(mode + 6, 480);
        fx.w16(mode + 8, 448);
        fx.w32(fx.sym("XfbRenderModePtr"), c.mode ? mode : 0);
        fx.w32(fx.sym("XfbToTextureBlack"), c.black ? 1 : 0);
        rt::s_inPlay = c.inPlay;
        testing::internal::CaptureStderr();
        // The first argument is the frame buffer to copy from, the second the texture to copy to.
        fx.call(rt::f_8004CB44, {0x80300000, 0x80310000});
        const std::string log = testing::internal::GetCapturedStderr();

        std::vector<std::string> order;
        for (const Copy& call : s_calls)
            order.push_back(call.what);
        // Has to be an ASSERT: the checks below index the first and last call, which must exist.
        ASSERT_EQ(order, c.order);
        const u32 width = c.mode ? 640 : 0;
        if (!c.black) {
            EXPECT_EQ(s_calls[0].addr, 0x80300000u);
            EXPECT_EQ(s_calls[0].width, width);
            EXPECT_EQ(s_calls[0].height, c.mode ? 448u : 0u) << "the external frame buffer's height";
        }
        const Copy& written = s_calls.back();
        EXPECT_EQ(written.addr, 0x80310000u);
        EXPECT_EQ(written.width, width);
        EXPECT_EQ(written.height, c.mode ? 480u : 0u) << "the embedded frame buffer's height";
        EXPECT_EQ(written.black, c.black);
        // Only play opens the radio; the copy itself goes ahead either way.
        EXPECT_EQ(rt::s_radio, c.radio);
        EXPECT_EQ(log.find("radio open") != std::string::npos, c.radio) << log;
        if (c.radio) {
            // Opening the radio also stores the retrace count of that moment.
            EXPECT_EQ(rt::s_radioAt, rt::viRetraceCount());
        }
    }
}
