// FIXME: the layers above the hardware that the start-up reaches and that
// are not built yet: the window and launcher, file mods, the Dolphin
// importer. Each stands in here until its layer exists, with the behaviour
// of "nothing to do".
#pragma once

#include <string>

namespace rt {
namespace mods {
int importCommandLine(const std::string& value);
}  // namespace mods
namespace filemods {
void init();
}
namespace gfx {
bool init(int argc, char** argv, std::string& discPath, const std::string& message);
}
}  // namespace rt
