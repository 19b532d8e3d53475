// Text-input requests of the router's layers: one request at a time owns the
// platform's text input (on-screen keyboard, input method), and only its
// layer receives the typed text.
#pragma once

#include <optional>

#include "lumen/input/event.h"

namespace lumen::input {

// Where the text is edited, in window coordinates, so that the platform can
// place its candidate window; `cursor` is the caret's offset inside it.
struct TextInputArea {
    s32 x = 0, y = 0, w = 0, h = 0;
    s32 cursor = 0;
    bool operator==(const TextInputArea&) const = default;
};

struct TextInputOptions {
    enum Type : u32 {
        Text = 0,
        Number = 1,   // numeric keyboard
        Literal = 2,  // no automatic capitalisation or correction
    };
    u32 type = Text;
    bool multiline = false;
    std::optional<TextInputArea> area;
};

// 0 when the layer is not registered. A newer request of a layer ends its
// older one.
u64 begin_text_input(u64 layer, const TextInputOptions& options);
// False when there is no such request.
bool update_text_input(u64 request, const TextInputOptions& options);
void end_text_input(u64 request);
TextInputState text_input_state(u64 request);

namespace detail {

// The platform's text-input service as the router drives it.
class TextInputBackend {
public:
    virtual ~TextInputBackend() = default;
    // Starts, or restarts with new options; false when it could not.
    virtual bool start(const TextInputOptions& options) = 0;
    virtual void stop() = 0;
    virtual void clear_composition() = 0;
    virtual void set_area(const std::optional<TextInputArea>& area) = 0;
};

void set_text_input_backend(TextInputBackend* backend);
// The window is going: every request ends and the backend is forgotten.
void text_window_destroyed();

}  // namespace detail

}  // namespace lumen::input
