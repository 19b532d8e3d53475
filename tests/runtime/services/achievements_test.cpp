// The achievements client end to end through rcheevos against a service of
// our own on the loopback interface: sign-in by token and by password, the
// disc hash of a disc image of our own, the game load, an unlock, the
// on/off switch, signing out, Dolphin's login and the save-state chunk.
// Each case runs in a process of its own: the client lives for the run.
#include "runtime/services/achievements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "runtime/host.h"
#include "runtime/input/settings.h"
#include "runtime/services/achievements_client.h"
#include "runtime/state.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/disc/fixtures/wia_writer.h"
#include "tests/runtime/services/fake_service.h"
#include "tests/support/guest_fixture.h"

namespace {

using rt::ra::detail::s_client;

size_t count(const std::vector<std::string>& calls, const std::string& r)
{
    return size_t(std::count(calls.begin(), calls.end(), r));
}

bool logged(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

// A signed-in user with the game loaded from a disc of our own, in this
// process: what most cases start from.
struct Session {
    fixtures::TempDir dir;
    fake::Service service;
    GuestFixture guest;
    std::string disc;

    // Prepares everything but does not call init(), so a case can still change the service, the
    // settings or the log capture. The service gets the hash of this very disc, without which it
    // would not recognise the game. With `storedLogin` false no name or token is set, as the
    // password and Dolphin cases need.
    explicit Session(bool storedLogin = true)
    {
        disc = ra_test::writeDisc(dir.path(), "disc.iso");
        service.hash = ra_test::referenceHash(disc);
        service.game = fake::smallGame();
        setenv("QX_RA_HOST", service.host().c_str(), 1);
        rt::settings::Settings& s = rt::settings::get();
        s.achievements = true;
        if (storedLogin) {
            s.ra_user = service.user;
            s.ra_token = service.token;
        }
    }
    // Waits for the game, the last step of signing in and loading. False means it did not load in
    // the time pump() allows.
    bool loaded() { return ra_test::pump([] { return rt::ra::status().gameLoaded; }); }
};

TEST(Achievements, StoredLoginLoadsTheGameAndAnUnlockReachesTheService)
{
    EXPECT_TRUE(loopback::inChild([] {
        Session session;
        // An empty hash would let the log check at the end pass on "disc hash " alone.
        ASSERT_FALSE(session.service.hash.empty());
        testing::internal::CaptureStderr();
        rt::ra::init(session.disc);
        ASSERT_TRUE(session.loaded());
        // The chain in order: sign in, turn the hash into a game id, fetch the game's
        // achievements, open the session. Each step starts from the answer to the one before, so
        // the list also shows that nothing was asked twice.
        EXPECT_EQ(session.service.calls(), (std::vector<std::string>{"login2", "gameid", "patch", "startsession"}));
        const loopback::Request login = session.service.call("login2");
        EXPECT_EQ(login.form("u"), "Tess");
        EXPECT_EQ(login.form("t"), session.service.token);
        EXPECT_EQ(session.service.call("gameid").form("m"), session.service.hash);
        EXPECT_EQ(session.service.call("patch").form("g"), "4242");

        // The login name sent is "Tess", while the status shows "Tess R", the display name from
        // the service's answer. One of two achievements worth 10 of 15 points is already unlocked,
        // which leaves 5 points for the unlock below.
        rt::ra::Status st = rt::ra::status();
        EXPECT_TRUE(st.loggedIn);
        EXPECT_FALSE(st.busy);
        EXPECT_EQ(st.user, "Tess R");
        EXPECT_EQ(st.points, 250u);
        EXPECT_EQ(st.game, "Vantorr: The Quellbrook");
        EXPECT_EQ(st.achievementsUnlocked, 1u);
        EXPECT_EQ(st.achievementsTotal, 2u);
        EXPECT_EQ(st.pointsUnlocked, 10u);
        EXPECT_EQ(st.pointsTotal, 15u);
        EXPECT_EQ(st.message, "");

        // A reference to the client's list; the unlock popup below appears in it as a third entry.
        const std::vector<rt::ra::Popup>& popups = rt::ra::popups();
        ASSERT_EQ(popups.size(), 2u);
        EXPECT_EQ(popups[0].title, "RETROACHIEVEMENTS");
        EXPECT_EQ(popups[0].text, "Logged in as Tess R (250 points).");
        EXPECT_EQ(popups[1].title, "Vantorr: The Quellbrook");
        EXPECT_EQ(popups[1].text, "1 of 2 achievements unlocked, 10 of 15 points.");
        EXPECT_EQ(popups[1].badge, session.service.host() + "/Images/004242.png");
        // Nothing in this case draws the popups, so the time of showing stays at -1.
        EXPECT_EQ(popups[1].shownAt, -1);

        // The trigger must be false for a frame before it can fire.
        rt::ra::frame();
        session.guest.w8(0x80000020, 1);
        ASSERT_TRUE(ra_test::pump([&] { return count(session.service.calls(), "awardachievement") == 1; }));
        const loopback::Request award = session.service.call("awardachievement");
        EXPECT_EQ(award.form("a"), "101");
        // Zero marks a softcore unlock, in line with the "softcore points" of the login's log
        // line.
        EXPECT_EQ(award.form("h"), "0");
        ASSERT_EQ(popups.size(), 3u);
        EXPECT_EQ(popups[2].title, "ACHIEVEMENT UNLOCKED  -  5 POINTS");
        EXPECT_EQ(popups[2].text, "First Steps\nRaise the flag at 0x20");
        EXPECT_EQ(popups[2].badge, session.service.host() + "/Badge/00101.png");
        // A second wait, because the request having reached the service does not mean its answer
        // has been handled. The user's points then go from 250 to 255.
        ASSERT_TRUE(ra_test::pump([] { return rt::ra::status().points == 255; }));
        EXPECT_EQ(rt::ra::status().achievementsUnlocked, 2u);

        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(logged(log, "disc hash " + session.service.hash)) << log;
        EXPECT_TRUE(logged(log, "Attempting to log in (with token)")) << log;
        EXPECT_TRUE(logged(log, "logged in (250 softcore points)")) << log;
        EXPECT_TRUE(logged(log, "game 4242 \"Vantorr: The Quellbrook\": 1 of 2 achievements unlocked")) << log;
        EXPECT_TRUE(logged(log, "achievement unlocked: First Steps (5 points)")) << log;
        EXPECT_FALSE(logged(log, "Attempting to log in Tess")) << log;
        // The token signs the user in as a password would, so it must not get into the log.
        EXPECT_FALSE(logged(log, session.service.token)) << log;
        // The service gave back the stored name and token: nothing to save.
        EXPECT_FALSE(logged(log, "settings changed")) << log;
    }));
}

TEST(Achievements, TheSameHashFromACompressedImage)
{
    EXPECT_TRUE(loopback::inChild([] {
        fixtures::TempDir dir;
        const std::string iso = ra_test::writeDisc(dir.path(), "disc.iso");
        const std::string reference = ra_test::referenceHash(iso);
        std::ifstream in(iso, std::ios::binary);
        // The extra parentheses keep this from being read as a function declaration.
        const std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), {});
        const std::string rvz = dir.file("disc.rvz");
        // The same disc bytes in another container. The hash has to come from the disc's contents
        // and not from the bytes of the file, or the two would differ.
        fixtures::writeFile(rvz, fixtures::writeWia(bytes, {}).bytes);

        testing::internal::CaptureStderr();
        rt::settings::get().achievements = true;
        rt::ra::init(rvz);
        // This case starts no service, so there is no game to wait for; the flag for the finished
        // hash is enough.
        ASSERT_TRUE(ra_test::pump([] { return rt::ra::detail::s_hashReady.load(); }));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(logged(log, "disc hash " + reference)) << log;
    }));
}

