// The self-update's version, the release check and the status.
#include "runtime/services/update.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/services/http.h"
#include "runtime/services/update_release.h"
#include "runtime/user_dir.h"

namespace rt::update {
namespace {

constexpr const char* kReleaseApi = "https://api.github.com/repos/pellmoor/vtr-quell/releases/latest";
constexpr const char* kLatestPage = "https://github.com/pellmoor/vtr-quell/releases/latest";
constexpr const char* kTagPage = "https://github.com/pellmoor/vtr-quell/releases/tag/v";
constexpr const char* kAssetSuffix = "-x86_64.AppImage";
// The install writes the note under its own constant of this name; the two have to stay equal or
// the next start finds no note.
constexpr const char* kNoteName = "updated-from.txt";
constexpr size_t kNoteMax = 31;

// Guards the status, the release, the API address and the hook. It is not recursive, so code that
// runs inside set() must not call anything that locks it again.
std::mutex s_mutex;
Status s_status;
Release s_release;
std::atomic<bool> s_busy{false};
std::string s_releaseApi = kReleaseApi;
void (*s_stateHook)(State) = nullptr;

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A member that is a string, else "".
std::string textOf(const nlohmann::json& object, const char* name)
{
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The reason goes to the log only. The state returns to Idle just when it is still Checking, so a
// notice such as Updated survives a failed check.
void checkFailed(const std::string& reason)
{
    logf("update", "check failed: %s", reason.c_str());
    set([](Status& s) {
        if (s.state == State::Checking)
            s.state = State::Idle;
    });
}

void checkWorker()
{
    http::Request request;
    {
        std::lock_guard lock(s_mutex);
        request.url = s_releaseApi;
    }
    request.userAgent = userAgent();
    request.headers = {"Accept: application/vnd.github+json", "X-GitHub-Api-Version: 2022-11-28"};
    request.timeout = 20;
    const http::Response response = http::fetch(request);
    s_busy = false;
    if (!response.ok || response.status != 200) {
        checkFailed(response.ok ? "GitHub answered " + std::to_string(response.status) : "no connection");
        return;
    }

    // With exceptions turned off, a malformed body yields a discarded value, which is not an
    // object and so ends in the same failure as a wrong answer.
    const nlohmann::json answer = nlohmann::json::parse(response.body, nullptr, false);
    if (!answer.is_object() || !answer.contains("tag_name") || !answer["tag_name"].is_string()) {
        checkFailed("GitHub's answer is not a release");
        return;
    }
    std::string latest = answer["tag_name"].get<std::string>();
    if (latest.size() >= 2 && (latest[0] == 'v' || latest[0] == 'V'))
        latest.erase(0, 1);

    std::string assetName;
    Release release;
    const auto assets = answer.find("assets");
    if (assets != answer.end() && assets->is_array()) {
        for (const nlohmann::json& asset : *assets) {
            if (!asset.is_object())
                continue;
            const std::string name = textOf(asset, "name");
            const std::string url = textOf(asset, "browser_download_url");
            if (endsWith(name, kAssetSuffix)) {
                assetName = name;
                release.assetUrl = url;
                const auto size = asset.find("size");
                // Zero stands for an unknown size: the install then limits the download to
                // kMaxAssetSize and leaves the exact size comparison out.
                release.assetSize = size != asset.end() && size->is_number_unsigned() ? size->get<u64>() : 0;
            } else if (name == kSumsName) {
                release.sumsUrl = url;
            } else if (name == kSignatureName) {
                release.signatureUrl = url;
            }
        }
    }

    const bool newer = isNewer(latest, version());
    // This has to be worked out before the set() below, because allowedUrl() locks the same mutex.
    // A signature address is required only when the build has a signing key, and without APPIMAGE
    // there is no file to replace.
    const bool installable = newer && allowedUrl(release.assetUrl) && allowedUrl(release.sumsUrl) &&
                             (signingKey().empty() || allowedUrl(release.signatureUrl)) &&
                             release.assetSize <= kMaxAssetSize && std::getenv("APPIMAGE");
    std::string detail;
    if (installable)
        detail = " (" + assetName + ", " + std::to_string(release.assetSize / 1048576) + " MiB)";
    else if (newer)
        detail = " (this copy does not update itself: the release page)";
    logf("update", "latest release %s, this is %s: %s%s", latest.c_str(), version(), newer ? "an update" : "up to date",
         detail.c_str());

    const std::string page = textOf(answer, "html_url");
    set([&](Status& s) {
        // The release is stored in the same locked step as the status, so an install never pairs
        // one release's addresses with another's asset name.
        s_release = release;
        s.latest = latest;
        s.page = page.empty() ? kLatestPage : page;
        s.asset = assetName;
        s.installable = installable;
        // After an update the state stays Updated while the other fields still take the new
        // answer.
        if (s.state == State::Checking)
            s.state = newer ? State::Available : State::UpToDate;
    });

    static const bool s_autoInstall = [] {
        const char* test = std::getenv("QX_UPDATE_TEST");
        return test && std::string(test) == "install";
    }();
    // This comes after the status was published, since install() looks at the installable flag and
    // the state there and does nothing unless they fit.
    if (installable && s_autoInstall)
        install();
}

}  // namespace

// "v1.10.2-beta" gives {1, 10, 2}: reading stops at the first character that is neither a digit
// nor a dot after a number. Text that does not start with a number gives an empty list.
std::vector<u64> parseVersion(const std::string& text)
{
    size_t at = !text.empty() && (text[0] == 'v' || text[0] == 'V') ? 1 : 0;
    std::vector<u64> parts;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        u64 value = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
            const u64 digit = u64(text[at] - '0');
            const u64 max = std::numeric_limits<u64>::max();
            // Tests before multiplying, so a huge part sticks at the maximum instead of wrapping
            // round to a small number. With the last digit 6, any value above 1844674407370955160
            // would overflow.
            value = value > (max - digit) / 10 ? max : value * 10 + digit;
        }
        parts.push_back(value);
        if (at >= text.size() || text[at] != '.')
            break;
        ++at;
    }
    return parts;
}

