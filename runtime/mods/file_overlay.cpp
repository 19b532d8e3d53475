// The overlay of the disc's reads: the file table with the entries of
// replaced files pointed into a region of disc offsets from 0x60000000, and
// that region served from the mods' host files. The game reads the rewritten
// table at boot and from then on finds the mods' files by itself.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>

#include "disc/bytes.h"
#include "disc/files.h"
#include "runtime/log.h"
#include "runtime/mods/file_mods.h"
#include "runtime/mods/mod_list.h"

namespace fs = std::filesystem;

namespace rt::filemods {
namespace {

constexpr u32 kMaxTable = 0x200000;
constexpr u64 kRegionEnd = 0xFFFFFFFF;
constexpr u64 kAlign = 0x8000;
constexpr size_t kMaxOpen = 8;
constexpr size_t kMaxSamples = 4;
// No real disc path comes near this; a table that builds longer ones is damaged.
constexpr size_t kMaxPath = 1024;

struct Replaced {
    u64 offset;
    u64 size;
    fs::path file;
    std::string discPath;
    int mod;
};

struct Overlay {
    const disc::Image* image = nullptr;
    u64 imageSize = 0;
    bool built = false;
    u32 fstOffset = 0;
    std::vector<u8> fst;
    std::vector<Replaced> replaced;
    std::map<std::string, size_t> byPath;
};

struct Open {
    fs::path path;
    std::ifstream stream;
    u64 lastUse = 0;
};

Overlay s_overlay[2];
std::vector<std::unique_ptr<Open>> s_open;
u64 s_useClock = 0;

// Lowered disc path of every file entry: the table's own spelling by entry
// index, and the index by lowered path.
struct TablePaths {
    std::map<std::string, size_t> byLowered;
    std::map<size_t, std::string> spelled;
};

TablePaths tablePaths(const std::vector<u8>& fst, u32 count)
{
    TablePaths paths;
    const size_t strings = size_t(count) * 12;
    const size_t stringsSize = fst.size() - strings;
    // A folder whose path grew too long still holds its entries: they are
    // left out with it rather than taken for entries of its parent.
    struct Dir {
        std::string prefix;
        u32 end;
        bool usable;
    };
    std::vector<Dir> stack{{"", count, true}};
    for (u32 i = 1; i < count; ++i) {
        while (stack.size() > 1 && i >= stack.back().end)
            stack.pop_back();
        const u8* entry = fst.data() + size_t(i) * 12;
        const bool directory = entry[0] != 0;
        const u32 nameAt = disc::be24(entry + 1);
        if (nameAt >= stringsSize)
            continue;
        const char* name = reinterpret_cast<const char*>(fst.data() + strings + nameAt);
        const Dir& parent = stack.back();
        std::string path;
        const bool usable = parent.usable && parent.prefix.size() + strnlen(name, stringsSize - nameAt) <= kMaxPath;
        if (usable)
            path = parent.prefix + std::string(name, strnlen(name, stringsSize - nameAt));
        if (directory) {
            stack.push_back({path + "/", disc::be32(entry + 8), usable});
            continue;
        }
        if (!usable)
            continue;
        paths.byLowered[lowered(path)] = i;
        paths.spelled[i] = path;
    }
    return paths;
}

std::string joinMods(const std::vector<ModFolder>& mods, const std::vector<u64>& counts)
{
    std::string list;
    for (size_t i = 0; i < mods.size(); ++i) {
        if (counts[i] == 0)
            continue;
        list += (list.empty() ? "" : ", ") + mods[i].name + " " + std::to_string(counts[i]);
    }
    return list;
}

void build(Overlay& o, disc::Image& image, int discNumber)
{
    std::lock_guard lock(modsMutex());
    o = Overlay{};
    o.image = &image;
    o.imageSize = image.size();
    o.built = true;

    const std::vector<ModFolder>& mods = modFolders();
    if (std::none_of(mods.begin(), mods.end(), [](const ModFolder& m) { return m.on && !m.files.empty(); }))
        return;
    u8 header[disc::kHeaderSize];
    if (!image.read(0, header, sizeof header))
        return;
    o.fstOffset = disc::be32(header + disc::kFstOffsetAt);
    const u32 size = disc::be32(header + disc::kFstSizeAt);
    if (size < 12 || size > kMaxTable)
        return;
    o.fst.resize(size);
    if (!image.read(o.fstOffset, o.fst.data(), size) || u64(disc::be32(o.fst.data() + 8)) * 12 > size) {
        o.fst.clear();
        return;
    }
    const TablePaths paths = tablePaths(o.fst, disc::be32(o.fst.data() + 8));

    std::vector<u64> counts(mods.size(), 0);
    size_t leftOut = 0;
    std::vector<std::string> samples;
    u64 next = kVirtualBase;
    for (size_t m = 0; m < mods.size(); ++m) {
        if (!mods[m].on)
            continue;
        for (const auto& [key, file] : mods[m].files) {
            const auto entry = paths.byLowered.find(key);
            if (entry == paths.byLowered.end()) {
                ++leftOut;
                if (samples.size() < kMaxSamples)
                    samples.push_back(mods[m].name + "/" + key);
                continue;
            }
            if (const auto used = o.byPath.find(key); used != o.byPath.end()) {
                const std::string& winner = mods[o.replaced[used->second].mod].name;
                logf("mods", "%s in %s is also in %s: %s's is used", key.c_str(), mods[m].name.c_str(), winner.c_str(),
                     winner.c_str());
                continue;
            }
            std::error_code ec;
            const u64 fileSize = fs::file_size(file, ec);
            if (ec || fileSize > kRegionEnd || next + fileSize > kRegionEnd) {
                logf("mods", "%s in %s cannot be used (%s)", key.c_str(), mods[m].name.c_str(),
                     ec ? ec.message().c_str() : "too big");
                continue;
            }
            u8* at = o.fst.data() + entry->second * 12;
            disc::putBe32(at + 4, u32(next));
            disc::putBe32(at + 8, u32(fileSize));
            o.byPath[key] = o.replaced.size();
            o.replaced.push_back({next, fileSize, file, paths.spelled.at(entry->second), int(m)});
            ++counts[m];
            next += (fileSize + kAlign - 1) / kAlign * kAlign;
        }
    }
    const std::string list = joinMods(mods, counts);
    logf("mods", "disc %d: %zu files replaced by mods%s%s%s", discNumber + 1, o.replaced.size(),
         list.empty() ? "" : " (", list.c_str(), list.empty() ? "" : ")");
    if (leftOut > 0) {
        std::string joined;
        for (const std::string& s : samples)
            joined += (joined.empty() ? "" : ", ") + s;
        logf("mods", "disc %d: %zu files in mods are not on this disc and were left out (%s%s)", discNumber + 1,
             leftOut, joined.c_str(), leftOut > samples.size() ? ", ..." : "");
    }
    replacingCounts() = counts;
}

// A piece of a replacement file through the cache of open files; the rest
// of the piece reads as zeros when the file has become shorter.
bool readReplaced(const Replaced& r, u64 position, u8* dst, u64 length)
{
    auto it = std::find_if(s_open.begin(), s_open.end(), [&](const auto& o) { return o->path == r.file; });
    if (it == s_open.end()) {
        if (s_open.size() >= kMaxOpen)
            s_open.erase(std::min_element(s_open.begin(), s_open.end(),
                                          [](const auto& a, const auto& b) { return a->lastUse < b->lastUse; }));
        auto open = std::make_unique<Open>();
        open->path = r.file;
        open->stream.open(r.file, std::ios::binary);
        if (!open->stream.is_open()) {
            logf("mods", "cannot open %s", r.file.c_str());
            return false;
        }
        s_open.push_back(std::move(open));
        it = s_open.end() - 1;
    }
    Open& o = **it;
    o.lastUse = ++s_useClock;
    o.stream.clear();
    o.stream.seekg(std::streamoff(position));
    o.stream.read(reinterpret_cast<char*>(dst), std::streamsize(length));
    const u64 got = o.stream.gcount() > 0 ? u64(o.stream.gcount()) : 0;
    if (got < length) {
        std::memset(dst + got, 0, length - got);
        return false;
    }
    return true;
}

// One piece of the region from 0x60000000: a replaced file up to its end,
// or the zeros up to the next one. Returns the bytes it covered.
u64 readRegion(const Overlay& o, u64 position, u8* dst, u64 left, bool& ok)
{
    const auto after = std::upper_bound(o.replaced.begin(), o.replaced.end(), position,
                                        [](u64 at, const Replaced& r) { return at < r.offset; });
    if (after != o.replaced.begin()) {
        const Replaced& r = *(after - 1);
        if (position - r.offset < r.size) {
            const u64 n = std::min(left, r.offset + r.size - position);
            ok = readReplaced(r, position - r.offset, dst, n) && ok;
            return n;
        }
    }
    const u64 n = after == o.replaced.end() ? left : std::min(left, after->offset - position);
    std::memset(dst, 0, n);
    return n;
}

// The next piece of a read from position: the rewritten table, the image's
// own bytes below the region, or the region. Returns the bytes it covered.
u64 readPiece(disc::Image& image, const Overlay& o, u64 position, u8* dst, u64 left, bool& ok)
{
    const u64 fstEnd = u64(o.fstOffset) + o.fst.size();
    if (position >= o.fstOffset && position < fstEnd) {
        const u64 n = std::min(left, fstEnd - position);
        std::memcpy(dst, o.fst.data() + (position - o.fstOffset), n);
        return n;
    }
    u64 n = left;
    if (position < o.fstOffset)
        n = std::min(n, o.fstOffset - position);
    if (position >= kVirtualBase)
        return readRegion(o, position, dst, n, ok);
    n = std::min(n, kVirtualBase - position);
    ok = image.read(position, dst, u32(n)) && ok;
    return n;
}

}  // namespace

void invalidateOverlays()
{
    for (Overlay& o : s_overlay)
        o.built = false;
}

bool read(disc::Image& image, int discNumber, u64 offset, void* dst, u32 length)
{
    Overlay& o = s_overlay[discNumber & 1];
    if (!o.built || o.image != &image || o.imageSize != image.size())
        build(o, image, discNumber);
    if (o.replaced.empty())
        return image.read(offset, dst, length);
    bool ok = true;
    u8* out = static_cast<u8*>(dst);
    for (u64 done = 0; done < length;)
        done += readPiece(image, o, offset + done, out + done, length - done, ok);
    return ok;
}

bool replacement(int discNumber, const std::string& path, std::string& out)
{
    const Overlay& o = s_overlay[discNumber & 1];
    if (!o.built)
        return false;
    const auto it = o.byPath.find(lowered(path.substr(std::min(path.find_first_not_of('/'), path.size()))));
    if (it == o.byPath.end())
        return false;
    const Replaced& r = o.replaced[it->second];
    out.assign(size_t(r.size), '\0');
    return readReplaced(r, 0, reinterpret_cast<u8*>(out.data()), r.size);
}

}  // namespace rt::filemods
