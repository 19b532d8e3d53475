// The achievements client and the sign-in: the one rcheevos client, the
// on/off switch, logins by stored token, by password and with Dolphin's
// login, signing out, and the status the menu shows. Softcore only:
// hardcore and unofficial achievements stay off, so save states and cheats
// stay allowed while achievements are earned.
#include "runtime/services/achievements.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "runtime/host.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/services/achievements_client.h"
#include "runtime/services/http.h"
#include "runtime/services/ra_web_login.h"

namespace rt::ra {
namespace detail {

// Keeps one rcheevos client and moves it through sign-in and sign-out. The entry points create the
// client on demand, start the disc hash and begin a login; onLogin then finishes either kind of
// login, stores the token in the settings and calls startGame. s_busy, s_loginStarted and
// s_message carry the progress between these calls, and status turns them and the client's own
// data into a snapshot.
rc_client_t* s_client = nullptr;
std::string s_userAgent;
std::string s_message;
bool s_busy = false;
// Set when a login begins and still set after it succeeds, so tokenLogin does not start another. A
// failed login, signing out and an import clear it.
bool s_loginStarted = false;

// Overwrites a secret before its memory is given up. Growing to the present capacity does not
// reallocate, so the same buffer is cleared, and the volatile writes keep the compiler from
// dropping a store that nothing reads.
void wipe(std::string& secret)
{
    const size_t used = secret.size();
    secret.resize(secret.capacity());  // zeros the spare capacity
    volatile char* bytes = secret.data();
    for (size_t i = 0; i < used; ++i)
        bytes[i] = 0;
    secret.clear();
}

// Returns the value of the first line whose key matches exactly, whatever section it is in, or an
// empty string. Only the first equals sign splits the line: "ApiToken = ab=c" gives "ab=c". A
// carriage return at the end is trimmed.
std::string iniValue(const std::string& text, const std::string& key)
{
    auto strip = [](std::string_view s) {
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
            s.remove_suffix(1);
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        return s;
    };
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        if (strip(line.substr(0, eq)) == key)
            return std::string(strip(line.substr(eq + 1)));
    }
    return {};
}

}  // namespace detail

using namespace detail;

namespace {

// rcheevos's log sink. The line of a login attempt names the user; it is
// logged without the name.
void logMessage(const char* message, const rc_client_t*)
{
    static constexpr char kAttempt[] = "Attempting to log in ";
    if (std::strncmp(message, kAttempt, sizeof kAttempt - 1) == 0) {
        // Keeps the part that tells how the login is made. Without that part, just the fixed text
        // is logged.
        const char* how = std::strstr(message, " (with ");
        logf("ra", "Attempting to log in%s", how ? how : "");
        return;
    }
    logf("ra", "%s", message);
}

// QX_RA_HOST: another address of the service, for tests against a server of
// their own. The login token travels to it, so it must be an HTTPS address or
// one on this computer.
void applyServiceAddress()
{
    const char* host = std::getenv("QX_RA_HOST");
    if (!host || !*host)
        return;
    if (std::strncmp(host, "https://", 8) != 0 && !http::isLoopbackUrl(host)) {
        logf("ra", "QX_RA_HOST %s is not used: give an https:// address or one on this computer", host);
        return;
    }
    rc_client_set_host(s_client, host);
    logf("ra", "service address %s (QX_RA_HOST)", host);
}

// Completes token and password logins alike. A result of RC_OK without user data counts as a
// failure.
void onLogin(int result, const char* errorMessage, rc_client_t*, void*)
{
    s_busy = false;
    settings::Settings& s = settings::get();
    const rc_client_user_t* user = rc_client_get_user_info(s_client);
    if (result != RC_OK || !user) {
        s_message = std::string("Login failed: ") + (errorMessage && *errorMessage ? errorMessage : "?");
        webLoginResult(false, s_message);
        // Only a rejected or expired token is erased. After other failures, such as a lost
        // connection, the stored one stays for a later attempt.
        if (result == RC_INVALID_CREDENTIALS || result == RC_EXPIRED_TOKEN) {
            wipe(s.ra_token);
            settings::save();
        }
        s_loginStarted = false;
        return;
    }
    // Writes the settings only when the name or token changed. After a password login this stores
    // the token the service returned, not the password.
    if (s.ra_user != user->username || s.ra_token != user->token) {
        s.ra_user = user->username;
        wipe(s.ra_token);
        s.ra_token = user->token;
        settings::save();
    }
    s_message.clear();
    logf("ra", "logged in (%u softcore points)", user->score_softcore);
    char text[96];
    std::snprintf(text, sizeof text, "Logged in as %s (%u points).", user->display_name, user->score_softcore);
    popup("RETROACHIEVEMENTS", text, "");
    webLoginResult(true, std::string("Signed in as ") + user->display_name +
                             ". You can close this tab and go back to Quellbrook Recomp.");
    startGame();
}

// Does nothing when a login has already begun or no name and token are stored, so callers need not
// check first.
void tokenLogin()
{
    const settings::Settings& s = settings::get();
    if (s_loginStarted || s.ra_user.empty() || s.ra_token.empty())
        return;
    s_loginStarted = true;
    s_busy = true;
    rc_client_begin_login_with_token(s_client, s.ra_user.c_str(), s.ra_token.c_str(), onLogin, nullptr);
}

void unloadGame()
{
    if (rc_client_is_game_loaded(s_client))
        rc_client_unload_game(s_client);
}

// Takes the first directory whose file has both a name and a token. When it returns false, the
// outputs may still hold one half from an incomplete file.
bool dolphinLogin(std::string& user, std::string& token)
{
    for (std::string dir : host().dolphinConfigDirs()) {
        if (!dir.empty() && dir.back() != '/')
            dir += '/';
        FILE* f = std::fopen((dir + "RetroAchievements.ini").c_str(), "rb");
        if (!f)
            continue;
        std::string text;
        char piece[4096];
        for (size_t n; (n = std::fread(piece, 1, sizeof piece, f)) > 0;)
            text.append(piece, n);
        std::fclose(f);
        user = iniValue(text, "Username");
        token = iniValue(text, "ApiToken");
        // The text of the file contains the token as well, so it is erased like the token itself.
        wipe(text);
        if (!user.empty() && !token.empty())
            return true;
    }
    return false;
}

}  // namespace

