// The GAME page: the self-update when one is known, starting the game (in
// the launcher) or resetting it (during play), the game discs, the start-up
// switches, quitting, and the game's own GAMEPLAY and CINEMATICS options.
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/ui/disc_choice.h"
#include "runtime/ui/file_browser.h"
#include "runtime/ui/look.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_links.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/page_links.h"
#include "runtime/ui/pages.h"
#include "runtime/ui/widgets.h"

namespace rt::gfx {
namespace {

// Draws one menu page from top to bottom and acts on the row that was pressed during the same
// pass. The disc browser or the disc page takes over the whole page while open; otherwise the
// update rows come first, then the game, gameplay and cinematics rows. The update rows follow a
// state number read from the updater, and the game rows depend on whether the launcher or a
// running game is behind the menu. Actions that would lose progress go through confirmRow, each
// with its own shared flag that remembers the first press between draws.
constexpr ImU32 kTrack = rgba(24, 60, 40);
constexpr ImU32 kFillLeft = rgba(110, 220, 210, 200);
constexpr ImU32 kFillRight = rgba(150, 255, 180, 255);

// Indexed by the stored port minus 1, the `lowest` that gameplayRows passes along with this table.
constexpr const char* kPorts[] = {"PORT 1", "PORT 2", "PORT 3", "PORT 4"};
// The first entry belongs to the stored value -1, so SKIRMARCH ARENA is 0 and NO MEMORY CARD is 5.
// A new entry in the middle would change the meaning of values already stored.
constexpr const char* kCardFinds[] = {"AS ON THE CARD", "SKIRMARCH ARENA", "TIDEWALKER ISLES", "THE GALESAIL",
                                      "UMBRALTOME",     "ALL FOUR",        "NO MEMORY CARD"};
// Stored as -1, 0 and 1 in this order.
constexpr const char* kSaveCounts[] = {"AS PLAYED", "FEW (8 OR FEWER)", "MANY (MORE THAN 8)"};

std::string formatted(const char* format, const std::string& a, const std::string& b = {})
{
    // A longer result is cut to 191 characters, still terminated. The format may hold at most two
    // %s; with one, the second argument is passed and ignored. It has to be a literal from the
    // code, never text from outside.
    char text[192];
    std::snprintf(text, sizeof text, format, a.c_str(), b.c_str());
    return text;
}

// A row with a text in place of a value widget.
void displayRow(const char* label, const std::string& text, const char* help, ImU32 lit, ImU32 normal)
{
    // Passing the same colour for `lit` and `normal` makes the text look the same with and without
    // the focus, as the "Updated" row does.
    const bool focused = rowBegin(label, help);
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, focused ? lit : normal);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
}

// Irreversible actions take two presses: the first arms the row, the
// second acts; the focus leaving the row disarms. True on the second.
bool confirmRow(const char* label, const char* plain, const char* armed, const char* help, bool& flag)
{
    // Taken before buttonRow draws the row, so the focus test below compares with this row's own
    // number.
    const int index = s_row;
    const bool activated = buttonRow(label, flag ? armed : plain, help, flag ? kAccent : kText);
    // Runs before the press is looked at: a press that arrives while the focus is elsewhere finds
    // the flag cleared and can only arm the row. Coming back to a row after leaving it therefore
    // takes two presses again.
    if (s_rowSel[s_section] != index)
        flag = false;
    if (!activated)
        return false;
    // First press: wasArmed is false, the flag turns true and the result is false. Second press:
    // wasArmed is true, the flag drops back to false and the result is true, so a third press
    // would start over. The label was drawn before the flip, so the new wording shows from the
    // next draw.
    const bool wasArmed = flag;
    flag = !flag;
    return wasArmed;
}

void progressBar(u64 done, u64 total)
{
    const float s = s_ui;
    const ImVec2 size(380 * s, ImGui::GetFrameHeight());
    const ImVec2 min = ImGui::GetCursorScreenPos();
    // The draw list calls below do not move the layout cursor. Dummy claims the bar's space, which
    // lets the caller put the megabytes beside it with SameLine.
    ImGui::Dummy(size);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float x0 = min.x + 14 * s;
    const float x1 = min.x + size.x - 14 * s;
    const float cy = min.y + size.y / 2;
    dl->AddRectFilled(ImVec2(x0, cy - 5 * s), ImVec2(x1, cy + 5 * s), kTrack, 3 * s);
    // An unknown total of 0 gives an empty bar instead of a division by zero, and the cap keeps
    // the fill inside the track if more bytes arrive than announced. At scale 1 the track is 380 -
    // 28 = 352 wide, so half the bytes fill 176.
    const float fraction = total == 0 ? 0.0f : std::min(float(double(done) / double(total)), 1.0f);
    const float end = x0 + fraction * (x1 - x0);
    // The corner colours run clockwise from the top left, so left, right, right, left makes a
    // gradient from side to side.
    if (end > x0)
        dl->AddRectFilledMultiColor(ImVec2(x0, cy - 5 * s), ImVec2(end, cy + 5 * s), kFillLeft, kFillRight,
                                    kFillRight, kFillLeft);
}

void updateBlock()
{
    // One copy serves the whole block, so the test, the rows and the texts of a draw agree with
    // each other.
    const UpdateStatus st = pageLinks().updateStatus();
    // Any other state leaves out the block together with its heading. The switch below has a case
    // for each number from 3 to 8; widening this range needs a new case there.
    if (st.state < 3 || st.state > 8)
        return;
    heading("UPDATE");
    switch (st.state) {
    case 3:
        displayRow("New version",
                   formatted("Quellbrook Recomp %s is out (you have %s)", st.newVersion, menuLinks().version()),
                   "A newer Quellbrook Recomp is on GitHub. Its release notes say what changed.", kLit, kAccent);
        // The same label leads to one of two actions: install in place, or just open the release
        // page when this copy cannot be replaced.
        if (st.canReplace) {
            if (buttonRow("Update", "DOWNLOAD AND INSTALL",
                          "Downloads the new version, checks it and puts it in place of this one; then Quellbrook "
                          "Recomp restarts into it. Your settings, controls, memory card, save states and texture "
                          "packs stay as they are (save states only load into the version that made them).",
                          kAccent))
                pageLinks().updateInstall();
        } else if (buttonRow("Update", "OPEN THE DOWNLOAD PAGE",
                             "This copy of Quellbrook Recomp cannot replace itself (built from source, or not the "
                             "release download): get the new version from its release page.",
                             kAccent)) {
            openUrl(st.releaseUrl);
        }
        break;
    case 4: {
        rowBegin("Downloading", "The new version is downloading. You can keep playing meanwhile.");
        progressBar(st.bytesDone, st.bytesTotal);
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        // Decimal megabytes: 52428800 bytes show as 52, not 50.
        ImGui::Text("%.0f / %.0f MB", double(st.bytesDone) / 1e6, double(st.bytesTotal) / 1e6);
        break;
    }
    case 5:
        displayRow("Installing", "Checking the download and putting it in place...", "Almost done.", kLit, kText);
        break;
    case 6: {
        // Kept in a local because both branches pass its c_str() to a row.
        const std::string restart = formatted("RESTART INTO %s", st.newVersion);
        // In the launcher no game is running and one press is enough; during play unsaved progress
        // is at stake, hence the confirmation.
        if (s_launcher) {
            if (buttonRow("Update installed", restart.c_str(), "Quellbrook Recomp restarts into the new version.",
                          kAccent))
                restartIntoUpdate();
        } else if (confirmRow("Update installed", restart.c_str(), "PRESS AGAIN: RESTART",
                              "Quellbrook Recomp restarts into the new version, in the launcher. What the game saved "
                              "to its memory card and your save states are kept; progress since the last save is "
                              "not. Or keep playing: the next start is the new version.",
                              s_confirmUpdateRestart)) {
            restartIntoUpdate();
        }
        break;
    }
    case 7:
        ImGui::PushStyleColor(ImGuiCol_Text, kAccent);
        // The message goes in as an argument of "%s", so a percent sign in the error text is
        // printed and not read as a format. The wrapping lets a long message take several lines.
        ImGui::TextWrapped("%s", ("The update did not work. " + st.error).c_str());
        ImGui::PopStyleColor();
        if (buttonRow("Update", "TRY AGAIN", "Download and install the new version again.", kAccent))
            pageLinks().updateInstall();
        break;
    case 8:
        displayRow("Updated", formatted("Quellbrook Recomp %s (updated from %s)", st.newVersion, st.fromVersion),
                   "This is the new version. Its release notes say what changed.", kLit, kLit);
        break;
    }
    // Follows the rows of whichever state was drawn. The address is tested first, so without one
    // the row is not drawn at all.
    if (!st.releaseUrl.empty() &&
        buttonRow("What's new", "RELEASE NOTES", "Opens the release's page on GitHub in your browser.", kText))
        openUrl(st.releaseUrl);
}

// A choice over a table of stored values from `lowest` up: the stored value
// outside the table shows as the nearest end and is only written on a change.
void valueChoice(const char* label, const char* const* names, int count, int lowest, int& value, const char* help)
{
    // With `lowest` 1 a stored port 2 becomes index 1, PORT 2, while a stored 9 is clamped to
    // index 3 and shows as PORT 4. Picking index 0 then stores 0 + 1 = 1. `count` must match the
    // length of `names`, since the clamp relies on it.
    int index = std::clamp(value - lowest, 0, count - 1);
    if (choiceRow(label, names, count, index, help))
        value = index + lowest;
}

void toggleSetting(const char* label, bool& value, const char* help)
{
    if (toggleRow(label, value, help))
        s_changed = true;
}

void gameRows(settings::Settings& settings)
{
    heading("GAME");
    // Asked once per draw and shared by the start row and the disc row, so the two cannot
    // contradict each other.
    const bool usable = discUsable();
    if (s_launcher) {
        if (buttonRow("Start game", usable ? "LAUNCH" : "CHOOSE THE DISC FIRST",
                      "Start Quellbrook with these settings. The controller's START button does this from any page.",
                      kAccent)) {
            // Without a usable disc 1 the same button leads to the disc page instead of starting.
            // A launch only raises s_launch here; the remaining rows of this pass are still drawn.
            if (usable) {
                logf("menu", "launcher: start");
                s_launch = true;
            } else if (!s_discPage) {
                openDiscPage();
            }
        }
    } else {
        if (confirmRow("Reset game", "RESET", "PRESS AGAIN: RESET",
                       "Start the game over from the boot screen, like the console's reset button. What the game "
                       "saved to its memory card and your save states are kept; progress since the last save is not.",
                       s_confirmReset)) {
            logf("menu", "reset");
            // The argument is what separates the two restarts: false starts the game over, true
            // returns to the launcher.
            resetGame(false);
        }
        if (confirmRow("Back to launcher", "RESTART", "PRESS AGAIN: RESTART",
                       "Start over in the launcher, where every setting can be changed before the game starts. The "
                       "memory card and your save states are kept; progress since the last save is not.",
                       s_confirmLauncher)) {
            logf("menu", "back to launcher");
            resetGame(true);
        }
    }

    // Has to stay ahead of the next line, which reads s_disc2.
    discSecond();
    const bool second = !s_disc2.path.empty();
    // The first condition that holds wins, so disc 2 is mentioned only once disc 1 is usable. No
    // path at all gives CHOOSE, a path that fails the check gives the NOT USABLE text.
    const char* discs = s_discPath.empty() ? "CHOOSE"
                        : !usable          ? "DISC 1 NOT USABLE: CHOOSE"
                        : second           ? "DISC 1 AND 2 READY"
                                           : "DISC 2 NOT FOUND";
    // buttonRow stands first in the condition so that the row is drawn in any case. The s_discPage
    // test after it keeps the page from being opened twice in one pass, as the start row above may
    // already have done so.
    if (buttonRow("Game discs", discs,
                  s_launcher ? "Your Quellbrook disc images, disc 1 and disc 2: where they are, or choose others. "
                               "They can be in different folders."
                             : "Your Quellbrook disc images, disc 1 and disc 2: where they are, or choose others "
                               "(disc 1 from the next start, disc 2 at once).",
                  usable && second ? kText : kAccent) &&
        !s_discPage)
        openDiscPage();

    const char* startDiscs[] = {"DISC 1", second ? "DISC 2" : "DISC 2 (NOT FOUND)"};
    // Anything but 2 counts as disc 1, and only 1 or 2 is written back, after a change. Disc 2 can
    // be chosen even while it has not been found; its label and help then say so.
    int startIndex = settings.start_disc == 2 ? 1 : 0;
    if (choiceRow("Disc at start", startDiscs, 2, startIndex,
                  second ? "The disc the game starts from, from the next start. A save made on the other disc still "
                           "loads: the game asks for that disc and it goes in by itself."
                         : "The disc the game starts from, from the next start. Disc 2 has not been found (GAME > "
                           "Game discs): until it is, the game starts from disc 1."))
        settings.start_disc = startIndex == 0 ? 1 : 2;

    toggleSetting("Show launcher at start", settings.launcher,
                  s_launcher ? "Off: from the next start Quellbrook Recomp goes straight into the game. The launcher "
                               "comes back with this switch in the in-game menu (F1 or the controller's Back)."
                             : "On: Quellbrook Recomp opens the launcher before the game starts. Off: straight into "
                               "the game.");
    const std::string updatesHelp = "At start, Quellbrook Recomp asks GitHub whether a newer version is out, and "
                                    "offers it at the top of this page. Off: it never asks. This is Quellbrook "
                                    "Recomp " +
                                    menuLinks().version() + ".";
    // Not a toggleSetting row, because switching it on also starts a check right away instead of
    // waiting for the next start. toggleRow has already updated the setting when it is tested
    // below.
    if (toggleRow("Check for updates", settings.check_updates, updatesHelp.c_str())) {
        s_changed = true;
        if (settings.check_updates)
            pageLinks().updateCheck();
    }
    // Put together at each draw so that the status at its end is current.
    const std::string discordHelp =
        "Your Discord profile shows that you're playing Quellbrook Recomp, the area Dorran is in and for how long. It "
        "needs the Discord app open on this PC; nothing else is sent anywhere. " +
        pageLinks().discordStatusText();
    toggleSetting("Discord Rich Presence", settings.discord_presence, discordHelp.c_str());
    if (confirmRow("Quit to desktop", "QUIT", "PRESS AGAIN: QUIT",
                   "Close Quellbrook Recomp. What the game saved to its memory card and your save states are kept; "
                   "progress since the last save is not.",
                   s_confirmQuit)) {
        logf("menu", "quit to desktop");
        quitToDesktop();
    }
}

void gameplayRows(settings::Settings& settings)
{
    heading("GAMEPLAY");
    toggleSetting("Fast loading", settings.fast_disc,
                  "Disc reads at SSD speed instead of the GameCube drive's 3 MB/s: areas load sooner. What the game "
                  "streams as it plays (cutscenes, the credits' movie, music and voices) still comes at the drive's "
                  "speed: the game is timed for it (faster, it crashed in the credits).");
    toggleSetting("Vent silhouette", settings.crawl_shade,
                  "Crawling into a vent or under a wall, the game darkens the first-person view toward the edges of "
                  "the screen with a soft dark ring. Off: the ring is removed and the view stays clear.");
    valueChoice("Controller port", kPorts, 4, 1, settings.controller_port,
                "The GameCube port your controller and keyboard are plugged into. The game is played on port 1, but "
                "Seer Threnn reads the mind of a player there: when the game hints at it, move to port 2 (3 and 4 "
                "work too), and back to port 1 after the fight. Every start is on port 1.");
    // Seven names from -1 up cover the stored values -1 to 5; the count and the lowest value have
    // to change along with kCardFinds.
    valueChoice("Card Threnn reads", kCardFinds, 7, -1, settings.threnn_card,
                "Seer Threnn looks at your memory card and talks about the games he finds saves of: Skirmarch Arena, "
                "Tidewalker Isles, The Galesail and Umbraltome. Choose what he finds, or no memory card at all (he "
                "has a line for that too). As on the card: what this port's memory card holds.");
    valueChoice("Saves Threnn counts", kSaveCounts, 3, -1, settings.threnn_saves,
                "Seer Threnn also says how often you save: more than 8 saves is one thing, 8 or fewer another. As "
                "played: the game's own count. The count the end-of-game rank uses stays as it is.");
    // Information only: the row takes the focus and shows its help, but has no setting behind it.
    displayRow("Solenne's frequency", "140.15",
               "Solenne's radio frequency, printed on the back of the game's case: when the game asks you to contact "
               "her, tune the radio to 140.15 and call.",
               kLit, kText);
}

void cinematicsRows(settings::Settings& settings)
{
    heading("CINEMATICS");
    toggleSetting("Skip intro logos", settings.skip_logos,
                  "The game starts on the title screen: the logos and the intro movie are skipped. The memory card "
                  "check still asks if your card needs it. (Start skips cutscenes in the game itself.)");
    toggleSetting("Remove letterbox", settings.no_letterbox,
                  "Cutscenes and the game's event cameras fill the screen: the black bars above and below are left "
                  "out and the whole picture shows (the game draws it all behind them). Subtitles then sit over the "
                  "picture.");
}

}  // namespace

void pageGame(settings::Settings& settings)
{
    // Tested before s_discPage, so the browser wins when both are set. Browsing in another mode
    // does not take this page over. Both early returns keep the normal rows from being drawn, and
    // so from being pressed, underneath.
    if (s_browsing && s_browseMode == kBrowseDisc) {
        pageBrowse(settings);
        return;
    }
    if (s_discPage) {
        pageDisc();
        return;
    }
    // Comes first and adds a varying number of rows, so the rows below have no fixed numbers;
    // confirmRow reads its number afresh at each draw for that reason.
    updateBlock();
    gameRows(settings);
    gameplayRows(settings);
    cinematicsRows(settings);
}

}  // namespace rt::gfx
