/*
 * Waits for one press and hands it to a callback. capture_next stores the callback in g_capture
 * and registers a router layer if none is there; Capture::on_event then turns events into presses
 * through press_of. The first press removes the layer, empties the stored callback and only then
 * calls it. A layer id of 0 means that no layer is registered.
 */
#include "lumen/input/binding_capture.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "lumen/input/router.h"

namespace lumen::binding {

namespace {

using input::InputEvent;
using input::InputSource;

// Stick or trigger travel that counts as a deliberate press, in either direction: -0.5 captures
// the negative half, 0.49 nothing.
constexpr float kAxisCapture = 0.5f;

struct Capture {
    CaptureCallback callback;
    u64 layer = 0;

    static bool on_event(const InputEvent& event, void* user);
};

Capture g_capture;

// Can be called with no layer registered, so cancelling twice does nothing more.
void drop_layer()
{
    if (g_capture.layer != 0)
        input::unregister_layer(g_capture.layer);
    g_capture.layer = 0;
}

// The press an event makes, if it is one.
std::optional<PhysicalInput> press_of(const InputEvent& event)
{
    const u64 source = event.source.id;
    const InputEvent::Data& data = event.data;
    if (const auto* key = data.get_if<InputEvent::KeyChanged>()) {
        // Repeats are skipped so that a key already held when the capture starts is not taken for
        // a new press.
        if (key->down && !key->repeat)
            return PhysicalInput{source, PhysicalInput::Key{s32(key->scancode)}};
    } else if (const auto* button = data.get_if<InputEvent::ButtonChanged>()) {
        if (button->down)
            return PhysicalInput{source, PhysicalInput::GamepadButton{s32(button->button)}};
    } else if (const auto* axis = data.get_if<InputEvent::AxisChanged>()) {
        if (std::fabs(axis->value) >= kAxisCapture) {
            const AxisDirection direction = axis->value > 0.f ? AxisDirection::Positive : AxisDirection::Negative;
            return PhysicalInput{source, PhysicalInput::GamepadAxis{s32(axis->axis), direction}};
        }
    } else if (const auto* pointer = data.get_if<InputEvent::PointerChanged>()) {
        if (event.source.kind == InputSource::Kind::Mouse && pointer->phase == InputEvent::PointerChanged::Down &&
            pointer->button != 0)
            return PhysicalInput{source, PhysicalInput::MouseButton{pointer->button}};
    }
    return std::nullopt;
}

bool Capture::on_event(const InputEvent& event, void* user)
{
    Capture& capture = *static_cast<Capture*>(user);
    // The program's own sources never stand for the user's hand.
    if (event.source.origin == InputSource::Origin::Virtual)
        return false;
    if (event.data.holds<InputEvent::Cancelled>() || event.data.holds<InputEvent::SourceChanged>())
        return false;
    const std::optional<PhysicalInput> pressed = press_of(event);
    if (!pressed) {
        // Stick and trigger motion short of a capture reaches nobody else
        // while the user is choosing an input.
        return event.data.holds<InputEvent::AxisChanged>();
    }
    // Everything is reset before the call because the callback may start the next capture. Running
    // it from a local copy keeps it alive when capture_next assigns a new one, and clearing the
    // member makes capturing() false in the meantime.
    drop_layer();
    CaptureCallback callback = std::move(capture.callback);
    capture.callback = nullptr;
    callback(*pressed);
    return true;
}

}  // namespace

void capture_next(CaptureCallback callback)
{
    if (!callback) {
        cancel_capture();
        return;
    }
    g_capture.callback = std::move(callback);
    // The waiting layer serves the new callback as well, so there is never a second one.
    if (g_capture.layer != 0)
        return;
    input::LayerDescriptor descriptor;
    descriptor.name = "lumen.capture";
    descriptor.priority = std::numeric_limits<s32>::max();
    // The layer keeps a pointer to g_capture, which is a global and so outlives the registration.
    descriptor.on_event = &Capture::on_event;
    descriptor.user = &g_capture;
    g_capture.layer = input::register_layer(descriptor);
}

void cancel_capture()
{
    g_capture.callback = nullptr;
    drop_layer();
}

bool capturing()
{
    return bool(g_capture.callback);
}

}  // namespace lumen::binding
