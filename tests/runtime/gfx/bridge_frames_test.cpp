// Renderer frames and the per-frame host work, the statistics line, the
// self-test picture's stream, the display settings and HUD controls, and
// the 4x MSAA safety marker.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "lumen/lumen_event.h"
#include "runtime/events.h"
#include "runtime/gfx/display_settings.h"
#include "runtime/gfx/msaa_check.h"
#include "runtime/gfx/startup.h"
#include "runtime/gfx/widescreen.h"
#include "runtime/host.h"
#include "runtime/input/settings.h"
#include "tests/runtime/gfx/bridge_fixture.h"

using namespace gfxtest;

namespace {

// Checks what the bridge does around a renderer frame, using guest register writes sent through
// the fixture and a recording renderer in place of the real one. The Frames fixture swaps in
// hooks, renderer controls and host services that add a word to the list behind s_calls, so one
// list shows the order of calls from several places. The frame tests send a command, which opens a
// frame, then call endFrame and compare the list or the counters. The MSAA and start-up tests at
// the end need no fixture: they work on environment variables, the global settings and a marker
// file, and put these back themselves.
std::vector<std::string>* s_calls = nullptr;
// Writes through s_calls without a check, so a hook that uses it may run only while the pointer is
// set, between SetUp and TearDown.
void note(const char* what) { s_calls->push_back(what); }

class Frames : public BridgeTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, and the three tables are copied after it. The copies thus
        // hold whatever it installed, and TearDown puts that back before the base fixture takes
        // itself down.
        BridgeTest::SetUp();
        m_hooks = rt::gfx::hooks();
        m_controls = rt::gfx::controls();
        m_host = rt::host();
        // The hooks write into the renderer's own list. That places its "end" entry among their
        // notes in the true order, which two separate lists could not show.
        s_calls = &m_renderer.calls;
        // These lambdas capture nothing and reach the list through the file-level pointer, which
        // is why s_calls is not a member.
        rt::gfx::hooks().menuDraw = [] { note("menu"); };
        rt::gfx::hooks().touchDraw = [] { note("touch"); };
        rt::host().textureFrame = [](bool after) { note(after ? "textures after" : "textures before"); };
        rt::gfx::controls().setHudAnchoring = [](int on) { note(on ? "hud on" : "hud off"); };
        rt::gfx::controls().setNoLetterbox = [](int) { note("letterbox"); };
    }
    void TearDown() override
    {
        // The tables are restored before s_calls becomes null, so no recording hook is still
        // installed when note() has no list to write to.
        rt::gfx::hooks() = m_hooks;
        rt::gfx::controls() = m_controls;
        rt::host() = m_host;
        s_calls = nullptr;
        BridgeTest::TearDown();
    }

    rt::gfx::Hooks m_hooks{};
    rt::gfx::RendererControls m_controls{};
    rt::HostServices m_host{};
};

TEST_F(Frames, TheEndOfAFrameRunsItsWorkInOrder)
{
    // This is the wish for anchoring, not the value sent. The renderer is told "hud on" or "hud
    // off" at the end of a frame, depending on whether that frame showed the world.
    rt::gfx::setHudAnchoring(true);
    // A perspective projection and 20 draws: the frame shows the world.
    xf(0x1020, {0, 0, 0, 0, 0, 0, 0});
    // Positions are sent directly in the stream, and vertex format 0 is left at zero, which means
    // two unsigned bytes for a position. The two put8 calls below are therefore one whole vertex;
    // a different size would throw the decoder out of step with the stream.
    cp(0x50, 1 << 9);
    cp(0x70, 0);
    for (int i = 0; i < 20; ++i)
        send(Stream().draw(0x90, 0, 1).put8(0).put8(0));
    // The frame opens at the first command. The writes and draws that follow find it open and do
    // not begin another.
    EXPECT_EQ(m_renderer.begins, 1);
    EXPECT_EQ(state().frameWorldDraws, 20u);
    rt::gfx::bridge::endFrame();
    // Menu and touch controls come before "end" because they are drawn into the frame being
    // closed. The texture service is called on both sides of it, and the HUD and letterbox
    // controls follow once the frame's draws have been judged.
    EXPECT_EQ(m_renderer.calls,
              (std::vector<std::string>{"menu", "touch", "textures before", "end", "textures after", "hud on",
                                        "letterbox"}));
    // The verdict on the finished frame outlives endFrame, while the draw counters it came from go
    // back to zero for the next frame.
    EXPECT_TRUE(rt::gfx::frameHadWorld());
    EXPECT_EQ(rt::gfx::frames(), 1u);
    EXPECT_EQ(state().frameDraws, 0u);
    EXPECT_EQ(state().frameWorldDraws, 0u);
    EXPECT_FALSE(state().inFrame);

    // The next command opens the next frame; ending it without the world
    // turns the anchoring off, and the letterbox flag is not sent again.
    m_renderer.calls.clear();
    bp(0x41, 0);
    EXPECT_EQ(m_renderer.begins, 2);
    rt::gfx::bridge::endFrame();
    EXPECT_EQ(m_renderer.calls, (std::vector<std::string>{"menu", "touch", "textures before", "end", "textures after",
                                                          "hud off"}));
    EXPECT_FALSE(rt::gfx::frameHadWorld());
}

