// Recording router layers and a recording text-input backend for the input
// tests: every event a layer receives and every backend call becomes one line
// of a shared log, in the order it happened.
#pragma once

#include <SDL3/SDL_events.h>
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "lumen/input/router.h"
#include "lumen/input/sources.h"
#include "lumen/input/text_input.h"

namespace lumen::input::test {

// A static inside an inline function is one object for the whole program, so layers and backend
// write to the same list. Nothing in this header empties it; a test clears it before it compares.
inline std::vector<std::string>& log()
{
    static std::vector<std::string> lines;
    return lines;
}

// Text requests numbered in the order the test first meets them, so logs
// read "text#1" whatever the router's counter stands at.
inline std::vector<u64>& requests()
{
    // An id's position in this list is its number less one, so clearing the list makes the next
    // request "text#1" again.
    static std::vector<u64> ids;
    return ids;
}

inline std::string kind_name(InputSource::Kind kind)
{
    // Without a default label, compilers can warn when a new kind is not handled; the "?" below is
    // for values outside the enum.
    switch (kind) {
    case InputSource::Kind::Keyboard: return "keyboard";
    case InputSource::Kind::Mouse: return "mouse";
    case InputSource::Kind::Gamepad: return "gamepad";
    case InputSource::Kind::Touch: return "touch";
    case InputSource::Kind::DeviceSensors: return "sensors";
    }
    return "?";
}

inline std::string request_name(u64 id)
{
    std::vector<u64>& ids = requests();
    const auto it = std::find(ids.begin(), ids.end(), id);
    // Taken before push_back, which may move the elements and invalidate the iterator. For a new
    // id the index is the old size, the very place it is about to get: with one id stored, the
    // second gives index 1 and reads "text#2".
    const size_t index = it - ids.begin();
    if (it == ids.end())
        ids.push_back(id);
    return fmt::format("text#{}", index + 1);
}

// One event, briefly: what a routing test needs to tell events apart.
inline std::string describe(const InputEvent& event)
{
    // The names are picked by the numeric value of the enum or phase, so their order must follow
    // those definitions, and a new value there needs a new name here.
    static const char* const kPhases[] = {"moved", "down", "up", "aborted"};
    static const char* const kChanges[] = {"added", "removed", "remapped"};
    static const char* const kStates[] = {"ended", "pending", "inactive", "active", "failed"};
    const InputEvent::Data& data = event.data;
    // A repeat hides the down state, so a held key logs "repeat" rather than a second "down".
    if (const auto* key = data.get_if<InputEvent::KeyChanged>())
        return fmt::format("key {} {}", key->scancode, key->repeat ? "repeat" : key->down ? "down" : "up");
    if (const auto* button = data.get_if<InputEvent::ButtonChanged>())
        return fmt::format("button {} {}", button->button, button->down ? "down" : "up");
    // Rounded to two decimals, so 0.123 logs as "0.12"; a test that needs the exact value reads
    // Recorder::last.
    if (const auto* axis = data.get_if<InputEvent::AxisChanged>())
        return fmt::format("axis {} {:.2f}", axis->axis, axis->value);
    if (const auto* pointer = data.get_if<InputEvent::PointerChanged>())
        return fmt::format("pointer {} {} {}", pointer->pointer, pointer->phase < 4 ? kPhases[pointer->phase] : "?",
                           pointer->button);
    if (const auto* scroll = data.get_if<InputEvent::Scroll>())
        return fmt::format("scroll {} {}", scroll->dx, scroll->dy);
    if (const auto* text = data.get_if<InputEvent::TextInput>())
        return "text " + text->text;
    if (const auto* editing = data.get_if<InputEvent::TextEditing>())
        return fmt::format("editing {} {} {}", editing->text, editing->start, editing->length);
    if (data.holds<InputEvent::Cancelled>())
        return "cancelled " + kind_name(event.source.kind);
    if (const auto* changed = data.get_if<InputEvent::SourceChanged>())
        return kind_name(event.source.kind) + " " + kChanges[u32(changed->change)];
    if (const auto* sensor = data.get_if<InputEvent::SensorChanged>())
        return fmt::format("sensor {} {} {} {}", u32(sensor->kind), sensor->data[0], sensor->data[1], sensor->data[2]);
    // Naming the request also numbers it if it is new, so the order in which events are described
    // decides the numbers.
    if (const auto* state = data.get_if<InputEvent::TextInputStateChanged>())
        return request_name(state->request) + " " + kStates[u32(state->state)];
    return "?";
}

// A router layer that logs "<name> <event>" and consumes what it is told to.
struct Recorder {
    std::string name;
    s32 priority = 0;
    bool consumes = false;
    std::set<InputSource::Kind> captured;
    int pointer = 0;
    // Stays 0 until register_self stores what the router returned.
    u64 id = 0;
    std::function<void()> once;  // runs inside the next event callback
    // The whole event, for checks on fields that the log line leaves out.
    InputEvent last;

    // Set the name and priority first, since they are read here once. The descriptor carries this
    // object's address, so the Recorder must not move or be destroyed while its layer is
    // registered. The other fields are read at each callback and may change at any time.
    void register_self()
    {
        LayerDescriptor descriptor;
        descriptor.name = name.c_str();
        descriptor.priority = priority;
        descriptor.on_event = on_event;
        descriptor.captures = captures;
        descriptor.pointer_mode = pointer_mode;
        descriptor.user = this;
        id = register_layer(descriptor);
    }

    static bool on_event(const InputEvent& event, void* user)
    {
        Recorder& self = *static_cast<Recorder*>(user);
        self.last = event;
        // Logged before the callback runs, so whatever the callback sets off appears after the
        // event that caused it.
        log().push_back(self.name + " " + describe(event));
        // The exchange empties the member before the call, so an event that the callback itself
        // sends to this layer does not run it again, and the callback may store a new one.
        if (self.once)
            std::exchange(self.once, nullptr)();
        // Read after the callback, which can thus still change the answer for the current event.
        return self.consumes;
    }
    static bool captures(const InputSource& source, void* user)
    {
        // Decides by the kind alone, so two sources of one kind are captured together.
        return static_cast<Recorder*>(user)->captured.contains(source.kind);
    }
    static int pointer_mode(void* user) { return static_cast<Recorder*>(user)->pointer; }
};

class RecordingBackend final : public detail::TextInputBackend {
public:
    // Makes start report failure; the attempt is logged all the same.
    bool fail = false;

    bool start(const TextInputOptions& options) override
    {
        // Indexed by options.type, so the order must match the values of that type.
        static const char* const kTypes[] = {"text", "number", "literal"};
        log().push_back(fmt::format("backend start {}{}", kTypes[options.type], options.multiline ? " multiline" : ""));
        return !fail;
    }
    void stop() override { log().push_back("backend stop"); }
    void clear_composition() override { log().push_back("backend clear"); }
    void set_area(const std::optional<TextInputArea>& area) override
    {
        // An empty optional is logged as "none", which tells a removed area from one of zero size.
        log().push_back(area ? fmt::format("backend area {},{},{},{}", area->x, area->y, area->w, area->h)
                             : "backend area none");
    }
};

}  // namespace lumen::input::test
