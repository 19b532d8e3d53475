// The router driven by scripts of synthetic SDL events and control steps;
// recording layers log what reaches them, and each script's log is checked
// whole, so an event that arrives twice, late or at the wrong layer shows.
#include "lumen/input/router.h"

#include <SDL3/SDL_events.h>
#include <gtest/gtest.h>

#include <map>

#include "lumen/input/sdl_input.h"
#include "lumen/input/sources.h"
#include "lumen/input/text_input.h"
#include "tests/lumen/input/recorder.h"

namespace lumen::input::test {
namespace {

using Kind = InputSource::Kind;
using Pointer = InputEvent::PointerChanged;

constexpr u32 kPad = 7;  // the SDL joystick instance of the test's gamepad

// A script lists its layers in registration order, and that order decides who comes first among
// equal priorities: with A and B both at 0 and C at 5, a key reaches C, then A, then B.
struct LayerSpec {
    const char* name;
    s32 priority;
    bool consumes = false;
};

// The world a script runs in: its layers, by name, and the text backend.
struct World {
    // Each Recorder sits behind a pointer, so its address holds while other layers are added.
    // Names must be unique within a script, since a second add under the same name would destroy
    // the first Recorder.
    std::map<std::string, std::unique_ptr<Recorder>> layers;
    RecordingBackend backend;