TEST_F(Frames, AFrameTheRendererDoesNotOpenIsTriedAgainAtTheNextCommand)
{
    // The renderer now refuses to open a frame. The bridge must not count itself as inside one, so
    // both writes below try again and begins reaches 2.
    m_renderer.opens = false;
    bp(0x41, 0);
    bp(0x41, 0);
    EXPECT_EQ(m_renderer.begins, 2);
    rt::gfx::bridge::endFrame();
    // Ending a frame that never opened must not reach the renderer, or its begin and end calls
    // would no longer pair up.
    EXPECT_EQ(m_renderer.ends, 0);
}

TEST_F(Frames, RetracesPumpEventsAtLeastEveryTenthOfASecond)
{
    // Static so that the captureless lambda can count in it. It is set to zero separately because
    // a static keeps its value when the test is repeated in one process.
    static int updates;
    updates = 0;
    rt::gfx::renderer().update = []() -> const LumenEvent* {
        ++updates;
        return nullptr;
    };
    static int polls;
    polls = 0;
    rt::host().inputPoll = [] { ++polls; };
    rt::gfx::vblank();
    EXPECT_EQ(polls, 0) << "nothing before start-up finished";
    rt::gfx::bridge::s_enabled = true;
    // Sets the time of the last pump to now. The next retrace comes well inside a tenth of a
    // second, so it polls the input but leaves the renderer's events alone.
    state().lastPollTb = rt::tbNow();
    rt::gfx::vblank();
    EXPECT_EQ(polls, 1);
    EXPECT_EQ(updates, 0);
    // 110 ms is just past the limit of 100 ms, so the following retrace has to pump events by
    // itself, even though no frame was drawn meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(110));
    rt::gfx::vblank();
    EXPECT_EQ(updates, 1);
    // The retrace before start-up counts as well, though it polled nothing: 1 before and 2 after
    // make 3.
    EXPECT_EQ(state().vblanks, 3u);
}

TEST_F(Frames, ClosingTheWindowQuitsFromTheEventPump)
{
    rt::gfx::renderer().update = []() -> const LumenEvent* {
        // The pump gets a pointer to the list, so the array has to outlive the call. It reads on
        // until the END entry, which must stay last.
        static LumenEvent events[2] = {};
        events[0].type = LUMEN_EVENT_QUIT;
        events[1].type = LUMEN_EVENT_END;
        return events;
    };
    // The exit happens in a child process, so this one goes on. The code must be 0, as closing the
    // window is a normal way to quit, and the message is matched against the child's stderr.
    EXPECT_EXIT(rt::gfx::bridge::pollEvents(), testing::ExitedWithCode(0), "window closed");
}

