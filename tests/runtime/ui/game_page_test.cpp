// The GAME page in the launcher and during play: starting, the disc rows,
// the choices, the update block and the two-press confirmations.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "runtime/input/settings.h"
#include "runtime/ui/disc_choice.h"
#include "runtime/ui/launcher.h"
#include "runtime/ui/look.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/page_links.h"
#include "tests/runtime/ui/launcher_fixture.h"

namespace rt::gfx {
namespace {

// Rows of the page in the launcher, with no update known.
enum LauncherRow {
    // Each value is the index of its row from the top of the page, so this order has to match the
    // order the page draws. kLauncherRows stands last and so equals the row count, 15.
    kStartGame,
    kGameDiscs,
    kDiscAtStart,
    kShowLauncher,
    kCheckUpdates,
    kDiscord,
    kQuit,
    kFastLoading,
    kVent,
    kControllerPort,
    kThrennCard,
    kThrennSaves,
    kFrequency,
    kSkipLogos,
    kNoLetterbox,
    kLauncherRows,
};
// During play Reset game and Back to launcher take Start game's place.
constexpr int kPlayQuit = kQuit + 1;

// The link lambdas set in SetUp capture nothing and reach these three at file scope. A test
// changes s_update before a frame, and the page gets a copy of it when it asks.
UpdateStatus s_update;
int s_installs = 0;
int s_checks = 0;

// Puts local lambdas behind the three update links, so a test sets the update state by hand and
// counts the requests to install and to check.
class GamePage : public test::LauncherFixture {
protected:
    void SetUp() override
    {
        // The base has to run first: it puts the page links back to their defaults, which would
        // wipe out the ones set below.
        LauncherFixture::SetUp();
        s_update = UpdateStatus();
        s_installs = s_checks = 0;
        pageLinks().updateStatus = [] { return s_update; };
        pageLinks().updateInstall = [] { ++s_installs; };
        pageLinks().updateCheck = [] { ++s_checks; };
        // The tests begin in the launcher's layout; those about play clear s_launcher before their
        // first frame.
        setOpen(true);
        s_launcher = true;
    }
    // A std::string must not be built from a null pointer, so a row without help reads as empty
    // text.
    std::string help() const { return s_help ? s_help : ""; }
};

TEST_F(GamePage, StartGameWithoutADiscOpensTheDiscPage)
{
    launcherSetDisc("", "");
    liveFrame();
    EXPECT_EQ(rows(), kLauncherRows);
    activate(kStartGame);
    EXPECT_FALSE(s_launch);
    EXPECT_TRUE(s_discPage);

    // The refused start left the disc page open, and the next activate would land on a row of that
    // page instead of Start game.
    closeDiscPage();
    launcherSetDisc(disc("Quellbrook.iso"), "");
    liveFrame();
    activate(kStartGame);
    EXPECT_TRUE(s_launch);
    EXPECT_FALSE(s_discPage);

    activate(kGameDiscs);
    EXPECT_TRUE(s_discPage);
    // The page notes the row it was opened from, here 1, as the row to return to.
    EXPECT_EQ(s_discReturnRow, kGameDiscs);
}

TEST_F(GamePage, ChoicesStopAtTheEndsAndTheActivatePressWraps)
{
    struct Case {
        const char* name;
        // A pointer to member lets one table cover several int settings; the loop applies it to
        // the live record.
        int settings::Settings::*field;
        int row;
        int before;
        ImGuiKey key;
        int after;
    };
    // An arrow at the end of a list changes nothing, while Enter goes round: port 4 stays 4 on
    // Right and becomes 1 on Enter. The card and save lists begin at -1, so Enter on card 5 gives
    // -1.
    const Case kCases[] = {
        {"port 4, right", &settings::Settings::controller_port, kControllerPort, 4, ImGuiKey_RightArrow, 4},
        {"port 4, activate", &settings::Settings::controller_port, kControllerPort, 4, ImGuiKey_Enter, 1},
        {"port 1, left", &settings::Settings::controller_port, kControllerPort, 1, ImGuiKey_LeftArrow, 1},
        {"port 2, left", &settings::Settings::controller_port, kControllerPort, 2, ImGuiKey_LeftArrow, 1},
        {"no memory card, activate", &settings::Settings::threnn_card, kThrennCard, 5, ImGuiKey_Enter, -1},
        {"as on the card, right", &settings::Settings::threnn_card, kThrennCard, -1, ImGuiKey_RightArrow, 0},
        {"many saves, right", &settings::Settings::threnn_saves, kThrennSaves, 1, ImGuiKey_RightArrow, 1},
        {"as played, left", &settings::Settings::threnn_saves, kThrennSaves, -1, ImGuiKey_LeftArrow, -1},
        {"disc 2 at start, activate", &settings::Settings::start_disc, kDiscAtStart, 2, ImGuiKey_Enter, 1},
        {"disc 1 at start, right", &settings::Settings::start_disc, kDiscAtStart, 1, ImGuiKey_RightArrow, 2},
        {"out of range stays until changed", &settings::Settings::controller_port, kControllerPort, 9,
         ImGuiKey_RightArrow, 9},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        settings::get().*c.field = c.before;
        liveFrame();
        s_rowSel[kGame] = c.row;
        press(c.key);
        EXPECT_EQ(settings::get().*c.field, c.after);
    }
}

TEST_F(GamePage, DiscAtStartExplainsAMissingDisc2)
{
    launcherSetDisc(disc("Quellbrook.iso"), "");
    settings::get().start_disc = 2;
    s_rowSel[kGame] = kDiscAtStart;
    liveFrame();
    EXPECT_NE(help().find("Disc 2 has not been found (GAME > Game discs)"), std::string::npos) << help();
    // Disc numbers count from zero, so 1 makes this disc 2. It lands in the folder of disc 1,
    // where the renewed search finds it.
    disc("Quellbrook 2.iso", "GKVEQ9", 1);
    s_disc2.key.clear();  // look again
    liveFrame();
    EXPECT_NE(help().find("A save made on the other disc still loads"), std::string::npos) << help();
}

// The count goes to 1 when the switch turns on and stays there when it turns off, so turning it
// off asks for nothing.
TEST_F(GamePage, SwitchingUpdateChecksOnChecksAtOnce)
{
    settings::get().check_updates = false;
    liveFrame();
    activate(kCheckUpdates);
    EXPECT_TRUE(settings::get().check_updates);
    EXPECT_EQ(s_checks, 1);
    activate(kCheckUpdates);
    EXPECT_FALSE(settings::get().check_updates);
    EXPECT_EQ(s_checks, 1);
}

TEST_F(GamePage, TheUpdateBlockFollowsTheUpdateState)
{
    struct Case {
        const char* name;
        int state;
        bool canReplace;
        const char* url;
        int rows;  // of the block
    };
    // The block's rows add to the 15 of the plain page: state 3 gives 17 rows when the program can
    // replace itself and 18 when it cannot. A state the page does not know adds none, even with a
    // link set.
    const Case kCases[] = {
        {"idle", 0, false, "", 0},
        {"checking", 2, false, "https://example.invalid/r", 0},
        {"newer, can replace", 3, true, "", 2},
        {"newer, cannot", 3, false, "https://example.invalid/r", 3},
        {"downloading", 4, true, "", 1},
        {"installing", 5, true, "", 1},
        {"installed", 6, true, "https://example.invalid/r", 2},
        {"failed", 7, true, "", 1},
        {"updated", 8, true, "https://example.invalid/r", 2},
        {"unknown state", 9, true, "https://example.invalid/r", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Starting from a fresh status keeps fields of the case before out of this one.
        s_update = UpdateStatus();
        s_update.state = c.state;
        s_update.canReplace = c.canReplace;
        s_update.releaseUrl = c.url;
        liveFrame();
        EXPECT_EQ(rows(), kLauncherRows + c.rows);
    }
}

TEST_F(GamePage, InstallAndTryAgainStartTheDownload)
{
    s_update.state = 3;
    s_update.canReplace = true;
    liveFrame();
    // The block is drawn above Start game, so its rows count from 0: the install is row 1 in state
    // 3, and the retry is row 0 in state 7.
    activate(1);
    EXPECT_EQ(s_installs, 1);
    s_update.state = 7;
    s_update.error = "the download was cut short";
    liveFrame();
    activate(0);
    EXPECT_EQ(s_installs, 2);
}

TEST_F(GamePage, TheDownloadBarFillsWithTheBytesDone)
{
    const ImU32 fillStart = rgba(110, 220, 210, 200);
    s_update.state = 4;
    s_update.bytesDone = 5'000'000;
    s_update.bytesTotal = 0;
    liveFrame();
    EXPECT_EQ(verticesOf(fillStart).count, 0) << "nothing to fill without a total";
    s_update.bytesTotal = 10'000'000;
    liveFrame();
    const test::Bounds half = verticesOf(fillStart);
    // 5 of 10 million bytes fills half the track. 20 of 10 million would be twice its width, but
    // the share is held at one, so the half bar doubled matches this one to within a pixel.
    s_update.bytesDone = 20'000'000;
    liveFrame();
    const test::Bounds full = verticesOf(fillStart);
    ASSERT_GT(half.count, 0);
    EXPECT_NEAR(half.width() * 2, full.width(), 1.0f) << "more than the total fills the track once";
}

TEST_F(GamePage, ClosingTheMenuDisarmsTheRestartIntoTheUpdate)
{
    s_launcher = false;
    s_update.state = 6;
    s_update.canReplace = true;
    liveFrame();
    activate(0);
    ASSERT_TRUE(s_confirmUpdateRestart) << "the first press arms the restart";
    // An armed flag that outlived the menu would let a single press restart the game after
    // reopening.
    setOpen(false);
    setOpen(true);
    EXPECT_FALSE(s_confirmUpdateRestart);
}

// Quitting ends the process, so the presses run in a child of their own.
TEST_F(GamePage, QuitTakesTwoPressesInARow)
{
    s_launcher = false;
    // The first press arms, and moving down and up again disarms, so the second press merely arms
    // anew and the message gets printed. The third then quits with code 0. A quit too early would
    // lack the message, and one that never came would end in code 3.
    EXPECT_EXIT(
        {
            liveFrame();
            activate(kPlayQuit);
            press(ImGuiKey_DownArrow);
            press(ImGuiKey_UpArrow);
            activate(kPlayQuit);
            std::fprintf(stderr, "moving away disarmed it\n");
            activate(kPlayQuit);
            std::fprintf(stderr, "still running\n");
            std::exit(3);
        },
        testing::ExitedWithCode(0), "moving away disarmed it");
}

TEST_F(GamePage, DuringPlayTheResetRowsTakeStartGamesPlace)
{
    s_launcher = false;
    liveFrame();
    // Two rows replace one, so the page has 16 and the rows after them move down by one; Quit goes
    // from 6 to 7.
    EXPECT_EQ(rows(), kLauncherRows + 1);
    s_rowSel[kGame] = kPlayQuit;
    liveFrame();
    EXPECT_NE(help().find("Close Quellbrook Recomp."), std::string::npos) << help();
}

}  // namespace
}  // namespace rt::gfx
