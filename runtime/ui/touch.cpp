// The on-screen touch controls, their editor and the scripted touches.
#include "runtime/ui/touch.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_timer.h>
#include <SDL3/SDL_video.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lumen/pad/pad_status.h"
#include "runtime/game/game_state.h"
#include "runtime/input/input.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/services/hotkeys.h"
#include "runtime/ui/menu.h"
#include "runtime/ui/overlays.h"

namespace rt::gfx {
namespace {

using touch::kControlCount;
using touch::Override;
using touch::Place;

// SDL forms this kind of keycode by setting bit 30 on a scancode: 0x40000000 | 282, where 282 is
// SDL_SCANCODE_AC_BACK, the scancode openMenuByKey sends with it.
constexpr SDL_Keycode kAndroidBack = 0x4000011A;
constexpr float kPi = 3.14159265358979f;
// Half a second in nanoseconds. The ring in touchDraw fills at two turns per second to match this,
// so the two have to change together.
constexpr u64 kHoldNs = 500000000;

// The values index kDefs, the defaults table, s_place and s_over, so all four must keep this
// order. Ranges are also tested by value: kA to kR let a finger slide from one to the next, and
// kDpad to kStart keep a very short tap alive. kStick has to stay 0, because nearest() starts its
// search at 1 to leave it out.
enum Control : int {
    kStick,
    kCStick,
    kDpad,
    kA,
    kB,
    kX,
    kY,
    kZ,
    kL,
    kR,
    kStart,
    kRadio,
    kPause,
    kSave,
    kLoad,
    kMenu,
};

// The id is what the saved layout text uses, so renaming one makes readLayout drop that control's
// stored entry. An empty label draws no text. A buttons value of 0 means the control adds no
// button bits in touchApply and works some other way.
struct Def {
    const char* id;
    const char* editorLabel;
    const char* playLabel;
    const char* menuLabel;
    u16 buttons;
};

constexpr Def kDefs[kControlCount] = {
    {"stick", "STICK", "", "", 0},
    {"cstick", "C-STICK: CORNER VIEW", "C", "C", 0},
    {"dpad", "D-PAD", "", "", 0},
    {"a", "A: WEAPON", "WEAPON", "OK", 0x0100},
    {"b", "B: PUNCH", "PUNCH", "BACK", 0x0200},
    {"x", "X: CROUCH", "CROUCH", "X", 0x0400},
    {"y", "Y: ACTION", "ACTION", "Y", 0x0800},
    {"z", "Z: FIRST PERSON", "FIRST\nPERSON", "Z", 0x0010},
    {"l", "L: ITEMS", "ITEMS", "L", 0x0040},
    {"r", "R: WEAPONS", "WEAPONS", "R", 0x0020},
    {"start", "START", "START", "START", 0x1000},
    {"radio", "CODEC (START + A)", "CODEC", "CODEC", 0},
    {"pause", "PAUSE (START + B)", "PAUSE", "PAUSE", 0},
    {"save", "SAVE STATE (HOLD)", "SAVE", "SAVE", 0},
    {"load", "LOAD STATE (HOLD)", "LOAD", "LOAD", 0},
    {"menu", "MENU", "", "", 0},
};

constexpr const char* kToolNames[] = {"SMALLER", "BIGGER", "HIDE", "RESET ALL", "DONE"};
// Same order as kToolNames. kToolCount also sets the width of the button row in toolRect.
enum Tool : int { kSmaller, kBigger, kHide, kResetAll, kDone, kToolCount };

// A direction in screen space, where y grows downwards, so up is (0, -1). The bits must agree with
// the sectors in dpadBits, since touchDraw lights an arrow by testing them.
struct Arrow {
    float dx, dy;
    u16 bit;
};
constexpr Arrow kArrows[4] = {{0, -1, 0x0008}, {0, 1, 0x0004}, {-1, 0, 0x0001}, {1, 0, 0x0002}};

// One finger on the glass during play. A control of -1 is a touch that landed on nothing; it is
// still tracked but adds nothing to the pad. The anchor is used by the stick alone.
struct Finger {
    SDL_FingerID id = 0;
    int control = -1;
    float x = 0, y = 0;
    float anchorX = 0, anchorY = 0;
    u64 downNs = 0;
    // Set once SAVE or LOAD has run, so that holding on doesn't run it again.
    bool fired = false;
    // Set once touchApply has sampled this finger.
    bool seen = false;
    // The finger was lifted before touchApply sampled it; the entry stays for one more sample and
    // is then erased.
    bool released = false;
};

// The one finger that stands in for the mouse in the menu. Further fingers are ignored until it
// lifts.
struct MenuFinger {
    SDL_FingerID id = 0;
    bool active = false;
    bool scrolling = false;
    float startX = 0, startY = 0, lastY = 0;
};

// The finger at work in the editor. At most one of control and tool is set; both stay -1 when it
// came down on empty space. The offset runs from the finger to the control's centre, so a control
// doesn't jump when it is grabbed off centre.
struct Drag {
    SDL_FingerID finger = 0;
    bool active = false;
    int control = -1;
    int tool = -1;
    float offsetX = 0, offsetY = 0;
};

// Positions are fractions of the window from 0 to 1, and times are seconds since s_scriptClock.
struct ScriptTouch {
    double at = 0;
    double duration = 0;  // negative: down and up at once
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int state = 0;  // 0 waiting, 1 down, 2 done
};

Place s_place[kControlCount];
Override s_over[kControlCount];
// The settings text that s_over was last read from or written to. While it equals the setting,
// readLayout leaves s_over alone.
std::string s_overFrom;
std::vector<Finger> s_fingers;
MenuFinger s_menuFinger;
Drag s_drag;
int s_editSel = -1;
std::vector<ScriptTouch> s_script;
bool s_scriptStarted = false;
u64 s_scriptClock = 0;
bool s_editing = false;
// Whether the controls are up: a finger brings them up, while a key or gamepad takes them down
// unless s_forced is set.
bool s_visible = false;
bool s_forced = false;
bool s_init = false;
// The window size that turns finger fractions into positions; 0 means not known yet.
float s_w = 0, s_h = 0;
int s_menuScrolls = 0;
int s_menuTaps = 0;

// Reads the environment switch once. A forced start shows the controls at once and stops keys and
// gamepads from hiding them.
void readSwitch()
{
    if (s_init)
        return;
    s_init = true;
    s_forced = envFlag("QX_TOUCH");
    if (s_forced)
        s_visible = true;
}

SDL_Window* gameWindow()
{
    int count = 0;
    SDL_Window** windows = SDL_GetWindows(&count);
    SDL_Window* window = windows && count > 0 ? windows[0] : nullptr;
    // SDL allocates the array, so it is freed here; the windows it points to are not affected and
    // the chosen one stays valid.
    SDL_free(windows);
    return window;
}

// Fills the size in only while it is unknown, for touches that arrive before the first drawn
// frame. After that touchDraw keeps it current, and this returns at once.
void knowWindowSize()
{
    if (s_w > 0)
        return;
    SDL_Window* window = gameWindow();
    int w = 0, h = 0;
    if (window && SDL_GetWindowSize(window, &w, &h)) {
        s_w = float(w);
        s_h = float(h);
    }
}

float minSide()
{
    return std::min(s_w, s_h);
}

float distance(float x0, float y0, float x1, float y1)
{
    return std::hypot(x1 - x0, y1 - y0);
}

// Parses entries of the form id=x,y,scale with an optional ,1 for hidden, separated by semicolons.
// The early return does more than save work: the editor changes s_over directly while the setting
// still holds the old text, and parsing again on each placement would throw those changes away.
void readLayout()
{
    const std::string& text = settings::get().touch_layout;
    if (text == s_overFrom)
        return;
    s_overFrom = text;
    for (Override& o : s_over)
        o = Override{};
    size_t start = 0;
    // The last entry has no semicolon, so end becomes the text's size and start moves one past it,
    // which ends the loop. An empty text gives one empty entry, skipped for lack of an equals
    // sign.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string entry = text.substr(start, end - start);
        start = end + 1;
        const size_t eq = entry.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string id = entry.substr(0, eq);
        int control = -1;
        for (int i = 0; i < kControlCount; ++i)
            if (id == kDefs[i].id)
                control = i;
        // An id that isn't known is skipped and the rest of the text still counts. If an id
        // appears twice, the later entry wins.
        if (control < 0)
            continue;
        float x = 0, y = 0, scale = 1;
        int hidden = 0;
        // For "a=0.9,0.8,1.2" this reads three numbers, which is enough, and hidden stays 0. The
        // finite test is needed because sscanf accepts "nan", which std::clamp would let through.
        const int n = std::sscanf(entry.c_str() + eq + 1, "%f,%f,%f,%d", &x, &y, &scale, &hidden);
        if (n < 3 || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(scale))
            continue;
        Override& o = s_over[control];
        o.set = true;
        o.x = std::clamp(x, 0.0f, 1.0f);
        o.y = std::clamp(y, 0.0f, 1.0f);
        // The same limits as the editor's SMALLER and BIGGER buttons.
        o.scale = std::clamp(scale, 0.4f, 2.5f);
        o.hidden = n >= 4 && hidden != 0;
    }
}

// Works out each control's centre and radius from the window size, the layout and the size
// setting. It has to run before any hit test or drawing, since those read s_place.
void placeEverything()
{
    readLayout();
    const float W = s_w, H = s_h;
    // Sizes and margins follow the shorter side, so the controls keep their proportions in any
    // window shape. In a 1000 by 500 window m is 500 and e is 20, which puts the stick at (125,
    // 375) with radius 85.
    const float m = minSide();
    const float e = 0.04f * m;
    const float px = W - e - 0.28f * m;
    const float py = H - e - 0.22f * m;
    // Centre x, centre y and radius for each control, in the order of Control.
    const float defaults[kControlCount][3] = {
        {e + 0.21f * m, H - e - 0.21f * m, 0.17f * m},
        {W - e - 0.4f * m, 0.3f * m, 0.075f * m},
        {e + 0.36f * m, 0.32f * m, 0.11f * m},
        {px, py, 0.105f * m},
        {px - 0.19f * m, py + 0.11f * m, 0.07f * m},
        {px + 0.2f * m, py - 0.06f * m, 0.07f * m},
        {px - 0.05f * m, py - 0.2f * m, 0.07f * m},
        {px + 0.2f * m, py - 0.23f * m, 0.062f * m},
        {e + 0.1f * m, 0.32f * m, 0.075f * m},
        {W - e - 0.1f * m, 0.32f * m, 0.075f * m},
        {W / 2, 0.1f * m, 0.06f * m},
        {W / 2 + 0.15f * m, 0.1f * m, 0.055f * m},
        {W / 2 - 0.15f * m, 0.1f * m, 0.055f * m},
        {W / 2 - 0.3f * m, 0.1f * m, 0.05f * m},
        {W / 2 + 0.3f * m, 0.1f * m, 0.05f * m},
        {e + 0.05f * m, 0.16f * m, 0.045f * m},
    };
    // The setting is a percentage: 100 leaves the radii as they are. It changes sizes but not
    // positions.
    const float size = float(settings::get().touch_size) / 100;
    for (int i = 0; i < kControlCount; ++i) {
        Place& p = s_place[i];
        const Override& o = s_over[i];
        // Overrides hold fractions of the window, so a moved control keeps its relative place when
        // the window changes size.
        p.x = o.set ? o.x * W : defaults[i][0];
        p.y = o.set ? o.y * H : defaults[i][1];
        p.radius = defaults[i][2] * (o.set ? o.scale : 1) * size;
        p.hidden = o.set && o.hidden;
    }
}

// Picks the control whose centre is closest in proportion to its own radius, or -1. The stick is
// left out because it answers to a whole zone, which callers test themselves.
int nearest(float x, float y, bool includeHidden)
{
    int best = -1;
    float bestRatio = 0;
    for (int i = 1; i < kControlCount; ++i) {
        const Place& p = s_place[i];
        // Skipping a radius of 0 also keeps the division below valid.
        if ((p.hidden && !includeHidden) || p.radius <= 0)
            continue;
        const float d = distance(p.x, p.y, x, y);
        // A touch may miss the edge by a quarter of the radius and still count.
        if (d > 1.25f * p.radius)
            continue;
        // Comparing ratios keeps a small neighbour from stealing touches: 30 from a centre of
        // radius 60 gives 0.5 and beats 20 from one of radius 30, which gives 0.67. On a tie the
        // earlier control stays.
        const float ratio = d / p.radius;
        if (best < 0 || ratio < bestRatio) {
            best = i;
            bestRatio = ratio;
        }
    }
    return best;
}

bool controlsOn()
{
    return settings::get().touch_controls;
}

// Lays the editor's buttons out as a centred row. With m at 500 each is 130 wide with gaps of
// 12.5, so five take 700; in a window 1000 wide the first starts at 150 and the second at 292.5.
// Drawing and hit testing both come here, so they can't drift apart.
void toolRect(int k, float& x0, float& y0, float& x1, float& y1)
{
    const float m = minSide();
    const float w = 0.26f * m, h = 0.085f * m, gap = 0.025f * m;
    x0 = (s_w - (float(kToolCount) * w + float(kToolCount - 1) * gap)) / 2 + float(k) * (w + gap);
    y0 = s_h / 2 - 0.0425f * m;
    x1 = x0 + w;
    y1 = y0 + h;
}

int toolAt(float x, float y)
{
    for (int k = 0; k < kToolCount; ++k) {
        float x0, y0, x1, y1;
        toolRect(k, x0, y0, x1, y1);
        if (x >= x0 && x <= x1 && y >= y0 && y <= y1)
            return k;
    }
    return -1;
}

// An override at the control's present place, for a control that has none.
void ensureOverride(int control, bool hidden)
{
    Override& o = s_over[control];
    // An existing override is kept whole; the hidden argument matters only for a new one.
    if (o.set)
        return;
    o.set = true;
    // Places are in window units and overrides in fractions, hence the division, which is skipped
    // while the size is unknown.
    o.x = s_w > 0 ? s_place[control].x / s_w : 0;
    o.y = s_h > 0 ? s_place[control].y / s_h : 0;
    // A control without an override is placed at scale 1, so this leaves its size unchanged.
    o.scale = 1;
    o.hidden = hidden;
}

// Leaves the editor and stores the layout. The setting and s_overFrom get the same text, so the
// next readLayout sees no change and doesn't parse back what was just written.
void editFinish()
{
    s_editing = false;
    s_editSel = -1;
    s_drag = Drag{};
    const std::string text = touch::layoutText();
    int changed = 0;
    for (const Override& o : s_over)
        changed += o.set ? 1 : 0;
    settings::get().touch_layout = text;
    s_overFrom = text;
    settings::save();
    logf("input", "touch: the on-screen controls arranged (%d of %d changed)", changed, kControlCount);
    toast(changed > 0 ? "TOUCH CONTROLS ARRANGED" : "TOUCH CONTROLS: THE DEFAULT LAYOUT", 2.5);
}

// Takes over all events while the editor is open. A finger going down picks a tool or a control,
// motion drags the control, and lifting runs the tool.
void editorEvent(const SDL_Event& ev)
{
    if (ev.type == SDL_EVENT_KEY_DOWN) {
        if (ev.key.key == SDLK_ESCAPE || ev.key.key == kAndroidBack)
            editFinish();
        return;
    }
    const bool finger = ev.type == SDL_EVENT_FINGER_DOWN || ev.type == SDL_EVENT_FINGER_UP ||
                        ev.type == SDL_EVENT_FINGER_MOTION || ev.type == SDL_EVENT_FINGER_CANCELED;
    if (!finger)
        return;
    knowWindowSize();
    placeEverything();
    const float px = ev.tfinger.x * s_w;
    const float py = ev.tfinger.y * s_h;
    if (ev.type == SDL_EVENT_FINGER_DOWN) {
        // One finger works at a time. The drag is claimed even when it hits nothing, so a second
        // finger is ignored until the first lifts.
        if (s_drag.active)
            return;
        s_drag = Drag{ev.tfinger.fingerID, true, -1, -1, 0, 0};
        // The tools come first because they are drawn over the controls and may cover one.
        const int tool = toolAt(px, py);
        if (tool >= 0) {
            s_drag.tool = tool;
            return;
        }
        // Hidden controls count here, as otherwise they could not be selected and shown again.
        int control = nearest(px, py, true);
        // nearest() leaves the stick out, so its own circle is tested here, without the extra
        // margin the others get.
        if (control < 0 && distance(s_place[kStick].x, s_place[kStick].y, px, py) <= s_place[kStick].radius)
            control = kStick;
        // A touch on empty space stores -1 and so clears the selection.
        s_editSel = control;
        if (control < 0)
            return;
        s_drag.control = control;
        s_drag.offsetX = s_place[control].x - px;
        s_drag.offsetY = s_place[control].y - py;
        return;
    }
    if (!s_drag.active || ev.tfinger.fingerID != s_drag.finger)
        return;
    if (ev.type == SDL_EVENT_FINGER_MOTION) {
        if (s_drag.control < 0)
            return;
        // The override is made on the first motion, so a plain tap selects a control without
        // marking it as changed.
        ensureOverride(s_drag.control, s_place[s_drag.control].hidden);
        Override& o = s_over[s_drag.control];
        // The clamp keeps the control's centre inside the window, so it can be reached again.
        o.x = std::clamp((px + s_drag.offsetX) / s_w, 0.0f, 1.0f);
        o.y = std::clamp((py + s_drag.offsetY) / s_h, 0.0f, 1.0f);
        return;
    }
    // Copied before the drag is cleared. A tool runs on release, and only if the finger is still
    // on the button it started on; sliding off or a cancelled touch does nothing.
    const int tool = s_drag.tool;
    s_drag = Drag{};
    if (ev.type != SDL_EVENT_FINGER_UP || tool < 0 || toolAt(px, py) != tool)
        return;
    switch (tool) {
    case kDone:
        editFinish();
        return;
    case kResetAll:
        // Only the working copy is emptied here. The setting changes when DONE or the back key
        // ends the editor.
        for (Override& o : s_over)
            o = Override{};
        s_editSel = -1;
        return;
    default:
        break;
    }
    if (s_editSel < 0)
        return;
    // A control without an override isn't hidden, so the new one starts visible and a HIDE press
    // then turns it hidden.
    ensureOverride(s_editSel, false);
    Override& o = s_over[s_editSel];
    if (tool == kSmaller)
        o.scale = std::max(o.scale - 0.1f, 0.4f);
    else if (tool == kBigger)
        o.scale = std::min(o.scale + 0.1f, 2.5f);
    else if (tool == kHide && s_editSel != kMenu)
        o.hidden = !o.hidden;
}

// Turns the first finger into ImGui mouse input. A tap becomes a click; a mostly vertical drag
// becomes scrolling and gives up the click.
void menuFingerEvent(const SDL_Event& ev)
{
    // Controls held when the menu opened would otherwise stay pressed, as their lift events now
    // come here instead of to playEvent.
    s_fingers.clear();
    knowWindowSize();
    if (!ImGui::GetCurrentContext())
        return;
    const float px = ev.tfinger.x * s_w;
    const float py = ev.tfinger.y * s_h;
    ImGuiIO& io = ImGui::GetIO();
    MenuFinger& f = s_menuFinger;
    if (ev.type == SDL_EVENT_FINGER_DOWN) {
        if (f.active)
            return;
        f = MenuFinger{ev.tfinger.fingerID, true, false, px, py, py};
        io.AddMouseSourceEvent(ImGuiMouseSource_TouchScreen);
        io.AddMousePosEvent(px, py);
        io.AddMouseButtonEvent(0, true);
        return;
    }
    if (!f.active || ev.tfinger.fingerID != f.id)
        return;
    io.AddMouseSourceEvent(ImGuiMouseSource_TouchScreen);
    if (ev.type == SDL_EVENT_FINGER_MOTION) {
        // Scrolling starts after a move of over 2.5% of the window height, 18 in a window 720
        // high, that is also more vertical than horizontal. Below that the finger still acts as a
        // mouse, so a shaky tap or a sideways drag on a slider works.
        if (!f.scrolling && std::fabs(py - f.startY) > 0.025f * s_h &&
            std::fabs(py - f.startY) > std::fabs(px - f.startX)) {
            f.scrolling = true;
            // The pointer leaves before the button is released. ImGui clicks a button when the
            // release happens over it, so the other order would activate the item where the scroll
            // began.
            io.AddMousePosEvent(-FLT_MAX, -FLT_MAX);
            io.AddMouseButtonEvent(0, false);
            if (s_menuScrolls++ < 5)
                logf("input", "touch: the menu scrolled by a drag");
        }
        if (!f.scrolling) {
            io.AddMousePosEvent(px, py);
            return;
        }
        // lastY still holds the starting height on the first call, so the distance used to detect
        // the scroll isn't lost: down at 300 and detected at 280 scrolls by -20.
        menuTouchScroll(py - f.lastY);
        f.lastY = py;
        return;
    }
    // A scroll has already released the button. A lift releases it at the finger's position, which
    // clicks; a cancelled touch moves away first, so nothing is clicked.
    if (!f.scrolling) {
        if (ev.type == SDL_EVENT_FINGER_UP)
            io.AddMousePosEvent(px, py);
        else
            io.AddMousePosEvent(-FLT_MAX, -FLT_MAX);
        io.AddMouseButtonEvent(0, false);
        // Parks the pointer outside, so no item stays highlighted after the finger is gone.
        io.AddMousePosEvent(-FLT_MAX, -FLT_MAX);
        if (ev.type == SDL_EVENT_FINGER_UP && s_menuTaps++ < 20)
            logf("input", "touch: tap in the menu at %.0f%% %.0f%%", 100 * px / s_w, 100 * py / s_h);
    }
    f = MenuFinger{};
}

// The pointer goes into s_fingers and is valid only until that vector is next changed.
Finger* findFinger(SDL_FingerID id)
{
    for (Finger& f : s_fingers)
        if (f.id == id)
            return &f;
    return nullptr;
}

void removeFinger(SDL_FingerID id)
{
    std::erase_if(s_fingers, [id](const Finger& f) { return f.id == id; });
}

// Hands the menu a made-up Back key press, so the MENU control takes the same path as that key.
void openMenuByKey()
{
    SDL_Event key{};
    key.type = SDL_EVENT_KEY_DOWN;
    key.key.timestamp = SDL_GetTicksNS();
    key.key.key = kAndroidBack;
    key.key.scancode = SDL_SCANCODE_AC_BACK;
    key.key.down = true;
    menuEvent(&key);
}

// Tracks fingers during play. Nothing reaches the pad here; touchApply reads s_fingers later and
// turns them into pad state.
void playEvent(const SDL_Event& ev)
{
    if (!controlsOn())
        return;
    switch (ev.type) {
    case SDL_EVENT_KEY_DOWN:
        // Back doesn't hide the controls, since it can be pressed by someone who plays by touch.
        if (!s_forced && ev.key.key != kAndroidBack) {
            s_visible = false;
            s_fingers.clear();
        }
        return;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
        // The axis range reaches about 32767, so this needs a clear push; a worn stick that rests
        // off centre won't hide the controls.
        if (std::abs(int(ev.gaxis.value)) > 20000 && !s_forced) {
            s_visible = false;
            s_fingers.clear();
        }
        return;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
        if (!s_forced) {
            s_visible = false;
            s_fingers.clear();
        }
        return;
    case SDL_EVENT_FINGER_DOWN:
    case SDL_EVENT_FINGER_MOTION:
    case SDL_EVENT_FINGER_UP:
    case SDL_EVENT_FINGER_CANCELED:
        break;
    default:
        return;
    }
    knowWindowSize();
    placeEverything();
    const float px = ev.tfinger.x * s_w;
    const float py = ev.tfinger.y * s_h;
    const SDL_FingerID id = ev.tfinger.fingerID;
    if (ev.type == SDL_EVENT_FINGER_DOWN) {
        if (!s_visible)
            logf("input", "touch: on-screen controls shown");
        s_visible = true;
        Finger f;
        f.id = id;
        f.control = touch::hit(px, py, false);
        f.x = px;
        f.y = py;
        // Measured from the event's own time when it has one, so a hold counts from the touch and
        // not from when it was handled.
        f.downNs = ev.tfinger.timestamp ? ev.tfinger.timestamp : SDL_GetTicksNS();
        // CODEC and PAUSE act at once on touch. Their buttons value is 0, so the stored finger
        // adds nothing more in touchApply.
        if (f.control == kRadio) {
            input::radioPress();
        } else if (f.control == kPause) {
            input::pausePress();
        } else if (f.control == kMenu) {
            openMenuByKey();
            // The menu takes the fingers from here, so this one isn't stored and the others are
            // let go.
            s_fingers.clear();
            // Tried after the controls, so one that lies inside the stick's zone wins over the
            // stick.
            return;
        } else if (f.control < 0 && touch::inStickZone(px, py)) {
            const float r = s_place[kStick].radius;
            f.control = kStick;
            // The stick's centre moves to where the thumb lands, but stays 0.6 radii from the
            // edges. With radius 85 that is 51, so a touch at x 20 is anchored at 51 and already
            // pulls left by 31/85. The inner std::max keeps the upper bound from falling below the
            // lower one in a tiny window, which std::clamp doesn't allow.
            f.anchorX = std::clamp(px, 0.6f * r, std::max(0.6f * r, s_w - 0.6f * r));
            f.anchorY = std::clamp(py, 0.6f * r, std::max(0.6f * r, s_h - 0.6f * r));
        }
        // An id that is already there is replaced, so each id has at most one entry.
        if (Finger* old = findFinger(id))
            *old = f;
        else
            s_fingers.push_back(f);
        return;
    }
    Finger* f = findFinger(id);
    if (!f)
        return;
    if (ev.type == SDL_EVENT_FINGER_MOTION) {
        f->x = px;
        f->y = py;
        // A thumb may roll from one button to another without lifting. Over empty space the
        // control becomes -1 and the button is let go; over a control outside this range the old
        // button stays held.
        if (f->control >= kA && f->control <= kR) {
            const int under = touch::hit(px, py, false);
            if (under == -1 || (under >= kA && under <= kR))
                f->control = under;
        }
        return;
    }
    // A tap can begin and end between two touchApply calls. Erasing it here would lose the press,
    // so it is kept until the pad has seen it once.
    if (ev.type == SDL_EVENT_FINGER_UP && !f->seen && f->control >= kDpad && f->control <= kStart) {
        f->released = true;
        return;
    }
    removeFinger(id);
}

// ImGui draw lists can be used only between the start and end of a frame; touchDraw returns when
// this is false.
bool frameInProgress()
{
    const ImGuiContext* g = ImGui::GetCurrentContext();
    return g && g->WithinFrameScope;
}

// The stick's pull: the offset from its centre over its radius, at most 1.
void pull(float dx, float dy, float r, s8& outX, s8& outY)
{
    float vx = dx / r, vy = dy / r;
    // Past the rim the vector is scaled back to length 1, which keeps its direction. A pull of one
    // radius right and one down has length 1.41 and gives 90 and -90, not 127 and -127.
    const float length = std::hypot(vx, vy);
    if (length > 1) {
        vx /= length;
        vy /= length;
    }
    outX = s8(std::lround(vx * 127));
    // Negated because screen y grows downwards while the stick's y grows upwards.
    outY = s8(std::lround(-vy * 127));
}

ImU32 colour(int r, int g, int b, float alpha)
{
    return IM_COL32(r, g, b, std::clamp(int(alpha), 0, 255));
}

// Draws text split at line breaks, centred on a point, and shrinks it as a whole when the widest
// line doesn't fit.
void centredLines(ImDrawList* dl, ImFont* font, float size, float cx, float cy, float maxWidth, const char* text,
                  ImU32 col)
{
    std::vector<std::string> lines;
    std::string line;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += *p;
        }
    }
    lines.push_back(line);
    float widest = 0;
    for (const std::string& l : lines)
        widest = std::max(widest, font->CalcTextSizeA(size, FLT_MAX, 0, l.c_str()).x);
    if (widest > maxWidth && widest > 0)
        size *= maxWidth / widest;
    const float total = size * float(lines.size());
    float y = cy - total / 2;
    for (const std::string& l : lines) {
        const float w = font->CalcTextSizeA(size, FLT_MAX, 0, l.c_str()).x;
        dl->AddText(font, size, ImVec2(cx - w / 2, y), col, l.c_str());
        y += size;
    }
}