TEST_F(Frames, SyncsWaitForTheRenderersFifoThreadInsideAFrame)
{
    // Uses the real FIFO with its own thread. s_gxThread tells the bridge that the thread exists,
    // and the FIFO's frame is opened and closed by hand around the bridge's.
    lumen::gx::fifo::init(lumen::gx::fifo::Threaded);
    rt::gfx::bridge::s_gxThread = true;
    bp(0x41, 0x18);  // opens the frame
    lumen::gx::fifo::begin_frame();
    bp(0x45, 0x000002);  // a draw-done token: the guest waits for it
    EXPECT_EQ(state().syncs, 1u);
    // The sync returns after the thread has taken everything, so nothing is left in the buffer. A
    // guest that sees its token can rely on the earlier commands having been processed.
    EXPECT_EQ(lumen::gx::fifo::get_buffer_size(), 0u) << "everything handed over and processed";
    bp(0x47, 0x000001);
    EXPECT_EQ(state().syncs, 2u);
    rt::gfx::bridge::endFrame();
    // A drain after endFrame leaves the count at 2, because the wait applies inside an open frame.
    rt::gfx::gpuDrain();
    EXPECT_EQ(state().syncs, 2u) << "no frame open: nothing to wait for";
    lumen::gx::fifo::end_frame();
    rt::gfx::bridge::s_gxThread = false;
}

TEST(ScriptedResize, EntriesThatDoNotParseOrAreTooSmallAreIgnored)
{
    // Five entries, of which two survive: 1:100x100 and 4:159x120 are too small and "junk" has no
    // time or size. A bad entry is skipped without ending the list, as 3:160x120 after "junk"
    // shows.
    const auto list = rt::gfx::bridge::parseResizeList("2.5:1280x720,1:100x100,junk,3:160x120,4:159x120");
    ASSERT_EQ(list.size(), 2u);
    // The time is in seconds and may have a fraction; it becomes ticks by multiplying and dropping
    // the rest.
    EXPECT_EQ(list[0].ticks, u64(2.5 * double(rt::kTicksPerSecond)));
    EXPECT_EQ(list[0].width, 1280);
    EXPECT_EQ(list[0].height, 720);
    // 160 passes and 159 does not, so the smallest width is itself allowed.
    EXPECT_EQ(list[1].width, 160);
    EXPECT_TRUE(rt::gfx::bridge::parseResizeList("").empty());
}

TEST_F(Frames, TheStatisticsLineCountsArraysSinceTheLastOne)
{
    // Without statistics from the renderer there is no line at all, not a line of zeros.
    EXPECT_EQ(rt::gfx::stats(), "");
    m_renderer.hasStats = true;
    // The upload is given in bytes: 5 << 10 is 5120, shown as 5 KiB. In the same way 3 << 20 bytes
    // of arrays below appear as 3 MiB.
    m_renderer.stats = {3, 4, 1000, 12, 900, 0, 0, 0, 5 << 10, 2, 7};
    state().arraySends = 5;
    state().arrayBytes = 3u << 20;
    EXPECT_EQ(rt::gfx::stats(), "lumen: 1000 draws (12 merged), pipelines 3 queued 4 created, 2 skipped 7 uber draws, 0 "
                                "KiB verts, 5 KiB tex upload; arrays sent: 5 (3 MiB)");
    // Building the line resets the array counters, so a second call straight away reports 0.
    // Whoever calls stats() uses up the counts for the next caller.
    EXPECT_NE(rt::gfx::stats().find("arrays sent: 0 (0 MiB)"), std::string::npos);
    rt::host().loadedTextureCount = [] { return u64(1); };
    rt::host().textureStats = [] { return std::string("packs: 1"); };
    EXPECT_NE(rt::gfx::stats().find("(0 MiB); packs: 1"), std::string::npos);
}

TEST_F(Frames, TheSelfTestDrawsAQuadOnAClearedTarget)
{
    ScopedEnv env("QX_GFX_TEST", "1");
    // This write opens the frame, and the self-test picture goes out at that moment, ahead of the
    // write itself. The stream is therefore picture first, these 5 bytes last.
    bp(0x41, 0);
    const Bytes sent = out();
    // The clear of everything to magenta, then the setup, then one quad of
    // four vertices of 16 bytes, then the command that opened the frame.
    ASSERT_GT(sent.size(), 28u + 4 * 16 + 5);
    // The 28 bytes are 3 for the extension opcode, 1 and 4 x 4 for the fields before the colour, 4
    // for the colour 255, 0, 255, 255 and 4 for the last word.
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 28), Stream()
                                                          .ext(0x0052)
                                                          .put8(15)
                                                          .put32(0)
                                                          .put32(0)
                                                          .put32(0)
                                                          .put32(0)
                                                          .put8(255)
                                                          .put8(0)
                                                          .put8(255)
                                                          .put8(255)
                                                          .put32(0xFFFFFF)
                                                          .bytes);
    // Counted from the end, since the length of the setup is not fixed here: 5 bytes for the
    // opening write, 4 x 16 for the vertices and 3 for the draw header, which is the opcode and a
    // two-byte vertex count.
    const size_t quad = sent.size() - 5 - 4 * 16 - 3;
    EXPECT_EQ(Bytes(sent.begin() + quad, sent.begin() + quad + 3), (Bytes{0x80, 0x00, 0x04}));
    EXPECT_EQ(Bytes(sent.end() - 5, sent.end()), Stream().bp(0x41, 0).bytes);
}

