// FIXME: the layers above the hardware that the start-up reaches and that
// are not built yet: the window and launcher, and input without a window.
// Each stands in here until its layer exists, with the behaviour of
// "nothing to do".
#pragma once

#include <string>

namespace rt {
namespace input {
void init(bool pads);
}
namespace gfx {
bool init(int argc, char** argv, std::string& discPath, const std::string& message);
}
}  // namespace rt
