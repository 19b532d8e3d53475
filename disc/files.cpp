// The disc header, the DOL and the file table.
#include "disc/files.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "disc/bytes.h"

namespace disc {
namespace {

constexpr size_t kEntry = 12;
// The limit counts the "/" a directory appends, so a path can reach 1023 bytes at most.
constexpr size_t kMaxPath = 1024;

}  // namespace

// The length is worked out as the furthest end of a non-empty section, relative to the DOL's
// start. out is not touched until that length has passed its checks.
bool readDol(Image& image, std::string& out, std::string& error)
{
    u8 header[kHeaderSize];
    if (!image.read(0, header, sizeof header)) {
        error = "cannot read the disc header";
        return false;
    }
    if (be32(header + 0x1C) != kDiscMagic) {
        error = "not a GameCube disc (no disc magic)";
        return false;
    }
    const u32 at = be32(header + kDolOffsetAt);
    u8 dol[kDolHeaderSize];
    if (!image.read(at, dol, sizeof dol)) {
        error = "cannot read the DOL header";
        return false;
    }
    u32 length = kDolHeaderSize;
    // Sections at 0x100 of 0x2000 bytes and at 0x2100 of 0x500 give a length of 0x2600. An empty
    // section's offset is ignored.
    for (u32 i = 0; i < kDolSections; ++i) {
        const u32 size = be32(dol + 0x90 + 4 * i);
        if (size != 0)
            length = std::max(length, be32(dol + 4 * i) + size);
    }
    // length is compared with the image size first, so the subtraction cannot wrap.
    if (length > kMaxDol || length > image.size() || at > image.size() - length) {
        error = "cannot read the DOL";
        return false;
    }
    out.resize(length);
    if (!image.read(at, out.data(), length)) {
        error = "cannot read the DOL";
        return false;
    }
    return true;
}

bool walkFileTable(const u8* table, size_t size, const FileVisitor& onFile)
{
    if (size < kEntry)
        return false;
    const u32 count = be32(table + 8);
    // Widened to 64 bits so a huge count cannot wrap. When the count overruns the table, the
    // string area is left empty, so each name offset fails the check below and no file is visited.
    const bool whole = u64(count) * kEntry <= size;
    const size_t entries = whole ? count : size / kEntry;
    const size_t stringsAt = whole ? count * kEntry : size;
    const u8* strings = table + stringsAt;
    const size_t stringsSize = size - stringsAt;

    // Open directories, innermost last: the path prefix and the index of the first entry past the
    // directory. A directory at entry 1 whose last word is 4 holds entries 2 and 3 and is popped
    // at 4; the root is never popped.
    std::vector<std::pair<std::string, u32>> stack{{std::string(), count}};
    for (size_t i = 1; i < entries; ++i) {
        while (stack.size() > 1 && i >= stack.back().second)
            stack.pop_back();
        const u8* e = table + i * kEntry;
        const u32 nameAt = be24(e + 1);
        if (nameAt >= stringsSize)
            continue;
        const u8* name = strings + nameAt;
        const size_t nameLen = std::find(name, strings + stringsSize, u8(0)) - name;
        const std::string& prefix = stack.back().first;
        if (prefix.size() + nameLen + 1 > kMaxPath)
            return false;
        // A copy, because prefix refers into stack, which emplace_back may reallocate.
        std::string path = prefix;
        path.append(reinterpret_cast<const char*>(name), nameLen);
        if (e[0] != 0) {
            path += '/';
            stack.emplace_back(std::move(path), be32(e + 8));
        } else if (!onFile(path, be32(e + 4), be32(e + 8))) {
            // A stop asked for by the visitor returns the same value as a full walk, so a caller
            // has to record a match itself.
            return whole;
        }
    }
    return whole;
}

bool readFile(Image& image, const std::string& path, std::string& out, std::string& error)
{
    u8 header[kHeaderSize];
    if (!image.read(0, header, sizeof header) || be32(header + 0x1C) != kDiscMagic) {
        error = "not a GameCube disc (no disc magic)";
        return false;
    }
    const u32 fstAt = be32(header + kFstOffsetAt);
    const u32 fstSize = be32(header + kFstSizeAt);
    std::vector<u8> table;
    if (fstSize >= kEntry && fstSize <= kMaxFileTable) {
        table.resize(fstSize);
        if (!image.read(fstAt, table.data(), fstSize))
            table.clear();
    }
    if (table.empty()) {
        error = "cannot read the file table";
        return false;
    }
    // Checked ahead of the walk, so a false result from it below can only mean an overlong path.
    if (u64(be32(table.data() + 8)) * kEntry > table.size()) {
        error = "the file table is damaged";
        return false;
    }

    bool found = false;
    u32 offset = 0, size = 0;
    // The first entry with this path wins, since returning false ends the walk.
    const bool whole = walkFileTable(table.data(), table.size(), [&](const std::string& p, u32 o, u32 s) {
        if (p != path)
            return true;
        found = true;
        offset = o;
        size = s;
        return false;
    });
    if (!found) {
        error = whole ? path + " is not on the disc" : "the file table is damaged";
        return false;
    }
    // A size the disc cannot hold would only size a buffer for a read that fails.
    if (offset + u64(size) > image.size()) {
        error = "cannot read " + path;
        return false;
    }
    out.resize(size);
    if (!image.read(offset, out.data(), size)) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

}  // namespace disc
