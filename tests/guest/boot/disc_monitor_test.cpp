// The disc monitor: when its screens come and go and which image they show,
// the reset inputs, the reset itself, and the setters the game module uses.
#include <gtest/gtest.h>

#include <algorithm>

#include "guest/boot/library.h"
#include "guest/common/guest.h"
#include "tests/guest/boot/boot_fixture.h"

namespace {

// Words of the block that these tests use: +0 holds one mask bit per drive state, +4 is nonzero
// while an error screen is up, +0x0C is the tick hook and +0x10 the pause hook. The deferral word
// at 0x801E8068 lies at +0x30, while the disc number (0x801E8030) and the language byte
// (0x801E8018) lie just below the block.
constexpr u32 kBlock = 0x801E8038;
constexpr u32 kImages = 0x7F000000;
// Entries are 12 bytes: width and height as halfwords, the image size at +4, and at +8 the
// address, which the monitor thread fills in.
constexpr u32 kTable = 0x801DE6D4;
constexpr u32 kTick = 0x8004EE14;
constexpr u32 kPause = 0x8004EE3C;

// Something that happened in a given poll. The value is the table entry for `shown`, and the
// argument passed for `suspends` and `pauses`.
struct Event {
    u32 poll;
    u32 value;
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) { return os << "{" << e.poll << ", " << e.value << "}"; }

// Fakes around DiscMonitorThread. Poll p (from 1) starts with its drive
// state and ends with its ViWaitForRetrace; the run stops after `stopAfter`.
struct MonitorFakes {
    BootFixture& fx;
    // Must not be empty when the thread runs: the index is clamped to size() - 1, which wraps
    // round for an empty vector.
    std::vector<u32> states;      // per poll; the last one repeats
    std::vector<u32> discChecks;  // DvdCheckDisk results in turn; then 1
    std::vector<u32> resetAsks;   // CheckResetRequest per poll; then 0
    // Runs inside the drive state fake, after `poll` is advanced, so words it changes are in place
    // before the thread gets that poll's state.
    std::function<void(u32 poll)> onPoll;
    u32 stopAfter = 1;
    u32 poll = 0;
    size_t nextCheck = 0;
    std::vector<u32> addresses;  // image address of each table entry
    std::vector<Event> shown;    // entry shown
    std::vector<Event> suspends;
    std::vector<Event> pauses;
    std::vector<u32> ticks;
    std::vector<u32> resets;

    // The fakes capture `this`, so the object has to stay where it is and outlive the run.
    explicit MonitorFakes(BootFixture& f) : fx(f)
    {
        u32 at = kImages;
        // Each entry gets a different size, so an address worked out with a neighbour's size comes
        // out wrong. Entry 1 starts at 0x7F000100, entry 2 at 0x7F000204.
        for (u32 i = 0; i < 30; ++i) {
            fx.w16(kTable + 12 * i, 640);
            fx.w16(kTable + 12 * i + 2, 448);
            fx.w32(kTable + 12 * i + 4, 0x100 + 4 * i);
            addresses.push_back(at);
            at += 0x100 + 4 * i;
        }
        fx.w8(0x801E8018, 1);  // English
        fx.fake(0x80029D60, [this](rt::Ctx& c) {
            ++poll;
            if (onPoll)
                onPoll(poll);
            // With {5, 0}, poll 1 reads 5 and each later poll reads 0.
            c.gpr[3] = states[std::min<size_t>(poll - 1, states.size() - 1)];
        });
        fx.fake(0x80006E10, [this](rt::Ctx& c) { c.gpr[3] = poll <= resetAsks.size() ? resetAsks[poll - 1] : 0; });
        fx.fake(0x80006B98, [this](rt::Ctx&) { resets.push_back(poll); });
        fx.fake(0x80006A8C, [this](rt::Ctx& c) { suspends.push_back({poll, c.gpr[3]}); });
        fx.fake(0x800071B8);  // BootStopRumble
        fx.fake(0x8002A1C0, [this](rt::Ctx& c) { c.gpr[3] = nextCheck < discChecks.size() ? discChecks[nextCheck++] : 1; });
        fx.fake(0x8004D6B4, [this](rt::Ctx& c) {
            // Turns the image address back into its table entry, so the tests can name images by
            // index. An address that starts no image fails here and returns before the iterator is
            // used.
            const auto it = std::find(addresses.begin(), addresses.end(), c.gpr[3]);
            ASSERT_NE(it, addresses.end());
            const u32 entry = u32(it - addresses.begin());
            EXPECT_EQ(c.gpr[4], 640u);
            EXPECT_EQ(c.gpr[5], 448u);
            EXPECT_EQ(c.gpr[6], 0x100 + 4 * entry);
            shown.push_back({poll, entry});
        });
        fx.fakeHost(lib::ViFlush);
        // The thread doesn't return by itself, so the exception ends the run. It is thrown at the
        // end of the poll, when everything that poll does has been noted.
        fx.fake(0x8002B64C, [this](rt::Ctx&) {
            if (poll >= stopAfter)
                throw StopGuest{};
        });
        fx.fake(kTick, [this](rt::Ctx&) { ticks.push_back(poll); });
        fx.fake(kPause, [this](rt::Ctx& c) { pauses.push_back({poll, c.gpr[3]}); });
    }

