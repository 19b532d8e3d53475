// The vocabulary of the input router: where an event comes from (a source)
// and what happened (one of eleven alternatives), as every layer receives it.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <variant>

#include "lumen/types.h"

namespace lumen::input {

struct InputSource {
    enum class Kind : u32 {
        Keyboard = 0,
        Mouse = 1,
        Gamepad = 2,
        Touch = 3,
        DeviceSensors = 4,
    };
    // Platform sources are the four built-in ones and SDL's gamepads; only
    // Virtual ones, made by a program component, take injected events.
    enum class Origin : u32 {
        Platform = 0,
        Virtual = 1,
    };

    u64 id = 0;  // 0: no source
    Kind kind = Kind::Keyboard;
    Origin origin = Origin::Platform;

    bool operator==(const InputSource&) const = default;
};

// SDL's sensor type minus one.
enum class SensorKind : u8 {
    Accel = 0,
    Gyro = 1,
    AccelLeft = 2,
    GyroLeft = 3,
    AccelRight = 4,
    GyroRight = 5,
};
constexpr u32 kSensorKinds = 6;

struct SensorSample {
    std::array<float, 3> data{};
    u64 timestamp = 0;  // the sensor's own clock
};

// How a text-input request stands.
enum class TextInputState : u32 {
    Ended = 0,     // ended, or no such request
    Pending = 1,   // not yet arbitrated
    Inactive = 2,  // another request owns text input, no focus, or the keyboard is captured above
    Active = 3,
    Failed = 4,  // owns text input, but the platform's text input did not start
};

// A standard variant with the queries the router and the layers use; the
// position of an alternative is its index.
template <typename... Alternatives>
struct Enum : std::variant<Alternatives...> {
    using std::variant<Alternatives...>::variant;

    template <typename T>
    bool holds() const
    {
        return std::holds_alternative<T>(*this);
    }
    template <typename T>
    const T* get_if() const
    {
        return std::get_if<T>(this);
    }
    template <typename T>
    T* get_if()
    {
        return std::get_if<T>(this);
    }
};

// The alternatives, at namespace scope so that they are complete (with their
// default member values) where the variant is formed; reached as
// InputEvent::KeyChanged and so on.
namespace events {

struct KeyChanged {
    u32 scancode = 0;  // SDL_Scancode
    u32 key = 0;       // SDL_Keycode
    u16 mods = 0;      // SDL_Keymod
    bool down = false;
    bool repeat = false;
};
struct ButtonChanged {
    u32 button = 0;  // SDL_GamepadButton
    bool down = false;
};
struct AxisChanged {
    u32 axis = 0;       // SDL_GamepadAxis
    float value = 0.f;  // sticks -1..1, triggers 0..1
};
struct PointerChanged {
    enum Phase : u32 {
        Moved = 0,
        Down = 1,
        Up = 2,
        Aborted = 3,
    };
    u64 pointer = 0;  // finger id; 0 for the mouse
    u32 phase = Moved;
    float x = 0.f, y = 0.f, dx = 0.f, dy = 0.f;  // window coordinates
    u8 button = 0;                               // SDL mouse button, 0 for none
    float pressure = 0.f;
    u16 mods = 0;
};
struct Scroll {
    float x = 0.f, y = 0.f;    // pointer position
    float dx = 0.f, dy = 0.f;  // wheel amounts
    u16 mods = 0;
};
struct TextInput {
    std::string text;  // UTF-8
};
struct TextEditing {
    std::string text;
    s32 start = 0;
    s32 length = 0;
};
// Every press the layer holds from the source is void; no release follows.
struct Cancelled {};
struct SourceChanged {
    enum class Change : u32 {
        Added = 0,
        Removed = 1,
        Remapped = 2,
    };
    Change change = Change::Added;
};
struct SensorChanged {
    SensorKind kind = SensorKind::Accel;
    std::array<float, 3> data{};
    u64 timestamp = 0;  // the sensor's own clock
};
struct TextInputStateChanged {
    u64 request = 0;
    TextInputState state = TextInputState::Ended;
};

}  // namespace events

struct InputEvent {
    using KeyChanged = events::KeyChanged;
    using ButtonChanged = events::ButtonChanged;
    using AxisChanged = events::AxisChanged;
    using PointerChanged = events::PointerChanged;
    using Scroll = events::Scroll;
    using TextInput = events::TextInput;
    using TextEditing = events::TextEditing;
    using Cancelled = events::Cancelled;
    using SourceChanged = events::SourceChanged;
    using SensorChanged = events::SensorChanged;
    using TextInputStateChanged = events::TextInputStateChanged;

    using Data = Enum<KeyChanged, ButtonChanged, AxisChanged, PointerChanged, Scroll, TextInput, TextEditing,
                      Cancelled, SourceChanged, SensorChanged, TextInputStateChanged>;

    // Only the id needs filling: dispatch writes in the source's kind and origin.
    InputSource source;
    // Nanoseconds on SDL's tick clock; 0 on dispatch means "now".
    u64 timestamp = 0;
    Data data;
};

}  // namespace lumen::input
