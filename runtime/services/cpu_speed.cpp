// The governor switch: reading the cpufreq files and running steamosctl.
#include "runtime/services/cpu_speed.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "runtime/input/settings.h"
#include "runtime/log.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace rt::cpuspeed {
namespace {

// Carries the governor to go back to across a restart: restore(true) sets it and init takes it out
// again.
constexpr const char* kRestoreVariable = "QX_CPU_GOVERNOR_RESTORE";
constexpr const char* kPerformance = "performance";
// The kernel's governors: nothing else is handed to steamosctl, whatever the
// environment or a file says.
constexpr const char* kGovernors[] = {"performance", "powersave", "schedutil", "ondemand", "conservative", "userspace"};

Paths s_paths;
// The governor to put back. Empty means there is nothing to undo, which apply and restore both
// rely on.
std::string s_original;
std::string s_status = "not on SteamOS";
// The cached answer of available(); no value until the first call.
std::optional<bool> s_have;

// The first line, at most 127 characters, without trailing blanks.
std::string readLine(const std::string& path)
{
    // The "e" flag closes the file on exec, so a child process does not inherit it.
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file)
        return {};
    char line[128] = {};
    const bool got = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    // A missing, unreadable or empty file all give an empty string.
    if (!got)
        return {};
    std::string text = line;
    const size_t cut = text.find('\n');
    if (cut != std::string::npos)
        text.resize(cut);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\t'))
        text.pop_back();
    return text;
}

std::string governor() { return readLine(s_paths.governor); }
std::string energyPreference() { return readLine(s_paths.energyPreference); }

bool knownGovernor(const std::string& name)
{
    for (const char* known : kGovernors)
        if (name == known)
            return true;
    return false;
}

// The AppImage runtime's library settings are for this program, not for
// steamosctl.
std::vector<char*> childEnvironment()
{
    // Holds pointers into environ, not copies, so it must be used before the environment changes.
    // The lengths 16 and 11 include the equals sign, which keeps longer names with the same
    // beginning.
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0 && std::strncmp(*e, "LD_PRELOAD=", 11) != 0)
            env.push_back(*e);
    env.push_back(nullptr);
    return env;
}

// Blocks until steamosctl has ended. True means the governor was read back and has the wanted
// name, not merely that the command ran.
bool setGovernor(const std::string& name)
{
    if (!knownGovernor(name)) {
        logf("pc", "CPU governor %s: not a governor of the kernel; left alone", name.c_str());
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // argv takes pointers to non-const characters, hence these copies; they must live until
    // posix_spawn returns.
    std::string program = s_paths.steamosctl;
    std::string command = "set-cpu-scaling-governor";
    std::string argument = name;
    char* argv[] = {program.data(), command.data(), argument.data(), nullptr};
    std::vector<char*> env = childEnvironment();
    pid_t pid = 0;
    // posix_spawn returns the error number itself and takes program as a path, without searching
    // PATH.
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        logf("pc", "CPU governor %s: steamosctl did not start (%s)", name.c_str(), std::strerror(error));
        return false;
    }
    int status = 0;
    // A signal can interrupt the wait; trying again makes sure the child is reaped and status is
    // filled.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const std::string now = governor();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && now == name)
        return true;
    logf("pc", "CPU governor %s: steamosctl failed (status %d; governor now %s)", name.c_str(), status, now.c_str());
    return false;
}

}  // namespace

// Forgets everything learnt under the old paths, so available() probes again.
void setPaths(const Paths& paths)
{
    s_paths = paths;
    s_original.clear();
    s_status = "not on SteamOS";
    s_have.reset();
}

bool available()
{
    // Needs both an executable steamosctl and a readable governor. The answer is kept, so a tool
    // that appears later is not noticed.
    if (!s_have)
        s_have = ::access(s_paths.steamosctl.c_str(), X_OK) == 0 && !governor().empty();
    return *s_have;
}

std::string statusText() { return s_status; }

void init()
{
    const std::string current = governor();
    if (!current.empty()) {
        const std::string preference = energyPreference();
        // The file counts in kHz: 3500000 is logged as 3500 MHz. An unreadable file gives 0.
        const long khz = std::strtol(readLine(s_paths.maxFrequency).c_str(), nullptr, 10);
        logf("pc", "CPU policy: governor %s, energy preference %s, highest clock %d MHz%s", current.c_str(),
             preference.empty() ? "-" : preference.c_str(), int(khz / 1000), available() ? " (SteamOS)" : "");
    }
    // Must come before apply. After a restart the governor is still "performance"; with the handed
    // name in s_original, apply reports "full speed" and can undo it later. The variable is
    // removed so that child processes and later restarts do not see an old value.
    if (const char* handed = std::getenv(kRestoreVariable); handed && *handed) {
        s_original = handed;
        unsetenv(kRestoreVariable);
    }
    if (!available())
        return;
    s_status = "as SteamOS sets it";
    apply(settings::get().full_cpu_speed);
}

// Safe to repeat with the same value: the governor is changed just when it differs from the wish,
// or when there is one to put back.
void apply(bool on)
{
    if (!available())
        return;
    const std::string current = governor();
    if (on && current != kPerformance) {
        if (!setGovernor(kPerformance)) {
            s_status = "could not change it";
            return;
        }
        // Recorded after the change succeeded, so a failure leaves nothing to undo. A name already
        // held stays: if something else sets "powersave" in between, the first governor is still
        // the one put back.
        if (s_original.empty())
            s_original = current;
        s_status = "full speed";
        logf("pc", "CPU governor %s -> performance while the game runs (setting Full CPU speed; energy preference %s)",
             current.c_str(), energyPreference().c_str());
    } else if (on) {
        s_status = s_original.empty() ? "already at full speed" : "full speed";
    } else if (!s_original.empty()) {
        // On failure s_original stays, so a later apply(false) or restore tries again.
        if (!setGovernor(s_original))
            return;
        logf("pc", "CPU governor back to %s (energy preference %s)", s_original.c_str(), energyPreference().c_str());
        s_original.clear();
        s_status = "as SteamOS sets it";
    } else {
        // Nothing to undo: a "performance" governor found here was not set by this program and is
        // left alone.
        s_status = current == kPerformance ? "full speed (set outside the game)" : "as SteamOS sets it";
    }
}

void restore(bool restarting)
{
    if (s_original.empty())
        return;
    // The governor stays as it is, to avoid switching it back and forth; the next process must
    // inherit this environment to learn the name.
    if (restarting) {
        setenv(kRestoreVariable, s_original.c_str(), 1);
        return;
    }
    if (setGovernor(s_original))
        logf("pc", "CPU governor back to %s", s_original.c_str());
    // Cleared even when the change failed, so a second call does nothing.
    s_original.clear();
}

}  // namespace rt::cpuspeed
