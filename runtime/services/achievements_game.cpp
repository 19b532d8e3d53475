// Game identification and progress: the disc's hash computed on a thread of
// its own from the user's image (any format the disc readers know), the load
// of the game's achievement set once a user is signed in, rcheevos run once
// per retrace over the guest's main memory, and its progress kept in save
// states.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include <rc_consoles.h>
#include <rc_hash.h>

#include "disc/image.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/mem.h"
#include "runtime/services/achievements.h"
#include "runtime/services/achievements_client.h"
#include "runtime/services/ra_web_login.h"
#include "runtime/state.h"

namespace rt::ra {
namespace detail {

// The hash thread reads this without a lock, so it must not change once hashing has started;
// setDisc refuses to do so.
std::string s_discPath;
// Set before the load is tried and left set when it fails, so a failed load is not repeated at
// every retrace.
bool s_gameStarted = false;
std::atomic<bool> s_hashReady{false};

}  // namespace detail

using namespace detail;

namespace {

constexpr u32 kMainMemory = 0x1800000;  // rcheevos's GameCube addresses: 24 MiB at guest 0x80000000

// Set on the main thread and never cleared: the disc is hashed at most once per run.
bool s_hashStarted = false;
std::string s_hash;  // read by the main thread only after s_hashReady
std::vector<u8> s_loadedProgress;
// Kept apart from the bytes because a state without progress must still be applied by afterLoad.
bool s_haveLoadedProgress = false;

// rcheevos reads the disc through these, on the hash thread.
struct DiscHandle {
    std::unique_ptr<disc::Image> image;
    s64 position = 0;
};

// The handle is owned by rcheevos's reader until discClose deletes it. Null reports that the image
// could not be opened.
void* discOpen(const char* path)
{
    std::string error;
    std::unique_ptr<disc::Image> image = disc::open(path, error);
    if (!image)
        return nullptr;
    return new DiscHandle{std::move(image), 0};
}

void discSeek(void* handle, int64_t offset, int origin)
{
    auto* h = static_cast<DiscHandle*>(handle);
    const s64 size = s64(h->image->size());
    // Origin follows SEEK_SET, SEEK_CUR and SEEK_END. The result is clamped to the image: with
    // 1000 bytes, end - 100 gives 900 and end + 50 gives 1000.
    const s64 base = origin == 0 ? 0 : origin == 1 ? h->position : size;
    h->position = std::clamp<s64>(base + offset, 0, size);
}

int64_t discTell(void* handle) { return static_cast<DiscHandle*>(handle)->position; }

size_t discReadFn(void* handle, void* buffer, size_t count)
{
    auto* h = static_cast<DiscHandle*>(handle);
    // The cap keeps k within the u32 that read takes. Reads near the end are shortened: at 900 of
    // 1000 bytes, a request for 256 gets 100, and at the end k is 0.
    const s64 k = std::min<s64>(s64(std::min<size_t>(count, 0x7FFFFFFF)), s64(h->image->size()) - h->position);
    if (k <= 0 || !h->image->read(u64(h->position), buffer, u32(k)))
        return 0;
    // Moved after a successful read, so a failed one leaves the position as it was.
    h->position += k;
    return size_t(k);
}

void discClose(void* handle) { delete static_cast<DiscHandle*>(handle); }

void hashMessage(const char* message) { logf("ra", "hash: %s", message); }

void computeHash()
{
    rc_hash_init_error_message_callback(hashMessage);
    rc_hash_init_verbose_message_callback(hashMessage);
    rc_hash_filereader reader{discOpen, discSeek, discTell, discReadFn, discClose};
    rc_hash_init_custom_filereader(&reader);
    // 32 hex digits of an MD5 and the terminator.
    char hash[33] = {};
    if (rc_hash_generate_from_file(hash, RC_CONSOLE_GAMECUBE, s_discPath.c_str())) {
        s_hash = hash;
        logf("ra", "disc hash %s", hash);
    } else {
        logf("ra", "could not hash the disc %s", s_discPath.c_str());
    }
    // Must come last, and on failure too: it publishes s_hash to the main thread, and startGame
    // takes an empty hash to mean the disc could not be read.
    s_hashReady.exchange(true);
}

void onGameLoaded(int result, const char* errorMessage, rc_client_t*, void*)
{
    // Cleared before the result is looked at, so the menu stops showing a load in flight on every
    // path.
    s_busy = false;
    if (result != RC_OK) {
        s_message = result == RC_NO_GAME_LOADED
                        ? "RetroAchievements does not know this disc (hash " + s_hash + ")."
                        : std::string("Could not load the achievements: ") +
                              (errorMessage && *errorMessage ? errorMessage : "?");
        logf("ra", "%s", s_message.c_str());
        return;
    }
    rc_client_user_game_summary_t summary{};
    rc_client_get_user_game_summary(s_client, &summary);
    char text[160];
    std::snprintf(text, sizeof text, "%u of %u achievements unlocked, %u of %u points.",
                  summary.num_unlocked_achievements, summary.num_core_achievements, summary.points_unlocked,
                  summary.points_core);
    s_message.clear();
    const rc_client_game_t* game = rc_client_get_game_info(s_client);
    if (!game) {
        logf("ra", "game %u \"%s\": %s", 0u, "?", text);
        popup("RetroAchievements", text, "");
        return;
    }
    const char* title = game->title ? game->title : "";
    logf("ra", "game %u \"%s\": %s", game->id, title, text);
    // Starts out empty, so the popup has no badge if no URL is written.
    char image[256] = {};
    rc_client_game_get_image_url(game, image, sizeof image);
    popup(title, text, image);
}

void runClient(bool emulating)
{
    if (!s_client)
        return;
    // Replies go first: a sign-in answer delivered here lets startGame begin the load in the same
    // call. They also run with achievements switched off, so requests already sent still get their
    // answer.
    runReplies();
    webLoginPoll();
    if (!settings::get().achievements)
        return;
    startGame();
    // Achievement conditions are tested against memory just while the game runs. Otherwise
    // rcheevos gets its idle call, which keeps its periodic work going without judging a standing
    // frame.
    if (emulating && rc_client_is_game_loaded(s_client)) {
        rc_client_do_frame(s_client);
        logRichPresence();
    } else {
        rc_client_idle(s_client);
    }
}

}  // namespace

void detail::startHash()
{
    if (s_hashStarted || s_hashReady || s_discPath.empty())
        return;
    s_hashStarted = true;
    std::thread(computeHash).detach();
}

// Polled from runClient until both the hash and a signed-in user are there, in whichever order
// they arrive.
void detail::startGame()
{
    if (s_gameStarted || !s_hashReady || !rc_client_get_user_info(s_client))
        return;
    s_gameStarted = true;
    if (s_hash.empty()) {
        s_message = "The disc could not be read for RetroAchievements.";
        return;
    }
    s_busy = true;
    // Set before the load begins, because rcheevos applies encore mode when it activates a game's
    // achievements.
    rc_client_set_encore_mode_enabled(s_client, settings::get().ra_encore);
    rc_client_begin_load_game(s_client, s_hash.c_str(), onGameLoaded, nullptr);
}

u32 detail::readMemory(u32 address, u8* buffer, u32 count, rc_client_t*)
{
    if (address >= kMainMemory || !memReady())
        return 0;
    // A read across the end of memory is cut short: 4 bytes at 0x17FFFFE give 2. The returned
    // count tells rcheevos how many are valid.
    const u32 k = std::min(count, kMainMemory - address);
    std::memcpy(buffer, g_base + 0x80000000u + address, k);
    return k;
}

void setDisc(const std::string& path)
{
    if (path == s_discPath || s_hashStarted || s_hashReady)
        return;
    s_discPath = path;
    // With achievements off the path is still kept, so a later startHash can use it.
    if (settings::get().achievements)
        startHash();
}

void frame() { runClient(true); }

void idle() { runClient(false); }

void saveState(state::Writer& w)
{
    // Tag and size are written even without a client or game, so the state's layout does not
    // depend on being signed in.
    w.tag("RA  ");
    std::vector<u8> progress;
    if (s_client && rc_client_is_game_loaded(s_client)) {
        const size_t size = rc_client_progress_size(s_client);
        if (size > 0) {
            progress.assign(size, 0);
            // A failed write is stored as size 0, not as a half-filled buffer.
            if (rc_client_serialize_progress_sized(s_client, progress.data(), size) != RC_OK)
                progress.clear();
        }
    }
    w.value(u64(progress.size()));
    w.put(progress.data(), progress.size());
}

void loadState(state::Reader& r)
{
    u64 n = 0;
    if (r.tag("RA  ") && r.value(n)) {
        // Checked before the copy: a stored size of 5000 with 200 bytes left marks the state bad
        // instead of reading past its end.
        if (n > r.remaining()) {
            r.ok = false;
        } else {
            s_loadedProgress.assign(r.cur, r.cur + n);
            r.cur += n;
        }
    }
    s_haveLoadedProgress = true;
}

// Second half of loadState, which just sets the bytes aside. Without a loaded game they are
// dropped, not saved for a later load.
void afterLoad()
{
    if (!s_haveLoadedProgress)
        return;
    s_haveLoadedProgress = false;
    if (s_client && rc_client_is_game_loaded(s_client))
        rc_client_deserialize_progress_sized(s_client, s_loadedProgress.empty() ? nullptr : s_loadedProgress.data(),
                                             s_loadedProgress.size());
    // Swapping with an empty vector frees the memory, which clear() would keep.
    std::vector<u8>().swap(s_loadedProgress);
}

}  // namespace rt::ra
