// The start report.
#include "runtime/sysinfo.h"

#include <cpuid.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "runtime/log.h"

#ifndef QX_SOURCE_REVISION
// Stands in when the build defines no revision, so logStart still has a string to print.
#define QX_SOURCE_REVISION "unknown"
#endif

namespace rt::sysinfo {
namespace {

std::string lower(std::string s)
{
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string parentName()
{
    // Linux cuts this name to 15 characters. If the file cannot be read the name stays empty, and
    // startMode then leaves out the parent.
    std::ifstream in("/proc/" + std::to_string(getppid()) + "/comm");
    std::string name;
    std::getline(in, name);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    return name;
}

bool hasAvx2()
{
    unsigned a, b, c, d;
    // Leaf 7 may be queried only where the processor reports it; bit 5 of its EBX is AVX2.
    if (__get_cpuid_max(0, nullptr) < 7)
        return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & (1u << 5)) != 0;
}

}  // namespace

std::string startMode(const std::string& parent)
{
    const std::string p = lower(parent);
    std::string mode;
    // Steam is tested first, so another launcher that was itself started from Steam still counts
    // as Steam.
    if (std::getenv("SteamGameId") || std::getenv("SteamAppId") || std::getenv("SteamClientLaunch") ||
        p.find("steam") != std::string::npos)
        mode = "through Steam (Steam Input may sit between the controllers and the game)";
    else if (p.find("hearthlauncher") != std::string::npos)
        mode = "through HearthLauncher";
    else
        mode = "directly";
    if (!parent.empty())
        mode += " (parent " + parent + ")";
    return mode;
}

void logStart()
{
    std::string build = "built from source";
    if (std::getenv("APPIMAGE"))
        build += ", AppImage";
    logf("session", "build %s, %s; started %s", QX_SOURCE_REVISION, build.c_str(), startMode(parentName()).c_str());

    // Zeroed first, so a failed call reports 0 MiB.
    struct sysinfo si {};
    ::sysinfo(&si);
    // RAM is counted in units of mem_unit bytes: 4194304 units of 4096 bytes, shifted right by 20,
    // print as 16384 MiB.
    const unsigned long long unit = si.mem_unit ? si.mem_unit : 1;
    logf("pc", "%u hardware threads, AVX2 %s; RAM %llu MiB, %llu MiB free", std::thread::hardware_concurrency(),
         hasAvx2() ? "yes" : "no", si.totalram * unit >> 20, si.freeram * unit >> 20);
    if (const char* deck = std::getenv("SteamDeck"); deck && deck[0] == '1')
        logf("pc", "a Steam Deck");
}

}  // namespace rt::sysinfo
