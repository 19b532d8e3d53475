// The presence thread's pass: connecting on a schedule, the handshake, the
// app's messages and sending the activity when it changed.
#include "runtime/services/discord_presence.h"

#include "runtime/log.h"

namespace rt::discord {
namespace {

using namespace std::chrono_literals;

constexpr Presence::Time kRetry = 20s;
constexpr Presence::Time kRetryAfterRefusals = 120s;
// attempt() picks the delay before it counts its own outcome, so refusals at 0, 20, 40 and 60 s
// are followed by the next try at 180 s.
constexpr int kRefusalsBeforeSlowRetry = 3;
// Fifty waits of 100 ms give a silent app about 5 s to answer READY; attempt() blocks its thread
// for that long.
constexpr int kHandshakeWaits = 50;
constexpr int kHandshakeWaitMs = 100;
constexpr Presence::Time kMinSendGap = 4s;
constexpr u32 kRefusalsLogged = 5;

}  // namespace

void Presence::pass(Time now, bool enabled)
{
    if (!enabled) {
        turnOff();
        // Set after turnOff(), which reads the value of the pass before to log the off line once
        // rather than on each pass.
        m_wasOff = true;
        return;
    }
    m_wasOff = false;
    if (!m_connection.connected() && now >= m_nextTry && !attempt(now))
        return;
    if (m_connection.connected())
        keepShowing(now);
}

// Resetting m_nextTry to 0 makes the first enabled pass try a connection at once; m_attempts is
// kept, so earlier refusals still count towards the slow schedule.
void Presence::turnOff()
{
    if (m_connection.connected()) {
        m_connection.send(kFrame, command(""));
        m_connection.close();
        logf("discord", "Rich Presence turned off: cleared");
    } else if (!m_wasOff) {
        logf("discord", "Rich Presence is off (GAME > Discord Rich Presence)");
    }
    m_lastShown.clear();
    setStatus(Status::Off);
    m_nextTry = Time(0);
}

bool Presence::attempt(Time now)
{
    m_nextTry = now + (m_attempts < kRefusalsBeforeSlowRetry ? kRetry : kRetryAfterRefusals);
    if (!m_connection.connect()) {
        if (!m_noAppLogged) {
            logf("discord", "no Discord app running on this computer (looked for every 20 s)");
            m_noAppLogged = true;
        }
        // After a refusal the status stays Refused while no app is found, until a connection is
        // made again or the presence is turned off.
        if (status() != Status::Refused)
            setStatus(Status::NoApp);
        return false;
    }

    setStatus(Status::Connecting);
    bool ready = false;
    std::string error;
    if (m_connection.send(kHandshake, handshake(kApplicationId))) {
        // The parentheses put around the code keep error non-empty even when field() finds
        // nothing, so a close or an ERROR ends the waiting.
        for (int wait = 0; wait < kHandshakeWaits && m_connection.connected() && !ready && error.empty(); ++wait) {
            m_connection.read(kHandshakeWaitMs);
            u32 opcode = 0;
            std::string payload;
            while (m_connection.next(opcode, payload)) {
                const std::string event = field(payload, "evt");
                if (opcode == kFrame && event == "READY")
                    ready = true;
                else if (opcode == kClose || event == "ERROR")
                    error = field(payload, "message") + " (" + field(payload, "code") + ")";
            }
        }
    }

    if (ready) {
        // A new connection has been told nothing yet; with an empty m_lastShown keepShowing()
        // sends the activity even when its text is the same as before.
        m_lastShown.clear();
        logf("discord", "connected to the Discord app: Rich Presence on");
        m_attempts = 0;
        m_noAppLogged = false;
        m_shownLogged = false;
        return true;
    }
    m_connection.close();
    setStatus(Status::Refused);
    logf("discord", "the Discord app did not take the connection%s%s", error.empty() ? "" : ": ", error.c_str());
    ++m_attempts;
    return false;
}

void Presence::keepShowing(Time now)
{
    if (!m_connection.read(0)) {
        logf("discord", "the Discord app closed the connection (looked for again in 20 s)");
        setStatus(Status::NoApp);
        m_nextTry = now + kRetry;
        return;
    }
    u32 opcode = 0;
    std::string payload;
    while (m_connection.next(opcode, payload)) {
        if (opcode == kClose) {
            logf("discord", "the Discord app closed the connection: %s", field(payload, "message").c_str());
            m_connection.close();
        } else if (opcode == kPing) {
            m_connection.send(kPong, payload);
        } else if (field(payload, "evt") == "ERROR") {
            if (m_told++ < kRefusalsLogged)
                logf("discord", "the Discord app refused the presence: %s (%s)", field(payload, "message").c_str(),
                     field(payload, "code").c_str());
        } else if (field(payload, "cmd") == "SET_ACTIVITY") {
            if (!m_shownLogged && !m_lastShown.empty()) {
                logf("discord", "the Discord app shows it");
                m_shownLogged = true;
            }
        }
    }
    // The connection can be closed in three places of the loop: by a close frame, a failed pong or
    // a payload that next() finds too long.
    if (!m_connection.connected()) {
        setStatus(Status::NoApp);
        m_nextTry = now + kRetry;
        return;
    }

    setStatus(Status::Shown);
    std::string readable;
    const std::string text = activity(readable);
    // A change inside the 4 s gap is not lost: m_lastShown keeps the old text, so later passes see
    // the difference again and the newest text goes out once the gap is over.
    if (text == m_lastShown || now - m_lastSent < kMinSendGap)
        return;
    if (!m_connection.send(kFrame, command(text)))
        return;
    m_lastShown = text;
    logf("discord", "showing \"%s\"", readable.c_str());
    m_lastSent = now;
}

}  // namespace rt::discord