TEST(Achievements, LoginFailuresForgetOnlyARejectedToken)
{
    struct Case {
        const char* name;
        bool password;
        const char* error;  // the service's error code
        bool tokenKept;
    };
    // What decides is the service's error code, not the failure as such: an expired or refused
    // login clears the stored token, another code keeps it for a later try. In the password row
    // the token Session stored beforehand is cleared as well.
    const Case kCases[] = {
        {"token expired", false, "expired_token", false},
        {"token refused", false, "invalid_credentials", false},
        {"password refused", true, "invalid_credentials", false},
        {"service trouble", false, "service_resting", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(loopback::inChild([&] {
            Session session;
            session.service.loginError = c.error;
            testing::internal::CaptureStderr();
            // The password case signs in directly, without init(); the others let init() use the
            // stored token.
            if (c.password)
                rt::ra::login("Tess", "a wrong password");
            else
                rt::ra::init(session.disc);
            // A refused login never loads a game, so the end of the attempt is read from `busy`.
            ASSERT_TRUE(ra_test::pump([] { return !rt::ra::status().busy; }));
            const std::string log = testing::internal::GetCapturedStderr();
            const rt::ra::Status st = rt::ra::status();
            EXPECT_FALSE(st.loggedIn);
            EXPECT_EQ(st.message, "Login failed: The login was refused");
            // `tokenKept` is the opposite of an empty token, hence the negation. The user name
            // stays in all four cases.
            EXPECT_EQ(rt::settings::get().ra_token.empty(), !c.tokenKept);
            EXPECT_EQ(rt::settings::get().ra_user, "Tess");
            EXPECT_FALSE(logged(log, "a wrong password")) << log;
            // The chain stops at the refused login: the disc is not looked up.
            EXPECT_EQ(count(session.service.calls(), "gameid"), 0u);
        }));
    }
}

TEST(Achievements, PasswordLoginKeepsTheTokenAndNotThePassword)
{
    EXPECT_TRUE(loopback::inChild([] {
        Session session(false);
        rt::ra::init(session.disc);
        // Without a stored login init() sends nothing, although achievements are on and the disc
        // is known.
        EXPECT_TRUE(session.service.calls().empty());
        testing::internal::CaptureStderr();
        rt::ra::login("Tess", session.service.password);
        // login() is the one call needed: the disc given to init() earlier is looked up and loaded
        // once the login has succeeded.
        ASSERT_TRUE(session.loaded());
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(session.service.call("login2").form("p"), session.service.password);
        // The password is traded for the service's token, and that is what the settings keep. A
        // new token means a save, so "settings changed" is logged here, unlike in the stored login
        // case, where the same name and token come back.
        EXPECT_EQ(rt::settings::get().ra_user, "Tess");
        EXPECT_EQ(rt::settings::get().ra_token, session.service.token);
        EXPECT_TRUE(logged(log, "settings changed")) << log;
        EXPECT_TRUE(logged(log, "Attempting to log in (with password)")) << log;
        EXPECT_FALSE(logged(log, session.service.password)) << log;
        EXPECT_FALSE(logged(log, session.service.token)) << log;

        // Signing out takes effect at once: the status is read without a frame in between. The
        // token goes, the user name stays.
        rt::ra::logout();
        const rt::ra::Status st = rt::ra::status();
        EXPECT_FALSE(st.loggedIn);
        EXPECT_FALSE(st.gameLoaded);
        EXPECT_EQ(st.message, "Logged out.");
        EXPECT_EQ(rt::settings::get().ra_user, "Tess");
        EXPECT_EQ(rt::settings::get().ra_token, "");
    }));
}

TEST(Achievements, SwitchedOffNothingReachesTheService)
{
    EXPECT_TRUE(loopback::inChild([] {
        Session session;
        // Session turns achievements on, so this has to come before init(), which would otherwise
        // sign in.
        rt::settings::get().achievements = false;
        testing::internal::CaptureStderr();
        rt::ra::init(session.disc);
        // Fifty frames give work started by mistake a chance to show itself, as a request, a
        // finished hash or a log line.
        for (int i = 0; i < 50; ++i)
            rt::ra::frame();
        EXPECT_TRUE(session.service.calls().empty());
        EXPECT_FALSE(rt::ra::detail::s_hashReady);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(logged(log, "disc hash")) << log;

        // On: the hash and the login start; off and on again: no new login,
        // the game's achievements load again.
        rt::settings::get().achievements = true;
        rt::ra::setEnabled(true);
        ASSERT_TRUE(session.loaded());
        rt::settings::get().achievements = false;
        rt::ra::setEnabled(false);
        // Switching off drops the game at once but keeps the user signed in. That is why the
        // counts at the end differ: one login, but the achievements fetched twice.
        EXPECT_FALSE(rt::ra::status().gameLoaded);
        EXPECT_TRUE(rt::ra::status().loggedIn);
        rt::settings::get().achievements = true;
        rt::ra::setEnabled(true);
        ASSERT_TRUE(session.loaded());
        const std::vector<std::string> calls = session.service.calls();
        EXPECT_EQ(count(calls, "login2"), 1u);
        EXPECT_EQ(count(calls, "patch"), 2u);
    }));
}

TEST(Achievements, DiscsTheServiceCannotUse)
{
    struct Case {
        const char* name;
        bool readable;
        const char* message;  // "%s": the hash
    };
    const Case kCases[] = {
        {"unknown to the service", true, "RetroAchievements does not know this disc (hash %s)."},
        {"not a disc", false, "The disc could not be read for RetroAchievements."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(loopback::inChild([&] {
            Session session;
            std::string path = session.disc;
            // Plain text under an .iso name: the file opens, but there is no disc in it to hash.
            if (!c.readable) {
                path = session.dir.file("notes.iso");
                fixtures::writeFile(path, fixtures::text(0x10000, 1));
            }
            const std::string hash = ra_test::referenceHash(path);
            // Replaces the hash Session registered, so the disc is read and hashed as usual but
            // matches no game of the service.
            session.service.hash = "00000000000000000000000000000000";
            testing::internal::CaptureStderr();
            rt::ra::init(path);
            // No game will load in either case, so the wait is for the message that explains why.
            ASSERT_TRUE(ra_test::pump([] { return !rt::ra::status().message.empty(); }));
            const std::string log = testing::internal::GetCapturedStderr();
            char expected[200];
            // The message for the unreadable disc has no %s; snprintf then ignores the extra
            // argument, so one call serves both rows.
            std::snprintf(expected, sizeof expected, c.message, hash.c_str());
            EXPECT_EQ(rt::ra::status().message, expected);
            EXPECT_FALSE(rt::ra::status().gameLoaded);
            if (!c.readable) {
                EXPECT_TRUE(logged(log, "could not hash the disc " + path)) << log;
            }
        }));
    }
}

TEST(Achievements, SetDiscOnlyBeforeHashing)
{
    EXPECT_TRUE(loopback::inChild([] {
        Session session;
        // Off before init(), so that no hashing starts and the path can still be changed.
        rt::settings::get().achievements = false;
        rt::ra::init("");
        rt::ra::setDisc(session.disc);
        EXPECT_EQ(rt::ra::detail::s_discPath, session.disc);
        rt::ra::setDisc(session.dir.file("other.iso"));
        EXPECT_EQ(rt::ra::detail::s_discPath, session.dir.file("other.iso"));  // not hashing yet: still free
        rt::ra::setDisc(session.disc);
        rt::settings::get().achievements = true;
        // Switching on starts the hashing, and from here the path is fixed: the next setDisc() is
        // ignored. Taking it would leave the stored path different from the disc being hashed.
        rt::ra::setEnabled(true);
        rt::ra::setDisc(session.dir.file("other.iso"));
        EXPECT_EQ(rt::ra::detail::s_discPath, session.disc);
        // other.iso was never written, so the game loading shows that the first disc was the one
        // hashed.
        ASSERT_TRUE(session.loaded());
    }));
}

TEST(Achievements, MemoryReadsStopAtTheEndOfMainMemory)
{
    EXPECT_TRUE(loopback::inChild([] {
        GuestFixture guest;
        // Sixteen bytes before the end of the 24 MiB of main memory. The guest address 0x817FFFF0
        // is 0x17FFFF0 to rcheevos, which counts from the start of memory.
        guest.w32(0x817FFFF0, 0x11223344);
        struct Case {
            u32 address;
            u32 count;
            u32 read;
        };
        // The return value is the number of bytes that exist. 32 bytes from 0x17FFFF0 cross the
        // end at 0x1800000, so 16 are read; a start at the end or far beyond it reads none.
        const Case kCases[] = {{0, 4, 4}, {0x17FFFF0, 32, 16}, {0x1800000, 4, 0}, {0xFFFFFFF0, 4, 0}};
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.address);
            // As large as the biggest count in the table, so a read that failed to stop at the end
            // of memory would still stay inside the buffer.
            u8 buffer[32] = {};
            EXPECT_EQ(rt::ra::detail::readMemory(c.address, buffer, c.count, nullptr), c.read);
        }
        u8 word[4] = {};
        rt::ra::detail::readMemory(0x17FFFF0, word, 4, nullptr);
        EXPECT_EQ(word[0], 0x11);  // big-endian, as the guest stored it
        EXPECT_EQ(word[3], 0x44);
    }));
}

