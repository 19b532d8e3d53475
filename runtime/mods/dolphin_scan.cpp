// The scan of a Dolphin installation. Everything it reads belongs to another
// program or came from the user's downloads: files are read only when they
// are regular files of a size a card or a save can have, and a pack counts
// only the files that lie inside it.
#include "runtime/mods/dolphin_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "runtime/mods/card_image.h"
#include "runtime/mods/dolphin_dirs.h"
#include "runtime/mods/texture_packs.h"

namespace fs = std::filesystem;

namespace rt::mods {
namespace {

// Gathers saves, codes and texture packs from the Dolphin folders into one DolphinScan.
// scanDolphin reads the Sys folder's codes first, then passes each user folder to scanUserDir,
// which looks in the default places and in those named by Dolphin.ini. Card files and images go
// through readFile and the card checks before addSave keeps them, and packs are listed by
// packFiles. What cannot be read or does not fit is skipped, so the result may be partly or wholly
// empty.
constexpr const char* kGameId = "GKVEQ9";
constexpr u64 kMaxRead = 64ull << 20;  // more than any card image or save
// 10,957 days of 86,400 seconds lie between 1970-01-01 and 2000-01-01.
constexpr u64 kUnixTimeOf2000 = 946'684'800;

using Settings = std::map<std::string, std::string>;

std::string lowerAscii(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

bool ofThisGame(const std::vector<u8>& gci)
{
    // The size is tested first so that the comparison cannot run past the end of a short file.
    return gci.size() >= 6 && std::equal(gci.begin(), gci.begin() + 6, kGameId);
}

// Flattens the file to "Section.Key" entries: "[Core]" followed by "GCIFolderAPath = /cards/a"
// gives "Core.GCIFolderAPath" with the value "/cards/a". A key that occurs twice keeps its last
// value. An unreadable file gives an empty map, so the callers fall back to the default places.
Settings readSettings(const fs::path& file)
{
    Settings settings;
    std::vector<u8> bytes;
    if (!readFile(file, bytes))
        return settings;
    const std::string text(bytes.begin(), bytes.end());
    std::string section;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // Takes off the "\r" of Windows line ends as well as blanks, so values need trimming only
        // at the front.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
            line.pop_back();
        if (line.empty())
            continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // For "[Core]" the bracket is at 5, so 4 characters are taken from position 1. Without
            // a closing bracket the rest of the line is the section.
            section = close == std::string::npos ? line.substr(1) : line.substr(1, close - 1);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        const size_t value = line.find_first_not_of(' ', eq + 1);
        settings[section + "." + key] = value == std::string::npos ? std::string() : line.substr(value);
    }
    return settings;
}

// A missing key and an empty value look the same to the caller; both mean that no path was set.
std::string setting(const Settings& s, const std::string& name)
{
    const auto it = s.find(name);
    return it == s.end() ? std::string() : it->second;
}

// Files that cannot be read are passed over. The others are parsed one after another into the same
// list, which scanDolphin also hands on from the Sys folder to each user folder.
void readCodes(std::vector<Code>& codes, const fs::path& folder)
{
    for (const char* name : {"GKV.ini", "GKVEQ9.ini", "GKVEQ9r0.ini"}) {
        std::vector<u8> bytes;
        if (readFile(folder / name, bytes))
            parseCodeIni(std::string(bytes.begin(), bytes.end()), codes);
    }
}

void addSave(DolphinScan& scan, std::vector<u8> gci, const std::string& label, const fs::path& source)
{
    // The same save can turn up in a GCI folder and in a card image, or through a default path and
    // a configured one. Equal bytes are kept once, with the label and path of the first find.
    for (const DolphinSave& s : scan.saves)
        if (s.gci == gci)
            return;
    DolphinSave save;
    save.modTime = card::info(gci).modTime;
    // The sum is made in 64 bits, so a late 32-bit time does not wrap. A modTime of 86,400 becomes
    // 946,771,200 and reads "2000-01-02 00:00".
    const time_t t = time_t(save.modTime + kUnixTimeOf2000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
    save.savedAt = when;
    save.cardLabel = label;
    save.path = source.string();
    save.gci = std::move(gci);
    scan.saves.push_back(std::move(save));
}

void scanGciFolder(DolphinScan& scan, const fs::path& folder, const std::string& label)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // Kept apart from ec, which ends the loop: one entry that cannot be queried is skipped and
        // the walk goes on.
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc) || lowerAscii(it->path().extension().string()) != ".gci")
            continue;
        std::vector<u8> gci;
        std::string error;
        if (readFile(it->path(), gci) && card::validGci(gci, error) && ofThisGame(gci))
            addSave(scan, std::move(gci), label, it->path());
    }
}