// "1.10" against "1.9.3" compares {1, 10, 0} with {1, 9, 3} and is newer at the second part, where
// a text comparison would say the opposite. "1.0" and "1.0.0" are equal, so neither is newer. A
// tag without a number becomes all zeros and never counts as newer.
bool isNewer(const std::string& latest, const std::string& running)
{
    std::vector<u64> a = parseVersion(latest), b = parseVersion(running);
    const size_t n = std::max(a.size(), b.size());
    a.resize(n, 0);
    b.resize(n, 0);
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return a[i] > b[i];
    return false;
}

const char* version()
{
    // Read once and kept for the life of the program, so the returned pointer stays valid and
    // later changes to the environment have no effect.
    static const std::string s_version = [] {
        const char* v = std::getenv("QX_UPDATE_VERSION");
        return std::string(v ? v : "1.0.1");
    }();
    return s_version.c_str();
}

std::string userAgent() { return std::string("QuellbrookRecomp/") + version(); }

std::mutex& statusMutex() { return s_mutex; }
// These hand out references without locking; the caller holds statusMutex() for as long as it uses
// them.
Status& statusLocked() { return s_status; }
Release& releaseLocked() { return s_release; }

// Both the change and the hook run with the mutex held, so neither may call set(), status() or
// allowedUrl(). The hook fires only when the state differs afterwards; a progress update that
// changes just the byte counts does not reach it.
void set(const std::function<void(Status&)>& change)
{
    std::lock_guard lock(s_mutex);
    const State before = s_status.state;
    change(s_status);
    if (s_stateHook && s_status.state != before)
        s_stateHook(s_status.state);
}

Status status()
{
    std::lock_guard lock(s_mutex);
    return s_status;
}

std::string restartProgram()
{
    const char* path = std::getenv("APPIMAGE");
    return path ? path : "";
}

bool allowedUrl(const std::string& url)
{
    if (url.rfind("https://", 0) == 0)
        return true;
    // Copied under the lock so that the address tests run without it.
    std::string api;
    {
        std::lock_guard lock(s_mutex);
        api = s_releaseApi;
    }
    return http::isLoopbackUrl(api) && http::isLoopbackUrl(url);
}

void init()
{
    // Removes what an interrupted install left behind; the name has to match the one
    // installWorker() downloads to.
    if (const char* appimage = std::getenv("APPIMAGE"))
        std::remove((std::string(appimage) + ".download").c_str());

    // An automated run leaves the user folder alone (not even creating it):
    // the note waits for the user's next own start.
    const std::string dir = mods::automatedRun() ? std::string() : mods::userDir();
    if (!dir.empty()) {
        const std::string note = dir + kNoteName;
        if (std::FILE* file = std::fopen(note.c_str(), "rbe")) {
            char from[kNoteMax] = {};
            const size_t n = std::fread(from, 1, kNoteMax, file);
            std::fclose(file);
            // Deleted as soon as it is read, so the update is announced on one start only.
            std::remove(note.c_str());
            const std::string previous(from, n);
            logf("update", "updated from %s to %s", previous.c_str(), version());
            set([&](Status& s) {
                s.state = State::Updated;
                s.from = previous;
                s.latest = version();
                s.page = kTagPage + std::string(version());
            });
        }
    }

    const bool due = !mods::automatedRun() || envFlag("QX_UPDATE_CHECK");
    // Runs after the note was handled, because check() keeps the Updated state only if it is
    // already set.
    if (due && settings::get().check_updates)
        check();
}

void check()
{
    // The exchange tests and claims the flag in one step, so two callers at once start a single
    // worker. The worker clears it once its request has returned.
    if (s_busy.exchange(true))
        return;
    set([](Status& s) {
        if (s.state != State::Updated)
            s.state = State::Checking;
    });
    std::thread(checkWorker).detach();
}

void setReleaseApiForTesting(const std::string& url)
{
    std::lock_guard lock(s_mutex);
    s_releaseApi = url;
}

void setStateHookForTesting(void (*hook)(State state))
{
    std::lock_guard lock(s_mutex);
    s_stateHook = hook;
}

}  // namespace rt::update
