// The disc in the drive.
#include "runtime/hw/disc_drive.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "disc/bytes.h"
#include "disc/files.h"
#include "runtime/build_files.h"
#include "runtime/hw/disc_search.h"
#include "runtime/log.h"

namespace rt {
namespace {

// Holds one open disc image and serves reads from it through an overlay that may substitute its
// own bytes. discInsert ties the steps together: discOpen swaps the image, the disc number
// follows, loadFst rebuilds the file list through the overlay, and logDiscIdentity compares the
// code files with the hashes built in. readLocked and the swap in discOpen share a mutex, so such
// a read sees either the old image or the new one. Until an overlay is installed, two pass-through
// functions fill its slots, so callers need no null test.
bool imageRead(disc::Image& image, int, u64 offset, void* dst, u32 len) { return image.read(offset, dst, len); }
bool noReplacement(int, const std::string&, std::string&) { return false; }

DiscOverlay s_overlay{imageRead, noReplacement};
std::string s_discPaths[2];
std::unique_ptr<disc::Image> s_image;
// Zero-based, and changed only by discInsert; discOpen swaps the image without touching it.
int s_discNow = 0;
std::vector<DiscFile> s_files;
std::mutex s_imageMutex;

const char* regionName(u8 letter)
{
    // The letter is the fourth of the game ID: "GKVEQ9" gives 'E', hence USA.
    switch (letter) {
    case 'E': return "USA";
    case 'J': return "Japan";
    case 'P': return "Europe";
    case 'K': return "Korea";
    default: return "?";
    }
}

bool readLocked(u64 offset, void* dst, u32 len)
{
    std::lock_guard lock(s_imageMutex);
    // The overlay runs with the mutex held, and std::mutex is not recursive: a read function that
    // called discRead would deadlock.
    return s_image && s_overlay.read(*s_image, s_discNow, offset, dst, len);
}

}  // namespace

void setDiscOverlay(const DiscOverlay& overlay)
{
    // A null member brings back the default, so passing two nulls removes the overlay.
    s_overlay.read = overlay.read ? overlay.read : imageRead;
    s_overlay.replacement = overlay.replacement ? overlay.replacement : noReplacement;
}

bool discOpen(const std::string& path)
{
    std::string error;
    std::unique_ptr<disc::Image> image = disc::open(path, error);
    if (!image) {
        logf("disc", "%s", error.c_str());
        return false;
    }
    logf("disc", "%s image %s (%llu MiB)", image->kind(), path.c_str(), (unsigned long long)(image->size() >> 20));
    // Taken before the move below, which leaves image null.
    const bool whole = image->size() > disc::kHeaderSize;
    std::unique_ptr<disc::Image> old;
    {
        std::lock_guard lock(s_imageMutex);
        old = std::move(s_image);
        s_image = std::move(image);
        // Holding the lock means no readLocked call is still inside the old image, so it can be
        // closed here.
        old.reset();
    }
    return whole;
}

bool discRead(u64 offset, void* dst, u32 len) { return readLocked(offset, dst, len); }

int discNumber() { return s_discNow; }

std::string discPath(int n) { return n == 0 || n == 1 ? s_discPaths[n] : std::string(); }

void discSetPath(int n, const std::string& path)
{
    if (n == 0 || n == 1)
        s_discPaths[n] = path;
}

bool discSetSecond(const std::string& path)
{
    if (!discSecondProblem(path).empty())
        return false;
    s_discPaths[1] = path;
    logf("disc", "disc 2: %s (chosen)", path.c_str());
    return true;
}

bool discInsert(int n)
{
    if ((n != 0 && n != 1) || s_discPaths[n].empty())
        return false;
    // The number starts at 0, so discInsert(0) opens nothing at that point; the first image has to
    // go in through discOpen.
    if (n == s_discNow)
        return true;
    if (!discOpen(s_discPaths[n]))
        return false;
    // Must precede loadFst, whose reads hand this number to the overlay.
    s_discNow = n;
    loadFst();
    // 96 bytes reach exactly to the end of the title: 0x20 + 64.
    u8 header[96];
    if (readLocked(0, header, sizeof header))
        logDiscIdentity(header);
    return true;
}

void loadFst()
{
    // Cleared first, so that each early return leaves an empty list and not the files of the
    // previous disc.
    s_files.clear();
    if (!s_image)
        return;
    u8 header[disc::kHeaderSize];
    if (!readLocked(0, header, sizeof header))
        return;
    const u32 at = disc::be32(header + disc::kFstOffsetAt);
    const u32 size = disc::be32(header + disc::kFstSizeAt);
    if (size < 12)
        return;
    // The size is whatever the header claims, so it is bounded before the vector is allocated.
    if (size > disc::kMaxFileTable) {
        logf("disc", "the disc's file table claims %u bytes, more than fit in memory: no file list", size);
        return;
    }
    std::vector<u8> table(size);
    if (!readLocked(at, table.data(), size))
        return;
    disc::walkFileTable(table.data(), table.size(), [](const std::string& path, u32 offset, u32 length) {
        s_files.push_back({path, offset, length});
        return true;
    });
}

const std::vector<DiscFile>& discFiles() { return s_files; }

std::string discFileAt(u64 offset)
{
    for (const DiscFile& f : s_files) {
        // The first test keeps the subtraction from wrapping. A file at 0x1000 of size 0x20 covers
        // 0x101F ("+0x1F") but not 0x1020, and an empty file covers nothing.
        if (offset < f.offset || offset - f.offset >= f.size)
            continue;
        char at[24];
        std::snprintf(at, sizeof at, "+0x%llX", (unsigned long long)(offset - f.offset));
        return f.path + at;
    }
    return {};
}

bool logDiscIdentity(const u8* header)
{
    const char* title = reinterpret_cast<const char*>(header + 0x20);
    // Neither the ID nor a full 64-byte title ends in a zero byte, hence the explicit lengths. The
    // disc byte counts from 0.
    logf("disc", "%.6s \"%.*s\", %s, disc %u, revision %u", reinterpret_cast<const char*>(header),
         int(strnlen(title, 64)), title, regionName(header[3]), header[6] + 1u, header[7]);
    if (!s_image)
        return true;

    std::string differ, compared = "main.dol", error;
    std::string bytes;
    // A boot program that cannot be read counts as different.
    if (!disc::readDol(*s_image, bytes, error) || fnv1a64(bytes.data(), bytes.size()) != g_dolHash)
        differ = "main.dol";
    int differing = differ.empty() ? 0 : 1;
    for (const RelModule* row = g_relModules; row->path; ++row) {
        compared += std::string(", ") + row->path;
        bytes.clear();
        // A replacement is asked for first, so a module changed by a file mod is reported as
        // different even on a matching disc.
        const bool read = s_overlay.replacement(s_discNow, row->path, bytes) ||
                          disc::readFile(*s_image, row->path, bytes, error);
        if (read && fnv1a64(bytes.data(), bytes.size()) == row->identity)
            continue;
        differ += (differ.empty() ? "" : ", ") + std::string(row->path);
        ++differing;
    }
    if (differing == 0) {
        logf("disc", "the recompiled code was made from this disc (%s match)", compared.c_str());
        return true;
    }
    const bool one = differing == 1;
    logf("disc",
         "this disc's %s %s not the one%s this build was made from%s%s: the functions that differ run in the "
         "interpreter (a patched disc or a file mod?)",
         differ.c_str(), one ? "is" : "are", one ? "" : "s", error.empty() ? "" : ": ", error.c_str());
    return false;
}

bool discReadDolData(std::string& out, std::string& error)
{
    if (!s_image) {
        error = "no disc";
        return false;
    }
    return disc::readDol(*s_image, out, error);
}

bool discReadFileData(const std::string& path, std::string& out, std::string& error)
{
    if (!s_image) {
        error = "no disc";
        return false;
    }
    // Only when the overlay has no replacement is the image itself read.
    if (s_overlay.replacement(s_discNow, path, out))
        return true;
    return disc::readFile(*s_image, path, out, error);
}

}  // namespace rt