void scanCardImage(DolphinScan& scan, const fs::path& image, const std::string& label)
{
    std::vector<u8> bytes;
    // An image must hold at least the minimum size and a whole number of blocks before listFiles
    // takes it apart.
    if (!readFile(image, bytes) || bytes.size() < card::kMinImageSize || bytes.size() % card::kBlockSize != 0)
        return;
    std::vector<std::vector<u8>> files;
    std::string error;
    if (!card::listFiles(bytes, files, error))
        return;
    for (std::vector<u8>& gci : files)
        if (ofThisGame(gci))
            addSave(scan, std::move(gci), label + " (" + image.filename().string() + ")", image);
}

void scanPacks(DolphinScan& scan, const fs::path& load)
{
    for (const std::string& text : packFolders((load / "Textures").string())) {
        DolphinPack pack;
        pack.folder = fs::path(text).string();
        pack.name = fs::path(text).filename().string();
        if (!plainFolderName(pack.name))
            continue;
        // Uses the same target path and the same size test as copyPacks, so an installed pack is
        // one for which the copy would find nothing left to do.
        const fs::path destination = fs::path(texturesDir()) / pack.name;
        u64 present = 0;
        for (const PackFile& f : packFiles(text)) {
            ++pack.fileCount;
            pack.byteCount += f.size;
            std::error_code ec;
            const u64 there = fs::file_size(destination / f.relative, ec);
            if (!ec && there == f.size)
                ++present;
        }
        // The count is tested too, since an empty pack would otherwise count as installed with 0
        // of 0 files.
        pack.installed = pack.fileCount != 0 && present == pack.fileCount;
        // Two user folders can share one LoadPath, and the pack would then be listed twice. Folder
        // paths are compared without regard to ASCII case.
        const bool listed = std::any_of(scan.packs.begin(), scan.packs.end(), [&](const DolphinPack& p) {
            return lowerAscii(p.folder) == lowerAscii(pack.folder);
        });
        if (pack.fileCount != 0 && !listed)
            scan.packs.push_back(std::move(pack));
    }
}

// Looks at both card slots, GCI folders before raw images, so a save found in both keeps the
// folder's label. Configured card paths are searched in addition to the default ones, while a
// configured LoadPath takes the place of the "Load" folder.
void scanUserDir(DolphinScan& scan, const fs::path& user)
{
    const Settings settings = readSettings(configDirOf(user) / "Dolphin.ini");
    for (const char slot : {'A', 'B'}) {
        const std::string letter(1, slot);
        const std::string label = "Dolphin's card " + letter;
        scanGciFolder(scan, user / "GC" / "USA" / ("Card " + letter), label);
        if (const std::string folder = setting(settings, "Core.GCIFolder" + letter + "Path"); !folder.empty())
            scanGciFolder(scan, folder, label);

        std::vector<fs::path> images = rawCardNames(user / "GC" / ("MemoryCard" + letter + ".raw"));
        if (const std::string image = setting(settings, "Core.Memcard" + letter + "Path"); !image.empty())
            for (const fs::path& p : rawCardNames(image))
                images.push_back(p);
        for (const fs::path& image : images)
            scanCardImage(scan, image, label);
    }
    const std::string loadPath = setting(settings, "General.LoadPath");
    scanPacks(scan, loadPath.empty() ? user / "Load" : fs::path(loadPath));
}

}  // namespace

