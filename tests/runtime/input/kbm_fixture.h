// Keyboard and mouse play under test: an SDL window on the test's own X
// server, which holds the keyboard focus, and real key presses, mouse
// buttons and mouse motion sent to that server through its XTEST extension,
// so SDL's keyboard and mouse state come from X events as in the program.
#pragma once

#include <SDL3/SDL.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

#include "lumen/window.h"
#include "tests/runtime/input/input_fixture.h"
#include "tests/support/display.h"

namespace input_test {

// A key as X names it and as SDL reports it.
struct Key {
    KeySym sym;
    SDL_Scancode code;
};

class KbmTest : public InputTest {
protected:
    static void SetUpTestSuite()
    {
        const VirtualDisplay& display = VirtualDisplay::get();
        ASSERT_TRUE(display.ok()) << display.error();
        // SDL drops a click that comes soon after the window took the focus,
        // as the click that gave it; the tests' clicks never are.
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO)) << SDL_GetError();
        s_window = SDL_CreateWindow("kbm", 320, 240, 0);
        ASSERT_NE(s_window, nullptr) << SDL_GetError();
        lumen::window::Calls calls;
        calls.sdl_window = [] { return s_window; };
        lumen::window::install(calls);
        s_x = XOpenDisplay(display.name().c_str());
        ASSERT_NE(s_x, nullptr);
        SDL_SyncWindow(s_window);
        SDL_AddEventWatch(countMotion, nullptr);
        focus(true);
        InputTest::SetUpTestSuite();
    }

    void SetUp() override
    {
        InputTest::SetUp();
        if (SDL_GetKeyboardFocus() != s_window)
            focus(true);
        // The pointer over the window, where SDL sees its buttons and motion.
        XWarpPointer(s_x, None, xWindow(), 0, 0, 0, 0, 160, 120);
        XSync(s_x, False);
        waitFor([] {
            float x = 0, y = 0;
            SDL_GetMouseState(&x, &y);
            return x == 160 && y == 120;
        });
        SDL_GetRelativeMouseState(nullptr, nullptr);
    }

    void TearDown() override
    {
        for (const Key& k : m_down)
            key(k, false);
        m_down.clear();
        for (unsigned b = 1; b <= 3; ++b)
            button(b, false);
        rt::settings::get() = rt::settings::Settings{};
        frame();  // the keyboard's layout and the mouse capture go back to the defaults
        InputTest::TearDown();
    }

    // Gives the window the keyboard focus, or takes it away.
    static Window xWindow()
    {
        return Window(SDL_GetNumberProperty(SDL_GetWindowProperties(s_window), SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
    }

    static void focus(bool on)
    {
        XSetInputFocus(s_x, on ? xWindow() : None, RevertToNone, CurrentTime);
        XSync(s_x, False);
        waitFor([&] { return (SDL_GetKeyboardFocus() == s_window) == on; });
    }

    void key(const Key& k, bool down)
    {
        XTestFakeKeyEvent(s_x, XKeysymToKeycode(s_x, k.sym), down, 0);
        XSync(s_x, False);
        if (down)
            m_down.push_back(k);
        waitFor([&] {
            int count = 0;
            const bool* keys = SDL_GetKeyboardState(&count);
            return keys[k.code] == down || SDL_GetKeyboardFocus() != s_window;
        });
    }
    void keys(std::initializer_list<Key> list, bool down)
    {
        for (const Key& k : list)
            key(k, down);
    }
    // X buttons: 1 left, 2 middle, 3 right.
    static void button(unsigned b, bool down)
    {
        XTestFakeButtonEvent(s_x, b, down, 0);
        XSync(s_x, False);
        const SDL_MouseButtonFlags mask = b == 1 ? SDL_BUTTON_LMASK : b == 2 ? SDL_BUTTON_MMASK : SDL_BUTTON_RMASK;
        waitFor([&] { return ((SDL_GetMouseState(nullptr, nullptr) & mask) != 0) == down; });
    }
    // Relative motion, once SDL has had all of it.
    static void motion(int dx, int dy)
    {
        s_movedX = s_movedY = 0;
        XTestFakeRelativeMotionEvent(s_x, dx, dy, 0);
        XSync(s_x, False);
        waitFor([&] { return s_movedX == float(dx) && s_movedY == float(dy); });
    }
    static bool countMotion(void*, SDL_Event* event)
    {
        if (event->type == SDL_EVENT_MOUSE_MOTION) {
            s_movedX += event->motion.xrel;
            s_movedY += event->motion.yrel;
        }
        return true;
    }

    // Pumps SDL until the condition holds (a second at most).
    template <class F>
    static void waitFor(F condition)
    {
        for (int i = 0; i < 1000; ++i) {
            SDL_PumpEvents();
            if (condition())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "X events did not reach SDL";
    }

    static inline SDL_Window* s_window = nullptr;
    static inline Display* s_x = nullptr;
    static inline float s_movedX = 0, s_movedY = 0;  // motion SDL has had, on the main thread
    std::vector<Key> m_down;
};

constexpr Key kW{XK_w, SDL_SCANCODE_W}, kA{XK_a, SDL_SCANCODE_A}, kS{XK_s, SDL_SCANCODE_S}, kD{XK_d, SDL_SCANCODE_D};
constexpr Key kI{XK_i, SDL_SCANCODE_I}, kJ{XK_j, SDL_SCANCODE_J}, kK{XK_k, SDL_SCANCODE_K}, kL{XK_l, SDL_SCANCODE_L};
constexpr Key kShift{XK_Shift_L, SDL_SCANCODE_LSHIFT}, kAlt{XK_Alt_L, SDL_SCANCODE_LALT};
constexpr Key kSpace{XK_space, SDL_SCANCODE_SPACE}, kReturn{XK_Return, SDL_SCANCODE_RETURN};
constexpr Key kBackspace{XK_BackSpace, SDL_SCANCODE_BACKSPACE}, kTab{XK_Tab, SDL_SCANCODE_TAB};
constexpr Key kEscape{XK_Escape, SDL_SCANCODE_ESCAPE};
constexpr Key kE{XK_e, SDL_SCANCODE_E}, kF{XK_f, SDL_SCANCODE_F}, kH{XK_h, SDL_SCANCODE_H}, kU{XK_u, SDL_SCANCODE_U};
constexpr Key kT{XK_t, SDL_SCANCODE_T}, kC{XK_c, SDL_SCANCODE_C}, kQ{XK_q, SDL_SCANCODE_Q}, kR{XK_r, SDL_SCANCODE_R}, kN{XK_n, SDL_SCANCODE_N};
constexpr Key k1{XK_1, SDL_SCANCODE_1}, k2{XK_2, SDL_SCANCODE_2}, k9{XK_9, SDL_SCANCODE_9}, k0{XK_0, SDL_SCANCODE_0};

}  // namespace input_test