TEST_F(Frames, MenuTilingFollowsItsSetting)
{
    rt::settings::Settings& set = rt::settings::get();
    const rt::settings::Settings saved = set;
    // On, off and on again, so that both directions are seen whatever the value was before.
    for (bool on : {true, false, true}) {
        set.tile_menus = on;
        rt::gfx::applyDisplaySettings();
        EXPECT_EQ(rt::gfx::menuTiling(), on);
    }
    set = saved;
    // The flag is set through applyDisplaySettings, so restoring the settings does not change it
    // and it needs its own reset.
    rt::gfx::setMenuTiling(false);
}

TEST_F(Frames, DisplayControlsAreSentOnlyWhenTheyChange)
{
    std::vector<std::string> sent;
    // Notes go to a list of this test from here on, which keeps the renderer's own calls out of
    // the comparison.
    s_calls = &sent;
    rt::gfx::controls().setLetterboxFill = [](int fill) { note(fill ? "fill on" : "fill off"); };
    rt::gfx::controls().setWidenedAspects = [](const float*, u32 count) {
        s_calls->push_back("widened " + std::to_string(count));
    };
    rt::settings::Settings& set = rt::settings::get();
    const rt::settings::Settings saved = set;
    struct Case {
        const char* name;
        rt::settings::Aspect aspect;
        u32 lines;
        const char* expected;  // "" when nothing is sent
    };
    // The rows depend on their order, as each starts from the state the last one left. At 4:3, 408
    // lines still count as filled, so nothing is sent after 480; 400 lines do not, which sends
    // "fill off". The same 400 lines at 16:9 turn it on again.
    const Case kCases[] = {
        {"4:3, 480 lines", rt::settings::Aspect::Original4x3, 480, "fill on"},
        {"4:3, 408 lines", rt::settings::Aspect::Original4x3, 408, ""},
        {"4:3, 400 lines", rt::settings::Aspect::Original4x3, 400, "fill off"},
        {"16:9, 400 lines", rt::settings::Aspect::Wide16x9, 400, "fill on"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        sent.clear();
        set.aspect = c.aspect;
        state().xfbLines = c.lines;
        rt::gfx::applyLetterboxFill();
        EXPECT_EQ(sent, c.expected[0] ? std::vector<std::string>{c.expected} : std::vector<std::string>{});
    }
    set = saved;

    sent.clear();
    testing::internal::CaptureStderr();
    // Eight aspects 0.1 apart fill the table, and each is new, so each is sent.
    for (float a : {1.5f, 1.6f, 1.7f, 1.8f, 1.9f, 2.0f, 2.1f, 2.2f})
        rt::gfx::noteWidenedAspect(a);
    rt::gfx::noteWidenedAspect(1.6004f);  // near a known one: ignored
    rt::gfx::noteWidenedAspect(2.3f);     // the ninth takes the first one's place
    rt::gfx::noteWidenedAspect(1.5f);     // so the first one is new again
    const std::string log = testing::internal::GetCapturedStderr();
    // Eight from the loop, none for 1.6004, then one for 2.3 and one for the returning 1.5. The
    // count sent stays at 8 because a new aspect replaces an old one once the table is full.
    EXPECT_EQ(sent.size(), 10u);
    EXPECT_EQ(sent.back(), "widened 8");
    EXPECT_NE(log.find("widened camera aspect 2.3000"), std::string::npos);
    EXPECT_EQ(log.find("widened camera aspect 1.6004"), std::string::npos);
}

TEST(MsaaCheck, TheMarkerFollowsTheStartsThatShowTheFirstPictures)
{
    // The process id in the name keeps test processes that run side by side from seeing each
    // other's marker.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qx_msaa_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("QX_MSAA_CHECK_DIR", dir.c_str(), 1);
    const std::filesystem::path marker = dir / "msaa_check.txt";
    rt::settings::Settings& set = rt::settings::get();
    const rt::settings::Settings saved = set;
    static std::vector<std::string> toasts;
    const rt::HostServices savedHost = rt::host();
    rt::host().toast = [](const std::string& text, double seconds) {
        // The duration is added to the text, so the "8" at the end of the expected toast is its
        // seconds.
        toasts.push_back(text + " " + std::to_string(int(seconds)));
    };

    // MSAA 1 writes no marker.
    set.msaa = 1;
    rt::gfx::msaaCheckStart();
    EXPECT_FALSE(std::filesystem::exists(marker));

    // MSAA 4 writes it, and 180 frames remove it.
    set.msaa = 4;
    rt::gfx::msaaCheckStart();
    ASSERT_TRUE(std::filesystem::exists(marker));
    std::ifstream in(marker);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Quellbrook Recomp: a start with 4x MSAA has not shown the game's first pictures yet. If "
                          "this file\nis still here at the next start, that start turns anti-aliasing off.\n");
    testing::internal::CaptureStderr();
    // Frames 1 to 179 must leave the marker in place. Removing it early would lose the trace of a
    // driver that hangs a little later.
    for (u64 frame = 1; frame < 180; ++frame)
        rt::gfx::msaaFrameEnded(frame);
    EXPECT_TRUE(std::filesystem::exists(marker));
    rt::gfx::msaaFrameEnded(180);
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("4x MSAA: the game's first pictures shown"), std::string::npos);

    // A start killed before that leaves the marker: the next one turns MSAA
    // off and says so after its first frame.
    rt::gfx::msaaCheckStart();
    ASSERT_TRUE(std::filesystem::exists(marker));
    // Forgets what this process knows about the check but leaves the file on disk, which is the
    // state a new process finds after a kill.
    rt::gfx::msaaResetForTest();  // the process that wrote it is gone
    testing::internal::CaptureStderr();
    rt::gfx::msaaCheckStart();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The start that finds the marker falls back to MSAA 1 and removes the file, so it does not
    // accuse the following start as well.
    EXPECT_EQ(set.msaa, 1);
    EXPECT_NE(log.find("anti-aliasing turned off for the next starts: the last start with 4x MSAA ended before the "
                       "game's first pictures (the graphics driver may have hung, or the PC froze) (issue #14; "
                       "DISPLAY > Anti-aliasing turns it on again)"),
              std::string::npos)
        << log;
    // The toast waits for the first finished frame, while the log line is written during the start
    // itself.
    EXPECT_TRUE(toasts.empty());
    rt::gfx::msaaFrameEnded(1);
    EXPECT_EQ(toasts, (std::vector<std::string>{"4x MSAA was turned off: the last start with it stopped at the first "
                                                "pictures 8"}));

    // A clean exit ends the check.
    set.msaa = 4;
    rt::gfx::msaaCheckStart();
    ASSERT_TRUE(std::filesystem::exists(marker));
    // Quitting before frame 180 is no sign of a hang, so a clean exit has to remove the marker
    // itself.
    rt::gfx::msaaCheckCleanExit();
    EXPECT_FALSE(std::filesystem::exists(marker));

    rt::host() = savedHost;
    set = saved;
    unsetenv("QX_MSAA_CHECK_DIR");
    std::filesystem::remove_all(dir);
}

