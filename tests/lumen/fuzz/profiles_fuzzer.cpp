// Feeds one input to the input.json loader or, when it opens with the magic
// of an older binding file, to the conversion of that file. Whatever loads
// must save and load again to the same bytes; for the older files after one
// more pass, since their text need not be UTF-8 and is mended on the first
// save, which can change what a GUID reads as.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "lumen/config.h"
#include "lumen/pad/legacy_migration.h"
#include "lumen/pad/profile_store.h"
#include "lumen/pad/profiles_file.h"

namespace {

namespace fs = std::filesystem;
using lumen::pad::detail::g_store;

fs::path scratch_folder()
{
    lumen::g_config.log_level = LUMEN_LOG_DEBUG;  // every message is formatted
    lumen::g_config.log_callback = [](LumenLogLevel, const char*, const char*, uint32_t) {};
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const fs::path folder = base / ("lumen-profiles-fuzz-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::string read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const char* file_for(std::string_view bytes)
{
    if (bytes.starts_with("CPRT"))
        return "controller_ports.dat";
    if (bytes.starts_with("KBND"))
        return "keyboard_bindings.dat";
    if (bytes.starts_with("CTRL"))
        return "pad_057E_0337.controller";
    return "input.json";
}

// Saves what is in the store, loads it back and saves again (`passes`
// times): every step must succeed and the last two saves be the same.
void check_round_trip(const fs::path& folder, int passes)
{
    g_store.directory = folder;
    if (!lumen::pad::save_profiles())
        std::abort();
    std::string last = read(folder / "input.json");
    std::string now = last;
    for (int i = 0; i < passes; ++i) {
        if (!lumen::pad::load_profiles(folder) || !lumen::pad::save_profiles())
            std::abort();
        last = std::move(now);
        now = read(folder / "input.json");
    }
    if (now != last)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fs::path folder = scratch_folder();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    g_store = {};
    for (const auto& entry : fs::directory_iterator(folder))
        fs::remove_all(entry.path());
    const char* name = file_for(bytes);
    std::ofstream(folder / name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));

    if (std::string_view(name) == "input.json") {
        if (lumen::pad::load_profiles(folder))
            check_round_trip(folder, 1);
        return 0;
    }
    std::vector<fs::path> converted;
    lumen::pad::LegacyMigration found;
    lumen::pad::detail::migrate_legacy(folder, converted, found);
    check_round_trip(folder, 2);
    return 0;
}
