// Keyboard and mouse play in the two built-in layouts: port 1's sticks from
// W/A/S/D and I/J/K/L, mouse look in the first-person view, the game's
// buttons from a per-layout key table, the radio and pause combinations as
// pulses; and which of keyboard-and-mouse and controller the prompts follow.
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_mouse.h>

#include <algorithm>
#include <cmath>

#include "lumen/window.h"
#include "runtime/events.h"
#include "runtime/host.h"
#include "runtime/input/input.h"
#include "runtime/input/input_state.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"

namespace rt::input {
namespace detail {
namespace {

// Input codes: SDL scancodes, and the mouse buttons as the key script names them.
constexpr int kNone = 0;
// The mouse codes are negative (-1 to -3) and kNone is 0, so none of them can collide with the
// scancode of a real key in a shared table.
constexpr int kLmb = kKeyLeftMouse, kRmb = kKeyRightMouse, kMmb = kKeyMiddleMouse;

// The first two values index kLayouts; the GameCube layout has no row there and must be turned
// away before the lookup.
constexpr int kLayoutB = 0, kLayoutA = 1, kLayoutGameCube = 2;

// A full push gives span plus dead zone: 72 + 15 = 87 on the control stick, 59 + 15 = 74 on the
// C-stick.
constexpr int kStickSpan = 72, kCSpan = 59, kGameDeadZone = 15;
constexpr float kWalk = 0.4f;
// One stick step uses up 0.644 of scaled mouse motion, so a frame at the cap of 59 steps uses
// about 38. The limit of 152 thus stores at most four such frames of turning after a fast flick.
constexpr float kLookUnit = 0.6440678f;
constexpr float kLookLimit = 152.f;
constexpr u8 kKeyTrigger = 200;
constexpr int kLoggedChanges = 40;

// The keys of one layout in 3D play, two alternatives a control.
struct Layout {
    int a[2], b[2], x[2], y[2], z[2], l[2], r[2], pause[2], radio[2], lower;
    // Codes that, when held, count as keyboard and mouse use in this layout; kNone fills the
    // unused slots and never reads as held.
    int watched[12];
};

// Rows stand in the order of kLayoutB and kLayoutA. The right mouse button lowers the weapon in
// the first row but is not watched, so by itself it does not move the prompts to the mouse.
constexpr Layout kLayouts[2] = {
    // cc_b: keyboard and mouse.
    {{kLmb, kNone}, {SDL_SCANCODE_F, kNone}, {SDL_SCANCODE_SPACE, kNone}, {SDL_SCANCODE_E, kNone},
     {SDL_SCANCODE_C, kMmb}, {SDL_SCANCODE_Q, kNone}, {SDL_SCANCODE_R, kNone}, {SDL_SCANCODE_2, kNone},
     {SDL_SCANCODE_1, SDL_SCANCODE_TAB}, kRmb,
     {SDL_SCANCODE_F, SDL_SCANCODE_C, kNone, SDL_SCANCODE_Q, kNone, SDL_SCANCODE_R, kNone, SDL_SCANCODE_2,
      SDL_SCANCODE_1, SDL_SCANCODE_TAB, kNone, SDL_SCANCODE_H}},
    // cc_a: the keyboard alone; the mouse only looks.
    {{SDL_SCANCODE_U, kNone}, {SDL_SCANCODE_H, kNone}, {SDL_SCANCODE_SPACE, kNone}, {SDL_SCANCODE_E, kNone},
     {SDL_SCANCODE_F, kNone}, {SDL_SCANCODE_1, SDL_SCANCODE_9}, {SDL_SCANCODE_2, SDL_SCANCODE_0},
     {SDL_SCANCODE_TAB, kNone}, {SDL_SCANCODE_ESCAPE, kNone}, SDL_SCANCODE_N,
     {SDL_SCANCODE_H, SDL_SCANCODE_F, SDL_SCANCODE_U, SDL_SCANCODE_1, SDL_SCANCODE_9, SDL_SCANCODE_2, SDL_SCANCODE_0,
      SDL_SCANCODE_TAB, SDL_SCANCODE_ESCAPE, kNone, SDL_SCANCODE_N, SDL_SCANCODE_H}},
};

constexpr int kWatched[] = {
    SDL_SCANCODE_W, SDL_SCANCODE_A,         SDL_SCANCODE_S,     SDL_SCANCODE_D,      SDL_SCANCODE_SPACE,
    SDL_SCANCODE_E, SDL_SCANCODE_RETURN,    SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_I,  SDL_SCANCODE_J,
    SDL_SCANCODE_K, SDL_SCANCODE_L,         SDL_SCANCODE_LSHIFT, SDL_SCANCODE_KP_ENTER,
};

const char* layoutText(int layout)
{
    switch (layout) {
    case kLayoutB: return "Corvane Collection layout B (keyboard and mouse)";
    case kLayoutA: return "Corvane Collection layout A (keyboard; the mouse looks in first person)";
    default: return "the GameCube buttons as bound";
    }
}

// What the keyboard and mouse hold this frame, real and scripted.
class Held {
public:
    // Build one per frame: SDL's relative mouse state is the motion since the previous call, so a
    // second one in the same frame would find almost none.
    explicit Held(bool focused) : m_focused(focused)
    {
        m_keys = SDL_GetKeyboardState(&m_count);
        m_mouse = SDL_GetRelativeMouseState(&m_dx, &m_dy);
        // The motion is read even without focus and then dropped, so it cannot pile up and turn
        // the view when focus returns. Scripted motion is added afterwards and works without
        // focus.
        if (!m_focused)
            m_dx = m_dy = 0;
        m_dx += scriptMotion(kKeyMouseX);
        m_dy += scriptMotion(kKeyMouseY);
    }

