// The menu core: one presented frame (display aspect, volume, overlays and
// the menu), the menu frame with its page, and the open, close and step-back
// rules shared with the event handler.
#include "runtime/ui/menu.h"

#include <SDL3/SDL_gamepad.h>
#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdlib>

#include "lumen/gx/viewport.h"
#include "lumen/input/binding_capture.h"
#include "lumen/lumen.h"
#include "runtime/events.h"
#include "runtime/game/display_hooks.h"
#include "runtime/game/game_state.h"
#include "runtime/hw/audio_out.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/services/hotkeys.h"
#include "runtime/ui/look.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_frame.h"
#include "runtime/ui/menu_links.h"
#include "runtime/ui/navigation.h"
#include "runtime/ui/overlays.h"
#include "runtime/user_dir.h"

namespace rt::gfx {
namespace {

constexpr u64 kIconRefreshTicks = kTicksPerSecond / 2;
// About 5.33, the width of three 16:9 screens side by side.
constexpr double kMaxGameAspect = 16.0 / 3.0;

// The replacement button icons and prompt texts follow the controllers, at
// most every half second, and only while the joystick thread is out.
void refreshIcons(u64 now)
{
    static u64 s_iconsTb = 0;
    if (s_iconsTb != 0 && now - s_iconsTb < kIconRefreshTicks)
        return;
    const JoystickLock lock;
    // The time is not stamped when the lock is missed, so the next frame tries again instead of
    // waiting another half second.
    if (!lock.owns())
        return;
    s_iconsTb = now;
    menuLinks().buttonIconsUpdate();
    menuLinks().promptTextUpdate();
}

// Having no window counts as focused, so menuGain does not mute the sound then.
bool windowFocused()
{
    SDL_Window* window = lumen_get_window();
    return !window || (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS);
}

// QX_MENU opens the menu on its first frame for tests, on the page and row
// QX_MENU_SECTION and QX_MENU_ROW name, navigated by controller with
// QX_MENU_PAD ("ps": a PlayStation 5 controller's names).
void openForTests()
{
    static bool s_done = false;
    if (s_done)
        return;
    // Set before the variable is read, so only the first call can open the menu.
    s_done = true;
    if (!envFlag("QX_MENU"))
        return;
    clearConfirmations();
    s_dolphinStale = false;
    s_textEditing = false;
    s_raDolphin = -1;
    s_padPsPressed = false;
    s_open = s_focus = s_scrollToSel = true;
    s_navFresh = false;
    if (const char* section = std::getenv("QX_MENU_SECTION"))
        s_section = std::clamp(std::atoi(section), 0, kSectionCount - 1);
    // Only the lower bound is applied here; drawMenu limits the row once the page has counted its
    // rows.
    if (const char* row = std::getenv("QX_MENU_ROW"))
        s_rowSel[s_section] = std::max(std::atoi(row), 0);
    s_usingPad = s_padDevice = envFlag("QX_MENU_PAD");
    const char* pad = std::getenv("QX_MENU_PAD");
    if (pad && std::string(pad) == "ps") {
        s_padType = SDL_GAMEPAD_TYPE_PS5;
        s_padPsPressed = true;
    }
}

// A section without an installed page draws nothing.
void drawPage(settings::Settings& settings)
{
    if (const PageFunction page = menuLinks().pages[s_section])
        page(settings);
}

}  // namespace

bool automatedRun()
{
    static const bool s_automated = mods::automatedRun();
    return s_automated;
}

// Squares the volume fraction, so 50 gives a gain of 0.25 and 100 gives 1. Values outside 0 to 100
// are clamped, and an unfocused window is silent unless background audio is on.
float menuGain(int volume, bool backgroundAudio, bool focused)
{
    const float v = float(std::clamp(volume, 0, 100)) / 100.0f;
    return backgroundAudio || focused ? v * v : 0.0f;
}

bool menuOpen()
{
    return s_open;
}

// The drag collects here until drawMenu applies it to the page and sets it back to 0.
float menuTouchScroll(float dy)
{
    s_touchScroll += dy;
    return s_touchScroll;
}

ImFont* menuFontHandle()
{
    return s_font;
}

// Restores the row selected before browsing. s_browseLeft makes drawMenu skip its row count and
// clamp once: the rows drawn in that frame may be the browser's, and with 3 of them a restored row
// 7 would be cut to 2.
void leaveBrowser()
{
    s_browsing = false;
    s_browseLeft = true;
    s_rowSel[s_browseSection] = s_browseReturnRow;
}

void closeDiscPage()
{
    s_discPage = false;
    s_browseLeft = true;
    s_rowSel[kGame] = s_discReturnRow;
    s_scrollToSel = true;
}

// Undoes one level per call, the browser before the disc page, and returns false when there is
// nothing left to step out of. In the launcher the disc page stays while disc 1 is unusable.
bool menuStepBack()
{
    if (s_browsing) {
        leaveBrowser();
        s_scrollToSel = true;
        return true;
    }
    if (s_discPage && !(s_launcher && !menuLinks().discUsable())) {
        closeDiscPage();
        return true;
    }
    return false;
}

void clearConfirmations()
{
    s_confirmSave = s_confirmQuit = s_confirmReset = s_confirmLauncher = s_confirmLogout = false;
    s_confirmUpdateRestart = false;
}

void leaveEdits()
{
    // Tested before the row is reset below, as the row is what tells that a capture is running.
    if (s_captureRow >= 0)
        lumen::binding::cancel_capture();
    s_pendingCapture = s_captureRow = s_pendingHotkey = -1;
    hotkeys::captureCancel();
    // The browser goes first: if it was opened from the disc page, its return row belongs to that
    // page, and closeDiscPage then replaces it with the Game row from before.
    if (s_browsing)
        leaveBrowser();
    if (s_discPage)
        closeDiscPage();
}

void setOpen(bool open)
{
    if (open) {
        s_dolphinStale = false;
        s_raDolphin = -1;
        s_padPsPressed = false;
    } else {
        // Comes before the flags below because closing the browser or disc page changes some of
        // them; closeDiscPage sets s_scrollToSel, which a closed menu must not keep.
        leaveEdits();
    }
    clearConfirmations();
    s_textEditing = false;
    s_open = open;
    s_focus = open;
    s_navFresh = false;
    s_scrollToSel = open;
}

// Choosing the current section again changes nothing, so its pending confirmations survive. An
// open browser is left, while the disc page stays open.
void switchSection(int section)
{
    if (section == s_section)
        return;
    if (s_browsing)
        leaveBrowser();
    s_section = section;
    s_scrollToSel = true;
    s_confirmQuit = s_confirmReset = s_confirmLauncher = s_confirmUpdateRestart = false;
    s_textEditing = false;
    s_pendingCapture = s_pendingHotkey = -1;
    hotkeys::captureCancel();
}

void restartIntoUpdate()
{
    logf("menu", "restarting into Quellbrook Recomp %s", menuLinks().updateNewVersion().c_str());
    // The program to start is set before either restart call. The launcher and the running game
    // restart through different functions.
    setRestartProgram(menuLinks().updateRestartProgram());
    if (s_launcher)
        restartGame(true);
    else
        resetGame(true);
}

// Handles input, then draws the frame, tabs, page and help line. False means navigation asked to
// close and nothing was drawn; menuDraw then closes the menu.
bool drawMenu(settings::Settings& settings, float t)
{
    if (!navigate(double(SDL_GetTicksNS()) * 1e-9))
        return false;

    const float s = s_ui;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const MenuGeometry g = drawFrame(display, t);

    const float top = g.labelLine + 30 * s;
    const float windowWidth = g.width - 88 * s;
    ImGui::SetNextWindowPos(ImVec2(g.contentLeft, top));
    // The height is kept at 1 or more on very low displays, since ImGui takes 0 as a request to
    // fit the content.
    ImGui::SetNextWindowSize(ImVec2(windowWidth, std::max(g.helpBase - 24 * s - top, 1.0f)));
    if (s_focus)
        ImGui::SetNextWindowFocus();
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                                   ImGuiWindowFlags_NoSavedSettings;
    s_help = nullptr;
    if (ImGui::Begin("##vtrquell_menu", nullptr, flags)) {
        if (s_font)
            ImGui::PushFont(s_font, s_font->LegacySize);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14 * s, 7 * s));
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(12 * s, 10 * s));

        const float ruleY = drawTabs();
        ImGui::SetCursorScreenPos(ImVec2(ImGui::GetWindowPos().x + ImGui::GetStyle().WindowPadding.x, ruleY + 14 * s));
        if (ImGui::BeginChild("##page")) {
            ImGui::PushFont(nullptr, 23 * s);
            // Values start at 380 scaled pixels or at 42% of the page width, whichever is less: at
            // scale 1 a page 800 wide gives 336, one 1000 wide gives 380.
            s_valueX = std::min(380 * s, 0.42f * ImGui::GetContentRegionAvail().x);
            // Cleared before the page is drawn and read after it, so several changes in one frame
            // lead to one save and one display update.
            s_display = s_changed = false;
            s_row = 0;
            drawPage(settings);
            ImGui::Dummy(ImVec2(1, 8 * s));
            if (!s_browseLeft) {
                s_rowCount[s_section] = s_row;
                // The selection is limited to the rows just drawn: row 9 on a page of 4 becomes 3.
                // A page without rows leaves it alone.
                if (s_row >= 1)
                    s_rowSel[s_section] = std::clamp(s_rowSel[s_section], 0, s_row - 1);
            }
            s_browseLeft = false;
            if (s_touchScroll != 0) {
                // A positive drag moves towards the top: from 100, a drag of 30 scrolls to 70,
                // never below 0 or past the end.
                ImGui::SetScrollY(std::clamp(ImGui::GetScrollY() - s_touchScroll, 0.0f, ImGui::GetScrollMaxY()));
                s_touchScroll = 0;
            }
            ImGui::PopFont();
        }
        // ImGui needs EndChild and End whatever BeginChild and Begin returned, so both stand
        // outside their conditions.
        ImGui::EndChild();
        ImGui::PopStyleVar(2);
        if (s_font)
            ImGui::PopFont();
        if (s_changed)
            settings::save();
        if (s_display)
            menuLinks().applyDisplaySettings();
    }
    ImGui::End();

    drawHelpLine(g, windowWidth);
    s_focus = false;
    if (s_captureRow < 0 && s_navBackTb != 0 && tbNow() >= s_navBackTb)
        s_navBackTb = 0;
    return true;
}

