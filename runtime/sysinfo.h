// The start report: the build, how the program was started, the machine.
#pragma once

#include <string>

namespace rt::sysinfo {

void logStart();

// "through Steam ...", "through HearthLauncher" or "directly", with the
// parent's name appended when it is known.
std::string startMode(const std::string& parentName);

}  // namespace rt::sysinfo
