// The logo and intro skipper, driven by the retrace over timelines of what
// the game's stage slots and memory-card commands do.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/game/intro_skip.h"
#include "runtime/hw/card.h"
#include "runtime/hw/devices.h"
#include "runtime/hw/vi.h"
#include "tests/runtime/game/game_fixture.h"

namespace {

// A stretch of retraces with the same stage names; `card` starts a memory-card
// command on its first retrace. After it the skipper is in `state` with the
// flags hide, fast and mute shown as "hfm" (a '-' for each one off).
struct Step {
    // How long the names stay as they are; state and flags are compared once, after the last of
    // these retraces.
    u32 retraces;
    const char* a;
    const char* b;
    bool card;
    // The expected rt::s_boot. The timelines take it from 1 up to 5, and 5 is the end, where all
    // three flags must be off.
    int state;
    const char* flags;
};

// One timeline, run on a fixture of its own. The log must match in full, so a missing, extra or
// reordered line fails it.
struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> lines;  // what the skipper logs, in order
};

constexpr const char* kStart = "skipping the logos and the intro (Skip intro logos)";
constexpr const char* kTitleShown = "title screen shown: stage n_title";

// Cuts the skipper's messages out of a captured log, so that lines with other tags do not upset
// the exact comparison. A message runs from the tag to the newline; on a last line without one,
// substr stops at the end of the text.
std::vector<std::string> skipLines(const std::string& log)
{
    std::vector<std::string> lines;
    const std::string tag = " skip  ] ";
    for (size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) {
        const size_t from = at + tag.size();
        lines.push_back(log.substr(from, log.find('\n', from) - from));
    }
    return lines;
}

// One whole select, exchange and deselect of a single byte. While the stage names stay the same,
// this is what takes the skipper from state 1 to 2.
void cardCommand()
{
    u8 status = 0x83;
    rt::cardSelect(0);
    rt::cardExchange(0, &status, nullptr, 1);
    rt::cardDeselect(0);
}

std::string flags()
{
    // The empty string comes first so that + joins characters; without it the three chars would be
    // added up as integers.
    return std::string() + (rt::s_hide ? 'h' : '-') + (rt::s_fast ? 'f' : '-') + (rt::s_mute ? 'm' : '-');
}

// Puts the skipper back at its start and hooks it to the retrace. Its state lives in globals,
// which would otherwise carry over from the test before.
struct SkipFixture : GameFixture {
    SkipFixture()
    {
        // The last argument, 0, keeps a value that the environment already has.
        setenv("QX_HEADLESS", "1", 0);  // the card lives in memory
        rt::cardAttachSlotA();
        rt::viSetRate(60);
        rt::s_boot = 0;
        rt::s_hide = rt::s_fast = rt::s_mute = false;
        rt::host().gameStateTick = rt::bootSkipTick;
        // The lambda captures nothing, so what it records has to go to a static member. That
        // outlives the fixture and is therefore emptied here.
        rt::host().inputHoldStartForGame = [](bool held) { s_holds.push_back(held); };
        s_holds.clear();
    }
    // The Start test below stops in the middle of the intro, where the fast rate is on; the tests
    // after it need the normal one back.
    ~SkipFixture() { rt::viSetRate(60); }

    void retrace()
    {
        // The period is read anew each time, because the skipper changes the rate between
        // retraces: about 16.7 ms normally, 1.7 ms at 600 a second.
        m_now += rt::viPeriod();
        rt::viOnRetraceAt(m_now);
    }

    static inline std::vector<bool> s_holds;
    u64 m_now = 1'000'000'000;
};

void runTimeline(const Case& c)
{
    SkipFixture fx;
    rt::settings::get().skip_logos = true;
    testing::internal::CaptureStderr();
    int n = 0;
    for (const Step& s : c.steps) {
        SCOPED_TRACE(testing::Message() << "step " << n++ << " (" << s.a << ", " << s.b << ")");
        fx.stages(s.a, s.b);
        for (u32 i = 0; i < s.retraces; ++i) {
            // Sent before the retrace, so that the tick of this same retrace already sees the
            // command.
            if (s.card && i == 0)
                cardCommand();
            fx.retrace();
        }
        EXPECT_EQ(rt::s_boot, s.state);
        EXPECT_EQ(flags(), s.flags);
        // The nominal 60 is really 60000/1001, about 59.94 retraces a second; the fast flag raises
        // it to 600.
        EXPECT_DOUBLE_EQ(rt::viRate(), rt::s_fast ? 600.0 : 60000.0 / 1001.0);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(skipLines(log), c.lines) << log;
    EXPECT_TRUE(rt::cinematicSkip() == rt::s_hide);
    if (rt::s_boot == 5) {
        EXPECT_EQ(flags(), "---") << "every way out shows the game";
        // An empty list means Start was never touched. Otherwise the last call must have let it
        // go, or the game would go on with the button down.
        EXPECT_TRUE(fx.s_holds.empty() || !fx.s_holds.back()) << "Start is released";
    }
}

}  // namespace

