// The state of the program's one menu (the launcher and the in-game menu),
// shared by the files of the menu: the core, the frame around the pages,
// the row widgets and the pages. Main thread only.
#pragma once

#include <imgui.h>

#include <string>

#include "runtime/types.h"

namespace rt::gfx {

constexpr int kSectionCount = 7;
inline constexpr const char* kSectionNames[kSectionCount] = {
    "GAME", "DISPLAY", "AUDIO", "CONTROLS", "CHEATS", "ACHIEVEMENTS", "MODS",
};
enum Section : int { kGame, kDisplay, kAudio, kControls, kCheats, kAchievements, kMods };

// Navigation indices: the order of the per-index navigation arrays.
enum Nav : int {
    kNavUp,
    kNavDown,
    kNavLeft,
    kNavRight,
    kNavActivate,
    kNavBack,
    kNavClear,
    kNavPreviousPage,
    kNavNextPage,
    kNavStart,
    kNavCount,
};

struct NavKey {
    bool held = false;
    double nextRepeat = 0;  // seconds
};

// The frame's input for the row widgets.
struct RowInput {
    int step = 0;       // +1 right, -1 left; repeats while held
    int stepFirst = 0;  // the same without repeats
    bool activate = false;
    bool clear = false;
};

// Open, launcher and page.
inline bool s_open = false;
inline bool s_launcher = false;
inline bool s_launch = false;
inline int s_section = kGame;
inline int s_rowSel[kSectionCount] = {};
inline int s_rowCount[kSectionCount] = {};
inline int s_row = 0;
inline bool s_scrollToSel = false;
inline bool s_focus = false;
inline bool s_navFresh = false;

// Which device navigates, and whose button names are shown.
inline bool s_usingPad = false;
inline bool s_padDevice = false;
inline int s_padType = 0;  // SDL_GamepadType
inline bool s_padPsPressed = false;

// This frame's navigation.
inline NavKey s_navKey[kNavCount] = {};
inline bool s_nav[kNavCount] = {};
inline bool s_navFirst[kNavCount] = {};
inline bool s_padPress[kNavCount] = {};
inline RowInput s_in;

// Scale, fonts and the page region.
inline float s_ui = 1.0f;
inline ImFont* s_font = nullptr;
inline ImFont* s_fontBig = nullptr;
inline const char* s_help = nullptr;
inline float s_valueX = 0;
inline bool s_changed = false;
inline bool s_display = false;
inline float s_touchScroll = 0;

// The one open text field.
inline bool s_textEditing = false;
inline int s_textRow = -1;
inline int s_textSection = -1;
inline int s_textFrames = 0;
inline char s_textBuf[256] = {};

// The controller's Back button and the pause of navigation after a capture.
inline bool s_backDown = false;
inline bool s_backChord = false;
inline u64 s_navBackTb = 0;

// Captures and confirmations of the pages.
inline int s_captureRow = -1;
inline int s_pendingCapture = -1;
inline int s_pendingHotkey = -1;
inline bool s_confirmSave = false;
inline bool s_confirmQuit = false;
inline bool s_confirmReset = false;
inline bool s_confirmLauncher = false;
inline bool s_confirmLogout = false;
inline bool s_confirmUpdateRestart = false;

// The file browser and the disc page, drawn in place of a page's rows.
inline bool s_browsing = false;
inline bool s_browseLeft = false;
inline int s_browseReturnRow = 0;
inline int s_browseSection = kGame;
inline bool s_discPage = false;
inline int s_discReturnRow = 0;

// The MODS and ACHIEVEMENTS pages' state that the menu core also writes.
inline std::string s_modsStatus;
inline bool s_dolphinStale = false;
inline int s_raDolphin = -1;

}  // namespace rt::gfx
