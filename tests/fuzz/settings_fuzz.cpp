// Feeds arbitrary bytes to the settings reader as the lines of a settings
// file, then checks that what was read, written out and read again gives
// the same file: no input may crash the reader or make it write a file that
// reads back differently.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/input/settings.h"

namespace {

// As the loader reads a file: lines ended by '\n', a longer line in pieces
// of 4,095 bytes, each piece read as a C string.
void readLines(std::string_view text)
{
    while (!text.empty()) {
        size_t len = text.find('\n');
        len = len == std::string_view::npos ? text.size() : len + 1;
        if (len > 4095)
            len = 4095;
        const std::string piece(text.substr(0, len));
        rt::settings::parseLine(piece.c_str());
        text.remove_prefix(len);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rt::settings::get() = rt::settings::Settings{};
    readLines(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string once = rt::settings::fileText(rt::settings::get());
    (void)rt::settings::summary();

    rt::settings::get() = rt::settings::Settings{};
    readLines(once);
    if (rt::settings::fileText(rt::settings::get()) != once)
        std::abort();
    return 0;
}