bool readFile(const fs::path& path, std::vector<u8>& out)
{
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer. The type is then
    // checked on the open descriptor, so the file tested is the file read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || u64(st.st_size) > kMaxRead) {
        ::close(fd);
        return false;
    }
    std::vector<u8> bytes;
    bytes.reserve(size_t(st.st_size));
    u8 piece[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n == 0)
            break;
        // The limit is tested again for each piece because the file may grow after fstat. Exactly
        // 67,108,864 bytes still pass.
        if (n < 0 || bytes.size() + size_t(n) > kMaxRead) {
            ok = false;
            break;
        }
        bytes.insert(bytes.end(), piece, piece + n);
    }
    ::close(fd);
    if (ok)
        out = std::move(bytes);
    return ok;
}

std::vector<fs::path> rawCardNames(const fs::path& p)
{
    std::vector<fs::path> names{p};
    const std::string stem = p.stem().string();
    // "MemoryCardA.raw" yields itself and "MemoryCardA.USA.raw". The stem of the latter,
    // "MemoryCardA.USA", already holds the region, so that name is returned alone.
    if (lowerAscii(stem).find(".usa") == std::string::npos)
        names.push_back(p.parent_path() / (stem + ".USA" + p.extension().string()));
    return names;
}

bool plainFolderName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

std::vector<PackFile> packFiles(const fs::path& folder)
{
    std::vector<PackFile> files;
    std::error_code ec;
    // Link targets are compared with this resolved path. If the folder itself cannot be resolved,
    // the pack has no files.
    const fs::path inside = fs::canonical(folder, ec);
    if (ec)
        return files;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code fileEc;
        if (!it->is_regular_file(fileEc))
            continue;
        // is_regular_file follows links, so a link to a file gets this far. With the pack at
        // "/p/a", a target "/p/a/x/1.png" becomes "x/1.png" and stays, while "/p/b/1.png" becomes
        // "../b/1.png" and is skipped. The empty test must come before begin() is read.
        if (it->is_symlink(fileEc)) {
            const fs::path target = fs::canonical(it->path(), fileEc);
            const fs::path within = target.lexically_relative(inside);
            if (fileEc || within.empty() || *within.begin() == "..")
                continue;
        }
        const u64 size = it->file_size(fileEc);
        if (fileEc)
            continue;
        // The relative path is taken from the folder as given, not from its resolved form, because
        // the walk builds its paths on the former.
        files.push_back({it->path(), it->path().lexically_relative(folder), size});
    }
    return files;
}

DolphinScan scanDolphin()
{
    DolphinScan scan;
    scan.sysFolder = chooseSysFolder(sysFolderCandidates());
    const std::vector<fs::path> users = dolphinUserDirs();
    // Either a Sys folder or a user folder is enough for found. Without a Sys folder only its
    // codes are missing.
    if (!scan.sysFolder.empty()) {
        scan.found = true;
        readCodes(scan.codes, fs::path(scan.sysFolder) / "GameSettings");
    } else {
        scan.found = !users.empty();
    }
    for (const fs::path& user : users) {
        // Only the first user folder is reported, but all of them are scanned.
        if (scan.userFolder.empty())
            scan.userFolder = user.string();
        scanUserDir(scan, user);
        readCodes(scan.codes, user / "GameSettings");
    }
    // Saves with equal times keep the order in which they were found. importCommandLine relies on
    // the newest being in front.
    std::stable_sort(scan.saves.begin(), scan.saves.end(),
                     [](const DolphinSave& a, const DolphinSave& b) { return a.modTime > b.modTime; });
    return scan;
}

}  // namespace rt::mods
