// Achievements through the RetroAchievements service and its rcheevos
// client, in softcore only: sign-in, the game's achievement set chosen by
// the disc's hash, per-retrace processing, popups, rich presence, the
// achievement list and badges. Everything here runs on the host main thread;
// network requests and hashing run on workers of their own.
#pragma once

#include <string>
#include <vector>

#include "runtime/types.h"

namespace rt::state {
struct Writer;
struct Reader;
}  // namespace rt::state

namespace rt::ra {

// What the menu shows; fields that do not apply are false, zero or empty.
struct Status {
    bool enabled = false;
    bool busy = false;  // a login or game load in flight, or the disc hash a login waits for
    bool loggedIn = false;
    bool gameLoaded = false;
    std::string user;  // display name
    u32 points = 0;    // softcore score
    std::string game;
    u32 achievementsUnlocked = 0;
    u32 achievementsTotal = 0;
    u32 pointsUnlocked = 0;
    u32 pointsTotal = 0;
    std::string message;  // empty when all is well
};

struct Popup {
    std::string title;
    std::string text;     // lines separated by line feeds
    std::string badge;    // image URL, empty for none
    double shownAt = -1;  // time-base seconds of the first drawing; -1 until then
};

struct Achievement {
    u32 id = 0;
    std::string title;
    std::string description;
    std::string badge;  // URL, may be empty
    u32 points = 0;
    bool unlocked = false;
    std::string progress;  // measured progress text, empty when there is none
};

// Client and sign-in.
void init(const std::string& discPath);
void setEnabled(bool on);
// The password is not kept anywhere; the caller wipes its own copy.
void login(const std::string& user, const std::string& password);
void logout();
Status status();
bool dolphinLoginAvailable();
bool importDolphinLogin(std::string& message);

// Game identification and progress.
void setDisc(const std::string& path);
void frame();
void idle();
void saveState(state::Writer& w);
void loadState(state::Reader& r);
void afterLoad();

// Popups, rich presence and the achievement list.
std::vector<Popup>& popups();
void logRichPresence();
std::string richPresenceArea();
std::vector<Achievement> achievements();

// A badge image as a texture for ImGui drawing; 0 while there is none.
u64 image(const std::string& url);

}  // namespace rt::ra
