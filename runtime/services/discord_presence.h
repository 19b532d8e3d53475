// Inside the Rich Presence: its status, the activity it sends, and one pass of
// the presence thread, which keeps the connection to the Discord app.
#pragma once

#include <chrono>
#include <string>

#include "runtime/services/discord.h"
#include "runtime/services/discord_ipc.h"
#include "runtime/types.h"

namespace rt::discord {

enum class Status : int { Unavailable, OffInTests, Off, NoApp, Connecting, Shown, Refused };
Status status();
void setStatus(Status status);
// The menu's text of a status value; "" for a value that is none.
const char* statusText(int value);

// The id the program is registered under with Discord, and the invite to the
// project's Discord server behind the presence's second button.
extern const char* const kApplicationId;
extern const char* const kDiscordInvite;

// The two lines of the presence.
struct Shown {
    std::string details, state;
};
// The area is shown as "Gravenholm Island" when there is none.
Shown describe(bool launcher, Phase phase, bool radio, const std::string& area);
// The activity object, without blanks; the time stamp only with the
// launcher closed and a game start known.
std::string activityJson(const Shown& shown, bool launcher, s64 gameStart, const std::string& version);
// The activity of what the game state said last; `readable` gets its two
// lines joined for the log.
std::string activity(std::string& readable);

// The presence thread's work, one pass a second: connects on its schedule
// (every 20 s, every 120 s after three refusals in a row), answers the app,
// and sends the activity when it changed, at most every 4 s.
class Presence {
public:
    using Time = std::chrono::nanoseconds;  // on the steady clock

    void pass(Time now, bool enabled);
    bool connected() const { return m_connection.connected(); }

private:
    void turnOff();
    // A new connection and its handshake; true when the app took it.
    bool attempt(Time now);
    void keepShowing(Time now);

    Connection m_connection;
    std::string m_lastShown;
    Time m_lastSent{0};
    Time m_nextTry{0};
    int m_attempts = 0;
    bool m_noAppLogged = false;
    bool m_shownLogged = false;
    bool m_wasOff = false;
    u32 m_told = 0;
};

}  // namespace rt::discord
