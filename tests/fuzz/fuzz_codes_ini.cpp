// Feeds arbitrary text to the codes.ini reader, then checks that the file it
// would write reads back to the same file: no input may crash the reader or
// make it write a file that reads back differently.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/game/codes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<rt::mods::Code> first;
    rt::mods::SkippedLines skipped;
    rt::mods::parseCodeIni(std::string(reinterpret_cast<const char*>(data), size), first, &skipped);
    const std::string once = rt::mods::codeIniText(first);

    std::vector<rt::mods::Code> second;
    rt::mods::parseCodeIni(once, second, &skipped);
    if (rt::mods::codeIniText(second) != once)
        std::abort();
    return 0;
}
