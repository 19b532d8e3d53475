/*
 * Logs the processor model, memory size, architecture and operating system. The two parsers read
 * from any stream and know nothing of paths; log_system_information opens the files, hands them
 * over and keeps "Unknown" for whatever cannot be opened.
 */
#include "lumen/system_info.h"

#include <sys/sysinfo.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "lumen/log.h"

namespace lumen {
namespace {

constexpr Module Log{"lumen::system_info"};

// Returns a view into the argument, so it is valid only as long as that text. Blank input yields
// an empty view.
std::string_view trim(std::string_view text)
{
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

std::string system_info::cpu_model(std::istream& cpuinfo)
{
    std::string line;
    while (std::getline(cpuinfo, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string_view view(line);
        // The key is padded before the colon, hence the trim. The first match ends the search, so
        // repeated entries for further processors are not read.
        if (trim(view.substr(0, colon)) == "model name")
            return std::string(trim(view.substr(colon + 1)));
    }
    return "Unknown";
}

std::string system_info::os_description(std::istream& osRelease)
{
    std::string name;
    std::string version;
    std::string line;
    while (std::getline(osRelease, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string_view view(line);
        const std::string_view key = trim(view.substr(0, equals));
        std::string_view value = trim(view.substr(equals + 1));
        // A lone quote is both front and back; without the size test, size() - 2 would wrap
        // around.
        if (!value.empty() && value.front() == '"' && value.back() == '"')
            value = value.size() == 1 ? std::string_view() : value.substr(1, value.size() - 2);
        // Assigning to the strings copies the value, which is needed because the next getline
        // overwrites the text the view points into. A repeated key keeps its last value.
        if (key == "NAME")
            name = value;
        else if (key == "VERSION")
            version = value;
    }
    if (name.empty())
        return "Unknown";
    return name + " " + version;
}

void log_system_information()
{
    std::string model = "Unknown";
    if (std::ifstream cpuinfo("/proc/cpuinfo"); cpuinfo)
        model = system_info::cpu_model(cpuinfo);
    else
        Log.error("Failed to open /proc/cpuinfo");
    Log.info("CPU model: {}", model);

    struct sysinfo memory {};
    sysinfo(&memory);
    // totalram counts blocks of mem_unit bytes. It is widened before multiplying, and the shift by
    // 20 turns bytes into MiB: 8589934592 bytes log as 8192.
    Log.info("Memory: {} MiB", (static_cast<u64>(memory.totalram) * memory.mem_unit) >> 20);

    Log.info("Architecture: x86_64");

    // With an error code, exists reports failure as false instead of throwing, which selects the
    // fallback path.
    std::error_code ec;
    const char* osPath = std::filesystem::exists("/etc/os-release", ec) ? "/etc/os-release"
                                                                        : "/usr/lib/os-release";
    std::string os = "Unknown";
    if (std::ifstream osRelease(osPath); osRelease)
        os = system_info::os_description(osRelease);
    else
        Log.error("Failed to open /etc/os-release or /usr/lib/os-release");
    Log.info("OS: {}", os);
}

}  // namespace lumen
