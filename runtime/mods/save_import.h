// Putting a save found in Dolphin onto this program's memory card in slot A.
#pragma once

#include <string>

#include "runtime/mods/dolphin_scan.h"

namespace rt::mods {

// The card image keeps every other save; the previous image is kept as a
// time-stamped copy in "backup" beside it, and the new image replaces the old
// file by a rename. message is always set, for the user.
bool importSave(const DolphinSave& save, std::string& message);

}  // namespace rt::mods
