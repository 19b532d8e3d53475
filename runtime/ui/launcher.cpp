// The launcher and the disc choice: which images are disc 1 and disc 2,
// what the disc page says about them, and the launcher frame with its
// start check and the scripted switches of automated runs.
#include "runtime/ui/launcher.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_timer.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <cstring>

#include "lumen/input/binding_capture.h"
#include "lumen/pad/port_assignment.h"
#include "runtime/events.h"
#include "runtime/hw/disc_drive.h"
#include "runtime/hw/disc_search.h"
#include "runtime/hw/vi.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/services/hotkeys.h"
#include "runtime/ui/disc_choice.h"
#include "runtime/ui/file_browser.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_links.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/page_setup.h"
#include "runtime/ui/pages.h"

namespace rt::gfx {
namespace {

// Spaces and double quotes around a pasted path.
std::string trimmed(const std::string& text)
{
    // The end is searched first, so empty text or text of nothing but spaces and quotes returns
    // here, and the search for the beginning below then finds a character. Spaces and quotes
    // inside the path stay.
    const size_t end = text.find_last_not_of(" \"");
    if (end == std::string::npos)
        return {};
    const size_t begin = text.find_first_not_of(" \"");
    return text.substr(begin, end + 1 - begin);
}

// The next entry of a "|"-separated list from offset `at`; false at its end.
bool nextEntry(const char* list, size_t& at, std::string& entry)
{
    // A null list, from an unset variable, counts as ended.
    if (!list || at >= std::strlen(list))
        return false;
    const char* start = list + at;
    const char* bar = std::strchr(start, '|');
    const size_t length = bar ? size_t(bar - start) : std::strlen(start);
    entry.assign(start, length);
    // The offset also steps over the bar. With "a.iso|b.iso" the first call gives "a.iso" and
    // leaves `at` at 6, the second gives "b.iso" and leaves 11, the length, so the third returns
    // false. A bar at the very end adds no empty entry.
    at += length + (bar ? 1 : 0);
    return true;
}

void launch()
{
    s_launch = false;
    s_launcher = false;
    leaveEdits();
    clearConfirmations();
    s_textEditing = false;
    s_open = s_focus = s_navFresh = s_scrollToSel = false;
}

// QX_LAUNCHER_DISC2 and QX_LAUNCHER_DISC: one entry a second, disc 2's
// first, each picked as if typed on the disc page.
void scriptedDiscs(double elapsed)
{
    static const char* s_lists[2] = {std::getenv("QX_LAUNCHER_DISC"), std::getenv("QX_LAUNCHER_DISC2")};
    static size_t s_at[2] = {0, 0};
    // The second at which the next entry is due. It moves on by one per entry read, so the first
    // entry waits for 1 s, the second for 2 s, whichever list they come from.
    static int s_next = 1;
    if (elapsed < s_next)
        return;
    std::string entry;
    int disc = 1;
    if (!nextEntry(s_lists[1], s_at[1], entry)) {
        disc = 0;
        if (!nextEntry(s_lists[0], s_at[0], entry))
            return;
    }
    ++s_next;
    if (!s_discPage)
        openDiscPage();
    const bool taken = discPick(entry, disc);
    logf("menu", "launcher: QX_LAUNCHER_DISC%s %s: %s", disc == 1 ? "2" : "", entry.c_str(),
         taken ? "taken" : "refused");
}

// Opens the disc browser once on the folder in QX_LAUNCHER_BROWSE. The disc page is opened first
// because openDiscPage selects the section and row itself.
void scriptedBrowse()
{
    static const char* s_folder = std::getenv("QX_LAUNCHER_BROWSE");
    static bool s_done = false;
    if (!s_folder || s_done)
        return;
    s_done = true;
    if (!s_discPage)
        openDiscPage();
    browseBegin(kBrowseDisc, kGame, s_folder);
}

}  // namespace

// The path is tested too because launcherSetDisc leaves the problem text empty when there is no
// path at all.
bool discUsable()
{
    return !s_discPath.empty() && s_discProblem.empty();
}

// Call it only while the disc page is closed: a second call would save the page's own row as the
// return row, and closeDiscPage would then restore the wrong one.
void openDiscPage()
{
    s_discReturnRow = s_rowSel[kGame];
    s_discPage = true;
    s_discError.clear();
    s_discInfo.clear();
    s_discEdit = s_discPath;
    discSecond();
    // Set here as well because discSecond returns early, leaving this field alone, when its key
    // has not changed.
    s_disc2Edit = s_disc2.path;
    s_rowSel[kGame] = 0;
    s_scrollToSel = true;
    s_section = kGame;
}

// Looks disc 2 up again only when disc 1's path or the saved disc 2 path differs from the last
// lookup; the key joins the two. A file that appears on disk later is therefore not noticed until
// one of these paths changes.
void discSecond()
{
    const std::string key = s_discPath + "|" + settings::get().disc2_path;
    if (key == s_disc2.key)
        return;
    s_disc2 = DiscSecond{key, "", "", ""};
    s_disc2.path = discFindSecondFor(s_discPath, &s_disc2.note);
    if (!s_disc2.path.empty())
        discProblem(s_disc2.path, &s_disc2.what);
    s_disc2Edit = s_disc2.path;
}

// Makes an image disc 1 and saves it without checking it, clearing any earlier problem. The caller
// must have had it accepted by discProblem and pass the description from that check.
void discTakeFirst(const std::string& path, const std::string& what)
{
    // Compared before the path is overwritten. In the launcher no change is flagged, as the game
    // has yet to start.
    const bool changed = path != s_discPath;
    s_discPath = path;
    s_discWhat = what;
    s_discProblem.clear();
    s_discNote.clear();
    settings::get().disc_path = path;
    settings::save();
    if (changed && !s_launcher)
        s_discChanged = true;
    logf("menu", "disc 1 chosen: %s (%s)", path.c_str(), what.c_str());
}

// The number discProblem reads from the image decides which disc it becomes; `disc` only says
// where it was offered. A refused image returns early, so the settings and the edit fields keep
// their values.
bool discPick(const std::string& offered, int disc)
{
    const std::string path = trimmed(offered);
    std::string what;
    int number = -1;
    const std::string message = discProblem(path, &what, &number);
    s_discInfo.clear();
    if (number < 0) {
        s_discError = path + ": " + message;
        logf("menu", "disc %d refused: %s", disc + 1, s_discError.c_str());
        return false;
    }
    s_discError.clear();

    if (number == 1) {
        settings::get().disc2_path = path;
        settings::save();
        logf("menu", "disc 2 chosen: %s", path.c_str());
        if (!s_launcher && discSetSecond(path))
            diDiscChosen();
        // With no usable disc 1, its partner is looked for from the disc 2 just chosen and taken
        // only if its own check reports no problem.
        if (!discUsable()) {
            const std::string first = discFindPartner(path, 0);
            std::string firstWhat;
            if (!first.empty() && discProblem(first, &firstWhat).empty()) {
                discTakeFirst(first, firstWhat);
                s_discInfo = "Disc 1 was found next to it.";
            }
        }
    } else {
        discTakeFirst(path, what);
    }

    // Numbers are zero-based here and one-based in the text: an image with number 1 offered as
    // disc 0 is reported as disc 2. A note that disc 1 was found is kept and appended.
    if (number != disc) {
        const std::string n = std::to_string(number + 1);
        std::string line = "That image is disc " + n + ", so it was taken as disc " + n + ".";
        if (!s_discInfo.empty())
            line += " " + s_discInfo;
        s_discInfo = line;
    }
    s_discEdit = s_discPath;
    // Must come after the paths are stored, since its key is built from them.
    discSecond();
    s_disc2Edit = s_disc2.path;
    if (s_launcher && discUsable())
        s_rowSel[kGame] = 0;
    return true;
}

// The folder holding the chosen image: "/games/q/one.iso" gives "/games/q". No path, or one
// beginning with "fd:", gives an empty string.
std::string discFolder(int disc)
{
    std::string path = s_discPath;
    if (disc == 1) {
        discSecond();
        path = s_disc2.path;
    }
    if (path.empty() || path.rfind("fd:", 0) == 0)
        return {};
    return u8str(tidyPath(path).parent_path());
}

void updatePoll()
{
    static const bool s_autoRestart = [] {
        const char* test = std::getenv("QX_UPDATE_TEST");
        return test && std::strcmp(test, "install") == 0;
    }();
    static bool s_done = false;
    if (!s_autoRestart || s_done)
        return;
    if (menuLinks().updateState() != 6)
        return;
    // Set before the restart is requested, so later frames do not request it again.
    s_done = true;
    restartIntoUpdate();
}

void installMenuPages()
{
    MenuLinks& links = menuLinks();
    links.pages[kGame] = pageGame;
    links.pages[kDisplay] = pageDisplay;
    links.pages[kAudio] = pageAudio;
    links.pages[kCheats] = pageCheats;
    links.discUsable = discUsable;
    links.openDiscPage = openDiscPage;
    links.updatePoll = updatePoll;
    installControlPages();
}

void launcherSetDisc(const std::string& disc1Path, const std::string& note)
{
    s_discPath = disc1Path;
    s_discNote = note;
    s_discWhat.clear();
    // An empty path skips the check and leaves no problem text; discUsable still reports false for
    // it. Nothing is saved to the settings here, unlike in discTakeFirst.
    s_discProblem = disc1Path.empty() ? "" : discProblem(disc1Path, &s_discWhat);
    s_discEdit = disc1Path;
}

void launcherOpen()
{
    installMenuPages();
    s_launcher = true;
    s_launch = false;
    s_section = kGame;
    s_rowSel[kGame] = 0;
    s_usingPad = SDL_HasGamepad();
    s_padDevice = s_usingPad && lumen::pad::port_controller(0) != 0;
    s_dolphinStale = false;
    clearConfirmations();
    s_textEditing = false;
    s_raDolphin = -1;
    s_padPsPressed = false;
    s_open = s_focus = s_scrollToSel = true;
    s_navFresh = false;
    // The disc page is skipped only when disc 1 is usable and a disc 2 was found.
    if (discUsable()) {
        discSecond();
        if (!s_disc2.path.empty())
            return;
    }
    if (!s_discPage)
        openDiscPage();
}

bool launcherFrame()
{
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (!context || !context->WithinFrameScope)
        return false;
    std::string message;
    bool failed = false;
    if (menuLinks().packCopyTakeFinished(message, failed)) {
        s_modsStatus = message;
        if (!failed)
            menuLinks().reloadTextures();
        s_dolphinStale = false;
    }
    updatePoll();
    // The result is ignored, so the request to close that ends the in-game menu does not end the
    // launcher.
    drawMenu(settings::get(), float(SDL_GetTicks()) / 1000.0f);
    if (s_open)
        menuLinks().bindSelfTest();
    menuLinks().padSelfTest();

    static const char* s_autoEnv = std::getenv("QX_LAUNCHER_AUTO");
    // Initialised the first time a frame gets this far, so the scripted times count from that
    // frame and not from program start.
    static const u64 s_openedTb = tbNow();
    const double elapsed = double(tbNow() - s_openedTb) / double(kTicksPerSecond);
    scriptedDiscs(elapsed);
    scriptedBrowse();

    if (s_autoEnv && elapsed >= std::atof(s_autoEnv)) {
        logf("menu", "launcher: QX_LAUNCHER_AUTO start");
        s_launch = true;
    } else if (!s_launch) {
        return false;
    }
    // A start without a usable disc 1 is dropped and leads to the disc page, so choosing a disc
    // later does not start the game by itself. With QX_LAUNCHER_AUTO the request is raised again
    // on the next frame, until a disc is usable.
    if (!discUsable()) {
        s_launch = false;
        if (!s_discPage)
            openDiscPage();
        return false;
    }
    launch();
    return true;
}

std::string launcherDisc()
{
    return s_discPath;
}

bool launcherShowing()
{
    return s_launcher;
}

}  // namespace rt::gfx
