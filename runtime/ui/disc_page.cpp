// The disc page, where disc 1 and disc 2 are chosen in the launcher and
// during play: a status card per disc, the message line, and for each disc
// a typed path, the system's file dialog and the in-menu browser. Every
// image offered goes through discPick.
#include <SDL3/SDL_dialog.h>
#include <SDL3/SDL_error.h>
#include <SDL3/SDL_filesystem.h>
#include <SDL3/SDL_properties.h>
#include <imgui.h>

#include <cmath>
#include <mutex>

#include "lumen/lumen.h"
#include "runtime/log.h"
#include "runtime/ui/disc_choice.h"
#include "runtime/ui/file_browser.h"
#include "runtime/ui/look.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/overlays.h"
#include "runtime/ui/pages.h"
#include "runtime/ui/widgets.h"

namespace rt::gfx {
namespace {

// Written by the dialog's callback, which SDL may run on another thread.
std::mutex s_dialogMutex;
// The dialog's answer waits here between dialogCallback and pickUpDialog, read and written under
// s_dialogMutex. s_dialogDone says an answer is waiting; s_dialogFailed then says which string
// belongs to it: the error text when set, the file when not.
bool s_dialogDone = false;
bool s_dialogFailed = false;
std::string s_dialogFile;
std::string s_dialogErrorText;
// Main thread only.
bool s_dialogOpen = false;
// Which disc the open dialog was asked for. The callback gets no user data, so the answer finds
// its disc only through this.
int s_dialogDisc = 0;

// Static because SDL may still read the filters after the call that shows the dialog has returned.
// discDialogOpen passes their number as a plain 2, so a new entry needs that changed too.
const SDL_DialogFileFilter kFilters[] = {
    {"GameCube disc images (.iso, .gcm, .rvz, .wia)", "iso;gcm;rvz;wia"},
    {"All files", "*"},
};

// SDL gives a null list on failure. SDL_GetError is kept per thread, so the text has to be fetched
// here, on the thread that runs the callback.
void SDLCALL dialogCallback(void*, const char* const* files, int)
{
    discDialogAnswer(files, files ? nullptr : SDL_GetError());
}

// Takes the dialog's answer on the main thread; discPick runs after the
// lock is released.
void pickUpDialog()
{
    std::string file;
    {
        const std::lock_guard lock(s_dialogMutex);
        if (!s_dialogDone)
            return;
        // Any answer ends the dialog, a cancelled or failed one too, so the BROWSE buttons work
        // again.
        s_dialogOpen = false;
        s_dialogDone = false;
        if (s_dialogFailed) {
            s_discError = "No file dialog here (" + s_dialogErrorText + "): use Find it below.";
            logf("menu", "disc: file dialog failed: %s", s_dialogErrorText.c_str());
            return;
        }
        file = s_dialogFile;
    }
    // Cancelling leaves an empty file name: nothing is picked and the message lines stay as they
    // were.
    if (!file.empty())
        discPick(file, s_dialogDisc);
}

// Empty text takes no line at all, so messageLine can pass s_discNote unchecked. The "%s" keeps a
// percent sign in a path from being read as a format.
void wrapped(const std::string& text, ImU32 colour)
{
    if (text.empty())
        return;
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

// Shows one message at most, the first that applies: the refusal, the information, the notice of a
// changed disc 1, then the note.
void messageLine()
{
    if (!s_discError.empty()) {
        wrapped(s_discError, kAccent);
        return;
    }
    if (!s_discInfo.empty())
        wrapped(s_discInfo, kMidGreen);
    else if (s_discChanged)
        wrapped("Quellbrook Recomp starts with this disc 1 from the next start (Back to launcher restarts now).",
                kMidGreen);
    else
        wrapped(s_discNote, kMidGreen);
}

void discRows(int disc)
{
    const std::string n = std::to_string(disc + 1);
    // Both discs have rows with the same labels, such as Path; the disc number in the ID stack
    // keeps ImGui from mixing them up.
    ImGui::PushID(disc);
    heading(disc == 0 ? "DISC 1" : "DISC 2");
    std::string pathHelp = "Type or paste the full path of your disc " + n +
                           " image (Ctrl+V), then Enter. Quotes around it are fine.";
    if (disc == 1)
        pathHelp += " It can be in another folder than disc 1.";
    std::string& edit = disc == 0 ? s_discEdit : s_disc2Edit;
    if (textRow("Path", edit, false, pathHelp.c_str()))
        discPick(edit, disc);

    const std::string dialogHelp =
        "Pick disc " + n + " in your system's file dialog. On a Steam Deck in Game Mode use Find it below.";
    // One dialog serves both discs. While it is open neither button opens another, and only the
    // disc it was opened for reads OPEN...
    const char* dialogButton = s_dialogOpen && s_dialogDisc == disc ? "OPEN..." : "BROWSE";
    if (buttonRow("Choose the file", dialogButton, dialogHelp.c_str(), kText) && !s_dialogOpen)
        discDialogOpen(disc);

    if (buttonRow("Find it", "OPEN",
                  "Look through your folders here, with the controller or the keyboard: Quellbrook images are "
                  "marked with their disc number.",
                  kText)) {
        // Set before browseBegin, which reads the first folder at once and sorts it by the disc
        // looked for.
        s_browseDisc = disc;
        // With no folder of its own the search starts beside the other disc: 1 - disc turns 0 into
        // 1 and 1 into 0.
        std::string folder = discFolder(disc);
        if (folder.empty())
            folder = discFolder(1 - disc);
        browseBegin(kBrowseDisc, kGame, folder);
    }
    ImGui::PopID();
}

// Text at a size of its own, shortened to maxWidth at that size.
void cardLine(ImDrawList* dl, ImVec2 pos, float size, float maxWidth, ImU32 colour, const std::string& text)
{
    ImGui::PushFont(nullptr, size);
    const std::string shown = fitText(text, maxWidth);
    dl->AddText(ImGui::GetFont(), size, pos, colour, shown.c_str());
    ImGui::PopFont();
}

}  // namespace

// Tells three answers apart: a null list is a failure, a list whose first entry is null is a
// cancel, and otherwise the first entry is the file. The strings are copied because SDL's pointers
// end with the callback.
void discDialogAnswer(const char* const* files, const char* error)
{
    const std::lock_guard lock(s_dialogMutex);
    s_dialogDone = true;
    s_dialogFailed = files == nullptr;
    if (files)
        s_dialogFile = files[0] ? files[0] : "";
    else
        s_dialogErrorText = error ? error : "";
}

// True until pickUpDialog has taken the answer, which can be a little after the dialog itself has
// closed.
bool discDialogShowing()
{
    return s_dialogOpen;
}

// Returns without waiting for a choice; a later pageDisc frame takes the answer. The dialog starts
// in this disc's folder, else the other disc's, else Downloads, and with none of them the location
// is left to the system.
void discDialogOpen(int disc)
{
    std::string folder = discFolder(disc);
    if (folder.empty())
        folder = discFolder(1 - disc);
    if (folder.empty()) {
        const char* downloads = SDL_GetUserFolder(SDL_FOLDER_DOWNLOADS);
        folder = downloads ? downloads : "";
    }
    s_dialogOpen = true;
    s_dialogDisc = disc;
    logf("menu", "disc %d: file dialog", disc + 1);

    const std::string title = "Choose disc " + std::to_string(disc + 1) + " of Vantorr: The Quellbrook";
    const SDL_PropertiesID props = SDL_CreateProperties();
    // The property takes a plain void pointer, hence the cast. It stores the address of kFilters,
    // not a copy of the entries.
    SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_FILTERS_POINTER, const_cast<SDL_DialogFileFilter*>(kFilters));
    SDL_SetNumberProperty(props, SDL_PROP_FILE_DIALOG_NFILTERS_NUMBER, 2);
    SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_WINDOW_POINTER, lumen_get_window());
    if (!folder.empty())
        SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_LOCATION_STRING, folder.c_str());
    SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING, title.c_str());
    SDL_ShowFileDialogWithProperties(SDL_FILEDIALOG_OPENFILE, dialogCallback, nullptr, props);
    SDL_DestroyProperties(props);
}

