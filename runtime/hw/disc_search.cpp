// Disc checks and the search for disc images.
#include "runtime/hw/disc_search.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "disc/bytes.h"
#include "disc/files.h"
#include "disc/image.h"
#include "runtime/user_dir.h"

namespace rt {
namespace {

// Decides whether an image can serve as disc 1 or disc 2, and looks for such images in folders.
// Identity comes from the disc header and not from the file name, except for the fixed names
// findDisc tries first. discProblem and discSecondProblem put the outcome into a sentence, while
// imageDiscNumber gives only a number for the searches. discFindSecondFor goes from the saved
// choice to a partner beside disc 1 and then to findDisc's folders. The only state kept is the
// getter for the saved choice.
constexpr char kGameId[] = "GKVEQ9";

// While this is null, discFindSecondFor goes on as if nothing had been saved.
SavedDiscPath s_savedSecond = nullptr;

std::string lower(std::string s)
{
    // Changes ASCII letters only and keeps the length, so discFindPartner can use a position found
    // in the lowered name in the original one.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

bool hasImageExtension(const std::string& name)
{
    // For a shorter name size() - 4 would wrap and substr would throw.
    if (name.size() < 4)
        return false;
    const std::string ext = lower(name.substr(name.size() - 4));
    return ext == ".iso" || ext == ".gcm" || ext == ".rvz" || ext == ".wia";
}

std::string join(const std::string& folder, const std::string& name)
{
    // Adding "/" to an empty folder would turn a relative name into one at the root.
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool regularFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first 8 bytes of the disc, or false.
bool discStart(const std::string& path, u8 (&h)[8])
{
    std::string error;
    std::unique_ptr<disc::Image> image = disc::open(path, error);
    // Eight bytes are enough to identify a disc: the ID in 0-5, the disc number in 6, the revision
    // in 7.
    return image && image->read(0, h, 8);
}

// Calls test(folder/name) for each image file in folder, in listing order,
// until it returns true; returns that path or "".
template <class Test>
std::string scanFolder(const std::string& folder, Test test)
{
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return {};
    std::string found;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (!hasImageExtension(name))
            continue;
        const std::string path = join(folder, name);
        if (test(path)) {
            found = path;
            // Leaves the loop instead of returning, so that the folder is closed below.
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// The file test comes first, so a guessed name that does not exist is never opened as an image.
bool isPartner(const std::string& path, int want) { return regularFile(path) && imageDiscNumber(path) == want; }

// The program's own folder (what SDL's base path is on Linux).
std::string programFolder()
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    // readlink adds no terminating zero, so the length comes from its result.
    const std::string exe(buf, size_t(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

}  // namespace

void setSavedSecondDisc(SavedDiscPath get) { s_savedSecond = get; }

std::string discProblem(const std::string& path, std::string* description, int* numberOut)
{
    // Set before the first return, so each failure reports -1.
    if (numberOut)
        *numberOut = -1;
    if (path.empty())
        return "No disc image chosen.";
    std::string error;
    std::unique_ptr<disc::Image> image = disc::open(path, error);
    if (!image)
        return "Cannot read it as a disc image (.iso, .gcm, .rvz or .wia): " + error;
    u8 h[96];
    if (!image->read(0, h, sizeof h))
        return "Cannot read it: the file is too short or damaged.";
    if (disc::be32(h + 0x1C) != disc::kDiscMagic)
        return "This is not a GameCube disc image.";

    // A title that fills its 64 bytes has no terminator, hence strnlen. The casts to u8 below keep
    // bytes above 127 from counting as negative and being trimmed as blanks.
    std::string title(reinterpret_cast<const char*>(h + 0x20), strnlen(reinterpret_cast<const char*>(h + 0x20), 64));
    while (!title.empty() && u8(title.back()) <= 32)
        title.pop_back();
    for (char& c : title)
        if (u8(c) < 32 || u8(c) > 126)
            c = '?';
    const std::string id(reinterpret_cast<const char*>(h), 6);
    const unsigned revision = h[7];
    // Filled in before the game, region and revision are judged, so the caller can also describe
    // an image that is then refused.
    if (description) {
        char size[32];
        std::snprintf(size, sizeof size, "%.2f GiB", double(image->size()) / double(1ull << 30));
        *description = (title.empty() ? "a disc" : title) + " (" + id +
                       (revision ? ", revision " + std::to_string(revision) : "") + "), " + image->kind() +
                       " image, " + size;
    }
    if (id != kGameId) {
        // The region is the fourth letter, so the same first three mean the same game from another
        // region.
        if (id.starts_with("GKV"))
            return "This is Quellbrook for another region (" + id + "); Quellbrook Recomp needs the USA release (GKVEQ9).";
        return "This is " + (title.empty() ? std::string("another game") : title) + " (" + id +
               "), not Quellbrook (USA, GKVEQ9).";
    }
    if (revision != 0)
        return "This is revision " + std::to_string(revision) + " of the disc; Quellbrook Recomp was made from revision 0.";
    const unsigned number = h[6];
    // Set before disc 2 is refused: an image of disc 2 gives 1 here together with a sentence
    // saying to choose disc 1.
    if (numberOut && number < 2)
        *numberOut = int(number);
    if (number == 0)
        return {};
    return "This is disc " + std::to_string(number + 1) + ". Choose disc 1: the game starts from it.";
}

int imageDiscNumber(const std::string& path)
{
    u8 h[8];
    if (!discStart(path, h))
        return -1;
    if (std::memcmp(h, kGameId, 6) != 0 || h[7] != 0 || h[6] > 1)
        return -1;
    return h[6];
}

std::string discSecondProblem(const std::string& path)
{
    if (path.empty())
        return "No disc image chosen.";
    switch (imageDiscNumber(path)) {
    case 0: return "This is disc 1. Choose disc 2 here.";
    case 1: return {};
    default: break;
    }
    // discProblem finds the reason for the refusal. It accepts only disc 1, so an empty answer
    // from it still has to become a refusal here.
    std::string problem = discProblem(path);
    return problem.empty() ? "This is not disc 2." : problem;
}

std::string discFindPartner(const std::string& path, int want)
{
    if (path.empty() || path.starts_with("fd:"))
        return {};
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string low = lower(name);
    // Tries each "disc" in the name, so one inside a longer word does not end the search. With
    // want = 1, "Game (Disc 1).iso" has its blank skipped and its digit replaced, giving "Game
    // (Disc 2).iso".
    for (size_t at = low.find("disc"); at != std::string::npos; at = low.find("disc", at + 1)) {
        size_t i = at + 4;
        while (i < low.size() && (low[i] == ' ' || low[i] == '-' || low[i] == '.' || low[i] == '_'))
            ++i;
        if (i >= low.size() || low[i] < '0' || low[i] > '9')
            continue;
        std::string candidate = name;
        candidate[i] = char('1' + want);
        // An unchanged name would be the given image itself. A changed one still has to pass the
        // header check.
        if (candidate != name && isPartner(join(folder, candidate), want))
            return join(folder, candidate);
    }
    // Without a folder part there is nothing to list.
    if (folder.empty())
        return {};
    // No name fitted, so the images in the folder are judged by their headers, whatever they are
    // called.
    return scanFolder(folder, [want](const std::string& p) { return isPartner(p, want); });
}

std::string discFindSecondFor(const std::string& disc1Path, std::string* message)
{
    const std::string saved = s_savedSecond ? s_savedSecond() : std::string();
    if (!saved.empty()) {
        const std::string problem = discSecondProblem(saved);
        if (problem.empty())
            return saved;
        // The search goes on after this, so the caller can receive both this sentence and a usable
        // path.
        if (message)
            *message = "The disc 2 chosen before (" + saved + ") cannot be used now: " + problem;
    }
    if (std::string partner = discFindPartner(disc1Path, 1); !partner.empty())
        return partner;
    return findDisc(1);
}

std::string findDisc(int n)
{
    if (n == 0) {
        // Relative to the working folder, and accepted as soon as the file opens; the header is
        // not looked at here.
        for (const char* known : {"orig/GKVEQ9.iso", "orig/GKVEQ9.rvz", "GKVEQ9.rvz", "GKVEQ9.iso"}) {
            if (FILE* f = std::fopen(known, "rb")) {
                std::fclose(f);
                return known;
            }
        }
    }
    // The order of this list is the order of preference, because the first folder with a match
    // wins.
    std::vector<std::string> folders;
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd))
        folders.push_back(cwd);
    if (std::string exe = programFolder(); !exe.empty())
        folders.push_back(exe);
    // Inside an AppImage /proc/self/exe points into the mounted image; APPIMAGE names the file the
    // user started.
    if (const char* appimage = std::getenv("APPIMAGE")) {
        const std::string a = appimage;
        folders.push_back(a.substr(0, a.rfind('/') + 1));
    }
    if (std::string user = mods::automatedRun() ? std::string() : mods::userDir(); !user.empty())
        folders.push_back(user);
    if (const char* home = std::getenv("HOME")) {
        for (const char* sub : {"Emulation/roms/gc", "Emulation/roms/gamecube", "Games"})
            folders.push_back(join(home, sub));
    }
    for (const std::string& folder : folders) {
        const std::string found = scanFolder(folder, [n](const std::string& p) {
            // The same conditions as in imageDiscNumber. With several matches in a folder the
            // first one readdir lists wins, and that order is not sorted.
            u8 h[8];
            return discStart(p, h) && std::memcmp(h, kGameId, 6) == 0 && h[6] == n && h[7] == 0;
        });
        if (!found.empty())
            return found;
    }
    return {};
}

}  // namespace rt
