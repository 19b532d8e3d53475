// The machine description logged at start-up, split from the file reading so
// the two text formats can be read from any stream.
#pragma once

#include <istream>
#include <string>

namespace lumen::system_info {

// The "model name" of a /proc/cpuinfo text, or "Unknown".
std::string cpu_model(std::istream& cpuinfo);

// "NAME VERSION" of an os-release text, or "Unknown" without a NAME.
std::string os_description(std::istream& osRelease);

}  // namespace lumen::system_info
