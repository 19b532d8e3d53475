// The router's text-input backend on SDL, for the program's window.
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_properties.h>
#include <SDL3/SDL_video.h>

#include "lumen/input/router.h"
#include "lumen/input/sdl_input.h"
#include "lumen/input/text_input.h"
#include "lumen/window.h"

namespace lumen::input::sdl {

namespace {

// Each method asks for the window afresh instead of keeping a pointer, so a call made while there
// is none does nothing, and start reports failure.
class SdlTextInputBackend final : public detail::TextInputBackend {
public:
    bool start(const TextInputOptions& options) override
    {
        SDL_Window* window = window::sdl_window();
        if (!window)
            return false;
        const SDL_PropertiesID properties = SDL_CreateProperties();
        if (properties == 0)
            return false;
        // Text input starts only if the properties could all be set. The set is needed just for
        // this call and is destroyed on success and failure alike.
        const bool started = set_properties(properties, options) &&
                             SDL_StartTextInputWithProperties(window, properties);
        SDL_DestroyProperties(properties);
        return started;
    }

    void stop() override
    {
        if (SDL_Window* window = window::sdl_window())
            SDL_StopTextInput(window);
    }

    void clear_composition() override
    {
        if (SDL_Window* window = window::sdl_window())
            SDL_ClearComposition(window);
    }

    void set_area(const std::optional<TextInputArea>& area) override
    {
        SDL_Window* window = window::sdl_window();
        if (!window)
            return;
        // No area means removing the one set before, which SDL does for a null rectangle.
        if (!area) {
            SDL_SetTextInputArea(window, nullptr, 0);
            return;
        }
        const SDL_Rect rect{area->x, area->y, area->w, area->h};
        // The cursor is an offset from the rectangle's left edge, not a window position.
        SDL_SetTextInputArea(window, &rect, area->cursor);
    }

private:
    static bool set_properties(SDL_PropertiesID properties, const TextInputOptions& options)
    {
        // Literal shares the plain text type; what sets it apart follows below.
        const Sint64 type = options.type == TextInputOptions::Number ? SDL_TEXTINPUT_TYPE_NUMBER : SDL_TEXTINPUT_TYPE_TEXT;
        if (!SDL_SetNumberProperty(properties, SDL_PROP_TEXTINPUT_TYPE_NUMBER, type))
            return false;
        if (!SDL_SetBooleanProperty(properties, SDL_PROP_TEXTINPUT_MULTILINE_BOOLEAN, options.multiline))
            return false;
        // Other types leave capitalization and autocorrection at SDL's defaults.
        if (options.type != TextInputOptions::Literal)
            return true;
        return SDL_SetNumberProperty(properties, SDL_PROP_TEXTINPUT_CAPITALIZATION_NUMBER, SDL_CAPITALIZE_NONE) &&
               SDL_SetBooleanProperty(properties, SDL_PROP_TEXTINPUT_AUTOCORRECT_BOOLEAN, false);
    }
};

// The router keeps a bare pointer to this object, so it has to live as long as the program.
SdlTextInputBackend sTextBackend;

}  // namespace

void initialize_text_input()
{
    detail::set_text_input_backend(&sTextBackend);
    // The router starts out assuming focus, so the window's real focus is reported either way.
    const SDL_WindowFlags flags = SDL_GetWindowFlags(window::sdl_window());
    if (flags & SDL_WINDOW_INPUT_FOCUS)
        input::detail::focus_gained();
    else
        input::detail::focus_lost();
}

}  // namespace lumen::input::sdl
