// input.json in the configuration folder: the keyboard profile of each pad
// port, every controller profile, each port's controller choice and the
// strength of the device's own rumble, as JSON that reads back unchanged.
#pragma once

#include <filesystem>

namespace lumen::pad {

// Rewrites the whole file from the profiles by temporary file and rename;
// false, with the old file as it was, when nothing could be written or no
// folder is known yet.
bool save_profiles();
// Resets the profiles and reads the folder's input.json into them, all or
// nothing. Without one, converts the older binding files and writes it.
bool load_profiles(const std::filesystem::path& folder);

}  // namespace lumen::pad