    void run() { fx.runUntilStopped(rt::f_80006E60, {kImages}); }
};

}  // namespace

// Each case runs the whole thread against scripted drive states and compares which image is drawn
// on which poll, and when the other threads are stopped (1) and let go (0).
TEST(DiscMonitorThread, ShowsTheErrorScreensWhileTheDriveNeedsThePlayer)
{
    struct Case {
        const char* name;
        std::vector<u32> states;
        std::vector<u32> discChecks;
        u32 mask, discNumber, language;
        u32 stopAfter;
        std::vector<Event> shown;
        std::vector<Event> suspends;
    };
    // The expected entries follow six languages per screen: lid open starts at 0, read retry at 6,
    // disc 1 at 12, disc 2 at 18, and the image shown once the drive recovers at 24. Language 3 is
    // the second in a group, so read retry in German is 6 + 1 = 7; language 7 is the sixth, so lid
    // open in Japanese is 5. In the first case the lid closes at poll 2, entry 24 is drawn on
    // polls 2 to 5, and poll 6 draws it once more as the threads resume. Two failed disc checks
    // move that last step to poll 8.
    const Case kCases[] = {
        {"lid open for one retrace",
         {5, 0}, {}, 0, 0, 1, 7,
         {{1, 0}, {2, 24}, {3, 24}, {4, 24}, {5, 24}, {6, 24}},
         {{1, 1}, {6, 0}}},
        {"the screen waits for a readable disc",
         {5, 0}, {0, 0, 1}, 0, 0, 1, 9,
         {{1, 0}, {2, 24}, {3, 24}, {4, 24}, {5, 24}, {8, 24}},
         {{1, 1}, {8, 0}}},
        {"a new image is drawn on four polls only",
         {5}, {}, 0, 0, 1, 8,
         {{1, 0}, {2, 0}, {3, 0}, {4, 0}},
         {{1, 1}}},
        {"a masked state starts no screen", {5}, {}, 1u << 5, 0, 1, 4, {}, {}},
        {"no disc on disc 1", {4}, {}, 0, 0, 1, 1, {{1, 12}}, {{1, 1}}},
        {"wrong disc on disc 2", {6}, {}, 0, 1, 1, 1, {{1, 18}}, {{1, 1}}},
        {"read retry in German", {11}, {}, 0, 0, 3, 1, {{1, 7}}, {{1, 1}}},
        {"lid open in Japanese", {5}, {}, 0, 0, 7, 1, {{1, 5}}, {{1, 1}}},
        {"an unknown language reads as English", {5}, {}, 0, 0, 6, 1, {{1, 0}}, {{1, 1}}},
        {"the fatal state is the library's", {u32(-1)}, {}, 0, 0, 1, 3, {}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        MonitorFakes m(fx);
        m.states = c.states;
        m.discChecks = c.discChecks;
        m.stopAfter = c.stopAfter;
        fx.w32(kBlock, c.mask);
        // Counts from 0, so 0 stands for disc 1 and 1 for disc 2.
        fx.w32(0x801E8030, c.discNumber);
        fx.w8(0x801E8018, c.language);
        m.run();
        EXPECT_EQ(m.shown, c.shown);
        EXPECT_EQ(m.suspends, c.suspends);
        // A screen suspends when it comes up and resumes when it goes, so an odd number of events
        // means it is still up and the word must be 1.
        EXPECT_EQ(fx.r32(kBlock + 4), c.suspends.size() % 2);
    }
}

// The drive stays in state 5, but from poll 2 that state is masked. The countdown starts as if the
// drive had recovered and draws entry 24 on its four polls, yet the screen doesn't leave at poll 6
// as it would with state 0: no resume is seen up to poll 8.
TEST(DiscMonitorThread, AMaskBitDuringTheCountdownHoldsIt)
{
    BootFixture fx;
    MonitorFakes m(fx);
    m.states = {5};
    m.stopAfter = 8;
    m.onPoll = [&](u32 poll) {
        if (poll == 2)
            fx.w32(kBlock, 1u << 5);
    };
    m.run();
    EXPECT_EQ(m.shown, (std::vector<Event>{{1, 0}, {2, 24}, {3, 24}, {4, 24}, {5, 24}}));
    EXPECT_EQ(m.suspends, (std::vector<Event>{{1, 1}}));
}

TEST(DiscMonitorThread, PausesAndTicksTheSoundsThroughItsHooks)
{
    BootFixture fx;
    MonitorFakes m(fx);
    m.states = {5, 0};
    m.stopAfter = 7;
    fx.w32(kBlock + 0x0C, kTick);
    fx.w32(kBlock + 0x10, kPause);
    m.run();
    // The pause hook's argument runs opposite to the suspend argument: 0 when the screen comes up,
    // 1 when it goes.
    EXPECT_EQ(m.pauses, (std::vector<Event>{{1, 0}, {6, 1}}));
    // The tick hook runs on each poll with the screen up, but no longer on poll 6, where the
    // screen goes.
    EXPECT_EQ(m.ticks, (std::vector<u32>{1, 2, 3, 4, 5}));
}

TEST(DiscMonitorThread, PlacesTheImagesOneAfterAnotherAndClearsTheResetState)
{
    BootFixture fx;
    MonitorFakes m(fx);
    m.states = {0};
    // Seeded with 1 so that the zeros below prove the thread cleared them. The mask and both hooks
    // are left out because they must survive the start: other tests set them before the run and
    // rely on them.
    for (u32 offset : {0x08u, 0x14u, 0x18u, 0x1Cu, 0x20u, 0x24u, 0x28u, 0x2Cu})
        fx.w32(kBlock + offset, 1);
    m.run();
    for (u32 i = 0; i < 30; ++i)
        EXPECT_EQ(fx.r32(kTable + 12 * i + 8), m.addresses[i]) << i;
    for (u32 offset : {0x08u, 0x14u, 0x18u, 0x1Cu, 0x20u, 0x24u, 0x28u, 0x2Cu})
        EXPECT_EQ(fx.r32(kBlock + offset), 0u) << offset;
}

TEST(DiscMonitorThread, ADeferredResetHappensOnceTheDeferralEnds)
{
    BootFixture fx;
    MonitorFakes m(fx);
    m.states = {0};
    m.resetAsks = {1};  // one request; the reset word keeps it
    m.stopAfter = 5;
    // While this word is nonzero a reset is put off; it is the word DiscMonitorSetPaused writes.
    fx.w32(0x801E8068, 1);
    m.onPoll = [&](u32 poll) {
        if (poll == 3)
            fx.w32(0x801E8068, 0);
    };
    m.run();
    ASSERT_FALSE(m.resets.empty());
    // Only the first reset is pinned down, because the fake returns and later polls may call it
    // again.
    EXPECT_EQ(m.resets.front(), 3u);
}

// The polls of a case share one fixture, since the press is remembered in the block between calls.
// Once the release has been seen the request stays: held {0, 1, 1, 0, 0} gives {0, 0, 0, 1, 1}.
TEST(CheckResetButton, RequestsOnReleaseAfterAPress)
{
    struct Case {
        const char* name;
        std::vector<u32> held;
        std::vector<u32> results;
    };
    const Case kCases[] = {
        {"never pressed", {0, 0}, {0, 0}},
        {"held", {1, 1, 1}, {0, 0, 0}},
        {"pressed and released", {0, 1, 1, 0, 0}, {0, 0, 0, 1, 1}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        size_t i = 0;
        fx.fakeHost(lib::OsGetResetButton, [&](rt::Ctx& ctx) { ctx.gpr[3] = c.held[i]; });
        std::vector<u32> results;
        for (i = 0; i < c.held.size(); ++i) {
            fx.call(rt::f_80006D08, {kBlock});
            results.push_back(fx.ctx.gpr[3]);
        }
        EXPECT_EQ(results, c.results);
    }
}

// The combination counts only after some connected controller was seen without it, so buttons held
// since power-on cause no reset. It must then be held for 60 polls.
TEST(CheckResetCombo, CountsStartXBOnlyOnceItWasAbsent)
{
    struct Poll {
        u32 ch0, ch1;  // buttons; 0xFFFF: no controller
    };
    constexpr u32 kCombo = 0x1600, kNone = 0xFFFF;
    struct Case {
        const char* name;
        std::vector<Poll> polls;
        u32 latchAt;  // 1-based poll at which the latch is first 1; 0 never
    };
    // Appends n copies of a poll to a copy of `head`, so nested calls read from the inside out as
    // a timeline.
    auto repeat = [](std::vector<Poll> head, Poll p, size_t n) {
        head.insert(head.end(), n, p);
        return head;
    };
    // One releasing poll plus 60 held ones gives a latch at poll 61, and the extra button 0x0100
    // does no harm. In the fourth case controller 0 already holds the combination at poll 1, but
    // that poll isn't counted, so the result is 61 too. In the last case the ten polls without a
    // controller neither add nor clear: 1 + 30 + 10 + 30 = 71.
    const Case kCases[] = {
        {"held from the first poll", repeat({}, {kCombo, kNone}, 100), 0},
        {"released once, then held 60 polls", repeat({{0, kNone}}, {kCombo | 0x0100, kNone}, 60), 61},
        {"released too early", repeat(repeat({{0, kNone}}, {kCombo, kNone}, 59), {0x1400, kNone}, 5), 0},
        {"another controller arms it", repeat({{kCombo, 0}}, {kCombo, kNone}, 60), 61},
        {"a controller away keeps its count",
         repeat(repeat(repeat({{0, kNone}}, {kCombo, kNone}, 30), {kNone, kNone}, 10), {kCombo, kNone}, 30), 71},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        size_t at = 0;
        fx.fake(0x80007204, [&](rt::Ctx& ctx) {  // BootReadPads
            const Poll& p = c.polls[at];
            for (u32 ch = 0; ch < 4; ++ch) {
                const u32 buttons = ch == 0 ? p.ch0 : ch == 1 ? p.ch1 : kNone;
                // A missing controller reports no buttons and shows only in its error byte at +10.
                // It must not pass for a released combination, or the first case would arm through
                // the empty channels.
                fx.w16(ctx.gpr[3] + 12 * ch, buttons == kNone ? 0 : buttons);
                fx.w8(ctx.gpr[3] + 12 * ch + 10, buttons == kNone ? 0xFF : 0);
            }
        });
        u32 latchAt = 0;
        for (at = 0; at < c.polls.size(); ++at) {
            fx.call(rt::f_80006D54, {kBlock});
            if (fx.ctx.gpr[3] && !latchAt)
                latchAt = u32(at + 1);
        }
        EXPECT_EQ(latchAt, c.latchAt);
    }
}

TEST(CheckResetRequest, AsksTheButtonFirstThenTheCombination)
{
    struct Case {
        const char* name;
        u32 button, combo;
        u32 result;
        bool asksCombo;
    };
    // The combination's answer of 5 must come back as 1. When the button already asks for a reset,
    // the combination isn't polled at all.
    const Case kCases[] = {
        {"button", 1, 0, 1, false},
        {"combination", 0, 5, 1, true},
        {"neither", 0, 0, 0, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        auto& button = fx.fake(0x80006D08, returning(c.button));
        auto& combo = fx.fake(0x80006D54, returning(c.combo));
        fx.call(rt::f_80006E10, {kBlock});
        EXPECT_EQ(fx.ctx.gpr[3], c.result);
        EXPECT_EQ(callOf(button).arg(0), kBlock);
        EXPECT_EQ(combo.calls.size(), c.asksCombo ? 1u : 0u);
    }
}

TEST(DiscMonitorReset, FadesToBlackAndRestartsOrHotResets)
{
    struct Case {
        const char* name;
        u32 screenUp, discCheck;
        u32 firstReset;  // mode of the first OsResetSystem
        bool checksDisc;
    };
    const Case kCases[] = {
        {"readable disc: fade and restart", 0, 1, 0, true},
        {"no readable disc: hot reset", 0, 0, 1, true},
        {"error screen up: hot reset", 1, 1, 1, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        constexpr u32 kFb = 0x80500000;
        // A picture of 4 by 2 pixels at two bytes each, 16 bytes in all, with luma at even
        // addresses and chroma at odd ones. The luma values 200 to 214 all differ, so a misplaced
        // byte would show.
        for (u32 i = 0; i < 4 * 2 * 2; i += 2) {
            fx.w8(kFb + i, 200 + i);
            fx.w8(kFb + i + 1, 50);
        }
        fx.w32(kBlock + 4, c.screenUp);
        fx.w32(kBlock + 0x0C, kTick);
        fx.w32(kBlock + 0x10, kPause);
        auto& suspend = fx.fakeNamed(0x80006A8C, "SuspendOtherThreads");
        auto& saved = fx.fakeNamed(0x8004DBBC, "GfxCoreSetSavedWord");
        auto& check = fx.fakeNamed(0x8002A1C0, "DvdCheckDisk", returning(c.discCheck));
        auto& reset = fx.fakeNamed(0x8002211C, "OsResetSystem");
        auto& pause = fx.fakeNamed(kPause, "pause");
        fx.fakeNamed(kTick, "tick");
        fx.fakeNamed(0x800071B8, "BootStopRumble");
        int status = 0;
        // The graphics processor reports read idle only on the third call, so the reset has to
        // keep asking until then.
        fx.fakeHost(lib::GfxGetGpStatus, [&](rt::Ctx& ctx) {
            for (u32 i = 0; i < 5; ++i)
                fx.w8(ctx.gpr[3 + i], 0);
            if (++status == 3)
                fx.w8(ctx.gpr[5], 1);  // read idle
        });
        fx.fakeNamed(0x8004CA18, "XfbGetFront", returning(kFb));
        fx.fakeNamed(0x8004D070, "RenderModeFbWidth", returning(0xFFFF0004));  // only the low half counts
        fx.fakeNamed(0x8004D084, "RenderModeXfbHeight", returning(2));
        std::vector<u32> firstFrame;
        // The fade works in place in the frame buffer, so the first frame has to be copied at its
        // cache store, before the next one overwrites it.
        auto& store = fx.fakeNamed(0x8001DA7C, "OsDCacheStoreRange", [&](rt::Ctx&) {
            if (firstFrame.empty())
                for (u32 i = 0; i < 16; ++i)
                    firstFrame.push_back(fx.r8(kFb + i));
        });
        fx.fakeNamed(0x8002B64C, "ViWaitForRetrace");
        auto& black = fx.fakeHost(lib::ViSetBlack);
        fx.fakeHost(lib::ViFlush);
        fx.call(rt::f_80006B98);

        EXPECT_EQ(callOf(suspend).arg(0), 1u);
        EXPECT_EQ(callOf(saved).arg(0), 1u);
        EXPECT_EQ(check.calls.size(), c.checksDisc ? 1u : 0u);
        ASSERT_FALSE(reset.calls.empty());
        EXPECT_EQ(callOf(reset).r[0], c.firstReset);
        EXPECT_EQ(callOf(reset).r[1], 0u);
        EXPECT_EQ(callOf(reset).r[2], 0u);
        EXPECT_EQ(status, 3);
        EXPECT_EQ(callOf(pause).arg(0), 0u);
        // Each frame: luma down by 6 to 0, chroma grey.
        EXPECT_EQ(firstFrame, (std::vector<u32>{194, 128, 196, 128, 198, 128, 200, 128, 202, 128, 204, 128, 206, 128,
                                                208, 128}));
        EXPECT_EQ(fx.read(kFb, 4), (std::vector<u8>{0, 128, 0, 128}));
        // 51 steps of 6 make 306, enough to bring even a luma of 255 down to 0.
        ASSERT_EQ(store.calls.size(), 51u);
        EXPECT_EQ(callOf(store).arg(0), kFb);
        EXPECT_EQ(callOf(store).arg(1), 16u);
        ASSERT_EQ(black.calls.size(), 1u);
        EXPECT_EQ(callOf(black).arg(0), 1u);
        // The tail: 51 fade frames, then black output and the restart.
        const auto& o = fx.order();
        EXPECT_EQ(std::count(o.begin(), o.end(), "tick"), 51);
        // One retrace for each fade frame and one more after the output is set to black.
        EXPECT_EQ(std::count(o.begin(), o.end(), "ViWaitForRetrace"), 52);
        const std::vector<std::string> tail(o.end() - 4, o.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"ViSetBlack", "ViFlush", "ViWaitForRetrace", "OsResetSystem"}));
        // The faked OsResetSystem returns, so after a hot reset the code carries on to the final
        // restart. The last call therefore has mode 0 in all three cases, whatever the first one
        // was.
        EXPECT_EQ(reset.calls.back().r[0], 0u);
    }
}

// The same routine stops the threads (1) and resumes them (0). Of the priorities 0, 5 and 31, the
// thread at 0 is left alone both ways.
TEST(SuspendOtherThreads, StopsEveryThreadAboveTheMonitorsPriority)
{
    for (u32 suspend : {1u, 0u}) {
        SCOPED_TRACE(suspend);
        BootFixture fx;
        const u32 threads[] = {0x80410000, 0x80420000, 0x80430000};
        const u32 priorities[] = {0, 5, 31};
        // The head of the OS's list of active threads. In each thread the priority is at +720 and
        // the link to the next at +764, with 0 ending the list.
        fx.w32(0x800000DC, threads[0]);
        for (int i = 0; i < 3; ++i) {
            fx.w32(threads[i] + 720, priorities[i]);
            fx.w32(threads[i] + 764, i < 2 ? threads[i + 1] : 0);
        }
        fx.fakeNamed(0x80020680, "disable", returning(0x8000));
        auto& restore = fx.fakeNamed(0x800206A8, "restore");
        auto& stop = fx.fakeNamed(0x80024680, "OsThreadSuspend");
        auto& resume = fx.fakeNamed(0x800243F8, "OsThreadResume");
        fx.call(rt::f_80006A8C, {suspend});
        const auto& acted = suspend ? stop : resume;
        ASSERT_EQ(acted.calls.size(), 2u);
        EXPECT_EQ(callOf(acted).arg(0), threads[1]);
        EXPECT_EQ(callOf(acted, 1).arg(0), threads[2]);
        EXPECT_TRUE((suspend ? resume : stop).calls.empty());
        // The list is walked with interrupts off, and the state that "disable" returned (0x8000)
        // must be the one handed back to "restore".
        EXPECT_EQ(fx.order().front(), "disable");
        EXPECT_EQ(fx.order().back(), "restore");
        EXPECT_EQ(callOf(restore).arg(0), 0x8000u);
    }
}

TEST(DiscMonitorSetters, ChangeOnlyTheirWords)
{
    BootFixture fx;
    fx.recordStores();
    fx.call(rt::f_80006A50, {5});   // DiscMonitorSetFlag
    fx.call(rt::f_80006A50, {31});
    fx.call(rt::f_80006A50, {32});  // nothing
    // Flags 5 and 31 give 0x20 | 0x80000000. A shift that wrapped at 32 would also set bit 0 for
    // flag 32.
    EXPECT_EQ(fx.r32(kBlock), 0x80000020u);
    fx.call(rt::f_80006A70, {5});   // DiscMonitorClearFlag
    fx.call(rt::f_80006A70, {40});  // nothing
    EXPECT_EQ(fx.r32(kBlock), 0x80000000u);
    fx.call(rt::f_80006A08, {7});   // DiscMonitorSetPaused
    EXPECT_EQ(fx.r32(0x801E8068), 7u);
    fx.call(rt::f_80006A14, {kTick});  // DiscMonitorSetTickHook
    // The hook setters return the hook they replace, here none yet.
    EXPECT_EQ(fx.ctx.gpr[3], 0u);
    fx.call(rt::f_80006A14, {0x1234});
    EXPECT_EQ(fx.ctx.gpr[3], kTick);
    fx.call(rt::f_80006A2C, {kPause});  // DiscMonitorSetPauseHook
    fx.call(rt::f_80006A2C, {0});
    EXPECT_EQ(fx.ctx.gpr[3], kPause);
    EXPECT_EQ(fx.r32(kBlock + 0x0C), 0x1234u);
    EXPECT_EQ(fx.r32(kBlock + 0x10), 0u);
    fx.call(rt::f_80006A44);  // GetActiveThreadQueue
    EXPECT_EQ(fx.ctx.gpr[3], 0x800000DCu);
    // The 8 bytes from +0x0C cover both hooks. The screen word at +4 and the word at +8 must stay
    // untouched.
    fx.expectWritesOnly({{kBlock, 4}, {kBlock + 0x0C, 8}, {0x801E8068, 4}});
}

// Channels 0 to 3 are stopped in order, each with motor command 2, whether or not a controller is
// connected.
TEST(BootStopRumble, StopsEveryMotorHard)
{
    BootFixture fx;
    auto& motor = fx.fake(0x8002EE2C);
    fx.call(rt::f_800071B8);
    ASSERT_EQ(motor.calls.size(), 4u);
    for (u32 ch = 0; ch < 4; ++ch) {
        EXPECT_EQ(motor.calls[ch].arg(0), ch);
        EXPECT_EQ(motor.calls[ch].arg(1), 2u);
    }
}
