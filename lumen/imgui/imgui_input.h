// ImGui as one layer of the input router ("lumen.imgui", priority 200): it
// sees the keyboard and mouse events the layers above leave it, consumes
// them while ImGui wants the keyboard or the mouse, and turns ImGui's IME
// wishes into text-input requests so the platform's input method opens at
// the text field. Main thread only.
#pragma once

#include <imgui.h>

#include "lumen/input/event.h"

namespace lumen::imgui {

constexpr s32 kInputLayerPriority = 200;

void initialize_input();
void shutdown_input();

// ImGui's platform hook for IME data.
void set_ime_data(ImGuiContext* context, ImGuiViewport* viewport, ImGuiPlatformImeData* data);
bool input_layer_event(const input::InputEvent& event, void* user);
bool input_layer_captures(const input::InputSource& source, void* user);

}  // namespace lumen::imgui