// Later calls return at once. The service address is set here, before a caller can begin a login,
// so the token goes to the chosen server from the start.
void detail::ensureClient()
{
    if (s_client)
        return;
    s_client = rc_client_create(readMemory, serverCall);
    rc_client_enable_logging(s_client, RC_CLIENT_LOG_LEVEL_INFO, logMessage);
    rc_client_set_event_handler(s_client, onEvent);
    rc_client_set_hardcore_enabled(s_client, 0);
    rc_client_set_unofficial_enabled(s_client, 0);
    char clause[64] = {};
    rc_client_get_user_agent_clause(s_client, clause, sizeof clause);
    s_userAgent = std::string("QuellbrookRecomp/1.0 (Linux) ") + clause;
    applyServiceAddress();
}

// The path is stored and the client created even with achievements off; only the hash and the
// login depend on the switch.
void init(const std::string& discPath)
{
    s_discPath = discPath;
    ensureClient();
    if (!settings::get().achievements)
        return;
    startHash();
    tokenLogin();
}

// Switching off unloads the game but keeps the user signed in. s_loginStarted stays as it is, so
// switching on again does not repeat a login that succeeded. The setting itself is not changed
// here.
void setEnabled(bool on)
{
    ensureClient();
    if (on) {
        startHash();
        tokenLogin();
        return;
    }
    unloadGame();
    s_gameStarted = false;
    s_message.clear();
}

void login(const std::string& user, const std::string& password)
{
    ensureClient();
    startHash();
    // Set without testing it first, so a password login can always be started, while tokenLogin
    // holds back until this one ends.
    s_loginStarted = true;
    s_busy = true;
    s_message.clear();
    rc_client_begin_login_with_password(s_client, user.c_str(), password.c_str(), onLogin, nullptr);
}

// Erases the stored token but keeps the user name. Without a token, tokenLogin has nothing to send
// at the next start.
void logout()
{
    if (!s_client)
        return;
    unloadGame();
    rc_client_logout(s_client);
    s_gameStarted = false;
    s_loginStarted = false;
    wipe(settings::get().ra_token);
    settings::save();
    s_message = "Logged out.";
    logf("ra", "logged out");
}

Status status()
{
    Status st;
    st.enabled = settings::get().achievements;
    st.busy = s_busy || (st.enabled && !s_hashReady && s_loginStarted);
    st.message = s_message;
    // Before the client exists, just the switch, the busy state and the message are filled in.
    if (!s_client)
        return st;
    if (const rc_client_user_t* user = rc_client_get_user_info(s_client)) {
        st.loggedIn = true;
        st.user = user->display_name ? user->display_name : "";
        st.points = user->score_softcore;
    }
    if (rc_client_is_game_loaded(s_client)) {
        st.gameLoaded = true;
        if (const rc_client_game_t* game = rc_client_get_game_info(s_client))
            st.game = game->title ? game->title : "";
        rc_client_user_game_summary_t summary{};
        rc_client_get_user_game_summary(s_client, &summary);
        st.achievementsUnlocked = summary.num_unlocked_achievements;
        st.achievementsTotal = summary.num_core_achievements;
        st.pointsUnlocked = summary.points_unlocked;
        st.pointsTotal = summary.points_core;
    }
    return st;
}

bool dolphinLoginAvailable()
{
    std::string user, token;
    const bool found = dolphinLogin(user, token);
    wipe(token);
    return found;
}

// Replaces the current login with Dolphin's. The old user is signed out first, and s_loginStarted
// must be cleared before tokenLogin, which would otherwise return without doing anything. True
// means that the login has begun; its outcome arrives in onLogin.
bool importDolphinLogin(std::string& message)
{
    std::string user, token;
    if (!dolphinLogin(user, token)) {
        message = "Dolphin has no RetroAchievements login on this computer.";
        return false;
    }
    ensureClient();
    if (rc_client_get_user_info(s_client)) {
        unloadGame();
        rc_client_logout(s_client);
    }
    settings::Settings& s = settings::get();
    s.ra_user = user;
    wipe(s.ra_token);
    s.ra_token = token;
    wipe(token);
    s.achievements = true;
    settings::save();
    s_gameStarted = false;
    s_loginStarted = false;
    startHash();
    tokenLogin();
    message = "Logging in as " + user + " with Dolphin's login...";
    return true;
}

}  // namespace rt::ra
