// FIXME: the layer above the hardware that the start-up reaches and that is
// not built yet: the window and launcher. It stands in here until its layer
// exists, with the behaviour of "nothing to do".
#pragma once

#include <string>

namespace rt {
namespace gfx {
bool init(int argc, char** argv, std::string& discPath, const std::string& message);
}
}  // namespace rt
