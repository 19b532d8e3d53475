// The menu pages built on the row widgets: GAME (with the disc page drawn
// in its place while open), DISPLAY, AUDIO and CHEATS. Each draws one frame
// of its rows with the live settings record; changes raise the menu core's
// s_changed (save the file) and s_display (apply the display settings).
#pragma once

#include <string>

namespace rt::settings {
struct Settings;
}

namespace rt::gfx {

void pageGame(rt::settings::Settings& settings);
void pageDisplay(rt::settings::Settings& settings);
void pageAudio(rt::settings::Settings& settings);
void pageCheats(rt::settings::Settings& settings);

// The disc page: a card per disc, the message line, and three ways to
// choose each image.
void pageDisc();
// What the status card of disc (0 or 1) says.
struct DiscCardText {
    bool ready = false;
    std::string title;  // "DISC 1   " and the status word
    std::string line2;
    std::string line3;
};
DiscCardText discCardText(int disc);
// The status card of disc at the cursor.
void discCard(int disc);
// Opens the system's file dialog for disc; the next disc-page frame picks
// up its answer.
void discDialogOpen(int disc);
// The dialog's answer as its callback hands it over (any thread): the
// chosen files (null: the dialog failed, with SDL's error text), first entry
// taken, none when cancelled.
void discDialogAnswer(const char* const* files, const char* error);
bool discDialogShowing();

}  // namespace rt::gfx