TEST(MsaaCheck, ALostDeviceTurnsMsaaOffAndEndsTheProgram)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qx_msaa_lost_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("QX_MSAA_CHECK_DIR", dir.c_str(), 1);
    rt::settings::get().msaa = 4;
    // The check has to be pending when the device is lost; that is what lets the fatal message be
    // blamed on 4x MSAA.
    rt::gfx::msaaCheckStart();
    ASSERT_TRUE(std::filesystem::exists(dir / "msaa_check.txt"));
    const char* line = "Device lost: the driver stopped";
    // Runs in a child process, which exits with 1. The pattern wants the explanation first and the
    // renderer's line after it; (.|\n)* is there because the two are on different lines.
    EXPECT_EXIT(rt::gfx::logCallback(LUMEN_LOG_FATAL, "lumen::gpu", line, u32(strlen(line))),
                testing::ExitedWithCode(1),
                "graphics device was lost with 4x MSAA before the game's first pictures(.|\n)*Lumen: Device lost");
    // What the child did to its memory does not reach this process, where the check is still
    // pending and MSAA is still 4. Both are put back here.
    rt::gfx::msaaCheckCleanExit();
    rt::settings::get().msaa = 1;
    unsetenv("QX_MSAA_CHECK_DIR");
    std::filesystem::remove_all(dir);
}