void menuDraw()
{
    MenuLinks& links = menuLinks();
    settings::Settings& settings = settings::get();
    links.applyDisplayAspect();
    int width = 0;
    int height = 0;
    LumenGetRenderSize(&width, &height);
    // A positive applied aspect wins. Otherwise the render size decides: 1920 by 1080 gives 1.78,
    // while 7680 by 1080 would give 7.11 and is capped at 5.33. A zero width or height leaves the
    // former aspect in place.
    const float applied = links.appliedDisplayAspect();
    if (applied > 0)
        setGameAspect(applied);
    else if (width && height)
        setGameAspect(std::min(double(width) / double(height), kMaxGameAspect));

    std::string message;
    bool failed = false;
    if (links.packCopyTakeFinished(message, failed)) {
        s_modsStatus = message;
        if (!failed)
            links.reloadTextures();
        s_dolphinStale = false;
    }
    links.updatePoll();
    refreshIcons(tbNow());
    // Up to here nothing depends on an ImGui frame, so volume, icons and update polling go on even
    // when the check below returns.
    audio::setGain(menuGain(settings.volume, settings.background_audio, windowFocused()));

    ImGuiContext* context = ImGui::GetCurrentContext();
    if (!context || !context->WithinFrameScope)
        return;
    openForTests();
    const u64 now = tbNow();
    // Counted even while the badge is hidden, by the setting or by the open menu.
    fpsTick(now);
    ImDrawList* foreground = ImGui::GetForegroundDrawList();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    if (settings.show_fps && !s_open)
        drawFpsBadge(foreground, display);
    drawToast(foreground, display, now);
    drawPopups(foreground, display, now);

    if (s_open) {
        if (!drawMenu(settings, float(SDL_GetTicks()) / 1000.0f)) {
            logf("menu", "controller B: close");
            setOpen(false);
        } else if (s_open) {
            links.bindSelfTest();
        }
    }
    links.padSelfTest();
}

}  // namespace rt::gfx