TEST(IntroSkip, TimelinesReachEveryWayOut)
{
    // The long steps stop just before a limit: the card check stays hidden for 90 retraces after
    // its first, the title for 600, and the intro gives up on the 630th after its first. Times in
    // the log count retraces at the normal rate, however fast they ran: 200 / 59.94 is 3.3 s. The
    // intro stages last 44, 60 and 0 retraces beyond the first, which the log gives as 1, 2 and 0
    // presses, one per thirty.
    const Case kCases[] = {
        {"the whole way",
         {{200, "", "", false, 1, "hfm"},
          {50, "init", "init", true, 2, "h-m"},
          {5, "demo50a", "init", false, 3, "hfm"},
          {40, "demo50a", "demo50a", false, 3, "hfm"},
          {1, "n_title", "demo50a", false, 4, "h--"},
          {10, "n_title", "demo50a", false, 4, "h--"},
          {1, "n_title", "n_title", false, 5, "---"}},
         {kStart, "logos skipped: the memory card check after 200 retraces (3.3 s of the game's time)",
          "intro skipped (Start pressed 1 time): stage n_title", kTitleShown}},
        {"the logos do not end",
         {{3001, "", "", false, 1, "hfm"}, {1, "n_title", "init", false, 5, "---"}},
         {kStart, "the logos did not end in time: left to play"}},
        {"a stage before the intro",
         {{10, "", "", false, 1, "hfm"}, {1, "area01a", "area01a", false, 5, "---"}},
         {kStart, "stage area01a before the intro: nothing to skip"}},
        {"the intro before the card check",
         {{10, "", "", false, 1, "hfm"},
          {1, "demo50a", "init", false, 2, "hfm"},
          {1, "demo50a", "init", false, 3, "hfm"},
          {1, "n_title", "init", false, 4, "h--"},
          {1, "n_title", "n_title", false, 5, "---"}},
         {kStart, "intro skipped (Start pressed 0 times): stage n_title", kTitleShown}},
        {"the card check asks a question, the title loads slowly",
         {{10, "", "", false, 1, "hfm"},
          {1, "", "", true, 2, "h-m"},
          {90, "", "", false, 2, "h-m"},
          {1, "", "", false, 2, "---"},
          {200, "n_title", "", false, 2, "---"},
          {1, "demo50a", "demo50a", false, 3, "hfm"},
          {60, "demo50a", "demo50a", false, 3, "hfm"},
          {1, "n_title", "demo50a", false, 4, "h--"},
          {600, "n_title", "demo50a", false, 4, "h--"},
          {1, "n_title", "demo50a", false, 5, "---"}},
         {kStart, "logos skipped: the memory card check after 10 retraces (0.2 s of the game's time)",
          "the memory card check is asking something: shown", "intro skipped (Start pressed 2 times): stage n_title",
          "the title took long to load: shown"}},
        {"a stage during the card check",
         {{10, "", "", false, 1, "hfm"}, {1, "", "", true, 2, "h-m"}, {1, "area01a", "area01a", false, 5, "---"}},
         {kStart, "logos skipped: the memory card check after 10 retraces (0.2 s of the game's time)",
          "stage area01a before the intro: nothing to skip"}},
        {"the intro ignores Start",
         {{10, "", "", false, 1, "hfm"},
          {1, "", "", true, 2, "h-m"},
          {1, "demo50a", "demo50a", false, 3, "hfm"},
          {629, "demo50a", "demo50a", false, 3, "hfm"},
          {1, "demo50a", "demo50a", false, 5, "---"}},
         {kStart, "logos skipped: the memory card check after 10 retraces (0.2 s of the game's time)",
          "the intro did not take Start: left to play"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        runTimeline(c);
    }
}

// Start is held for 8 retraces of every 30 while the intro stage is loaded.
TEST(IntroSkip, StartIsPressedInThirtyRetraceCycles)
{
    SkipFixture fx;
    rt::settings::get().skip_logos = true;
    testing::internal::CaptureStderr();
    fx.stages("", "");
    fx.retrace();
    cardCommand();
    fx.retrace();
    fx.stages("demo50a", "demo50a");
    fx.retrace();  // the intro begins
    std::vector<bool> held;
    for (int i = 1; i <= 60; ++i) {
        // Emptied before each retrace, so that the size check proves one call per retrace, also
        // while Start is up.
        fx.s_holds.clear();
        fx.retrace();
        ASSERT_EQ(fx.s_holds.size(), 1u);
        held.push_back(fx.s_holds[0]);
    }
    testing::internal::GetCapturedStderr();
    // Retrace 0 began the intro and is not recorded, so the first press shows as 1 to 7. The next
    // is 30 to 37, and 60 opens a third.
    for (int i = 1; i <= 60; ++i)
        EXPECT_EQ(held[size_t(i - 1)], i % 30 < 8) << "retrace " << i << " of the intro";
}

// Without the setting the skipper goes straight to its final state, and must not log, hold Start
// or change the rate on the way.
TEST(IntroSkip, OffLeavesEverythingAsItIs)
{
    SkipFixture fx;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 100; ++i)
        fx.retrace();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rt::s_boot, 5);
    EXPECT_EQ(flags(), "---");
    EXPECT_TRUE(skipLines(log).empty()) << log;
    EXPECT_TRUE(fx.s_holds.empty());
    EXPECT_EQ(log.find("retrace rate"), std::string::npos) << "the rate is not touched";
}