// Reads entries separated by commas, each made of time:verb:x:y and further fields.
// "1.5:drag:0.2:0.5:0.8:0.5:0.4" starts at 1.5 seconds and moves from x 0.2 to 0.8 in 0.4 seconds.
// Entries with an unknown verb or too few fields are dropped.
void parseScript(const char* text)
{
    std::vector<std::string> entries;
    std::string entry;
    for (const char* p = text;; ++p) {
        // The closing zero counts as a separator too, so the last entry is stored before the loop
        // ends.
        if (*p == ',' || *p == 0) {
            entries.push_back(entry);
            entry.clear();
            if (*p == 0)
                break;
        } else {
            entry += *p;
        }
    }
    for (const std::string& e : entries) {
        std::vector<std::string> f;
        size_t start = 0;
        while (true) {
            const size_t colon = e.find(':', start);
            f.push_back(e.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
        if (f.size() < 4)
            continue;
        // strtod gives 0 for text that isn't a number, so a misspelt field becomes 0 and doesn't
        // reject the entry.
        const auto num = [&f](size_t i) { return std::strtod(f[i].c_str(), nullptr); };
        ScriptTouch t;
        t.at = num(0);
        const std::string& verb = f[1];
        t.x0 = t.x1 = float(num(2));
        t.y0 = t.y1 = float(num(3));
        if (verb == "tap") {
            t.duration = 0.1;
        } else if (verb == "quick") {
            t.duration = -1;
        } else if (verb == "hold" && f.size() >= 5) {
            t.duration = num(4);
        } else if (verb == "drag" && f.size() >= 7) {
            t.x1 = float(num(4));
            t.y1 = float(num(5));
            t.duration = num(6);
        } else {
            continue;
        }
        s_script.push_back(t);
    }
}

// Puts a scripted touch on SDL's event queue, where it is handled like one from a real screen. x
// and y are fractions of the window, as SDL gives them.
void pushFinger(SDL_EventType type, int index, float x, float y)
{
    SDL_Event ev{};
    ev.type = type;
    ev.tfinger.timestamp = SDL_GetTicksNS();
    ev.tfinger.touchID = 1;
    // Each script entry has its own id, so entries that overlap in time act as separate fingers.
    ev.tfinger.fingerID = SDL_FingerID(index + 1);
    ev.tfinger.x = x;
    ev.tfinger.y = y;
    ev.tfinger.pressure = type == SDL_EVENT_FINGER_UP ? 0 : 1;
    SDL_Window* window = gameWindow();
    ev.tfinger.windowID = window ? SDL_GetWindowID(window) : 0;
    SDL_PushEvent(&ev);
}

}  // namespace

namespace touch {

const char* controlId(int control)
{
    return control >= 0 && control < kControlCount ? kDefs[control].id : "";
}

void setWindowSize(float w, float h)
{
    s_w = w;
    s_h = h;
}

void placeAll()
{
    placeEverything();
}

// The index isn't checked and must be a valid control. The reference is to live data, which
// changes with the next placement.
const Place& place(int control)
{
    return s_place[control];
}

const Override& layoutOverride(int control)
{
    return s_over[control];
}

int hit(float x, float y, bool includeHidden)
{
    return nearest(x, y, includeHidden);
}

// Measured from the stick's placed position, not from a moved anchor. With radius 85 the zone
// reaches 221 from the centre.
bool inStickZone(float x, float y)
{
    const Place& p = s_place[kStick];
    return !p.hidden && distance(p.x, p.y, x, y) <= 2.6f * p.radius;
}

// Turns a touch on the pad into one or two direction bits. The middle quarter of the radius gives
// none, because tiny movements there would swing the angle wildly.
u16 dpadBits(const Place& place, float x, float y)
{
    if (distance(place.x, place.y, x, y) <= 0.25f * place.radius)
        return 0;
    // With y negated the angle runs anticlockwise from the right, so up is a quarter turn.
    const float a = std::atan2(-(y - place.y), x - place.x);
    struct Sector {
        float angle;
        u16 bit;
    };
    constexpr Sector kSectors[4] = {{0, 0x0002}, {kPi / 2, 0x0008}, {kPi, 0x0001}, {-kPi / 2, 0x0004}};
    u16 bits = 0;
    for (const Sector& s : kSectors) {
        // The difference is brought into -pi to pi. Left needs this because it lies where atan2
        // jumps: an angle of -3.0 differs from pi by -6.14, which becomes 0.14 and counts as left.
        float d = std::fmod(a - s.angle, 2 * kPi);
        if (d < -kPi)
            d += 2 * kPi;
        else if (d > kPi)
            d -= 2 * kPi;
        // Each direction reaches 67.5 degrees to both sides, so neighbours overlap by 45 degrees
        // and give the diagonals. A touch at 45 degrees sets right and up; one at 20 degrees is 70
        // from up and sets right alone.
        if (std::fabs(d) <= 3 * kPi / 8)
            bits |= s.bit;
    }
    return bits;
}

// Writes what readLayout parses, for controls with an override only, so an untouched layout gives
// an empty text. Positions are rounded to four decimals and scale to two.
std::string layoutText()
{
    std::string text;
    for (int i = 0; i < kControlCount; ++i) {
        const Override& o = s_over[i];
        if (!o.set)
            continue;
        char entry[96];
        std::snprintf(entry, sizeof entry, "%s%s=%.4f,%.4f,%.2f%s", text.empty() ? "" : ";", kDefs[i].id, o.x, o.y,
                      o.scale, o.hidden ? ",1" : "");
        text += entry;
    }
    return text;
}

void reset()
{
    for (Place& p : s_place)
        p = Place{};
    for (Override& o : s_over)
        o = Override{};
    s_overFrom.clear();
    s_fingers.clear();
    s_menuFinger = MenuFinger{};
    s_drag = Drag{};
    s_editSel = -1;
    s_script.clear();
    s_scriptStarted = false;
    s_editing = s_visible = s_forced = s_init = false;
    s_w = s_h = 0;
    s_menuScrolls = s_menuTaps = 0;
}

}  // namespace touch

// The entry point for SDL events, which the pointer must refer to. The open editor takes
// everything, an open menu takes the fingers, and the rest goes to playEvent; keys and gamepads
// still reach it while the menu is open.
void touchEvent(const void* sdlEvent)
{
    readSwitch();
    const SDL_Event& ev = *static_cast<const SDL_Event*>(sdlEvent);
    if (s_editing) {
        editorEvent(ev);
        return;
    }
    const bool finger = ev.type == SDL_EVENT_FINGER_DOWN || ev.type == SDL_EVENT_FINGER_UP ||
                        ev.type == SDL_EVENT_FINGER_MOTION || ev.type == SDL_EVENT_FINGER_CANCELED;
    if (finger && menuOpen()) {
        menuFingerEvent(ev);
        return;
    }
    // The menu closed while its finger was down. That finger isn't in s_fingers, so its later
    // motion and lift are ignored in play.
    if (finger && s_menuFinger.active)
        s_menuFinger = MenuFinger{};
    playEvent(ev);
}

// Adds the tracked fingers to the pad. When it returns false the pad is untouched. Button bits are
// added to those already there, while a stick is overwritten only if a finger is on it.
bool touchApply(PADStatus* pad)
{
    if (!controlsOn() || !s_visible || s_editing || menuOpen())
        return false;
    pad->error = 0;
    knowWindowSize();
    placeEverything();
    const u64 now = SDL_GetTicksNS();
    for (Finger& f : s_fingers) {
        // A finger on no control has -1, so the index is raised to 0 to stay in range; the switch
        // then gives it no effect.
        const Place& p = s_place[std::max(f.control, 0)];
        switch (f.control) {
        case kStick:
            // Measured from where the thumb came down, unlike the C stick below, which pulls from
            // its fixed place.
            pull(f.x - f.anchorX, f.y - f.anchorY, p.radius, pad->stickX, pad->stickY);
            break;
        case kCStick:
            pull(f.x - p.x, f.y - p.y, p.radius, pad->cStickX, pad->cStickY);
            break;
        case kDpad:
            pad->buttons |= touch::dpadBits(p, f.x, f.y);
            break;
        case kSave:
        case kLoad:
            if (!f.fired && now - f.downNs >= kHoldNs) {
                f.fired = true;
                logf("input", "touch: %s held", f.control == kSave ? "SAVE" : "LOAD");
                hotkeys::run(f.control == kSave ? hotkeys::SaveState : hotkeys::LoadState);
            }
            break;
        default:
            if (f.control < 0)
                break;
            pad->buttons |= kDefs[f.control].buttons;
            if (f.control == kL)
                pad->triggerL = 255;
            if (f.control == kR)
                pad->triggerR = 255;
            break;
        }
    }
    // The order matters: lifted fingers were applied above and may go now, and those still down
    // are marked so that their lift erases them at once.
    for (Finger& f : s_fingers)
        f.seen = true;
    std::erase_if(s_fingers, [](const Finger& f) { return f.released; });
    return true;
}

bool touchShown()
{
    return s_editing || (controlsOn() && s_visible && !menuOpen());
}

bool touchEditing()
{
    return s_editing;
}

// Opens the editor with nothing selected. Fingers held in play are dropped, since their lift
// events will go to the editor.
void touchEditStart()
{
    readSwitch();
    knowWindowSize();
    placeEverything();
    s_editing = true;
    s_editSel = -1;
    s_drag = Drag{};
    s_fingers.clear();
    logf("input", "touch: arranging the on-screen controls");
}

void touchLayoutReset()
{
    settings::get().touch_layout.clear();
    settings::save();
    // The cleared setting now differs from s_overFrom if a layout was loaded, so this drops the
    // overrides at once.
    readLayout();
    logf("input", "touch: the on-screen controls' default layout");
}

// Draws the controls, and in the editor also the title and tool row, over everything else in the
// current ImGui frame.
void touchDraw()
{
    if (!frameInProgress())
        return;
    readSwitch();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // Taken each frame, before the early returns, so touches are mapped with the present size even
    // while nothing is drawn.
    s_w = display.x;
    s_h = display.y;
    if (s_w <= 0 || menuOpen())
        return;
    if (!s_editing && (!controlsOn() || !s_visible))
        return;
    placeEverything();

    ImDrawList* dl = ImGui::GetForegroundDrawList();
    ImFont* font = menuFontHandle() ? menuFontHandle() : ImGui::GetFont();
    // The editor ignores the opacity setting, so controls set to be nearly invisible can still be
    // arranged.
    const float o = s_editing ? 1.0f : float(settings::get().touch_opacity) / 100;
    const bool play = gameInPlay() && !radioOpen() && !gamePaused();
    const float m = minSide();
    const u64 now = SDL_GetTicksNS();
    if (s_editing)
        dl->AddRectFilled(ImVec2(0, 0), display, IM_COL32(0, 0, 0, 140));

    bool pressed[kControlCount] = {};
    const Finger* stickFinger = nullptr;
    float progress[kControlCount] = {};
    for (const Finger& f : s_fingers) {
        if (f.control < 0)
            continue;
        pressed[f.control] = true;
        if (f.control == kStick)
            stickFinger = &f;
        // Two turns per second fills the ring in exactly kHoldNs: after 0.25 seconds it is half
        // full.
        if (f.control == kSave || f.control == kLoad)
            progress[f.control] = f.fired ? 1 : std::min(2 * float(now - f.downNs) / 1e9f, 1.0f);
    }

    for (int i = 0; i < kControlCount; ++i) {
        const Place& p = s_place[i];
        if (p.hidden && !s_editing)
            continue;
        const float k = p.hidden ? 0.3f : 1.0f;
        const auto col = [o, k](int r, int g, int b, float a) { return colour(r, g, b, a * o * k); };
        const float r = p.radius;
        const bool selected = s_editing && s_editSel == i;
        const ImU32 selectedOutline = col(110, 220, 210, 255);
        const float outlineWidth = selected ? std::max(0.08f * r, 1.5f) : std::max(0.045f * r, 1.5f);
        const ImVec2 c(p.x, p.y);
        if (i == kStick) {
            // While held, the stick is drawn at its anchor, which is the centre touchApply
            // measures from.
            const ImVec2 centre = stickFinger ? ImVec2(stickFinger->anchorX, stickFinger->anchorY) : c;
            dl->AddCircleFilled(centre, r, col(10, 26, 17, 150));
            dl->AddCircle(centre, r, selected ? selectedOutline : col(150, 255, 180, 170), 0, outlineWidth);
            dl->AddCircle(centre, 0.82f * r, col(150, 255, 180, 40), 0, 1);
            if (stickFinger) {
                float dx = stickFinger->x - centre.x, dy = stickFinger->y - centre.y;
                const float len = std::hypot(dx, dy);
                // The knob stops at the rim, just as pull() limits the value to full deflection.
                if (len > r) {
                    dx *= r / len;
                    dy *= r / len;
                }
                dl->AddCircleFilled(ImVec2(centre.x + dx, centre.y + dy), 0.44f * r, col(110, 220, 210, 170), 32);
            } else {
                dl->AddCircleFilled(centre, 0.44f * r, col(150, 255, 180, 90), 32);
            }
            continue;
        }
        dl->AddCircleFilled(c, r, pressed[i] ? col(110, 220, 210, 120) : col(10, 26, 17, 150), 40);
        dl->AddCircle(c, r,
                      selected    ? selectedOutline
                      : pressed[i] ? col(150, 255, 180, 255)
                                   : col(150, 255, 180, 170),
                      40, outlineWidth);
        if (!pressed[i])
            dl->AddCircle(c, 0.82f * r, col(150, 255, 180, 40), 40, 1);
        if (i == kCStick) {
            float sx = 0, sy = 0;
            for (const Finger& f : s_fingers) {
                if (f.control != kCStick)
                    continue;
                float dx = f.x - c.x, dy = f.y - c.y;
                const float len = std::hypot(dx, dy);
                if (len > r) {
                    dx *= r / len;
                    dy *= r / len;
                }
                sx += dx;
                sy += dy;
            }
            const ImVec2 knob(c.x + sx, c.y + sy);
            dl->AddCircleFilled(knob, 0.42f * r, pressed[i] ? col(110, 220, 210, 170) : col(150, 255, 180, 80), 24);
            centredLines(dl, font, 0.42f * 0.9f * r, knob.x, knob.y, 1.6f * 0.9f * r, "C", col(214, 232, 220, 230));
        } else if (i == kDpad) {
            u16 bits = 0;
            for (const Finger& f : s_fingers)
                if (f.control == kDpad)
                    bits |= touch::dpadBits(p, f.x, f.y);
            for (const Arrow& a : kArrows) {
                const ImVec2 tip(c.x + 0.8f * r * a.dx, c.y + 0.8f * r * a.dy);
                const ImVec2 base(c.x + 0.448f * r * a.dx, c.y + 0.448f * r * a.dy);
                // At right angles to the arrow's direction, giving the two corners of the
                // triangle's base.
                const ImVec2 across(-a.dy * 0.22f * r, a.dx * 0.22f * r);
                dl->AddTriangleFilled(tip, ImVec2(base.x + across.x, base.y + across.y),
                                      ImVec2(base.x - across.x, base.y - across.y),
                                      (bits & a.bit) ? col(110, 220, 210, 255) : col(150, 255, 180, 200));
            }
        } else if (i == kMenu) {
            for (float dy : {-0.35f * r, 0.0f, 0.35f * r})
                dl->AddLine(ImVec2(c.x - 0.45f * r, c.y + dy), ImVec2(c.x + 0.45f * r, c.y + dy),
                            col(150, 255, 180, 230), std::max(0.1f * r, 1.5f));
        } else {
            const char* label = play ? kDefs[i].playLabel : kDefs[i].menuLabel;
            if (*label)
                centredLines(dl, font, 0.42f * r, c.x, c.y, 1.6f * r, label, col(214, 232, 220, 230));
        }
        if ((i == kSave || i == kLoad) && pressed[i]) {
            const float a0 = -kPi / 2;
            // Starts at the top and, because y grows downwards, fills clockwise.
            dl->PathArcTo(c, 1.12f * r, a0, a0 + progress[i] * 2 * kPi, 40);
            dl->PathStroke(i == kSave ? IM_COL32(110, 220, 210, 255) : IM_COL32(196, 30, 36, 255), 0,
                           std::max(0.1f * r, 2.0f));
        }
        if (s_editing && p.hidden)
            dl->AddLine(ImVec2(c.x - 0.7f * r, c.y - 0.7f * r), ImVec2(c.x + 0.7f * r, c.y + 0.7f * r),
                        col(196, 30, 36, 200), 3);
    }

    if (!s_editing)
        return;
    const char* title = s_editSel >= 0 ? kDefs[s_editSel].editorLabel
                                       : "ARRANGE CONTROLS: DRAG ONE TO MOVE IT, TAP ONE TO SIZE OR HIDE IT";
    const float titleSize = 0.05f * m;
    const float titleWidth = font->CalcTextSizeA(titleSize, FLT_MAX, 0, title).x;
    dl->AddText(font, titleSize, ImVec2(s_w / 2 - titleWidth / 2, s_h / 2 - 0.11f * m), IM_COL32(150, 255, 180, 255),
                title);
    const bool selectedHidden = s_editSel >= 0 && s_place[s_editSel].hidden;
    for (int k = 0; k < kToolCount; ++k) {
        float x0, y0, x1, y1;
        toolRect(k, x0, y0, x1, y1);
        // Mirrors editorEvent: a size or hide button works only with a selection, and HIDE not for
        // MENU.
        const bool enabled = k == kResetAll || k == kDone || (s_editSel >= 0 && !(k == kHide && s_editSel == kMenu));
        const bool down = s_drag.active && s_drag.tool == k;
        dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), down ? IM_COL32(110, 220, 210, 200) : IM_COL32(10, 26, 17, 235),
                          3);
        const int alpha = enabled ? 255 : 80;
        dl->AddRect(ImVec2(x0, y0), ImVec2(x1, y1),
                    k == kDone ? IM_COL32(110, 220, 210, alpha) : IM_COL32(150, 255, 180, alpha), 3, 0, 2);
        const char* label = k == kHide && selectedHidden ? "SHOW" : kToolNames[k];
        centredLines(dl, font, 0.042f * m, (x0 + x1) / 2, (y0 + y1) / 2, x1 - x0, label,
                     IM_COL32(214, 232, 220, enabled ? 255 : 90));
    }
}

