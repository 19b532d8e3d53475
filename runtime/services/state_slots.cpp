// The slot files: their folder and names, the text of a slot for the menu,
// and the scripted saves and loads of automated runs.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "runtime/events.h"
#include "runtime/log.h"
#include "runtime/services/savestate.h"
#include "runtime/services/state_file.h"
#include "runtime/user_dir.h"

namespace rt::state {
namespace fs = std::filesystem;

namespace {

// A non-empty QX_STATE_DIR wins even in an automated run, and an empty one counts as unset. The
// user folder is joined to "states" without a separator, so its path has to end in one. With no
// user folder the states go to "states" below the working directory.
std::string findStateDir()
{
    const char* env = std::getenv("QX_STATE_DIR");
    if (env && *env)
        return env;
    if (mods::automatedRun())
        return "build/test_cache/states";
    const std::string user = mods::userDir();
    return user.empty() ? "states" : user + "states";
}

struct SlotText {
    bool exists = false;
    fs::file_time_type written{};
    std::string text;
};

std::string headerText(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return {};
    FileHeader header{};
    const bool whole = std::fread(&header, 1, sizeof header, file) == sizeof header;
    std::fclose(file);
    if (!whole || std::memcmp(header.magic, "QXST", 4) != 0)
        return {};
    const time_t when = time_t(header.wallTime);
    std::tm local{};
    char text[64];
    if (!localtime_r(&when, &local) || !std::strftime(text, sizeof text, "%m-%d %H:%M", &local))
        return {};
    // Another code hash marks the state as old even when the format version agrees, because the
    // format can stay the same between two builds.
    const bool old = header.version != kFormatVersion || header.layout.codeHash != hostLayout().codeHash;
    return std::string(text) + (old ? " (OLD)" : "");
}

}  // namespace

// "12.5:save:2,30:load" gives {12.5, Save, 2} and {30, Load, 1}, as a missing slot means 1. An
// entry with an unknown word is dropped and parsing goes on, but one without a colon after its
// time ends the script there. Null or empty text gives no steps.
std::vector<ScriptStep> parseScript(const char* text)
{
    std::vector<ScriptStep> steps;
    const char* p = text;
    while (p && *p) {
        char* end = nullptr;
        const double time = std::strtod(p, &end);
        if (*end != ':')
            break;
        p = end + 1;
        const Op op = !std::strncmp(p, "save", 4) ? Op::Save : !std::strncmp(p, "load", 4) ? Op::Load : Op::None;
        p += std::strcspn(p, ",:");
        int slot = 1;
        if (*p == ':') {
            slot = int(std::strtol(p + 1, &end, 10));
            p = end;
        }
        if (op != Op::None)
            steps.push_back({time, op, slot});
        while (*p == ',')
            ++p;
    }
    return steps;
}

const std::string& stateDir()
{
    static const std::string s_dir = [] {
        std::string dir = findStateDir();
        std::error_code ignored;  // the file operations that follow report it
        fs::create_directories(dir, ignored);
        return dir;
    }();
    return s_dir;
}

std::string slotPath(int slot)
{
    char name[32];
    std::snprintf(name, sizeof name, "/GKVEQ9_slot%d.qxs", slot);
    return stateDir() + name;
}

std::string slotInfo(int slot)
{
    static SlotText s_cache[kSlots + 1];
    if (slot < 1 || slot > kSlots)
        return {};
    const std::string path = slotPath(slot);
    std::error_code error;
    const fs::file_time_type written = fs::last_write_time(path, error);
    const bool exists = !error;
    SlotText& entry = s_cache[slot];
    const bool same = entry.exists == exists && (!exists || entry.written == written);
    // The header is read again only when the file appeared, vanished or has another write time. An
    // existing file that gave no text is retried on each call, so a header that could not be read
    // once is not remembered as blank.
    if (same && (!exists || !entry.text.empty()))
        return entry.text;
    entry = {exists, exists ? written : fs::file_time_type{}, exists ? headerText(path) : std::string()};
    return entry.text;
}

void scriptTick()
{
    static std::vector<ScriptStep> s_steps = parseScript(std::getenv("QX_STATE_SCRIPT"));
    static std::optional<u64> s_start;
    if (s_steps.empty())
        return;
    if (!s_start)
        s_start = tbNow();
    const ScriptStep step = s_steps.front();
    // Times count from the first call that had steps, not from program start. Only the front step
    // is looked at and at most one runs per call, so a step listed after a later one waits for it.
    if (step.time > double(tbNow() - *s_start) / double(kTicksPerSecond))
        return;
    logf("state", "script: %s slot %d", step.op == Op::Save ? "save" : "load", step.slot);
    request(step.op, step.slot);
    s_steps.erase(s_steps.begin());
}

}  // namespace rt::state
