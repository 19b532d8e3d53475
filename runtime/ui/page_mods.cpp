// The MODS page: texture packs, file mods, cheat codes and the import of
// saves, packs and codes from a Dolphin installation, with the status line
// of the last import or copy.
#include <imgui.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/game/codes.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/mods/dolphin_import.h"
#include "runtime/mods/file_mods.h"
#include "runtime/mods/save_import.h"
#include "runtime/mods/texture_packs.h"
#include "runtime/services/hotkeys.h"
#include "runtime/ui/dolphin_scan_job.h"
#include "runtime/ui/file_browser.h"
#include "runtime/ui/look.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/page_mods.h"
#include "runtime/ui/widgets.h"

namespace rt::gfx {
namespace {

// Indexed by a code's kind, 0 to 2; codes() turns a kind outside that range into 0 before looking
// here.
constexpr const char* kinds[] = {"Gecko code", "Action Replay code", "Patch"};
constexpr ImU32 kStatus = rgba(70, 200, 125, 255);

void disabled(const char* text)
{
    ImGui::TextDisabled("%s", text);
}

// Made with its parents first, so the file manager has something to show;
// opened whatever happened.
void openMadeFolder(const std::string& dir)
{
    std::error_code error;
    std::filesystem::create_directories(u8path(dir), error);
    if (error)
        logf("menu", "cannot create %s: %s", dir.c_str(), error.message().c_str());
    openFolder(dir);
}

// The first case that holds gives the text: switched off, then no pack loaded, then hidden by the
// hotkey. The texture count is asked for once a pack is known to be loaded.
std::string texturesHelp(const settings::Settings& st)
{
    if (!st.custom_textures)
        return "Replacement textures in Dolphin's format: from Quellbrook Recomp's textures folder and the texture "
               "pack folder below.";
    if (mods::loadedPacks().empty())
        return "No texture pack loaded: choose your pack's folder below (Texture pack folder).";
    std::string help = std::to_string(mods::loadedTextureCount()) + " replacement textures loaded (Dolphin's format).";
    if (mods::texturesHidden())
        return help + " HIDDEN by the texture pack hotkey: press it again to show them.";
    return help + " The texture pack hotkey (" + hotkeys::label(4, true) + " / " + hotkeys::label(4, false) +
           ", Controls page) hides and shows them.";
}

// False when the browser was opened and the page stops for this frame.
bool texturePacks(settings::Settings& st)
{
    heading("TEXTURE PACKS");
    const std::string help = texturesHelp(st);
    if (toggleRow("Custom textures", st.custom_textures, help.c_str())) {
        s_changed = true;
        mods::setTexturesEnabled(st.custom_textures);
    }
    if (toggleRow("Prefetch textures", st.prefetch_textures,
                  s_launcher ? "Loads the texture packs into memory before the game starts (up to half the RAM, as "
                               "Dolphin): textures appear sharp the first time."
                             : "Loads the texture packs into memory before the game starts (up to half the RAM, as "
                               "Dolphin): textures appear sharp the first time. Takes effect at the next start.")) {
        // In the launcher the game has not started yet, so a reload can apply the new setting now.
        // In a running game it is just saved for the next start, as the help says.
        s_changed = true;
        if (s_launcher)
            mods::reloadTextures();
    }

    // The row number is taken before buttonRow draws the row. The clear press further down
    // compares it with the selected row, so no other row may be drawn in between.
    const int index = s_row;
    // A reference to the setting itself: clearing the setting empties it too, which is why the log
    // line comes before the clear.
    const std::string& folder = st.textures_folder;
    std::string text = "CHOOSE";
    std::string folderHelp =
        "Pick the folder of a texture pack you downloaded, e.g. in Downloads: the one holding GKVEQ9, or GKVEQ9 "
        "itself. No need to copy it anywhere.";
    if (!folder.empty()) {
        const std::string last = u8str(tidyPath(folder).filename());
        text = fitText(last.empty() ? folder : last, 360 * s_ui);
        std::error_code error;
        std::string verdict;
        // A path that cannot be examined also gives false here, without an exception, and reads as
        // NOT FOUND. With custom textures off, a folder that exists gets no verdict.
        if (std::filesystem::is_directory(u8path(folder), error)) {
            if (st.custom_textures) {
                u64 count = 0;
                // Adds up the packs marked as chosen, so two of them with 120 and 30 textures give
                // 150.
                for (const mods::PackInfo& pack : mods::loadedPacks())
                    if (pack.chosen)
                        count += pack.textures;
                verdict = ": " + std::to_string(count) + " textures.";
            }
        } else {
            verdict = ": NOT FOUND.";
        }
        folderHelp = folder + verdict +
                     (s_usingPad ? " A: choose another, X: stop using it."
                                 : " Enter: choose another, Delete: stop using it.");
    }
    if (buttonRow("Texture pack folder", text.c_str(), folderHelp.c_str(), folder.empty() ? kText : kAccent)) {
        // Returning at once ends the page for this frame; pageMods draws the browser instead of
        // the rows while s_browsing and the mode say so.
        browseBegin(kBrowseTextures, kMods, folder);
        return false;
    }
    // The clear press works on this row alone, and only with a folder set. The setting is emptied
    // before the reload, which so starts with the folder already gone.
    if (s_rowSel[s_section] == index && s_in.clear && !folder.empty()) {
        logf("menu", "texture folder forgotten: %s", folder.c_str());
        st.textures_folder.clear();
        s_changed = true;
        s_modsStatus.clear();
        mods::reloadTextures();
    }
    if (buttonRow("Quellbrook Recomp's textures folder", "OPEN",
                  "Opens Quellbrook Recomp's own textures folder in the file manager (packs go in a GKVEQ9 folder "
                  "inside, as in Dolphin). Not shown in the Steam Deck's Game Mode: use Texture pack folder there.",
                  kText))
        openMadeFolder(mods::texturesDir());
    return true;
}

void fileMods()
{
    heading("FILE MODS");
    filemods::refresh();
    const std::vector<filemods::Mod> list = filemods::list();
    if (list.empty())
        disabled("None yet: put a mod's folder in the mods folder (Open, below).");
    // In a running game a switch waits for the next start. The launcher adds that note to the help
    // only once changedSinceStart() holds.
    const bool nextStart = filemods::changedSinceStart() || !s_launcher;
    for (size_t k = 0; k < list.size(); ++k) {
        const filemods::Mod& mod = list[k];
        std::string help = std::to_string(mod.files) + (mod.files == 1 ? " file" : " files") + " (" +
                           gigabytes(mod.bytes) + ")";
        if (mod.replacing != 0)
            help += ", " + std::to_string(mod.replacing) + " of them in place of the disc's";
        help += ". In the mods folder: " + mod.name + ".";
        if (nextStart)
            help += " Switching it takes effect the next time the game starts.";
        // File mods take ids from 20000 and codes from 0, so rows at the same place in both lists
        // keep separate ImGui ids.
        ImGui::PushID(int(20000 + k));
        bool on = mod.on;
        if (toggleRow(mod.name.c_str(), on, help.c_str()))
            filemods::setOn(mod.name, on);
        ImGui::PopID();
    }
    // Asked again instead of reusing nextStart, so a switch made in the loop above can bring up
    // the notice in the same frame.
    if (filemods::changedSinceStart())
        ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(kAccent), "Restart the game to play with the mods as switched.");
    if (buttonRow("Mods folder", "OPEN",
                  "Opens the mods folder. Each mod is a folder in it holding files laid out like the disc's (audio, "
                  "shared, ...; or under files, as Dolphin extracts a disc), which the game loads in place of the "
                  "disc's. Mods earlier in the alphabet win when two have the same file.",
                  kText))
        openMadeFolder(filemods::modsDir());
}

bool endsSentence(const std::string& text)
{
    return !text.empty() && (text.back() == '.' || text.back() == '!' || text.back() == '?');
}

// The place in the snapshot is the index handed to setCodeEnabled, so this loop must keep the
// list's order. The row toggles a local copy, and the change goes back through that call.
void codes()
{
    heading("CODES");
    const std::vector<mods::Code> list = mods::codesSnapshot();
    if (list.empty())
        disabled("None yet: import Dolphin's below, or add Gecko / Action Replay codes to codes.ini.");
    for (size_t j = 0; j < list.size(); ++j) {
        const mods::Code& code = list[j];
        const int kind = code.kind >= 0 && code.kind < 3 ? code.kind : 0;
        // The help grows in parts: an Action Replay code with the note "Infinite ammo" and the
        // reason "Needs a restart." reads "Action Replay code: Infinite ammo. Needs a restart."
        // endsSentence decides whether a full stop has to go in between.
        std::string help = kinds[kind];
        if (!code.author.empty())
            help += " by " + code.author;
        help += code.notes.empty() ? "." : ": " + code.notes;
        ImGui::PushID(int(j));
        if (code.runnable) {
            if (!code.reason.empty()) {
                if (!endsSentence(help))
                    help += ".";
                help += " " + code.reason;
            }
            bool on = code.enabled;
            if (toggleRow(code.name.c_str(), on, help.c_str()))
                mods::setCodeEnabled(j, on);
        } else {
            // Drawn dim with the reason as its help; the result is dropped, so pressing the row
            // does nothing.
            buttonRow(code.name.c_str(), "NOT SUPPORTED", code.reason.c_str(), kDim);
        }
        ImGui::PopID();
    }
}

// The total is read once, so the zero test and the division use the same value even if a copy
// updates it meanwhile. The result rounds down: 1023 of 2048 bytes give 49, and a total of 0 gives
// 0.
u64 copyPercent(const mods::CopyProgress& copy)
{
    const u64 total = copy.bytesTotal;
    return total == 0 ? 0 : copy.bytesDone * 100 / total;
}

void dolphinImport()
{
    heading("IMPORT FROM DOLPHIN");
    if (!s_dolphinHave) {
        disabled("Looking for Dolphin...");
        return;
    }
    if (!s_dolphin.found) {
        disabled("Dolphin was not found on this PC.");
        return;
    }

    const std::vector<mods::DolphinSave>& saves = s_dolphin.saves;
    const int saveRow = s_row;
    const char* saveText = saves.empty() ? "NONE FOUND" : s_confirmSave ? "PRESS AGAIN: REPLACE" : "IMPORT";
    const ImU32 saveColour = saves.empty() ? kDim : s_confirmSave ? kAccent : kText;
    const std::string saveHelp = saves.empty() ? "No Quellbrook save in Dolphin's memory cards."
                                               : "Saved " + saves[0].savedAt + " in " + saves[0].cardLabel +
                                                     ". Replaces Quellbrook Recomp's save (old card kept in "
                                                     "saves/backup), restarts.";
    const bool saveActivated = buttonRow("Save data", saveText, saveHelp.c_str(), saveColour);
    // Moving to another row takes back the first press, so replacing the save needs two presses
    // with no move between them.
    if (s_rowSel[s_section] != saveRow)
        s_confirmSave = false;
    if (saveActivated && !saves.empty()) {
        if (s_confirmSave) {
            s_confirmSave = false;
            std::string message;
            // The message is shown on success and failure alike. The restart is asked for on
            // success alone, and the added sentence is reached only if restartGame returns.
            if (mods::importSave(saves[0], message)) {
                restartGame(s_launcher);
                message += " Restart Quellbrook Recomp to play with it.";
            }
            s_modsStatus = message;
        } else {
            s_confirmSave = true;
        }
    }

    const std::vector<mods::DolphinPack>& packs = s_dolphin.packs;
    mods::CopyProgress& copy = mods::packCopy();
    // Read once, so the button's text, its colour and the test before a new copy agree for this
    // frame.
    const bool running = copy.running;
    // False for an empty list; otherwise one pack not yet installed is enough to make it false.
    // The totals cover the whole list, so packs of 10 and 20 files show as 30.
    bool allCopied = !packs.empty();
    u64 files = 0, bytes = 0;
    for (const mods::DolphinPack& pack : packs) {
        allCopied = allCopied && pack.installed;
        files += pack.fileCount;
        bytes += pack.byteCount;
    }
    const std::string packText = packs.empty() ? "NONE FOUND"
                                 : running     ? "COPYING " + std::to_string(copyPercent(copy)) + "%"
                                 : allCopied   ? "UP TO DATE"
                                               : "IMPORT";
    const ImU32 packColour = packs.empty() ? kDim : running ? kAccent : kText;
    const std::string packHelp =
        packs.empty() ? "No Quellbrook texture pack in Dolphin's Load/Textures folder."
                      : std::to_string(files) + " files (" + gigabytes(bytes) + ")" +
                            (allCopied ? ", already copied from " : ", copied from ") + packs[0].folder;
    // buttonRow comes first in the condition because it draws the row, which must appear even with
    // nothing to import. The running test keeps a second copy from starting over the first.
    if (buttonRow("Texture pack", packText.c_str(), packHelp.c_str(), packColour) && !packs.empty() && !running) {
        s_modsStatus.clear();
        mods::startPackImport(packs);
    }

    const std::vector<mods::Code>& found = s_dolphin.codes;
    size_t enabled = 0;
    for (const mods::Code& code : found)
        enabled += code.enabled ? 1 : 0;
    const std::string codesHelp =
        found.empty() ? "Dolphin has no codes for Quellbrook."
                      : std::to_string(found.size()) + (found.size() == 1 ? " code" : " codes") +
                            " for this game in Dolphin (" + std::to_string(enabled) +
                            " enabled there), kept on or off as they are there.";
    if (buttonRow("Codes", found.empty() ? "NONE FOUND" : "IMPORT", codesHelp.c_str(), found.empty() ? kDim : kText) &&
        !found.empty()) {
        std::string message;
        mods::importCodes(s_dolphin, message);
        s_modsStatus = message;
    }
}

}  // namespace

// A finished copy is picked up before the browser can take over the page, so one that ends while
// the browser is open still reports and reloads. The status line is drawn last, so it shows what
// the sections above have just set.
void pageMods(settings::Settings& st)
{
    dolphinScanPoll();
    mods::CopyProgress& copy = mods::packCopy();
    // exchange takes the flag down as it reads it, so one finished copy is handled once. The
    // message is read after the flag is seen, and a failed copy reloads nothing.
    if (copy.done.exchange(false)) {
        s_modsStatus = copy.message;
        if (!copy.failed)
            mods::reloadTextures();
        s_dolphinStale = false;
    }
    if (s_browsing && s_browseMode == kBrowseTextures) {
        pageBrowse(st);
        return;
    }
    if (!texturePacks(st))
        return;
    fileMods();
    codes();
    dolphinImport();
    if (!s_modsStatus.empty()) {
        ImGui::Dummy(ImVec2(1, 4 * s_ui));
        ImGui::PushStyleColor(ImGuiCol_Text, kStatus);
        ImGui::TextWrapped("%s", s_modsStatus.c_str());
        ImGui::PopStyleColor();
    }
}

}  // namespace rt::gfx
