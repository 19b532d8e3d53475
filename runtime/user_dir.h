// The per-user data folder: settings, codes, mods, textures, states, saves, logs.
#pragma once

#include <string>

namespace rt::mods {

// With a trailing "/"; created when missing; "" when there is none.
std::string userDir();

}  // namespace rt::mods
