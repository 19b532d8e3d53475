// The ACHIEVEMENTS page against a stand-in for the achievements service:
// the three sign-ins, the password overwritten after use, the two-press log
// out, and the rows of this game.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/input/settings.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/page_achievements.h"
#include "tests/runtime/ui/launcher_fixture.h"

namespace rt::gfx {
namespace {

// What the stand-in service was asked and what it answers.
struct FakeService {
    // The default answers describe a service that is logged out and idle. A test overwrites what
    // it needs, and s_fake.calls then tells it what the page did.
    ra::Status status;
    std::vector<ra::Achievement> list;
    bool webStarts = true;
    bool dolphin = false;
    std::vector<std::string> calls;
    std::string user, password;
};
// One object for the whole test program, because the lambdas below capture nothing and read it at
// the moment of the call. A test can therefore change an answer after the links are installed.
FakeService s_fake;

// Points the page's links at s_fake. Links that act append a word to calls, so a test can check
// both which actions ran and their order. Pure queries such as status and achievements leave no
// entry, which is why an empty calls means that no action was started.
void installFake()
{
    AchievementLinks& l = achievementLinks();
    l.status = [] { return s_fake.status; };
    l.setEnabled = [](bool on) { s_fake.calls.push_back(on ? "on" : "off"); };
    l.login = [](const std::string& user, const std::string& password) {
        s_fake.calls.push_back("login");
        s_fake.user = user;
        s_fake.password = password;
    };
    l.logout = [] { s_fake.calls.push_back("logout"); };
    l.webLoginStart = [](std::string& url, std::string& error) {
        s_fake.calls.push_back("web");
        // A refused start fills only error and leaves url as it was. The page has to go by the
        // return value before it uses either string.
        if (!s_fake.webStarts) {
            error = "The sign-in page cannot start: no free port.";
            return false;
        }
        url = "http://127.0.0.1:5000/k";
        return true;
    };
    l.webLoginRunning = [] { return false; };
    l.dolphinLoginAvailable = [] { return s_fake.dolphin; };
    l.importDolphinLogin = [](std::string& note) {
        s_fake.calls.push_back("dolphin");
        note = "Logging in as Tobrin with Dolphin's login...";
        return true;
    };
    l.achievements = [] { return s_fake.list; };
    l.image = [](const std::string&) { return u64(0); };
    l.openUrl = [](const std::string& url) {
        s_fake.calls.push_back("open " + url);
        return true;
    };
}

// Row numbers while nobody is logged in. After a login the page has other rows at these numbers:
// the log out row is then row 2, which is kUser here.
enum SignInRow : int { kOnOff, kBrowser, kUser, kPassword, kLogIn, kDolphin };

class AchievementsPage : public test::LauncherFixture {
protected:
    void SetUp() override
    {
        LauncherFixture::SetUp();
        // s_fake outlives a test, so it is replaced whole; otherwise calls and answers of the
        // previous test would leak into this one.
        s_fake = FakeService{};
        achievementsPageReset();
        installFake();
        setOpen(true);
        s_section = kAchievements;
    }
    void TearDown() override
    {
        achievementsPageReset();
        LauncherFixture::TearDown();
    }
    // Selects the row directly, then draws one frame so that the page sets s_help for it; a null
    // s_help reads as an empty string. The selection really moves, and the log out test relies on
    // that side effect.
    std::string helpOf(int row)
    {
        s_rowSel[kAchievements] = row;
        liveFrame();
        return s_help ? s_help : "";
    }
    // Types into the text row `row` and commits with Enter.
    void type(int row, const char* text)
    {
        // Activating the row opens its text field. The characters are only queued in ImGui, so a
        // frame has to run after them before Enter commits the text.
        activate(row);
        liveFrame();
        ImGui::GetIO().AddInputCharactersUTF8(text);
        liveFrame();
        press(ImGuiKey_Enter);
    }
    // Counting from the end keeps this right whatever number of sign-in rows stands above. It
    // holds only while the game section has a single row, so the test with an achievement list
    // counts for itself.
    int statusRow() const { return rows() - 2; }  // Status, then THIS GAME's one row
};

TEST_F(AchievementsPage, LogInNeedsBothFieldsAndWipesThePassword)
{
    settings::get().ra_user = "Tobrin";  // filled in once, at the first frame
    liveFrame();
    EXPECT_EQ(achievementsUser(), "Tobrin");
    activate(kLogIn);
    EXPECT_TRUE(s_fake.calls.empty());
    EXPECT_EQ(helpOf(statusRow()), "Type your user name and password first.");

    type(kPassword, "hunter22");
    ASSERT_EQ(achievementsPassword(), "hunter22");
    // Address and capacity are taken before the login, because the check afterwards has to look at
    // the same memory, including the bytes past the end of the string.
    const char* bytes = achievementsPassword().data();
    const size_t room = achievementsPassword().capacity();
    activate(kLogIn);
    // The password login sends no "on" call although it switches the setting on, unlike the
    // browser sign-in, which records one.
    EXPECT_EQ(s_fake.calls, std::vector<std::string>{"login"});
    EXPECT_EQ(s_fake.user, "Tobrin");
    EXPECT_EQ(s_fake.password, "hunter22");
    EXPECT_TRUE(settings::get().achievements) << "the login switches achievements on";
    EXPECT_EQ(achievementsUser(), "Tobrin");
    // This has to be an ASSERT: had the string moved to another buffer, bytes would dangle and the
    // scan below would read freed memory.
    ASSERT_EQ(achievementsPassword().data(), bytes) << "the field kept its buffer";
    EXPECT_TRUE(achievementsPassword().empty());
    EXPECT_TRUE(std::all_of(bytes, bytes + room, [](char c) { return c == 0; })) << "overwritten, not only emptied";
    // The shared edit buffer held the typed password as well, so it has to be zero over its full
    // length too.
    EXPECT_TRUE(std::all_of(std::begin(s_textBuf), std::end(s_textBuf), [](char c) { return c == 0; }));
}

TEST_F(AchievementsPage, NothingStartsWhileALoginIsUnderWay)
{
    s_fake.status.busy = true;
    settings::get().ra_user = "Tobrin";
    type(kPassword, "hunter22");
    activate(kLogIn);
    EXPECT_TRUE(s_fake.calls.empty());
    // A press that is ignored must not wipe the password, or the user would have to type it again
    // once the service is free.
    EXPECT_EQ(achievementsPassword(), "hunter22");
}

TEST_F(AchievementsPage, TheBrowserSignIn)
{
    struct Case {
        const char* name;
        bool starts;
        std::vector<std::string> calls;
        const char* note;
        bool on;
    };
    const Case kCases[] = {
        {"started", true, {"web", "on", "open http://127.0.0.1:5000/k"}, "Sign in on the page in your browser.", true},
        {"refused", false, {"web"}, "The sign-in page cannot start: no free port.", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Both cases run on the same page, so the setting and the recorded calls go back to their
        // start before each press.
        settings::get().achievements = false;
        s_fake.calls.clear();
        s_fake.webStarts = c.starts;
        activate(kBrowser);
        // The order counts: the page asks for the address, switches achievements on and then opens
        // the address it was given. When the start is refused the list ends after "web", so
        // nothing is opened and the setting stays off.
        EXPECT_EQ(s_fake.calls, c.calls);
        EXPECT_EQ(achievementsNote(), c.note);
        EXPECT_EQ(settings::get().achievements, c.on);
    }
}

TEST_F(AchievementsPage, DolphinsLoginIsOfferedWhenThereIsOne)
{
    s_fake.dolphin = true;
    liveFrame();
    // rfind with position 0 can match only at the start of the text, so this tests a prefix.
    EXPECT_EQ(helpOf(kDolphin).rfind("Dolphin is logged in", 0), 0u);
    activate(kDolphin);
    EXPECT_EQ(s_fake.calls, std::vector<std::string>{"dolphin"});
    // The note that the link wrote into its out parameter ends up as the help of the status row.
    EXPECT_EQ(helpOf(statusRow()), "Logging in as Tobrin with Dolphin's login...");
}

TEST_F(AchievementsPage, LogOutTakesTwoPressesOnItsRow)
{
    s_fake.status.loggedIn = true;
    s_fake.status.user = "Tobrin";
    settings::get().achievements = true;
    constexpr int kLogOut = 2;
    activate(kLogOut);
    EXPECT_TRUE(s_confirmLogout);
    // Called for its effect, not its result: it selects another row and draws a frame, which is
    // when the page drops the pending confirmation.
    helpOf(kLogOut + 1);
    EXPECT_FALSE(s_confirmLogout) << "moving away disarms it";
    activate(kLogOut);
    activate(kLogOut);
    // Three presses gave one logout. The first was disarmed by moving away, the second armed the
    // row again and the third confirmed.
    EXPECT_EQ(s_fake.calls, std::vector<std::string>{"logout"});
}

TEST_F(AchievementsPage, AWideTitleRepeatsInTheHelp)
{
    settings::get().achievements = true;
    s_fake.status.loggedIn = true;
    s_fake.status.gameLoaded = true;
    s_fake.status.game = "Vantorr: The Quellbrook";
    s_fake.list = {
        {1, "Short", "Open the first door.", "", 5, true, ""},
        {2, std::string(80, 'W'), "Finish without an alert.", "", 50, false, "3/10"},
    };
    liveFrame();
    // The achievements come last, in list order, with the game's title row just above them. With
    // two entries the title is at last - 2.
    const int last = rows() - 1;
    EXPECT_EQ(helpOf(last - 1), "Open the first door.");
    // Eighty W's do not fit the row, so the help puts the full title before the description.
    // "Short" fits, and its help is the description alone.
    EXPECT_EQ(helpOf(last), std::string(80, 'W') + ": Finish without an alert.");
    EXPECT_EQ(helpOf(last - 2), "Vantorr: The Quellbrook");
}

}  // namespace
}  // namespace rt::gfx