TEST(Achievements, DolphinLogin)
{
    struct Line {
        const char* text;
        const char* user;
    };
    // The rules of the lookup: blanks around the name and the value and a carriage return are
    // dropped, the name must match in case, and an empty value is the same as a missing one.
    // Sections are not looked at: in the last row the name under [Other] wins because it comes
    // first.
    const Line kLines[] = {
        {"[Achievements]\nUsername = Tess\nApiToken=t\n", "Tess"},
        {"Username\t=\tTess  \r\n", "Tess"},
        {"username=Tess\n", ""},
        {"Username=\n", ""},
        {"[Other]\nUsername=First\n[Achievements]\nUsername=Second\n", "First"},
    };
    for (const Line& l : kLines) {
        SCOPED_TRACE(l.text);
        EXPECT_EQ(rt::ra::detail::iniValue(l.text, "Username"), l.user);
    }

    EXPECT_TRUE(loopback::inChild([] {
        Session session(false);
        fixtures::TempDir first, second;
        // A name without a token is not a usable login, so the search has to pass over this
        // folder.
        fixtures::writeFile(first.file("RetroAchievements.ini"), fixtures::bytesOf("Username=Ann\n"));
        fixtures::writeFile(second.file("RetroAchievements.ini"),
                            fixtures::bytesOf("[Achievements]\nUsername = Tess\r\nApiToken = " +
                                              session.service.token + "\r\n"));
        // Static because the hook below captures nothing. It returns the list as it is at the time
        // of the call, so the later change needs no new hook.
        static std::vector<std::string> s_dirs;
        // In order: a folder that does not exist, one with half a login, one with a whole login.
        // The first two must not end the search.
        s_dirs = {session.dir.file("none"), first.path(), second.path()};
        rt::host().dolphinConfigDirs = [] { return s_dirs; };
        // Off at first, to show that the import itself switches achievements on, stores the token
        // and starts the login; nothing else is called before the game loads.
        rt::settings::get().achievements = false;
        rt::ra::init(session.disc);
        EXPECT_TRUE(rt::ra::dolphinLoginAvailable());
        std::string message;
        EXPECT_TRUE(rt::ra::importDolphinLogin(message));
        EXPECT_EQ(message, "Logging in as Tess with Dolphin's login...");
        EXPECT_TRUE(rt::settings::get().achievements);
        EXPECT_EQ(rt::settings::get().ra_token, session.service.token);
        ASSERT_TRUE(session.loaded());

        // With just the half login left, the import reports failure and replaces the message of
        // the earlier success.
        s_dirs = {first.path()};
        EXPECT_FALSE(rt::ra::dolphinLoginAvailable());
        EXPECT_FALSE(rt::ra::importDolphinLogin(message));
        EXPECT_EQ(message, "Dolphin has no RetroAchievements login on this computer.");
    }));
}

