// The per-user folder: where the settings, codes, saves, states, logs and
// texture packs of this user live.
#pragma once

#include <string>

namespace rt::mods {

// The preference folder of "Quellbrook Recomp", ending in a separator and
// created when missing; computed once. Empty when the system gives no home
// for it, and every caller then falls back to a path of its own.
std::string userDir();

// QX_BACKGROUND or QX_HEADLESS on, or QX_INPUT set: an automated run, which
// keeps away from the user's files and the network.
bool automatedRun();

// No portable mode: always false, and the note for the log always empty.
bool portable();
std::string userDirNote();

}  // namespace rt::mods