// Plays the scripted touches; it has to be called repeatedly, as each call sends what is due by
// then.
void touchScriptTick()
{
    if (!s_scriptStarted) {
        // Set before the checks, so the environment is read once even when no script runs.
        s_scriptStarted = true;
        const char* script = std::getenv("QX_TOUCH_SCRIPT");
        if (!(envFlag("QX_BACKGROUND") || envFlag("QX_HEADLESS")) || !script)
            return;
        parseScript(script);
        logf("input", "%zu scripted touches", s_script.size());
        // Script times count from this first call.
        s_scriptClock = SDL_GetTicksNS();
    }
    if (s_script.empty())
        return;
    const double clock = double(SDL_GetTicksNS() - s_scriptClock) / 1e9;
    for (size_t i = 0; i < s_script.size(); ++i) {
        ScriptTouch& t = s_script[i];
        if (t.state == 2 || clock < t.at)
            continue;
        const int index = int(i);
        // Both events go out in one call, which produces the tap that is over before touchApply
        // can sample it.
        if (t.duration < 0) {
            pushFinger(SDL_EVENT_FINGER_DOWN, index, t.x0, t.y0);
            pushFinger(SDL_EVENT_FINGER_UP, index, t.x0, t.y0);
            t.state = 2;
            continue;
        }
        // Motion and lift wait for a later call, so the finger is down for at least one call
        // whatever its duration.
        if (t.state == 0) {
            pushFinger(SDL_EVENT_FINGER_DOWN, index, t.x0, t.y0);
            t.state = 1;
            continue;
        }
        // The part of the movement done so far. A drag from x 0.2 to 0.8 that began at 1.0 and
        // lasts 0.4 seconds is a quarter done at 1.1, at x 0.35. A duration of 0 counts as
        // finished, which avoids dividing by it.
        const double c = t.duration > 0 ? std::clamp((clock - t.at) / t.duration, 0.0, 1.0) : 1.0;
        const float x = t.x0 + float(c) * (t.x1 - t.x0);
        const float y = t.y0 + float(c) * (t.y1 - t.y0);
        pushFinger(SDL_EVENT_FINGER_MOTION, index, x, y);
        if (c >= 1) {
            pushFinger(SDL_EVENT_FINGER_UP, index, t.x1, t.y1);
            t.state = 2;
        }
    }
}

}  // namespace rt::gfx