// Save states keep rcheevos's progress: an achievement that needs three
// frames of its condition, saved after two of them.
TEST(Achievements, SaveStateChunkKeepsTheProgress)
{
    EXPECT_TRUE(loopback::inChild([] {
        Session session;
        // In the condition ".3." asks for three hits, one for each frame in which byte 0x30 is 1.
        // The set has to be changed before init(), since the service hands it out while the game
        // loads.
        session.service.game.achievements = {{201, "Three Times", "Hold the flag", 5, "0xH000030=1.3.", "00201"}};
        // Drops the unlocks that came with the small game, so that this achievement starts locked.
        session.service.game.unlocked.clear();

        // No game: the tag and eight zero bytes.
        rt::ra::init(session.disc);
        // Taken straight after init(), before the pump has run the load. The chunk is a four-byte
        // tag and an eight-byte length, twelve bytes when there is no progress to store.
        rt::state::Writer empty;
        rt::ra::saveState(empty);
        EXPECT_EQ(empty.data, (std::vector<u8>{'R', 'A', ' ', ' ', 0, 0, 0, 0, 0, 0, 0, 0}));

        ASSERT_TRUE(session.loaded());
        // A first frame with the flag at 0 adds no hit; the two frames after the write add one
        // each.
        rt::ra::frame();
        session.guest.w8(0x80000030, 1);
        rt::ra::frame();
        rt::ra::frame();  // two hits of three
        rt::state::Writer saved;
        rt::ra::saveState(saved);
        ASSERT_GT(saved.data.size(), 12u);
        u64 n = 0;
        // The length follows the four-byte tag. It counts the bytes after itself, so the total
        // less 12, and must equal the size rcheevos gives for its progress.
        std::memcpy(&n, saved.data.data() + 4, 8);
        EXPECT_EQ(n, saved.data.size() - 12);
        EXPECT_EQ(n, rc_client_progress_size(s_client));

        // Reads a chunk to its last byte, applies it through afterLoad() and runs one frame. Byte
        // 0x30 is still 1, so that frame adds one hit to whatever count was restored.
        auto unlockedAfterOneFrame = [&](const std::vector<u8>& state) {
            rt::state::Reader reader(state);
            rt::ra::loadState(reader);
            EXPECT_TRUE(reader.ok);
            EXPECT_EQ(reader.remaining(), 0u);
            rt::ra::afterLoad();
            rt::ra::frame();
            // Null if rcheevos does not know the id; the return below counts that as not unlocked.
            const rc_client_achievement_t* a = rc_client_get_achievement_info(s_client, 201);
            return a && a->unlocked != 0;
        };
        // The empty state resets every achievement: one more frame is not enough.
        EXPECT_FALSE(unlockedAfterOneFrame(empty.data));
        // Two restored hits and one new one make three. The empty state before it gave 0 + 1, and
        // loading this one replaces that count instead of adding to it.
        EXPECT_TRUE(unlockedAfterOneFrame(saved.data));
    }));
}

