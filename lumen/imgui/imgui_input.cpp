/*
 * Connects ImGui to the input router in both directions. initialize_input installs the IME hook
 * and registers the layer, so it needs a current ImGui context. Events then reach
 * input_layer_event, which feeds typed text to ImGui directly, passes other input to
 * process_event, and answers from ImGui's capture flags whether the event is consumed. In the
 * other direction, set_ime_data opens, updates or ends a single text request, remembered in
 * g_textSession together with its widget and options.
 */
#include "lumen/imgui/imgui_input.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "lumen/imgui/imgui.h"
#include "lumen/imgui/text_input_session.h"
#include "lumen/input/router.h"
#include "lumen/input/text_input.h"
#include "lumen/window.h"

namespace lumen::imgui {

namespace {

using input::InputEvent;
using input::InputSource;
using input::TextInputOptions;

// Also passed along with each text request; 0 while the layer is not registered.
u64 g_inputLayer = 0;
// Never destroyed: at exit the router may be gone already, and the
// platform's text input ends with the process anyway.
input::TextInputSession& g_textSession = *new input::TextInputSession;
// The widget and options of the latest request, kept so that set_ime_data can tell a repeated wish
// from a new one.
ImGuiID g_textWidget = 0;
TextInputOptions g_textOptions;

bool same_options(const TextInputOptions& a, const TextInputOptions& b)
{
    return a.type == b.type && a.multiline == b.multiline && a.area == b.area;
}

bool wants_keyboard(const ImGuiIO& io)
{
    return io.WantCaptureKeyboard || io.WantTextInput;
}

// Text typed for a request that is no longer active must not reach a field.
void drop_queued_text(ImGuiContext& context)
{
    // Both places must be emptied: the queue holds text ImGui has yet to process,
    // InputQueueCharacters what it has already taken from there. Walking backwards keeps the
    // remaining indexes valid after an erase.
    ImVector<ImGuiInputEvent>& queue = context.InputEventsQueue;
    for (int i = queue.Size - 1; i >= 0; --i) {
        if (queue[i].Type == ImGuiInputEventType_Text)
            queue.erase(queue.Data + i);
    }
    context.IO.InputQueueCharacters.resize(0);
}

s32 round_away(float value)
{
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
    return s32(std::lround(value));
}

}  // namespace

void initialize_input()
{
    ImGui::GetPlatformIO().Platform_SetImeDataFn = set_ime_data;
    input::LayerDescriptor layer;
    layer.name = "lumen.imgui";
    layer.priority = kInputLayerPriority;
    layer.on_event = input_layer_event;
    layer.captures = input_layer_captures;
    layer.pointer_mode = nullptr;
    layer.user = nullptr;
    layer.enabled = true;
    g_inputLayer = input::register_layer(layer);
}

void shutdown_input()
{
    // The request ends while the layer it was begun with is still registered.
    g_textSession.reset();
    if (ImGui::GetCurrentContext())
        ImGui::GetPlatformIO().Platform_SetImeDataFn = nullptr;
    input::unregister_layer(g_inputLayer);
    g_inputLayer = 0;
    g_textWidget = 0;
}

bool input_layer_captures(const InputSource& source, void*)
{
    if (!ImGui::GetCurrentContext())
        return false;
    // ImGui settles these flags in NewFrame, so the answer reflects the latest frame.
    const ImGuiIO& io = ImGui::GetIO();
    switch (source.kind) {
    case InputSource::Kind::Mouse: return io.WantCaptureMouse;
    case InputSource::Kind::Keyboard: return wants_keyboard(io);
    default: return false;
    }
}

bool input_layer_event(const InputEvent& event, void*)
{
    const InputSource::Kind kind = event.source.kind;
    const bool mouse = kind == InputSource::Kind::Mouse;
    if (!ImGui::GetCurrentContext() || (!mouse && kind != InputSource::Kind::Keyboard))
        return false;
    ImGuiIO& io = ImGui::GetIO();

    if (const auto* text = event.data.get_if<InputEvent::TextInput>()) {
        io.AddInputCharactersUTF8(text->text.c_str());
        return true;
    }
    // Composition text is consumed without being shown to ImGui; only the committed text above
    // reaches a field.
    if (event.data.holds<InputEvent::TextEditing>())
        return true;
    // Releases may not follow a cancellation, so ImGui's held state is cleared here. Returning
    // false leaves the event unconsumed.
    if (event.data.holds<InputEvent::Cancelled>()) {
        if (mouse)
            io.ClearInputMouse();
        else
            io.ClearInputKeys();
        return false;
    }
    if (const auto* changed = event.data.get_if<InputEvent::TextInputStateChanged>()) {
        if (changed->state != input::TextInputState::Active)
            drop_queued_text(*ImGui::GetCurrentContext());
        return false;
    }

    // ImGui reads SDL's events itself; events the router makes up have none
    // behind them and so never reach it.
    if (const SDL_Event* sdlEvent = input::detail::current_sdl_event())
        process_event(*sdlEvent);
    return mouse ? io.WantCaptureMouse : wants_keyboard(io);
}

void set_ime_data(ImGuiContext* context, ImGuiViewport* viewport, ImGuiPlatformImeData* data)
{
    if (!data->WantVisible) {
        g_textSession.reset();
        g_textWidget = 0;
        return;
    }

    // From ImGui's coordinates to the window's.
    const LumenWindowSize size = window::get_window_size();
    // A window 1280 wide with a display size of 2560 gives a factor of 0.5, so an ImGui x of 300
    // becomes 150. The fallback of 1 avoids a division by zero.
    const ImVec2 display = context->IO.DisplaySize;
    const float sx = display.x > 0 ? float(size.window_width) / display.x : 1.0f;
    const float sy = display.y > 0 ? float(size.window_height) / display.y : 1.0f;

    // Just below the text line, so the candidate window does not cover it.
    TextInputOptions options;
    options.type = TextInputOptions::Text;
    options.multiline = false;
    input::TextInputArea area;
    area.x = round_away(sx * (data->InputPos.x - viewport->Pos.x));
    // With a factor of 1 and the viewport at 0, a line at y 100 of height 20 puts the area at 120.
    area.y = round_away(sy * (data->InputPos.y - viewport->Pos.y + data->InputLineHeight));
    area.w = 1;
    area.h = std::max(round_away(sy * data->InputLineHeight), 1);
    area.cursor = 0;
    options.area = area;

    const ImGuiID widget = context->ActiveId;
    // An ended request counts as gone, so even the same widget then gets a new one.
    const bool sameRequest = widget == g_textWidget &&
                             input::text_input_state(g_textSession.id()) != input::TextInputState::Ended;
    if (sameRequest) {
        if (!same_options(options, g_textOptions))
            input::update_text_input(g_textSession.id(), options);
    } else {
        // The new request begins before replace ends the old one, since the argument is evaluated
        // first.
        g_textSession.replace(input::begin_text_input(g_inputLayer, options));
    }
    g_textOptions = options;
    g_textWidget = widget;
}

}  // namespace lumen::imgui