DiscCardText discCardText(int disc)
{
    // Brings s_disc2 in line with the current disc 1 before either card reads it.
    discSecond();
    DiscCardText card;
    const char* word = "READY";
    if (disc == 0) {
        card.ready = discUsable();
        // A disc 1 that is not ready is one of two cases: no path at all, or a path whose image
        // failed the check. The second line follows the same split, showing the prompt or the
        // check's reason.
        if (!card.ready)
            word = s_discPath.empty() ? "NOT CHOSEN YET" : "NOT THIS DISC";
        card.line2 = card.ready              ? s_discWhat
                     : s_discPath.empty() ? "The game starts from it: choose it below."
                                          : s_discProblem;
        card.line3 = s_discPath;
    } else {
        card.ready = !s_disc2.path.empty();
        if (!card.ready)
            word = "NOT FOUND YET";
        card.line2 =
            card.ready ? s_disc2.what : "Needed near the middle of the story. It can be in another folder than disc 1.";
        // Without a disc 2 the last line tells why the remembered one cannot be used, or stays
        // blank when there is no such note.
        card.line3 = card.ready ? s_disc2.path : s_disc2.note;
    }
    card.title = std::string(disc == 0 ? "DISC 1   " : "DISC 2   ") + word;
    return card;
}

// Painted straight onto the window's draw list from the cursor position. Every length is
// multiplied by s_ui, apart from the thin outlines, so the card grows with the menu.
void discCard(int disc)
{
    const float ui = s_ui;
    const DiscCardText card = discCardText(disc);
    const bool ready = card.ready;
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    const float h = 96 * ui;
    const ImVec2 p1(p0.x + w, p0.y + h);
    const ImU32 status = ready ? kLit : kDim;
    ImDrawList* dl = ImGui::GetWindowDrawList();

    dl->AddRectFilled(p0, p1, rgba(8, 22, 14, 200), 6 * ui);
    dl->AddRect(p0, p1, ready ? rgba(150, 255, 180, 110) : rgba(110, 220, 210, 70), 6 * ui, 0, 1);
    const float r = 34 * ui;
    // At scale 1 the centre lies 54 from the left edge and 48 down, so the radius of 34 leaves 14
    // free above and below in the 96 high card.
    const ImVec2 c(p0.x + 20 * ui + r, p0.y + h / 2);
    dl->AddCircleFilled(c, r, ready ? rgba(18, 46, 30) : rgba(16, 26, 20), 48);
    const float grooves[3] = {0.62f, 0.79f, 0.96f};
    const int grooveAlpha[3] = {65, 90, 115};
    for (int i = 0; i < 3; ++i)
        dl->AddCircle(c, grooves[i] * r, withAlpha(status, grooveAlpha[i]), 48, 1);
    // Angles are in radians from the right-hand side, and negative ones lie above the centre: this
    // arc of light runs from the upper left to just past the top.
    dl->PathArcTo(c, 0.82f * r, -2.4f, -1.3f, 16);
    dl->PathStroke(rgba(214, 232, 220, ready ? 120 : 50), ImDrawFlags_None, 3 * ui);
    dl->AddCircle(c, r, withAlpha(status, ready ? 255 : 160), 48, 2 * ui);
    dl->AddCircleFilled(c, 0.18f * r, rgba(4, 12, 8), 24);
    dl->AddCircle(c, 0.3f * r, withAlpha(status, 160), 24, 1.5f * ui);

    // The text starts 20 units right of the disc: 20 + 68 + 20 = 108 at scale 1. A card 600 wide
    // then leaves 600 - 108 - 16 = 476 for each line.
    const float titleX = p0.x + 40 * ui + 2 * r;
    ImFont* font = s_fontBig ? s_fontBig : s_font;
    drawText(dl, font, 26 * ui, ImVec2(titleX, p0.y + 12 * ui), ready ? kLit : kAccent, card.title, 3 * ui);
    const float lineWidth = w - (titleX - p0.x) - 16 * ui;
    const float size = ImGui::GetFontSize();
    cardLine(dl, ImVec2(titleX, p0.y + 46 * ui), 0.8f * size, lineWidth, kText, card.line2);
    cardLine(dl, ImVec2(titleX, p0.y + 70 * ui), 0.7f * size, lineWidth, kDim, card.line3);

    // Draw list calls do not move ImGui's cursor. This reserves the card's space and a gap of 6,
    // without which the next item would be drawn over it.
    ImGui::Dummy(ImVec2(w, h + 6 * ui));
}