TEST(Achievements, SaveStateChunksThatDoNotRead)
{
    EXPECT_TRUE(loopback::inChild([] {
        struct Case {
            const char* name;
            std::vector<u8> bytes;
            bool ok;
        };
        // The length is stored lowest byte first. The good chunk announces 2 bytes and holds 2.
        // The bad ones have a foreign tag, 3 of the 8 length bytes, a length of 3 with 2 bytes
        // behind it, or no bytes at all.
        const Case kCases[] = {
            {"good", {'R', 'A', ' ', ' ', 2, 0, 0, 0, 0, 0, 0, 0, 7, 7}, true},
            {"another tag", {'G', 'F', 'X', ' ', 0, 0, 0, 0, 0, 0, 0, 0}, false},
            {"no length", {'R', 'A', ' ', ' ', 0, 0, 0}, false},
            {"short body", {'R', 'A', ' ', ' ', 3, 0, 0, 0, 0, 0, 0, 0, 7, 7}, false},
            {"nothing", {}, false},
        };
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.name);
            rt::state::Reader reader(c.bytes);
            rt::ra::loadState(reader);
            // loadState() returns nothing to check here; a chunk it cannot read is reported
            // through the reader's `ok`.
            EXPECT_EQ(reader.ok, c.ok);
            rt::ra::afterLoad();  // no game loaded: the bytes are dropped
        }
    }));
}

}  // namespace