    // at() throws for a name that was not added, so a misspelt layer in a script stops it instead
    // of quietly making an empty entry.
    Recorder& layer(const std::string& name) { return *layers.at(name); }
    void add(const LayerSpec& spec)
    {
        auto recorder = std::make_unique<Recorder>();
        recorder->name = spec.name;
        recorder->priority = spec.priority;
        recorder->consumes = spec.consumes;
        // Taken before the move below, after which `recorder` is null.
        Recorder& added = *recorder;
        layers[spec.name] = std::move(recorder);
        // Registration comes last, when the priority is set and the map owns the recorder.
        added.register_self();
    }
};

using Step = std::function<void(World&)>;

// Like the other step makers, this only builds a closure. The arguments are captured by value
// because the step runs later, when the script table has long been built.
Step key(SDL_Scancode code, bool down, bool repeat = false)
{
    return [=](World&) {
        SDL_Event event{};
        event.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
        event.key.scancode = code;
        event.key.down = down;
        event.key.repeat = repeat;
        sdl::dispatch(event);
    };
}

// Takes the SDL path with the instance kPad, so what it does depends on whether that pad is
// plugged in when the step runs. A release after unplug_pad() reaches no layer.
Step pad_button(SDL_GamepadButton button, bool down)
{
    return [=](World&) {
        SDL_Event event{};
        event.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
        event.gbutton.which = kPad;
        event.gbutton.button = u8(button);
        event.gbutton.down = down;
        sdl::dispatch(event);
    };
}

// Exact values (0.25 is none of SDL's raw steps), so straight to the router.
Step axis(SDL_GamepadAxis axis, float value)
{
    // SDL axis values are whole numbers divided by 32767, and 0.25 would need 8191.75. The
    // threshold script therefore has to hand its floats over directly.
    return [=](World&) {
        // The source is looked up when the step runs, not when the script is built, because the
        // pad gets a new source each time it is plugged in.
        detail::dispatch(InputEvent{{source_for_gamepad(kPad)}, 0, InputEvent::AxisChanged{u32(axis), value}},
                         nullptr);
    };
}

// Buttons are told apart by their number in the log ("down 1", "down 3"), yet all belong to
// pointer 0 and share its route.
Step mouse_button(u8 button, bool down)
{
    return [=](World&) {
        SDL_Event event{};
        event.type = down ? SDL_EVENT_MOUSE_BUTTON_DOWN : SDL_EVENT_MOUSE_BUTTON_UP;
        event.button.button = button;
        event.button.down = down;
        sdl::dispatch(event);
    };
}

// The same motion is a drag or a hover depending on what came before it: with a button still held
// it follows that button's route, otherwise it is offered to the layers afresh.
Step mouse_move()
{
    return [](World&) {
        SDL_Event event{};
        event.type = SDL_EVENT_MOUSE_MOTION;
        event.motion.x = 10;
        event.motion.y = 20;
        sdl::dispatch(event);
    };
}

// Fingers need a window on the SDL path; the router itself does not.
Step touch(u32 phase, u64 finger)
{
    // The button field keeps its default, which is why touches are logged with a trailing 0, as in
    // "pointer 5 down 0".
    return [=](World&) {
        Pointer pointer;
        pointer.pointer = finger;
        pointer.phase = phase;
        detail::dispatch(InputEvent{touch_source(), 0, pointer}, nullptr);
    };
}

// The event only borrows `text`, so the characters must live until dispatch returns. The scripts
// pass string literals, which do.
SDL_Event text_event(const char* text, u64 timestamp)
{
    SDL_Event event{};
    event.type = SDL_EVENT_TEXT_INPUT;
    event.text.timestamp = timestamp;
    event.text.text = text;
    return event;
}

// The default timestamp 0 is not held against the text, while 1 is earlier than the moment any
// owner here took over. The last script sends both: "old" at 1 is dropped and "new" at 0 arrives.
Step text(const char* typed, u64 timestamp = 0)
{
    return [=](World&) { sdl::dispatch(text_event(typed, timestamp)); };
}

// Changes only how the layer answers from now on. A route that already exists keeps its layers, so
// a release still goes to whoever saw the press.
Step consume(const char* name, bool on)
{
    return [=](World& world) { world.layer(name).consumes = on; };
}

// Capturing a kind that is already captured changes nothing: the set keeps one entry and no second
// Cancelled is logged.
Step capture(const char* name, Kind kind, bool on = true)
{
    return [=](World& world) {
        if (on)
            world.layer(name).captured.insert(kind);
        else
            world.layer(name).captured.erase(kind);
        // The lines above only change what the layer will answer. This call makes the router act
        // on it at once, so the Cancelled events or the replay of held sticks are logged before
        // the next step runs.
        reconcile();
    };
}

// Calls the router's focus functions directly, so no window is involved and the script decides the
// exact moment.
Step focus(bool gained)
{
    return [=](World&) { gained ? detail::focus_gained() : detail::focus_lost(); };
}

// The id is read when the step runs, since a layer has one only after it has registered.
Step enable(const char* name, bool on)
{
    return [=](World& world) { set_layer_enabled(world.layer(name).id, on); };
}

// `action` runs inside the layer's next event callback.
Step inside(const char* name, Step action)
{
    // The world is held by reference, which works because it outlives all steps of its script.
    // `action` is copied, as it has to wait in the layer until an event arrives, perhaps several
    // steps later.
    return [=](World& world) { world.layer(name).once = [&world, action] { action(world); }; };
}

Step add_layer(LayerSpec spec)
{
    return [=](World& world) { world.add(spec); };
}

// Only the router forgets the layer. Its Recorder stays in the world, so an event wrongly sent to
// it afterwards would still show up in the log.
Step remove_layer(const char* name)
{
    return [=](World& world) { unregister_layer(world.layer(name).id); };
}

// Without an area the backend logs "area none"; with one it logs the four numbers.
TextInputOptions options(u32 type = TextInputOptions::Text, std::optional<TextInputArea> area = std::nullopt)
{
    return TextInputOptions{type, false, area};
}

// request_name() ties the new id to a number counted from 1 in each script. That number is what
// the log shows as text#1 and what update_text() and end_text() take.
Step begin_text(const char* name, TextInputOptions wanted = options())
{
    return [=](World& world) { request_name(begin_text_input(world.layer(name).id, wanted)); };
}

// `request` counts from 1 and the list from 0, so request 2 is requests()[1]. A number not yet
// begun makes at() throw.
Step update_text(int request, TextInputOptions wanted)
{
    return [=](World&) { update_text_input(requests().at(request - 1), wanted); };
}

Step end_text(int request)
{
    return [=](World&) { end_text_input(requests().at(request - 1)); };
}

// Affects the starts that follow. A request that has already failed stays so until something makes
// the router try again, such as an update with the same options.
Step backend_fails(bool fail)
{
    return [=](World& world) { world.backend.fail = fail; };
}

Step unplug_pad()
{
    return [](World&) { sdl::gamepad_removed(kPad); };
}

// Each script begins with the pad plugged in, so this belongs after unplug_pad(). The instance is
// the same but the source is new, and a release of a button pressed before the unplugging finds no
// route.
Step plug_pad()
{
    return [](World&) { detail::add_gamepad(kPad, "Pad", {}); };
}

Step remap_pad()
{
    return [](World&) { sdl::gamepad_remapped(kPad); };
}

// Each run creates a source of its own, so a script with two of these logs "gamepad added" twice,
// even where the injected event itself is refused.
Step inject_event(InputEvent::Data data)
{
    return [=](World&) {
        const InputSource virtualPad = create_source(Kind::Gamepad, "Virtual pad");
        inject(InputEvent{virtualPad, 0, data});
    };
}

// `expected` is the entire log in order, covering layers and text backend alike. An extra line
// fails a script just as an absent one does.
struct Script {
    const char* name;
    std::vector<LayerSpec> layers;
    std::vector<Step> steps;
    std::vector<std::string> expected;
};

// In the scripts a bare A or B is a key, logged by its scancode, while "A" and "B" in quotes are
// layers.
constexpr SDL_Scancode A = SDL_SCANCODE_A;  // 4
constexpr SDL_Scancode B = SDL_SCANCODE_B;  // 5
constexpr SDL_GamepadAxis LX = SDL_GAMEPAD_AXIS_LEFTX;
constexpr SDL_GamepadAxis LY = SDL_GAMEPAD_AXIS_LEFTY;
constexpr SDL_GamepadButton South = SDL_GAMEPAD_BUTTON_SOUTH;

// The two areas differ in each of the four numbers the backend logs, so a line shows which one was
// applied.
const TextInputArea kArea1{1, 2, 3, 4, 0};
const TextInputArea kArea2{5, 6, 7, 8, 0};

// Built once before any test runs, so nothing in it may touch the router except from within a
// step. The areas above must stay above: objects at this scope are initialised in the order they
// are written.
const std::vector<Script> kScripts = {
    // Delivery and routes.
    {"layers of equal priority world in registration order",
     {{"A", 0}, {"B", 0}, {"C", 5}},
     {key(A, true)},
     {"C key 4 down", "A key 4 down", "B key 4 down"}},
    {"a consumed press and its release reach only the consumer",
     {{"A", 200, true}, {"B", 0}},
     {key(A, true), key(A, false)},
     {"A key 4 down", "A key 4 up"}},
    {"a press let through is released to every layer it passed, in priority order",
     {{"A", 200}, {"B", 0}},
     {key(A, true), key(A, false)},
     {"A key 4 down", "B key 4 down", "A key 4 up", "B key 4 up"}},
    {"repeats follow the route; a repeat or release without one is dropped",
     {{"A", 0, true}},
     {key(A, true), key(A, true, true), key(A, false), key(A, true, true), key(A, false)},
     {"A key 4 down", "A key 4 repeat", "A key 4 up"}},
    {"a route keeps its layers whatever they answer later",
     {{"A", 0}, {"B", 0}},
     {key(A, true), consume("A", true), key(A, false), key(B, true)},
     {"A key 4 down", "B key 4 down", "A key 4 up", "B key 4 up", "A key 5 down"}},
    {"a stick past 0.25 starts a route; at exactly 0.25 it is inactive",
     {{"A", 0}, {"B", 0}},
     {axis(LX, 0.3f), consume("A", true), axis(LX, 0.5f), axis(LX, 0.2f), axis(LX, 0.1f), consume("A", false),
      axis(LX, 0.25f), consume("A", true), axis(LX, 0.24f)},
     {"A axis 0 0.30", "B axis 0 0.30",  // press: offered to all
      "A axis 0 0.50", "B axis 0 0.50",  // the route, though A now consumes
      "A axis 0 0.20", "B axis 0 0.20",  // back under the threshold: the release
      "A axis 0 0.10",                   // no route: a hover, consumed by A
      "A axis 0 0.25", "B axis 0 0.25",  // a hover too
      "A axis 0 0.24"}},                 // so no route to release here
    {"mouse buttons share one route, which ends with the last release",
     {{"A", 0}, {"B", 0}},
     {mouse_button(1, true), consume("A", true), mouse_button(3, true), mouse_button(1, false), mouse_move(),
      mouse_button(3, false), mouse_move()},
     {"A pointer 0 down 1", "B pointer 0 down 1", "A pointer 0 down 3", "B pointer 0 down 3", "A pointer 0 up 1",
      "B pointer 0 up 1", "A pointer 0 moved 0", "B pointer 0 moved 0",  // a drag
      "A pointer 0 up 3", "B pointer 0 up 3", "A pointer 0 moved 0"}},   // a hover
    {"a touch moving without a route reaches no layer; the mouse hovers",
     {{"A", 0}},
     {touch(Pointer::Moved, 5), touch(Pointer::Down, 5), touch(Pointer::Moved, 5), touch(Pointer::Up, 5),
      touch(Pointer::Moved, 5), mouse_move()},
     {"A pointer 5 down 0", "A pointer 5 moved 0", "A pointer 5 up 0", "A pointer 0 moved 0"}},
    {"an event dispatched inside a callback is dropped, except text",
     {{"A", 0}},
     {begin_text("A"), inside("A",
                              [](World& world) {
                                  // This press leaves no "key 5" line at all, because a callback
                                  // is still running.
                                  key(B, true)(world);
                                  // Text is kept and delivered after the key event, to the layer
                                  // whose request is active. That is why the script begins a text
                                  // request first.
                                  sdl::dispatch(text_event("x", 0));
                              }),
      key(A, true)},
     {"backend start text", "backend area none", "A text#1 active", "A key 4 down", "A text x"}},
    {"a layer registered inside a callback joins after the event",
     {{"A", 0}},
     {inside("A", add_layer({"C", -5})), key(A, true), key(A, false), key(A, true)},
     {"A key 4 down", "A key 4 up", "A key 4 down", "C key 4 down"}},
    {"an unregistered layer leaves its routes without a Cancelled",
     {{"A", 0}, {"B", 0}},
     {key(A, true), remove_layer("B"), key(A, false)},
     {"A key 4 down", "B key 4 down", "A key 4 up"}},
    {"a layer unregistered inside its callback gets nothing more, queued or not",
     {{"A", 0}, {"B", 0}},
     {inside("A",
             [](World& world) {
                 // The notice about the new source waits until the current key event has reached
                 // all its layers, so B logs the key first and "gamepad added" second.
                 create_source(Kind::Gamepad, "Virtual pad");
                 // By the time the waiting notice goes out A is gone, so only B gets it. A also
                 // drops off the route of the key, whose release then reaches B alone.
                 unregister_layer(world.layer("A").id);
             }),
      key(A, true), key(A, false)},
     {"A key 4 down", "B key 4 down", "B gamepad added", "B key 4 up"}},
    {"injected events need a virtual source, and never the router's own kinds",
     {{"A", 0}},
     {inject_event(InputEvent::Cancelled{}), inject_event(InputEvent::ButtonChanged{0, true}),
      [](World&) { inject(InputEvent{keyboard_source(), 0, InputEvent::KeyChanged{4, 0, 0, true, false}}); }},
     {"A gamepad added", "A gamepad added", "A button 0 down"}},

    // Capture, blocking and focus.
    {"a capture cancels the presses below it and keeps the source",
     {{"A", 200}, {"B", 0}},
     {key(A, true), capture("A", Kind::Keyboard), key(A, false), capture("A", Kind::Keyboard), key(A, true),
      key(A, false)},
     {"A key 4 down", "B key 4 down",
      "A cancelled keyboard", "B cancelled keyboard",  // A held the key itself
      "A key 4 down", "A key 4 up"}},                  // the old release went nowhere
    {"when a capture ends a held stick is replayed and joins its route",
     {{"A", 200}, {"B", 0}},
     {capture("A", Kind::Gamepad), axis(LX, 0.6f), axis(LY, 0.1f), capture("A", Kind::Gamepad, false),
      axis(LX, 0.f)},
     {"B cancelled gamepad", "A axis 0 0.60", "A axis 1 0.10",
      "B axis 0 0.60", "B axis 1 0.10",     // the replay; resting sticks stay quiet
      "A axis 0 0.00", "B axis 0 0.00"}},   // B is on the route now
    {"focus loss cancels the keyboard, the mouse and touch, but not pads",
     {{"A", 0}},
     {key(A, true), pad_button(South, true), focus(false), focus(true), key(A, false), pad_button(South, false)},
     {"A key 4 down", "A button 0 down", "A cancelled keyboard", "A cancelled mouse", "A cancelled touch",
      "A button 0 up"}},
    {"a disabled layer loses its presses at once and gets them back when enabled",
     {{"A", 0}, {"B", 0}},
     {key(A, true), enable("B", false), key(A, false), enable("B", true), key(A, true)},
     {"A key 4 down", "B key 4 down", "B cancelled sensors", "B cancelled keyboard", "B cancelled mouse",
      "B cancelled touch", "B cancelled gamepad", "A key 4 up", "A key 4 down", "B key 4 down"}},

    // Source lifecycle.
    {"an unplugged gamepad cancels its presses; plugged again it is a new source",
     {{"A", 0}},
     {pad_button(South, true), remap_pad(), unplug_pad(), pad_button(South, false), plug_pad(),
      pad_button(South, false)},
     {"A button 0 down", "A gamepad remapped", "A cancelled gamepad", "A gamepad removed", "A gamepad added"}},

    // Text input.
    {"text goes to the highest requester unless a layer above captures the keyboard",
     {{"H", 300}, {"A", 200}, {"B", 100}},
     {begin_text("B"), begin_text("A"), capture("H", Kind::Keyboard), capture("H", Kind::Keyboard, false),
      end_text(2)},
     {"backend start text", "backend area none", "B text#1 active",
      "backend clear", "backend area none", "B text#1 inactive", "A text#2 active",
      "A cancelled keyboard", "B cancelled keyboard", "backend clear", "backend stop", "backend area none",
      "A text#2 inactive",
      "backend start text", "backend area none", "A text#2 active",
      "A text#2 ended", "backend clear", "backend area none", "B text#1 active"}},
    {"a type change restarts text input; an area change only moves it",
     {{"A", 0}},
     {begin_text("A", options(TextInputOptions::Text, kArea1)),
      update_text(1, options(TextInputOptions::Text, kArea2)),
      update_text(1, options(TextInputOptions::Number, kArea2)),
      update_text(1, options(TextInputOptions::Number, kArea2))},
     {"backend start text", "backend area 1,2,3,4", "A text#1 active", "backend area 5,6,7,8",
      "backend start number"}},
    {"focus loss makes the owner inactive; focus back applies it again",
     {{"A", 0}},
     {begin_text("A"), focus(false), focus(true)},
     {"backend start text", "backend area none", "A text#1 active", "A cancelled keyboard", "A cancelled mouse",
      "A cancelled touch", "backend clear", "backend stop", "backend area none", "A text#1 inactive",
      "backend start text", "backend area none", "A text#1 active"}},
    {"a failed start leaves the owner Failed; the same options retry",
     {{"A", 0}},
     {backend_fails(true), begin_text("A"), backend_fails(false), update_text(1, options())},
     {"backend start text", "A text#1 failed", "backend start text", "backend area none", "A text#1 active"}},
    {"a second request of a layer ends its first",
     {{"A", 0}},
     {begin_text("A"), begin_text("A")},
     {"backend start text", "backend area none", "A text#1 active", "A text#1 ended", "backend clear",
      "backend area none", "A text#2 active"}},
    {"text typed before the owner took over is dropped",
     {{"A", 0}},
     {begin_text("A"), text("old", 1), text("new")},
     {"backend start text", "backend area none", "A text#1 active", "A text new"}},
};

// Each script starts from a fresh router with one SDL gamepad plugged in.
TEST(InputRouter, Scripts)
{
    for (const Script& script : kScripts) {
        SCOPED_TRACE(script.name);
        // The order of this set-up matters: the pad is added while no layer is registered, and the
        // log is emptied afterwards, so a script's log begins with its own first step.
        detail::reset();
        detail::add_gamepad(kPad, "Pad", {});
        log().clear();
        // Restarts the numbering, so the first request of each script is text#1.
        requests().clear();
        World world;
        // The backend belongs to this script's World, so the router has to be given its address
        // anew each time round.
        detail::set_text_input_backend(&world.backend);
        for (const LayerSpec& spec : script.layers)
            world.add(spec);
        for (const Step& step : script.steps)
            step(world);
        // An expectation rather than an assertion, so one failing script does not keep the rest
        // from running.
        EXPECT_EQ(log(), script.expected);
        // Runs while `world` is still alive, because the router was given pointers into it.
        // Leaving this to the next round would let it hold a destroyed backend.
        detail::reset();
    }
}

}  // namespace
}  // namespace lumen::input::test