void pageDisc()
{
    // Comes first, so that an answer shows in the cards and the message line of this same frame.
    pickUpDialog();
    heading("GAME DISCS");
    discCard(0);
    discCard(1);
    messageLine();

    // Only disc 1 is needed to start. The tests stand before buttonRow because calling it draws
    // the row.
    if (s_launcher && discUsable() &&
        buttonRow("Start game", "LAUNCH",
                  "Start Quellbrook with these discs. The controller's START button does this from any page.",
                  kAccent)) {
        logf("menu", "launcher: start (disc page)");
        s_launch = true;
    }
    discRows(0);
    discRows(1);
    // In the launcher this row is left out until disc 1 is usable; during play it is there
    // whatever the discs' state.
    if (!(s_launcher && !discUsable()) &&
        buttonRow(s_launcher ? "Other settings" : "Back", "DONE", "Back to the rest of this page (B / Esc too).",
                  kText))
        closeDiscPage();

    ImGui::Dummy(ImVec2(1, 8 * s_ui));
    wrapped("Quellbrook Recomp plays from your own disc images of Vantorr: The Quellbrook for the GameCube (USA, "
            "GKVEQ9, revision 0): .iso, .gcm, .rvz or .wia files, as Dolphin uses them. The game starts from disc 1 "
            "and asks for disc 2 near the middle of the story; Quellbrook Recomp changes to it by itself. The two "
            "can be in different folders. Choose them once; Quellbrook Recomp remembers where they are.",
            kDim);
}

}  // namespace rt::gfx
