// The renderer's start-up: its configuration from the settings and the
// switches, the log bridge, and the folders and window size it is given.
#pragma once

#include <string>
#include <vector>

#include "lumen/lumen.h"
#include "runtime/types.h"

namespace rt::gfx {

// The renderer's log sink: its lines join the program's log; a fatal line
// ends the program.
void logCallback(LumenLogLevel level, const char* module, const char* message, u32 length);

// The renderer's cache folder, worked out once: QX_CACHE_DIR, else
// "build/test_cache/" in an automated run, else the user folder when the
// program runs portable, else none.
const std::string& cacheDir();

// The default window: 1280 x 960, or a 4:3 window that fits a display
// whose usable height is below 1000 (usableHeight 0: unknown).
void defaultWindowSize(int usableWidth, int usableHeight, u32& width, u32& height);

// Whether the launcher runs before the game.
bool launcherWanted(const std::vector<std::string>& args, bool haveDisc, bool launcherSetting);

// The start-up configuration as the program fills it; strings point into
// static storage.
LumenStartupConfig startupConfig(const std::vector<std::string>& args);

}  // namespace rt::gfx
