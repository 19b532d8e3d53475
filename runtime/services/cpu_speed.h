// The CPU governor switch of SteamOS: with the setting full_cpu_speed on, the
// governor is "performance" while the game runs and the previous one comes
// back when the program ends. The switch goes through SteamOS's steamosctl;
// the governor is only read from the kernel's cpufreq files.
#pragma once

#include <string>

namespace rt::cpuspeed {

// steamosctl is there and the governor can be read; decided once.
bool available();
std::string statusText();

// Once at start-up, after the settings are loaded.
void init();
// Full speed on or off; nothing unless available().
void apply(bool on);
// At the orderly exit (false) and before a restart (true), which hands the
// governor to restore on to the restarted program.
void restore(bool restarting);

// The files and the command, for tests; the defaults are the system's. Also
// forgets what the switch knew.
struct Paths {
    std::string governor = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor";
    std::string energyPreference = "/sys/devices/system/cpu/cpu0/cpufreq/energy_performance_preference";
    std::string maxFrequency = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq";
    std::string steamosctl = "/usr/bin/steamosctl";
};
void setPaths(const Paths& paths);

}  // namespace rt::cpuspeed