    bool operator()(int code) const
    {
        if (code == kNone)
            return false;
        // Scripted keys are asked before the focus test, so a key script also plays in a window
        // that has no focus.
        if (scriptHeld(code))
            return true;
        if (!m_focused)
            return false;
        switch (code) {
        case kLmb: return (m_mouse & SDL_BUTTON_LMASK) != 0;
        case kRmb: return (m_mouse & SDL_BUTTON_RMASK) != 0;
        case kMmb: return (m_mouse & SDL_BUTTON_MMASK) != 0;
        default: return m_keys && code > 0 && code < m_count && m_keys[code];
        }
    }
    bool any(const int (&codes)[2]) const { return (*this)(codes[0]) || (*this)(codes[1]); }
    float dx() const { return m_dx; }
    float dy() const { return m_dy; }

private:
    bool m_focused;
    const bool* m_keys = nullptr;
    int m_count = 0;
    SDL_MouseButtonFlags m_mouse = 0;
    float m_dx = 0, m_dy = 0;
};

void setCapture(Unit& u, SDL_Window* window, bool on)
{
    // SDL is called only when the wanted state changes, as this runs every frame.
    if (on == u.relative)
        return;
    u.relative = on;
    if (window)
        SDL_SetWindowRelativeMouseMode(window, on);
}

s8 stickValue(float c, int span)
{
    // Rounds to whole steps first, then adds the dead zone so that the smallest non-zero step
    // already leaves it. With span 72, c = 1 gives 87, c = 0.4 gives 29 + 15 = 44, and 0 stays 0.
    const int n = int(lroundf(std::fabs(c) * float(span)));
    if (n == 0)
        return 0;
    return s8(c < 0 ? -(n + kGameDeadZone) : n + kGameDeadZone);
}

// One axis of mouse look: the remainder carries to the next frame.
s8 lookAxis(float& look, float motion, s8 current)
{
    // With look at 0 and a motion of 10, 10 / 0.644 rounds to 16 steps; the result is 31 and about
    // -0.3 stays in look. A motion of 0.3 gives no step at first, but a second one brings look to
    // 0.6 and yields one.
    look = std::clamp(look + motion, -kLookLimit, kLookLimit);
    const int n = std::clamp(int(lroundf(look / kLookUnit)), -kCSpan, kCSpan);
    look -= float(n) * kLookUnit;
    // Without a whole step the axis keeps the value it came with, so keys or a controller can
    // still aim.
    if (n == 0)
        return current;
    return s8(n < 0 ? n - kGameDeadZone : n + kGameDeadZone);
}

void titleSequence(Unit& u, PADStatus& port1)
{
    // Frames 0 to 3 hold Start, 4 and 5 release everything, 6 to 12 hold A, then the counter
    // returns to -1. The gap keeps the two presses apart.
    if (u.kbm.titleEnter < 0)
        return;
    const int f = u.kbm.titleEnter;
    if (f < 4)
        port1.buttons |= kStart;
    else if (f >= 6)
        port1.buttons |= kA;
    u.kbm.titleEnter = f + 1 < 13 ? f + 1 : -1;
}

}  // namespace

void kbmApply(PADStatus& port1, bool padActive, bool muted, bool inPlay3D)
{
    Unit& u = unit();
    const settings::Settings& s = settings::get();
    const int layoutNow = std::clamp(s.keyboard_layout, kLayoutB, kLayoutGameCube);
    // The stored layout starts at -1, so the first call also installs the matching keyboard
    // defaults.
    if (layoutNow != u.kbm.layout) {
        u.kbm.layout = layoutNow;
        defaultKeyboard(layoutNow == kLayoutGameCube);
        logf("input", "keyboard and mouse: %s", layoutText(layoutNow));
    }
    SDL_Window* window = lumen::window::sdl_window();
    // Here the record passes through untouched; only the prompts and the mouse capture are given
    // back.
    if (layoutNow == kLayoutGameCube) {
        u.kbmActive = false;
        setCapture(u, window, false);
        return;
    }
    const Layout& layout = kLayouts[layoutNow];
    const bool focused = window && SDL_GetKeyboardFocus() == window;
    const Held held(focused);

    // Motion must exceed 3 in one frame to count, so a slight nudge of the mouse does not take the
    // prompts from the controller.
    bool kbmInUse = held(kLmb) || held(kMmb) || std::fabs(held.dx()) + std::fabs(held.dy()) > 3;
    for (const int key : kWatched)
        kbmInUse = kbmInUse || held(key);
    for (const int key : layout.watched)
        kbmInUse = kbmInUse || held(key);
    // Switches only when exactly one of the two is in use. With both or neither active, the
    // earlier choice stands.
    if (kbmInUse != padActive && kbmInUse != u.kbmActive) {
        u.kbmActive = kbmInUse;
        if (u.kbm.changesLogged < kLoggedChanges) {
            ++u.kbm.changesLogged;
            logf("input", "prompts and controls follow the %s", kbmInUse ? "keyboard and mouse" : "controller");
        }
    }

    const bool menuOpen = host().menuOpen();
    const bool look = inPlay3D && host().firstPersonAim() && !menuOpen;
    if (look) {
        setCapture(u, window, u.kbmActive && focused);
    } else {
        // Clearing the remainder keeps motion left from one look into the next first-person view
        // from turning it.
        setCapture(u, window, false);
        u.lookX = u.lookY = 0;
    }

    // Tab is the radio key in one layout and the pause key in the other, so Alt+Tab would trigger
    // them without this test.
    const bool alt = held(SDL_SCANCODE_LALT) || held(SDL_SCANCODE_RALT);
    const bool pauseDown = !alt && held.any(layout.pause);
    const bool radioDown = !alt && held.any(layout.radio);
    const bool lowerDown = held(layout.lower);
    const bool enterDown = held(SDL_SCANCODE_RETURN) || held(SDL_SCANCODE_KP_ENTER);
    // A press is a key down now that was up last frame, so these lines must come before the memory
    // is overwritten below.
    const bool pausePressed = pauseDown && !u.kbm.pauseWas;
    const bool radioPressed = radioDown && !u.kbm.radioWas;
    const bool enterPressed = enterDown && !u.kbm.enterWas;
    if (lowerDown && !u.kbm.lowerWas && u.kbmActive)
        u.kbmLower = true;
    // Stored before the early returns for an open menu and for muting, so a key still held when
    // either ends is not taken for a new press.
    u.kbm.pauseWas = pauseDown;
    u.kbm.radioWas = radioDown;
    u.kbm.lowerWas = lowerDown;
    u.kbm.enterWas = enterDown;

    if (menuOpen)
        return;
    // Replaces the no-controller record (error -1) with an empty one, so the keys can drive a port
    // that has no controller.
    if (port1.error == -1)
        port1 = PADStatus{};

    float x = float(held(SDL_SCANCODE_D)) - float(held(SDL_SCANCODE_A));
    float y = float(held(SDL_SCANCODE_W)) - float(held(SDL_SCANCODE_S));
    // The controller's stick is replaced only while a direction remains; opposite keys cancel out
    // and leave it alone.
    if (x != 0 || y != 0) {
        // Dividing by the length keeps a diagonal as long as a straight push: W + D gives 0.707 an
        // axis, which is 51 + 15 = 66, and with Shift 20 + 15 = 35.
        const float length = std::sqrt(x * x + y * y);
        const float scale = (held(SDL_SCANCODE_LSHIFT) ? kWalk : 1.f) / length;
        port1.stickX = stickValue(x * scale, kStickSpan);
        port1.stickY = stickValue(y * scale, kStickSpan);
    }
    const int cx = int(held(SDL_SCANCODE_L)) - int(held(SDL_SCANCODE_J));
    const int cy = int(held(SDL_SCANCODE_I)) - int(held(SDL_SCANCODE_K));
    if (cx != 0)
        port1.cStickX = stickValue(float(cx), kCSpan);
    if (cy != 0)
        port1.cStickY = stickValue(float(cy), kCSpan);

    if (look) {
        // At 100 percent the factor is 0.5; the clamped range 25 to 400 gives 0.125 to 2.
        const float k = float(std::clamp(s.mouse_speed, 25, 400)) * 0.5f / 100.f;
        port1.stickX = lookAxis(u.lookX, k * held.dx(), port1.stickX);
        // SDL counts mouse motion downward as positive and the stick counts up, hence the minus
        // sign without inversion.
        port1.stickY = lookAxis(u.lookY, k * (s.invert_y ? held.dy() : -held.dy()), port1.stickY);
    }

    // Muting drops buttons and pulses only; the sticks are already written.
    if (muted)
        return;
    if (inPlay3D) {
        if (held.any(layout.a))
            port1.buttons |= kA;
        if (held.any(layout.b))
            port1.buttons |= kB;
        if (held.any(layout.x))
            port1.buttons |= kX;
        if (held.any(layout.y))
            port1.buttons |= kY;
        if (held.any(layout.z))
            port1.buttons |= kZ;
        // The digital button and the analog value are set together, as a fully pressed trigger
        // would report both.
        if (held.any(layout.l)) {
            port1.buttons |= kL;
            port1.triggerL = kKeyTrigger;
        }
        if (held.any(layout.r)) {
            port1.buttons |= kR;
            port1.triggerR = kKeyTrigger;
        }
        // Pause replaces a running pulse, while the radio request is dropped if one is running.
        if (pausePressed)
            startPulse(kB, true, "pause key: pause", "Start + B");
        if (radioPressed)
            startPulse(kA, false, "View: radio", "Start + A");
        return;
    }
    const bool title = host().gameInTitle();
    // On the title screen Enter runs the Start-then-A sequence below instead of pressing A
    // directly.
    if (held(SDL_SCANCODE_H) || (!title && enterDown))
        port1.buttons |= kA;
    if (held(SDL_SCANCODE_SPACE) || held(SDL_SCANCODE_BACKSPACE))
        port1.buttons |= kB;
    // With the radio closed the pause key holds Start for as long as it is down; with it open,
    // either key sends one Start + A pulse.
    if (!host().radioOpen()) {
        if (pauseDown)
            port1.buttons |= kStart;
    } else if (pausePressed || radioPressed) {
        startPulse(kA, true, "close the radio", "Start + A");
    }
    // Set to 0 just before titleSequence runs, so Start goes down in the same frame as Enter. A
    // running sequence ignores further presses.
    if (title && enterPressed && u.kbm.titleEnter < 0)
        u.kbm.titleEnter = 0;
    titleSequence(u, port1);
}

bool scriptHeld(int key)
{
    Unit& u = unit();
    if (u.keyScript.empty())
        return false;
    // Script times count from the first query of either script function, not from program start.
    if (u.keyScriptOrigin == 0)
        u.keyScriptOrigin = tbNow();
    const double now = double(tbNow() - u.keyScriptOrigin) / double(kTicksPerSecond);
    return std::any_of(u.keyScript.begin(), u.keyScript.end(), [&](const KeyEntry& e) {
        return e.key == key && now >= e.start && now < e.start + e.duration;
    });
}

float scriptMotion(int key)
{
    Unit& u = unit();
    if (u.keyScript.empty())
        return 0;
    if (u.keyScriptOrigin == 0)
        u.keyScriptOrigin = tbNow();
    const double now = double(tbNow() - u.keyScriptOrigin) / double(kTicksPerSecond);
    // Overlapping motion entries add up, and each contributes its value in every frame of its time
    // span.
    float sum = 0;
    for (const KeyEntry& e : u.keyScript) {
        if (e.key == key && now >= e.start && now < e.start + e.duration)
            sum += e.value;
    }
    return sum;
}

}  // namespace detail

// kbmActive is cleared only by the next kbmApply, so the layout is tested too for a change to the
// GameCube layout (2) made since.
bool kbmPromptsInUse() { return detail::unit().kbmActive && settings::get().keyboard_layout != 2; }
bool kbmLayout() { return settings::get().keyboard_layout == 1; }

}  // namespace rt::input