TEST(Startup, WindowSizeLauncherAndConfiguration)
{
    struct Size {
        const char* name;
        int usableWidth, usableHeight;
        u32 width, height;
    };
    // The default is 1280 x 960 and shrinks at 4:3 when it does not fit: 800 usable lines give a
    // height of 740, and 740 x 4 / 3 = 986.67 is cut to 986. It stops at 640 x 480, even on a
    // display smaller than that.
    const Size kSizes[] = {
        {"unknown display", 0, 0, 1280, 960},
        {"1080 lines", 1920, 1080, 1280, 960},
        {"800 lines", 1280, 800, 986, 740},
        {"small", 600, 400, 640, 480},
    };
    for (const Size& s : kSizes) {
        SCOPED_TRACE(s.name);
        u32 w = 0, h = 0;
        rt::gfx::defaultWindowSize(s.usableWidth, s.usableHeight, w, h);
        EXPECT_EQ(w, s.width);
        EXPECT_EQ(h, s.height);
    }

    unsetenv("QX_BACKGROUND");
    unsetenv("QX_HEADLESS");
    unsetenv("QX_INPUT");
    struct Launcher {
        const char* name;
        const char* env;
        std::vector<std::string> args;
        bool disc, setting, runs;
    };
    // The rows give the order of precedence. Without a disc the launcher runs whatever else is
    // said; then QX_LAUNCHER decides, then the first of the two arguments, and last the setting.
    const Launcher kLaunchers[] = {
        {"no disc", "0", {}, false, false, true},
        {"QX_LAUNCHER=0 beats --launcher", "0", {"--launcher"}, true, true, false},
        {"QX_LAUNCHER=1", "1", {}, true, false, true},
        {"--launcher first", nullptr, {"--launcher", "--no-launcher"}, true, false, true},
        {"--no-launcher first", nullptr, {"--no-launcher", "--launcher"}, true, true, false},
        {"the setting", nullptr, {}, true, true, true},
    };
    for (const Launcher& l : kLaunchers) {
        SCOPED_TRACE(l.name);
        // A null env means the variable is removed, not set to an empty text.
        if (l.env)
            setenv("QX_LAUNCHER", l.env, 1);
        else
            unsetenv("QX_LAUNCHER");
        EXPECT_EQ(rt::gfx::launcherWanted(l.args, l.disc, l.setting), l.runs);
    }
    unsetenv("QX_LAUNCHER");

    setenv("QX_WINDOW", "300x200", 1);
    setenv("QX_HEADLESS", "1", 1);
    rt::settings::get().msaa = 4;
    LumenStartupConfig c = rt::gfx::startupConfig({"--fullscreen"});
    EXPECT_STREQ(c.app_name, "Quellbrook Recomp");
    EXPECT_EQ(c.msaa_samples, 4u);
    EXPECT_TRUE(c.start_fullscreen);
    // The argument is also written to the settings, so building the configuration has a side
    // effect. This is one reason the settings are reset at the end.
    EXPECT_TRUE(rt::settings::get().fullscreen);
    EXPECT_FALSE(c.background_input);
    EXPECT_EQ(c.surface.type, LUMEN_SURFACE_HEADLESS);
    EXPECT_EQ(c.window_x, -1);
    EXPECT_NE(c.window_width, 300u) << "too small: ignored";
    setenv("QX_WINDOW", "800x600", 1);
    c = rt::gfx::startupConfig({});
    EXPECT_EQ(c.window_width, 800u);
    EXPECT_EQ(c.window_height, 600u);
    unsetenv("QX_WINDOW");
    unsetenv("QX_HEADLESS");
    rt::settings::get() = rt::settings::Settings();
}

}  // namespace
