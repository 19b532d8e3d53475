// Rich Presence: what the game state says, the activity built from it, the
// status for the menu, and the threads (the presence, or a test mode).
#include "runtime/services/discord.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <mutex>
#include <thread>

#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/services/discord_presence.h"
#include "runtime/services/update.h"
#include "runtime/user_dir.h"

namespace rt::discord {

// Values of the build (QX_DISCORD_APPLICATION_ID, QX_DISCORD_INVITE).
const char* const kApplicationId = QX_DISCORD_APPLICATION_ID;
const char* const kDiscordInvite = QX_DISCORD_INVITE;

namespace {

// Target of the first button in activityJson; it goes through json() there, so it is written here
// as plain text.
constexpr const char* kRepositoryPage = "https://github.com/pellmoor/vtr-quell";
// describe() shows this whenever the area is empty, so a presence in play or in a cutscene has a
// place to name.
constexpr const char* kNoArea = "Gravenholm Island";

struct Area {
    const char* stage;
    const char* name;
};
// areaName scans this from the top and compares whole codes, so order does not matter while the
// codes stay unique. Names may repeat: area17b and area17c are both the roof of tower A.
constexpr Area kAreas[] = {
    {"area01a", "Cargo Dock"},
    {"area02a", "Heliport"},
    {"area06a", "Armory"},
    {"area07a", "Tank Hangar"},
    {"area08b", "Canyon"},
    {"area09a", "Nuke Building 1F"},
    {"area10a", "Nuke Building B1"},
    {"area13a", "Commander Room"},
    {"area14a", "Cave"},
    {"area15a", "Underground Passage"},
    {"area16a", "Medical Room"},
    {"area05a", "Holding Cells"},
    {"area17a", "Communication Tower A"},
    {"area17b", "Communication Tower A Roof"},
    {"area17c", "Communication Tower A Roof"},
    {"area17d", "Communication Tower A Wall"},
    {"area17e", "Communication Tower Connecting Bridge"},
    {"area18a", "Communication Tower B"},
    {"area19a", "Communication Tower B Roof"},
};

// Indexed by the integer value of Status, so the order here must follow that enum. A new status
// needs its text at the same position.
constexpr const char* kStatusTexts[] = {
    "Not available in this build.",
    "Off in automated test runs.",
    "Off: nothing goes to Discord.",
    "The Discord app is not running on this PC (Quellbrook Recomp looks again every 20 s).",
    "Connecting to the Discord app...",
    "Shown on your Discord profile.",
    "The Discord app did not take the connection (the log says why).",
};

// Guards the phase, the radio flag, the area and the last stage logged, which gameUpdate writes
// and activity() reads from another thread. The atomics below are read without it.
std::mutex s_mutex;
Phase s_phase = Phase::Starting;
bool s_radio = false;
std::string s_area;
// The last stage logged as having no name, kept so that a tick repeated in the same stage does not
// fill the log.
std::string s_told;
std::atomic<bool> s_launcher{false};
// Wall-clock seconds since the Unix epoch, because it is sent as a timestamp; 0 means the game has
// not ticked yet.
std::atomic<s64> s_gameStart{0};
std::atomic<int> s_status{int(Status::Unavailable)};

// nanosleep writes the unslept rest back into left, so a signal only splits the second and does
// not shorten it.
void sleepSecond()
{
    timespec left{1, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

std::string readableOf(const Shown& shown)
{
    return shown.state.empty() ? shown.details : shown.details + ", " + shown.state;
}

// Runs until the process ends. The setting is read anew on each pass, so switching it in the menu
// reaches the presence about a second later without a restart. The steady clock keeps its timing
// free of wall-clock changes.
void presenceThread()
{
    Presence presence;
    for (;;) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        presence.pass(std::chrono::duration_cast<Presence::Time>(now), settings::get().discord_presence);
        sleepSecond();
    }
}

// Builds the same activity the presence would use but opens no connection. The comparison is on
// the full JSON while the log gets the short text, so a change in the start time alone logs the
// same words again.
void dryRun()
{
    std::string logged;
    for (;;) {
        std::string readable;
        const std::string text = activity(readable);
        if (text != logged) {
            logged = text;
            logf("discord", "test (not sent): \"%s\"", readable.c_str());
        }
        sleepSecond();
    }
}

// One attempt at connecting, with the outcome in the log. A failed send closes the connection,
// which skips the loop and ends in "no answer".
void handshakeTest()
{
    Connection connection;
    if (!connection.connect()) {
        logf("discord", "handshake test: no Discord app running");
        return;
    }
    connection.send(kHandshake, handshake(kApplicationId));
    // 50 reads of about 100 ms each give the app roughly five seconds to reply.
    for (int wait = 0; wait < 50 && connection.connected(); ++wait) {
        connection.read(100);
        u32 opcode = 0;
        std::string payload;
        // One read can bring several frames, so the buffer is emptied before waiting again.
        while (connection.next(opcode, payload)) {
            const std::string event = field(payload, "evt");
            if (opcode == kFrame && event == "READY") {
                logf("discord", "handshake test: the Discord app took application %s (READY)", kApplicationId);
                return;
            }
            if (opcode == kClose || event == "ERROR") {
                logf("discord", "handshake test: refused: %s (%s)", field(payload, "message").c_str(),
                     field(payload, "code").c_str());
                return;
            }
        }
    }
    logf("discord", "handshake test: no answer");
}

}  // namespace

Status status() { return Status(s_status.load()); }
void setStatus(Status status) { s_status.exchange(int(status)); }

// Values outside the table give "" instead of reading past its end.
const char* statusText(int value)
{
    if (value < 0 || value >= int(std::size(kStatusTexts)))
        return "";
    return kStatusTexts[value];
}

std::string statusText() { return statusText(s_status.load()); }

// Returns "" rather than null for an unknown stage; gameUpdate tests the first character to tell
// the two cases apart.
const char* areaName(const std::string& stage)
{
    for (const Area& area : kAreas)
        if (stage == area.stage)
            return area.name;
    return "";
}

void setLauncher(bool open) { s_launcher.exchange(open); }

void gameUpdate(Phase phase, const std::string& stage, bool radio, const std::string& achievementsArea)
{
    // The first tick fixes the start time and later ones leave it alone, so the elapsed time runs
    // on through menus and cutscenes.
    if (s_gameStart.load() == 0)
        s_gameStart.exchange(s64(std::time(nullptr)));
    std::lock_guard lock(s_mutex);
    s_phase = phase;
    s_radio = radio;
    // A cutscene matches neither branch and keeps the area of the play before it, so the profile
    // goes on naming the place. Starting and the main menu clear it.
    if (phase == Phase::InPlay) {
        const char* name = areaName(stage);
        if (*name) {
            s_area = name;
        } else {
            // May be empty as well; describe() then falls back to kNoArea.
            s_area = achievementsArea;
            if (stage != s_told) {
                s_told = stage;
                logf("discord", "stage %s: no area name of its own%s%s", stage.c_str(),
                     achievementsArea.empty() ? "" : "; RetroAchievements says ", achievementsArea.c_str());
            }
        }
    } else if (phase == Phase::Starting || phase == Phase::MainMenu) {
        s_area.clear();
    }
}

// The launcher wins over every phase. In play at "Heliport" with the radio open gives {"Heliport",
// "On the radio"}; with an empty area the first part becomes kNoArea.
Shown describe(bool launcher, Phase phase, bool radio, const std::string& area)
{
    const std::string where = area.empty() ? kNoArea : area;
    if (launcher)
        return {"In the launcher", ""};
    switch (phase) {
    case Phase::MainMenu:
        return {"In the main menu", ""};
    case Phase::Cutscene:
        return {where, "Watching a cutscene"};
    case Phase::InPlay:
        return {where, radio ? "On the radio" : "Sneaking"};
    default:
        return {"Starting up", ""};
    }
}

// Every text passes through json() for its quotes and escapes, while the start time goes in as a
// bare number. An empty state leaves its key out altogether.
std::string activityJson(const Shown& shown, bool launcher, s64 gameStart, const std::string& version)
{
    std::string out = "{\"details\":" + json(shown.details);
    if (!shown.state.empty())
        out += ",\"state\":" + json(shown.state);
    // No elapsed time in the launcher or before the first game tick, when the start is still 0.
    if (!launcher && gameStart != 0)
        out += ",\"timestamps\":{\"start\":" + std::to_string(gameStart) + "}";
    out += ",\"assets\":{\"large_image\":\"icon\",\"large_text\":" + json("Quellbrook Recomp " + version) + "}";
    out += ",\"buttons\":[{\"label\":\"Get Quellbrook Recomp\",\"url\":" + json(kRepositoryPage) +
           "},{\"label\":\"Join the Discord\",\"url\":" + json(kDiscordInvite) + "}]";
    return out + "}";
}

// Copies the guarded fields under the lock and builds the text after releasing it, so the game
// tick does not wait for string work. readable receives the short form, such as "Heliport,
// Sneaking".
std::string activity(std::string& readable)
{
    const bool launcher = s_launcher.load();
    Phase phase;
    bool radio;
    std::string area;
    {
        std::lock_guard lock(s_mutex);
        phase = s_phase;
        radio = s_radio;
        area = s_area;
    }
    const Shown shown = describe(launcher, phase, radio, area);
    readable = readableOf(shown);
    return activityJson(shown, launcher, s_gameStart.load(), update::version());
}

// The test modes are checked before the automated-run rule, so they also work in such runs; they
// leave the status at Unavailable.
void init()
{
    const char* mode = std::getenv("QX_DISCORD");
    const std::string test = mode ? mode : "";
    if (test == "log") {
        std::thread(dryRun).detach();
        return;
    }
    if (test == "handshake") {
        std::thread(handshakeTest).detach();
        return;
    }
    if (mods::automatedRun() && !envFlag("QX_DISCORD")) {
        setStatus(Status::OffInTests);
        return;
    }
    // Set before the thread starts, so it cannot overwrite a status the thread reports.
    setStatus(Status::Off);
    std::thread(presenceThread).detach();
}

}  // namespace rt::discord
