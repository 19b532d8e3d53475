// What the achievements client shows the player: the popups of unlocks,
// leaderboards, a completed set, the sign-in and the connection; the
// rich-presence text, logged when it changes and cut down to an area name
// for the presence display; and the list of the game's achievements.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "runtime/hw/vi.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/services/achievements.h"
#include "runtime/services/achievements_client.h"

namespace rt::ra {

using namespace detail;

namespace {

// Upper bound on waiting popups: with six in the list, a seventh pushes out the oldest.
constexpr size_t kMaxPopups = 6;
constexpr u32 kRichPresenceInterval = 600;  // retraces, about ten seconds
constexpr u32 kRichPresenceLines = 300;     // for the whole run

// Oldest first. popups() hands out a mutable reference to this list, so the drawing side can stamp
// shownAt and erase entries; nothing in this file expires them by time.
std::vector<Popup> s_popups;

// Rich-presence logging, for the whole run.
std::string s_shown;
// Retrace count at the last logged message; 0 means nothing has been logged yet.
u32 s_last = 0;
u32 s_lines = 0;

// rcheevos strings can be null pointers, and building a std::string from null is undefined
// behaviour.
std::string text(const char* s) { return s ? s : ""; }

std::string badgeUrl(const rc_client_achievement_t& achievement)
{
    // On failure the result is an empty string, which Popup and image() both take as "no badge".
    char url[256] = {};
    if (rc_client_achievement_get_image_url(&achievement, RC_CLIENT_ACHIEVEMENT_STATE_UNLOCKED, url, sizeof url) !=
        RC_OK)
        return {};
    return url;
}

std::string lockedBadgeUrl(const rc_client_achievement_t& achievement)
{
    char url[256] = {};
    if (rc_client_achievement_get_image_url(&achievement, RC_CLIENT_ACHIEVEMENT_STATE_ACTIVE, url, sizeof url) !=
        RC_OK)
        return {};
    return url;
}

std::string richPresenceMessage()
{
    char message[256] = {};
    // rcheevos returns the number of characters written, so 0 means no message. s_client is not
    // tested here: callers must have made sure that it exists.
    if (!rc_client_get_rich_presence_message(s_client, message, sizeof message))
        return {};
    return message;
}

}  // namespace

void detail::popup(const std::string& title, const std::string& body, const std::string& badge)
{
    // With notifications off a popup is dropped, not held back, so switching them on later does
    // not bring up old ones.
    if (!settings::get().ra_notifications)
        return;
    // Room is made before the push, so the list never grows beyond kMaxPopups here.
    while (s_popups.size() >= kMaxPopups)
        s_popups.erase(s_popups.begin());
    s_popups.push_back({title, body, badge, -1});
}

// Reads just the event member that belongs to the event's type, since the others may be null.
// Texts are copied into the popup, so no rcheevos pointer is kept after the return.
void detail::onEvent(const rc_client_event_t* event, rc_client_t*)
{
    switch (event->type) {
    case RC_CLIENT_EVENT_ACHIEVEMENT_TRIGGERED: {
        const rc_client_achievement_t& a = *event->achievement;
        logf("ra", "achievement unlocked: %s (%u points)", text(a.title).c_str(), a.points);
        // The longest title is 25 characters, ten digits and " POINTS": 42 characters and the
        // terminator, well within 64.
        char title[64];
        std::snprintf(title, sizeof title, "ACHIEVEMENT UNLOCKED  -  %u POINTS", a.points);
        popup(title, text(a.title) + "\n" + text(a.description), badgeUrl(a));
        break;
    }
    case RC_CLIENT_EVENT_LEADERBOARD_STARTED:
        popup("LEADERBOARD ATTEMPT STARTED", text(event->leaderboard->title), "");
        break;
    case RC_CLIENT_EVENT_LEADERBOARD_FAILED:
        popup("LEADERBOARD ATTEMPT FAILED", text(event->leaderboard->title), "");
        break;
    case RC_CLIENT_EVENT_LEADERBOARD_SUBMITTED:
        popup("LEADERBOARD SUBMITTED",
              text(event->leaderboard->title) + ": " + text(event->leaderboard->tracker_value), "");
        break;
    case RC_CLIENT_EVENT_GAME_COMPLETED: {
        const rc_client_game_t* game = rc_client_get_game_info(s_client);
        const std::string title = game && game->title ? game->title : "the game";
        popup("SET COMPLETE", "Every achievement of " + title + " unlocked.", "");
        break;
    }
    // Logged without a popup: the player gets no notice of a single failed server call.
    case RC_CLIENT_EVENT_SERVER_ERROR:
        logf("ra", "server error (%s): %s", text(event->server_error->api).c_str(),
             text(event->server_error->error_message).c_str());
        break;
    case RC_CLIENT_EVENT_DISCONNECTED:
        popup("RETROACHIEVEMENTS", "No connection to the server: unlocks are kept and sent later.", "");
        break;
    case RC_CLIENT_EVENT_RECONNECTED:
        popup("RETROACHIEVEMENTS", "Connected again: every unlock has been sent.", "");
        break;
    default:
        break;  // challenge and progress indicators, trackers, scoreboards, reset
    }
}

// Works on UTF-8 bytes. Example: the map sign at byte 0 with its variation selector puts start at
// 4 + 3 = 7; if " Forest " follows, the scales sign is at 15, the cut is bytes 7 to 14, and
// trimming leaves "Forest".
std::string detail::areaOf(const std::string& message)
{
    static constexpr std::string_view kWorldMap = "\xF0\x9F\x97\xBA";
    static constexpr std::string_view kVariation = "\xEF\xB8\x8F";
    static constexpr std::string_view kScales = "\xE2\x9A\x96";
    const std::string_view m(message);
    const size_t map = m.find(kWorldMap);
    if (map == std::string_view::npos)
        return {};
    size_t start = map + kWorldMap.size();
    // The selector is optional after the sign; left in, it would become the invisible first
    // character of the area.
    if (m.substr(start, kVariation.size()) == kVariation)
        start += kVariation.size();
    // Without a scales sign find gives npos, the largest size_t, so min picks the end of the
    // message.
    const size_t end = std::min(m.find(kScales), m.size());
    // Covers a scales sign before the map sign too, where end - start would wrap to a huge length.
    if (end <= start)
        return {};
    std::string_view area = m.substr(start, end - start);
    while (!area.empty() && (area.back() == ' ' || area.back() == '\t'))
        area.remove_suffix(1);
    while (!area.empty() && area.front() == ' ')
        area.remove_prefix(1);
    return std::string(area);
}

std::vector<Popup>& popups() { return s_popups; }

// Runs once per emulated frame from runClient, after its checks for a client and a loaded game.
// The cheap limits come first, so the message is not even built while logging is held back.
void logRichPresence()
{
    if (s_lines >= kRichPresenceLines)
        return;
    const u32 now = viRetraceCount();
    // The unsigned difference stays right when the retrace counter wraps. A message logged at
    // retrace 1000 blocks the next until 1600.
    if (s_last != 0 && now - s_last < kRichPresenceInterval)
        return;
    const std::string message = richPresenceMessage();
    // An unchanged message leaves s_last alone, so once the interval has passed the next change is
    // logged at once. A text that comes and goes within the interval is not logged.
    if (message.empty() || message == s_shown)
        return;
    s_shown = message;
    s_last = now;
    ++s_lines;
    logf("ra", "rich presence: %s", message.c_str());
}

std::string richPresenceArea()
{
    if (!s_client || !rc_client_is_game_loaded(s_client))
        return {};
    return areaOf(richPresenceMessage());
}

std::vector<Achievement> achievements()
{
    std::vector<Achievement> out;
    if (!s_client || !rc_client_is_game_loaded(s_client))
        return out;
    // The list belongs to rcheevos's allocator and must be destroyed below; the entries copy their
    // texts, so they outlive it. Their order is that of the lock-state buckets.
    rc_client_achievement_list_t* list = rc_client_create_achievement_list(
        s_client, RC_CLIENT_ACHIEVEMENT_CATEGORY_CORE, RC_CLIENT_ACHIEVEMENT_LIST_GROUPING_LOCK_STATE);
    if (!list)
        return out;
    for (u32 b = 0; b < list->num_buckets; ++b) {
        const rc_client_achievement_bucket_t& bucket = list->buckets[b];
        for (u32 i = 0; i < bucket.num_achievements; ++i) {
            const rc_client_achievement_t& a = *bucket.achievements[i];
            Achievement entry;
            entry.id = a.id;
            entry.title = text(a.title);
            entry.description = text(a.description);
            entry.points = a.points;
            // The field is a set of bits for softcore and hardcore; either one counts as unlocked.
            entry.unlocked = a.unlocked != RC_CLIENT_ACHIEVEMENT_UNLOCKED_NONE;
            // A fixed-size array inside the struct: strnlen keeps the read within it.
            entry.progress.assign(a.measured_progress, strnlen(a.measured_progress, sizeof a.measured_progress));
            // A locked achievement gets its locked picture, and falls back to the unlocked one if
            // that URL cannot be had.
            if (!entry.unlocked)
                entry.badge = lockedBadgeUrl(a);
            if (entry.badge.empty())
                entry.badge = badgeUrl(a);
            out.push_back(std::move(entry));
        }
    }
    rc_client_destroy_achievement_list(list);
    return out;
}

}  // namespace rt::ra
