// Taking over what a Dolphin scan found besides saves: its cheat codes into
// codes.ini, its texture packs into the textures folder (in the background
// for the menu, in the foreground for the command line), and the whole
// import without a window ("--import-dolphin").
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "runtime/mods/dolphin_scan.h"

namespace rt::mods {

struct CopyProgress {
    std::atomic<bool> running{false};
    std::atomic<bool> done{false};  // finished, result not taken yet (exchange it with false)
    std::atomic<bool> failed{false};
    std::atomic<u64> bytesDone{0};
    std::atomic<u64> bytesTotal{0};
    std::atomic<u32> filesDone{0};
    std::atomic<u32> filesTotal{0};
    std::string message;  // final once done has been seen true
};

bool importCodes(const DolphinScan& scan, std::string& message);

CopyProgress& packCopy();
// Starts the background copy unless one runs.
void startPackImport(const std::vector<DolphinPack>& packs);
// Copies on the calling thread, logging the progress every 10 %.
bool importPacksNow(const std::vector<DolphinPack>& packs, std::string& message);

// The option's value: words saves, textures, codes separated by ","; empty
// for all three. Returns the exit code: 0, 1 (no Dolphin found) or 2 (the
// save import or the texture copy failed).
int importCommandLine(const std::string& value);

}  // namespace rt::mods
