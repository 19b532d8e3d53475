// The event pump and the pause test: once per lumen_update every SDL event
// is offered to input or ImGui, turned into the renderer's records and
// handed to the host as a record of its own.
#include <SDL3/SDL_events.h>

#include "lumen/clock.h"
#include "lumen/config.h"
#include "lumen/gpu/present_target.h"
#include "lumen/imgui/imgui.h"
#include "lumen/input/cursor.h"
#include "lumen/input/gamepad.h"
#include "lumen/input/router.h"
#include "lumen/input/sdl_input.h"
#include "lumen/log.h"
#include "lumen/window/sdl_window.h"
#include "lumen/window/window_state.h"

namespace lumen::window {

namespace {

using detail::g_state;
using detail::make_event;

constexpr Module Log{"lumen::window"};

// The window an event names; 0 for events of no window.
SDL_WindowID event_window(const SDL_Event& event)
{
    // The type decides which member of the event union may be read; window events are a contiguous
    // range, so one test covers them.
    if (event.type >= SDL_EVENT_WINDOW_FIRST && event.type <= SDL_EVENT_WINDOW_LAST)
        return event.window.windowID;
    switch (event.type) {
    case SDL_EVENT_KEY_DOWN:
    case SDL_EVENT_KEY_UP: return event.key.windowID;
    case SDL_EVENT_TEXT_EDITING: return event.edit.windowID;
    case SDL_EVENT_TEXT_EDITING_CANDIDATES: return event.edit_candidates.windowID;
    case SDL_EVENT_TEXT_INPUT: return event.text.windowID;
    case SDL_EVENT_MOUSE_MOTION: return event.motion.windowID;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP: return event.button.windowID;
    case SDL_EVENT_MOUSE_WHEEL: return event.wheel.windowID;
    case SDL_EVENT_FINGER_DOWN:
    case SDL_EVENT_FINGER_UP:
    case SDL_EVENT_FINGER_MOTION:
    case SDL_EVENT_FINGER_CANCELED: return event.tfinger.windowID;
    case SDL_EVENT_PEN_PROXIMITY_IN:
    case SDL_EVENT_PEN_PROXIMITY_OUT: return event.pproximity.windowID;
    case SDL_EVENT_PEN_MOTION: return event.pmotion.windowID;
    case SDL_EVENT_PEN_DOWN:
    case SDL_EVENT_PEN_UP: return event.ptouch.windowID;
    case SDL_EVENT_PEN_BUTTON_DOWN:
    case SDL_EVENT_PEN_BUTTON_UP: return event.pbutton.windowID;
    case SDL_EVENT_PEN_AXIS: return event.paxis.windowID;
    case SDL_EVENT_DROP_FILE:
    case SDL_EVENT_DROP_TEXT:
    case SDL_EVENT_DROP_BEGIN:
    case SDL_EVENT_DROP_COMPLETE:
    case SDL_EVENT_DROP_POSITION: return event.drop.windowID;
    case SDL_EVENT_RENDER_TARGETS_RESET:
    case SDL_EVENT_RENDER_DEVICE_RESET:
    case SDL_EVENT_RENDER_DEVICE_LOST: return event.render.windowID;
    default: break;
    }
    // The renderer's own custom events fall here; they are pushed zeroed, so their window is 0.
    if (event.type >= SDL_EVENT_USER && event.type <= SDL_EVENT_LAST)
        return event.user.windowID;
    return 0;
}

bool is_drop(Uint32 type)
{
    return type == SDL_EVENT_DROP_FILE || type == SDL_EVENT_DROP_TEXT || type == SDL_EVENT_DROP_BEGIN ||
           type == SDL_EVENT_DROP_COMPLETE || type == SDL_EVENT_DROP_POSITION;
}

// SDL frees a drop event's strings with its next events; the host reads
// them until the next pump.
const char* keep_string(const char* text)
{
    // The pointer is into the stored string, so eventStrings must keep its elements in place while
    // it grows; short strings hold their characters inside the object.
    if (!text)
        return nullptr;
    return g_state.eventStrings.emplace_back(text).c_str();
}

void push(const LumenEvent& event)
{
    g_state.events.push_back(event);
}

void push_size_changed(LumenEventType type)
{
    // update_size stores the new size and rescales the SDL renderer before the host hears of it;
    // the event then carries a fresh reading.
    detail::update_size();
    const LumenWindowSize size = refresh_window_size();
    push(detail::make_size_event(type, size));
}

// Order matters: ImGui sees the event first unless it is routed, then the renderer's state
// changes, then routed input is dispatched, then the pause test runs. The raw SDL record comes
// last, after any record derived from it.
void process(const SDL_Event& event)
{
    const SDL_WindowID windowId = event_window(event);
    SDL_Window* window = sdl_window();
    // Events of no window, such as those of gamepads, count as ours. With no window, an event that
    // names one does not.
    const bool ours = windowId == 0 || (window && windowId == SDL_GetWindowID(window));
    const bool routed = ours && input::sdl::is_routed_event(event);
    if (ours && !routed)
        imgui::process_event(event);

    // Compared outside the switch because the base number is assigned at run time and cannot be a
    // case label. A base of 0 means no custom events are registered.
    if (g_sdlCustomEventsStart != 0 && event.type == g_sdlCustomEventsStart + kFrameBufferChanged)
        push_size_changed(LUMEN_EVENT_SIZE_CHANGED);
    switch (event.type) {
    case SDL_EVENT_QUIT: push(make_event(LUMEN_EVENT_QUIT)); break;
    case SDL_EVENT_WINDOW_CLOSE_REQUESTED:
        if (ours)
            push(make_event(LUMEN_EVENT_QUIT));
        break;
    case SDL_EVENT_WINDOW_MOVED:
        if (ours) {
            LumenEvent moved = make_event(LUMEN_EVENT_WINDOW_MOVED);
            moved.position.x = event.window.data1;
            moved.position.y = event.window.data2;
            push(moved);
        }
        break;
    case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED:
        if (ours)
            push_size_changed(LUMEN_EVENT_SIZE_CHANGED);
        break;
    case SDL_EVENT_WINDOW_DISPLAY_SCALE_CHANGED:
        if (ours)
            push_size_changed(LUMEN_EVENT_SCALE_CHANGED);
        break;
    case SDL_EVENT_WINDOW_FOCUS_GAINED:
        if (ours)
            input::detail::focus_gained();
        break;
    case SDL_EVENT_WINDOW_FOCUS_LOST:
        if (ours)
            input::detail::focus_lost();
        break;
    case SDL_EVENT_MOUSE_WHEEL:
        if (ours)
            gamepad::set_mouse_scroll(event.wheel.x, event.wheel.y);
        break;
    case SDL_EVENT_GAMEPAD_ADDED: {
        const u32 id = gamepad::add_controller(event.gdevice.which);
        // Input is told only of a controller that was really added; the host gets its record
        // either way, with the id as returned.
        if (id != 0 && id != gamepad::kNotAdded)
            input::sdl::gamepad_added(id);
        LumenEvent added = make_event(LUMEN_EVENT_GAMEPAD_ADDED);
        added.controller_id = id;
        push(added);
        break;
    }
    case SDL_EVENT_GAMEPAD_REMOVED: {
        // Input lets go of the gamepad while the controller is still registered; only then is it
        // removed.
        input::sdl::gamepad_removed(event.gdevice.which);
        gamepad::remove_controller(event.gdevice.which);
        LumenEvent removed = make_event(LUMEN_EVENT_GAMEPAD_REMOVED);
        removed.controller_id = event.gdevice.which;
        push(removed);
        break;
    }
    case SDL_EVENT_GAMEPAD_REMAPPED: input::sdl::gamepad_remapped(event.gdevice.which); break;
    default: break;
    }

    if (routed)
        input::sdl::dispatch(event);

    if (ours) {
        // Tested after the switch, so a focus or visibility change is judged in the same pass. The
        // clock and the host hear of transitions only, not of each paused event.
        const bool paused = is_paused();
        if (paused != g_state.lastPaused) {
            g_state.lastPaused = paused;
            time::internal::set_pause_reason(time::internal::kWindowPaused, paused);
            push(make_event(paused ? LUMEN_EVENT_PAUSED : LUMEN_EVENT_RESUMED));
        }
    }

    LumenEvent record = make_event(LUMEN_EVENT_SDL);
    record.sdl = event;
    if (is_drop(event.type)) {
        // The copied event still points at SDL's strings, so both are replaced with copies that
        // last until the next pump.
        record.sdl.drop.source = keep_string(event.drop.source);
        record.sdl.drop.data = keep_string(event.drop.data);
    }
    push(record);
}

}  // namespace

const LumenEvent* poll_events()
{
    {
        // Size changes can be queued outside the pump, so they are taken under the lock. They go
        // ahead of this pump's SDL events, and the reset leaves the moved-from queue empty for
        // certain.
        std::lock_guard lock(g_state.eventMutex);
        g_state.events = std::move(g_state.pendingEvents);
        g_state.pendingEvents = {};
    }
    // The records that pointed into these strings were replaced just above.
    g_state.eventStrings.clear();
    // A wheel event of this pump moves it.
    gamepad::set_mouse_scroll(0, 0);

    // A headless run has no SDL events; the host still gets the queued records and the end marker.
    if (SDL_WasInit(SDL_INIT_EVENTS)) {
        SDL_Event event;
        // One event is awaited here and the loop below drains the rest without waiting.
        // set_surface_ready pushes an event to wake this wait.
        if (is_paused()) {
            // Nothing to draw: sleep until the next event.
            if (SDL_WaitEvent(&event))
                process(event);
            else
                Log.warn("SDL_WaitEvent failed: {}", SDL_GetError());
        }
        while (SDL_PollEvent(&event))
            process(event);
    }

    // Runs once per pump, after all events have been applied, even when there were none.
    input::reconcile();
    input::sdl::update_cursor();
    // The host gets no count, so this record ends the list. The pointer is taken after the last
    // push because growing the list can move it.
    push(make_event(LUMEN_EVENT_END));
    return g_state.events.data();
}

// Pausing applies only when SDL's own window is what gets presented to. The call also records the
// first focus, so it is more than a query.
bool is_paused()
{
    SDL_Window* window = g_state.window;
    if (g_state.surfaceType != LUMEN_SURFACE_SDL_WINDOW || !window || !gfx::present::is_sdl_xfb())
        return false;
    const SDL_WindowFlags flags = SDL_GetWindowFlags(window);
    // An unready or hidden window pauses whatever the focus setting says.
    if (!g_state.surfaceReady || (flags & SDL_WINDOW_HIDDEN))
        return true;
    // A window that never had the focus (started behind others, or on a
    // desktop that gives none) keeps running.
    if (!g_state.gotFocus) {
        // The call that first sees the focus still answers false; focus loss counts from the next
        // one.
        g_state.gotFocus = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
        return false;
    }
    // A minimized window counts as away even if it still holds the input focus.
    const bool away = (flags & SDL_WINDOW_MINIMIZED) || !(flags & SDL_WINDOW_INPUT_FOCUS);
    return g_config.pause_on_focus_lost && away;
}

// False tells the caller to skip this frame. A target other than the SDL window always lets the
// frame go ahead.
bool prepare_frame()
{
    if (!gfx::present::is_sdl_xfb())
        return true;
    if (!is_presentable()) {
        // Surfaces are given up while the window cannot be presented to; ensure_sdl_target is
        // asked for them again on a later frame.
        gfx::present::release_sdl_surfaces("not presentable");
        return false;
    }
    // A paused window keeps its surfaces, and the target is not touched.
    return !is_paused() && gfx::present::ensure_sdl_target();
}

}  // namespace lumen::window
