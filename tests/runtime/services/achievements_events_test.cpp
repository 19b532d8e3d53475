// What the achievements client shows: popups (at most six), the
// rich-presence log line and its throttle, the presence area, and the
// achievement list with its badges. Each case runs in a process of its own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/host.h"
#include "runtime/hw/vi.h"
#include "runtime/input/settings.h"
#include "runtime/services/achievements.h"
#include "runtime/services/achievements_client.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/runtime/services/fake_service.h"
#include "tests/support/guest_fixture.h"

namespace {

// Resumes the search one character after each hit, not after the whole match, so overlapping
// matches count too: "aa" is found twice in "aaa".
size_t occurrences(const std::string& log, const std::string& text)
{
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++n;
    return n;
}

// A signed-in user with the given game loaded.
struct Loaded {
    fixtures::TempDir dir;
    fake::Service service;
    GuestFixture guest;
    bool ok = false;

    // Order matters: the service needs the disc's hash and the game, and the settings need the
    // login, before init() starts signing in. The outcome goes into `ok` because gtest's ASSERT
    // macros cannot be used in a constructor; each case asserts it before going on.
    explicit Loaded(const fake::Game& game)
    {
        const std::string disc = ra_test::writeDisc(dir.path(), "disc.iso");
        service.hash = ra_test::referenceHash(disc);
        service.game = game;
        // The last argument makes setenv replace a value inherited from the shell, so the client
        // talks to this session's service.
        setenv("QX_RA_HOST", service.host().c_str(), 1);
        rt::settings::Settings& s = rt::settings::get();
        s.achievements = true;
        s.ra_user = service.user;
        s.ra_token = service.token;
        rt::ra::init(disc);
        ok = ra_test::pump([] { return rt::ra::status().gameLoaded; });
    }
};

TEST(AchievementPopups, SevenUnlocksInOneFrameLeaveTheLastSix)
{
    EXPECT_TRUE(loopback::inChild([] {
        fake::Game game;
        // Seven achievements watch the same byte, 0x40, so one write fires them together. Id,
        // title number and points are the same number, which lets each popup be traced back to its
        // achievement.
        for (u32 i = 1; i <= 7; ++i)
            game.achievements.push_back({i, "Unlock " + std::to_string(i), "At once", i, "0xH000040=1", "00001"});
        game.achievements.push_back({8, "Quiet", "Later", 1, "0xH000041=1", "00008"});
        Loaded session(game);
        ASSERT_TRUE(session.ok);
        // Signing in and loading the game leave popups of their own; they would take up some of
        // the six places counted below.
        rt::ra::popups().clear();
        // A frame with the byte still 0: rcheevos does not fire a trigger whose condition already
        // holds when it is first looked at.
        rt::ra::frame();
        session.guest.w8(0x80000040, 1);
        rt::ra::frame();
        // A reference to the client's own list, not a copy, so the size check after the next
        // unlock sees the list as it is then.
        const std::vector<rt::ra::Popup>& popups = rt::ra::popups();
        ASSERT_EQ(popups.size(), 6u);
        // Seven popups into six places push out the oldest: index 0 holds "Unlock 2" and index 5
        // holds "Unlock 7", hence i + 2 for both the title number and the points.
        for (size_t i = 0; i < popups.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(popups[i].text, "Unlock " + std::to_string(i + 2) + "\nAt once");
            EXPECT_EQ(popups[i].title, "ACHIEVEMENT UNLOCKED  -  " + std::to_string(i + 2) + " POINTS");
        }

        // Notifications off: no popup, the log line all the same.
        rt::settings::get().ra_notifications = false;
        // Capturing begins after the seven unlocks, so the count below concerns the one
        // achievement fired here.
        testing::internal::CaptureStderr();
        session.guest.w8(0x80000041, 1);
        rt::ra::frame();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(popups.size(), 6u);
        EXPECT_EQ(occurrences(log, "achievement unlocked: Quiet (1 points)"), 1u) << log;
    }));
}

TEST(AchievementPopups, CompletedSetAndLeaderboardsAreAnnounced)
{
    EXPECT_TRUE(loopback::inChild([] {
        Loaded session(fake::smallGame());
        ASSERT_TRUE(session.ok);
        rt::ra::popups().clear();
        rt::ra::frame();
        session.guest.w8(0x80000020, 1);
        // The service answers that nothing remains: the set is complete.
        ASSERT_TRUE(ra_test::pump([] { return rt::ra::popups().size() == 2; }));
        // Index 0 is the popup of the unlock itself, which comes first; the completion follows
        // once the award has been answered, which is why the case pumps and does not read the list
        // after one frame.
        EXPECT_EQ(rt::ra::popups()[1].title, "SET COMPLETE");
        EXPECT_EQ(rt::ra::popups()[1].text, "Every achievement of Vantorr: The Quellbrook unlocked.");
        EXPECT_EQ(rt::ra::popups()[1].badge, "");
    }));
}

TEST(RichPresence, AreaBetweenTheMapAndTheScales)
{
    struct Case {
        const char* name;
        const char* message;
        const char* area;
    };
    // The area is what follows the map sign, up to the scales or, without scales, to the end of
    // the message. Spaces and tabs around it and a variation selector after the map are dropped,
    // and so is text before the map. Without a map, or with the scales ahead of it, the area is
    // empty.
    const Case kCases[] = {
        {"map, variation, scales", "\xF0\x9F\x97\xBA\xEF\xB8\x8F Harbour Docks \xE2\x9A\x96 Rank B", "Harbour Docks"},
        {"no scales", "\xF0\x9F\x97\xBA Docks", "Docks"},
        {"no map", "Harbour Docks \xE2\x9A\x96 Rank B", ""},
        {"blanks", "Act 2 \xF0\x9F\x97\xBA  Old Yard\t \xE2\x9A\x96", "Old Yard"},
        {"scales first", "\xE2\x9A\x96 x \xF0\x9F\x97\xBA Yard", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rt::ra::detail::areaOf(c.message), c.area);
    }

    // The same rule through the whole path: rcheevos builds the message from the game's script,
    // and the changing number after the scales must not show up in the area.
    EXPECT_TRUE(loopback::inChild([] {
        fake::Game game = fake::smallGame();
        game.richPresence = "Display:\n\xF0\x9F\x97\xBA\xEF\xB8\x8F Harbour Docks \xE2\x9A\x96 Step @Number(0xH0050)";
        Loaded session(game);
        ASSERT_TRUE(session.ok);
        rt::ra::frame();
        EXPECT_EQ(rt::ra::richPresenceArea(), "Harbour Docks");
    }));
}

// A message that changes every retrace is logged once each 600 retraces,
// and no more than 300 times in a run.
TEST(RichPresence, LogIsThrottled)
{
    EXPECT_TRUE(loopback::inChild([] {
        fake::Game game = fake::smallGame();
        game.richPresence = "Display:\nStep @Number(0xH0050)";
        Loaded session(game);
        ASSERT_TRUE(session.ok);
        // With this hook set the retraces below drive the client, so the case never calls frame()
        // itself.
        rt::host().raFrame = rt::ra::frame;
        rt::viSetRate(60);
        // The time is made up and moves on by one period per retrace, so 180,000 retraces need no
        // real waiting.
        u64 now = 1'000'000;
        auto retraces = [&](int n) {
            for (int i = 0; i < n; ++i) {
                // The count goes into a single byte, so the displayed step wraps at 256. That
                // still changes the message on each retrace.
                session.guest.w8(0x80000050, u32(rt::viRetraceCount()));
                now += rt::viPeriod();
                rt::viOnRetraceAt(now);
            }
        };
        // One line was logged while the game loaded, before any retrace.
        testing::internal::CaptureStderr();
        retraces(1800);
        std::string log = testing::internal::GetCapturedStderr();
        std::vector<int> steps;
        // The number starts 20 characters into the match, the length of "rich presence: Step ";
        // atoi stops at the first character that is not a digit.
        for (size_t at = log.find("rich presence: Step "); at != std::string::npos;
             at = log.find("rich presence: Step ", at + 1))
            steps.push_back(std::atoi(log.c_str() + at + 20));
        // 1800 retraces at one line per 600 make three lines.
        ASSERT_EQ(steps.size(), 3u) << log;
        // Steps are known modulo 256, so 600 retraces show as a difference of 88. Adding 256 keeps
        // the left side from going negative after a wrap: from 178 to 10 gives 10 - 178 + 256 =
        // 88.
        EXPECT_EQ((steps[1] - steps[0] + 256) % 256, 600 % 256);
        EXPECT_EQ((steps[2] - steps[1] + 256) % 256, 600 % 256);

        testing::internal::CaptureStderr();
        retraces(600 * 300);
        log = testing::internal::GetCapturedStderr();
        // The throttle alone would let 300 more lines through in these 180,000 retraces. The limit
        // for the run stops them earlier: 300 less the one from loading and the three above leaves
        // 296.
        EXPECT_EQ(occurrences(log, "rich presence: "), 300u - 1 - 3);
    }));
}

TEST(AchievementList, EntriesWithBadgesAndProgress)
{
    EXPECT_TRUE(loopback::inChild([] {
        fake::Game game;
        // One achievement of each kind: locked without progress, unlocked on the service, and one
        // with rcheevos's M: flag, which makes it report a measured value.
        game.achievements = {
            {301, "Locked", "Not yet", 5, "0xH000070=1", "00301"},
            {302, "Done", "Unlocked before", 10, "0xH000071=1", "00302"},
            {303, "Counting", "Reach five", 25, "M:0xH000072>=5", "00303"},
        };
        game.unlocked = {302};
        Loaded session(game);
        ASSERT_TRUE(session.ok);
        // Two of the five wanted, read by the frames that follow; the list should then say "2/5".
        session.guest.w8(0x80000072, 2);
        rt::ra::frame();
        rt::ra::frame();
        const std::vector<rt::ra::Achievement> list = rt::ra::achievements();
        ASSERT_EQ(list.size(), 3u);
        // Badge addresses are built on the service's host. A locked achievement gets the "_lock"
        // picture, so 00301 becomes 00301_lock.png, while the unlocked 00302 keeps its plain name.
        const std::string badges = session.service.host() + "/Badge/";
        struct Want {
            u32 id;
            const char* title;
            u32 points;
            bool unlocked;
            std::string badge;
            const char* progress;
        };
        // rcheevos's order: the locked bucket, then the unlocked one.
        const Want kWant[] = {
            {301, "Locked", 5, false, badges + "00301_lock.png", ""},
            {303, "Counting", 25, false, badges + "00303_lock.png", "2/5"},
            {302, "Done", 10, true, badges + "00302.png", ""},
        };
        std::vector<const rt::ra::Achievement*> byId;
        // Entries are looked up by id, so a different order among the locked ones does not upset
        // the field checks. The pointer stays good because `list` is a local copy that nothing
        // changes.
        for (const Want& w : kWant) {
            SCOPED_TRACE(w.id);
            const rt::ra::Achievement* a = nullptr;
            for (const rt::ra::Achievement& e : list)
                if (e.id == w.id)
                    a = &e;
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->title, w.title);
            EXPECT_EQ(a->points, w.points);
            EXPECT_EQ(a->unlocked, w.unlocked);
            EXPECT_EQ(a->badge, w.badge);
            EXPECT_EQ(a->progress, w.progress);
        }
        // Of the order, this checks that the unlocked achievement comes last although it was
        // defined second.
        EXPECT_EQ(list.back().id, 302u);
    }));
}

}  // namespace
