// The card file system on raw images. Every block number read from an image
// is checked against the image and the allocation table before it is used:
// the images come from other programs and from the user's downloads.
#include "runtime/mods/card_image.h"

#include <algorithm>
#include <cstring>

namespace rt::card {
namespace {

// Reads and edits a memory-card file system held in a byte vector: a header block, two directory
// copies, two allocation-table copies, then data blocks. Both listFiles and putFile start with
// findCurrent, which checks the format and picks the valid directory and table with the newest
// counters. They then follow each file's chain of blocks through the table. putFile edits private
// copies of both structures, reseals their checksums and writes them over both copies on the card.
// Checksums must be set last, since they also cover the counters.
constexpr u32 kHeaderChecksumAt = 0x1FC;
constexpr u32 kFormattedWordAt = 0x020;
constexpr u32 kFormatTimeAt = 0x00C;
constexpr u32 kSizeMbitAt = 0x022;
constexpr u32 kMbit = 128 * 1024;

constexpr u32 kDirCounterAt = 0x1FFA;
constexpr u32 kDirChecksumAt = 0x1FFC;

constexpr u32 kTableCounterAt = 0x0004;
constexpr u32 kTableFreeAt = 0x0006;
constexpr u32 kTableLastAt = 0x0008;
// The table's checksum occupies its first four bytes, so summing starts behind it. The directory
// keeps its own at the end instead.
constexpr u32 kTableSummedFrom = 0x0004;

// Ends a chain. It is above any usable block number, so the range checks in the chain loops stop
// on it without a separate test.
constexpr u16 kLastBlock = 0xFFFF;

u16 rd16(const u8* p) { return u16(p[0] << 8 | p[1]); }
void wr16(u8* p, u32 v)
{
    p[0] = u8(v >> 8);
    p[1] = u8(v);
}
u32 rd32(const u8* p) { return u32(rd16(p)) << 16 | rd16(p + 2); }

bool checksumValid(const u8* data, size_t length, const u8* stored)
{
    u8 computed[4];
    setChecksum(data, length, computed);
    return std::memcmp(computed, stored, 4) == 0;
}

bool dirValid(const u8* block) { return checksumValid(block, kDirChecksumAt, block + kDirChecksumAt); }
bool tableValid(const u8* block)
{
    return checksumValid(block + kTableSummedFrom, kBlockSize - kTableSummedFrom, block);
}

void sealDir(u8* block) { setChecksum(block, kDirChecksumAt, block + kDirChecksumAt); }
void sealTable(u8* block) { setChecksum(block + kTableSummedFrom, kBlockSize - kTableSummedFrom, block); }

// The current one of two copies (blocks first and first + 1), or -1 when
// neither is valid. Equal counters choose copy A.
int currentCopy(const std::vector<u8>& image, u32 first, bool (*valid)(const u8*), u32 counterAt)
{
    const u8* a = image.data() + first * kBlockSize;
    const u8* b = a + kBlockSize;
    const bool aOk = valid(a), bOk = valid(b);
    // The signed 16-bit difference keeps the order right when a counter wraps: with A at FFFF and
    // B at 0000 it is 1, so B is newer.
    if (aOk && bOk)
        return s16(u16(rd16(b + counterAt) - rd16(a + counterAt))) > 0 ? int(first) + 1 : int(first);
    if (aOk)
        return int(first);
    if (bOk)
        return int(first) + 1;
    return -1;
}

// Blocks whose numbers the card can hold and the table can describe.
u32 usableBlocks(const std::vector<u8>& image) { return std::min<u32>(u32(image.size() / kBlockSize), kTableBlocks); }

// Entries are indexed by absolute block number. The first ten bytes hold checksum, counter, free
// count and last block, exactly the room of entries 0-4, so block 5, the first data block, has its
// entry at offset 10.
u16 tableEntry(const u8* table, u32 block) { return rd16(table + 2 * block); }
void setTableEntry(u8* table, u32 block, u32 value) { wr16(table + 2 * block, value); }

bool isFree(const u8* entry) { return rd32(entry) == 0xFFFFFFFF; }

// Compares game and maker code (bytes 0-5) and the full 32-byte name field, including what follows
// a terminator. Bytes 6 and 7 take no part.
bool sameIdentity(const u8* a, const u8* b)
{
    return std::memcmp(a, b, 6) == 0 && std::memcmp(a + 0x08, b + 0x08, 32) == 0;
}

struct Current {
    int dir = -1, table = -1;
};

bool findCurrent(const std::vector<u8>& image, Current& current, std::string& error)
{
    // Must come first: it guarantees an image of at least five blocks, and currentCopy reads
    // blocks 1 to 4 without checking the size.
    if (!isFormatted(image)) {
        error = "the card is not formatted";
        return false;
    }
    current.dir = currentCopy(image, 1, dirValid, kDirCounterAt);
    current.table = currentCopy(image, 3, tableValid, kTableCounterAt);
    if (current.dir < 0 || current.table < 0) {
        error = "the card's directory is damaged";
        return false;
    }
    return true;
}

}  // namespace

// Sums big-endian 16-bit words modulo 65536; an odd last byte is left out. The words 0001 and 0002
// give the sum 0003 and the inverse FFFE + FFFD = FFFB.
void setChecksum(const u8* data, size_t length, u8* out)
{
    u16 sum = 0, inverse = 0;
    for (size_t i = 0; i + 1 < length; i += 2) {
        const u16 w = rd16(data + i);
        sum = u16(sum + w);
        inverse = u16(inverse + (w ^ 0xFFFF));
    }
    if (sum == 0xFFFF)
        sum = 0;
    if (inverse == 0xFFFF)
        inverse = 0;
    wr16(out, sum);
    wr16(out + 2, inverse);
}

bool isFormatted(const std::vector<u8>& image)
{
    if (image.size() < kMinImageSize)
        return false;
    return rd16(image.data() + kFormattedWordAt) == 0 &&
           checksumValid(image.data(), kHeaderChecksumAt, image.data() + kHeaderChecksumAt);
}

// An image below the minimum size is left untouched, with no error reported. Otherwise its old
// contents are lost.
void format(std::vector<u8>& image, u64 formatTime)
{
    if (image.size() < kMinImageSize)
        return;
    // Bytes of FF make every directory entry read as free, so the directories below need only a
    // counter and a checksum.
    std::fill(image.begin(), image.end(), 0xFF);
    const u32 blocks = u32(std::min<size_t>(image.size() / kBlockSize, 0xFFFF));

    // The serial: the C standard's example rand() seeded by the format time.
    u8* header = image.data();
    u64 x = (formatTime * 0x41C64E6Dull + 0x3039) >> 16;
    header[0] = u8(x);
    for (int i = 1; i < 12; ++i) {
        // Each serial byte takes two steps of the generator; the value between them is cut to 15
        // bits, while the header receives the low 8 bits of the second.
        const u64 t = ((u32(x) * 0x41C64E6Du + 0x3039u) >> 16) & 0x7FFF;
        x = (t * 0x41C64E6Dull + 0x3039) >> 16;
        header[i] = u8(x);
    }
    for (int i = 0; i < 8; ++i)
        header[kFormatTimeAt + i] = u8(formatTime >> (56 - 8 * i));
    // Clears 014-021, which includes the word at 020 that isFormatted requires to be zero.
    std::memset(header + 0x014, 0, 14);
    wr16(header + kSizeMbitAt, u32(std::min<size_t>(image.size() / kMbit, 0xFFFF)));
    wr16(header + 0x024, 0);
    setChecksum(header, kHeaderChecksumAt, header + kHeaderChecksumAt);

    for (u32 copy = 0; copy < 2; ++copy) {
        u8* dir = image.data() + (1 + copy) * kBlockSize;
        // The copies get counters 0 and 1, so the second directory and the second table are the
        // current ones on a fresh card.
        wr16(dir + kDirCounterAt, copy);
        sealDir(dir);
        u8* table = image.data() + (3 + copy) * kBlockSize;
        std::memset(table, 0, kBlockSize);
        wr16(table + kTableCounterAt, copy);
        // A 512 KiB image has 64 blocks, of which 59 are free. The last allocated block is set to
        // 4, so the first search in putFile begins at block 5.
        wr16(table + kTableFreeAt, blocks - kFirstDataBlock);
        wr16(table + kTableLastAt, kFirstDataBlock - 1);
        sealTable(table);
    }
}

FileInfo info(const u8* entry)
{
    FileInfo f;
    f.gameCode.assign(reinterpret_cast<const char*>(entry), 4);
    f.makerCode.assign(reinterpret_cast<const char*>(entry + 4), 2);
    const char* name = reinterpret_cast<const char*>(entry + 0x08);
    // A name that fills all 32 bytes has no terminator, so the length has to be bounded.
    f.fileName.assign(name, strnlen(name, 32));
    f.modTime = rd32(entry + kEntryModTime);
    f.blocks = rd16(entry + kEntryBlockCount);
    return f;
}

bool validGci(const std::vector<u8>& gci, std::string& error)
{
    if (gci.size() < kEntrySize + kBlockSize) {
        error = "not a GCI file (too small)";
        return false;
    }
    const u32 blocks = rd16(gci.data() + kEntryBlockCount);
    // The data may be longer than the block count says, but not shorter: 3 blocks need at least 64
    // + 3 * 8192 = 24640 bytes.
    if (blocks == 0 || gci.size() < kEntrySize + u64(kBlockSize) * blocks) {
        error = "not a GCI file (its size does not match its block count)";
        return false;
    }
    // An entry that begins with FFFFFFFF would look like an empty slot once it was on the card.
    if (isFree(gci.data())) {
        error = "not a GCI file (empty directory entry)";
        return false;
    }
    return true;
}

bool listFiles(const std::vector<u8>& image, std::vector<std::vector<u8>>& files, std::string& error)
{
    Current current;
    if (!findCurrent(image, current, error))
        return false;
    const u8* dir = image.data() + current.dir * kBlockSize;
    const u8* table = image.data() + current.table * kBlockSize;
    const u32 blocks = usableBlocks(image);
    for (u32 i = 0; i < kEntries; ++i) {
        const u8* entry = dir + i * kEntrySize;
        const u32 count = rd16(entry + kEntryBlockCount);
        if (isFree(entry) || count == 0)
            continue;
        std::vector<u8> gci(entry, entry + kEntrySize);
        u32 block = rd16(entry + kEntryFirstBlock);
        u32 taken = 0;
        // The entry's block count bounds the walk, so a chain that loops back on itself still
        // ends. The range check keeps a bad link from reaching the system blocks or running past
        // the image.
        while (taken < count && block >= kFirstDataBlock && block < blocks) {
            const u8* data = image.data() + size_t(block) * kBlockSize;
            gci.insert(gci.end(), data, data + kBlockSize);
            ++taken;
            block = tableEntry(table, block);
        }
        // A file whose chain breaks off early is left out without an error, and the remaining
        // files are still listed.
        if (taken == count)
            files.push_back(std::move(gci));
    }
    return true;
}

bool putFile(std::vector<u8>& image, const std::vector<u8>& gci, std::string& error)
{
    if (!validGci(gci, error))
        return false;
    Current current;
    if (!findCurrent(image, current, error))
        return false;
    // All changes go to these copies. The image is not written until the last check has passed,
    // which is what leaves it unchanged on failure.
    std::vector<u8> dir(image.begin() + current.dir * kBlockSize, image.begin() + (current.dir + 1) * kBlockSize);
    std::vector<u8> table(image.begin() + current.table * kBlockSize,
                          image.begin() + (current.table + 1) * kBlockSize);
    const u32 blocks = usableBlocks(image);

    u32 free = rd16(table.data() + kTableFreeAt);
    int slot = -1;
    // Removes every entry with the same identity, not just the first, so duplicates disappear. The
    // new file takes over the lowest slot freed this way.
    for (u32 i = 0; i < kEntries; ++i) {
        u8* entry = dir.data() + i * kEntrySize;
        if (isFree(entry) || !sameIdentity(entry, gci.data()))
            continue;
        const u32 count = rd16(entry + kEntryBlockCount);
        u32 block = rd16(entry + kEntryFirstBlock);
        u32 cleared = 0;
        // A chain that meets a free block has left the file: a damaged
        // table must not make free blocks count twice.
        while (cleared < count && block >= kFirstDataBlock && block < blocks && tableEntry(table.data(), block) != 0) {
            const u32 next = tableEntry(table.data(), block);
            setTableEntry(table.data(), block, 0);
            ++cleared;
            block = next;
        }
        // Adds the blocks actually released, which can be fewer than the entry claims if its chain
        // is broken.
        free += cleared;
        std::memset(entry, 0xFF, kEntrySize);
        if (slot < 0)
            slot = int(i);
    }
    for (u32 i = 0; slot < 0 && i < kEntries; ++i)
        if (isFree(dir.data() + i * kEntrySize))
            slot = int(i);
    if (slot < 0) {
        error = "the memory card has no free directory entry";
        return false;
    }

    const u32 needed = rd16(gci.data() + kEntryBlockCount);
    if (free < needed) {
        error = "not enough free blocks on the memory card (" + std::to_string(needed) + " needed, " +
                std::to_string(free) + " free)";
        return false;
    }
    std::vector<u32> taken;
    u32 previous = rd16(table.data() + kTableLastAt);
    for (u32 tries = 0; taken.size() < needed && tries < blocks; ++tries) {
        // The search continues after the last allocated block and wraps to 5. With 64 blocks and
        // 62 as the last, it tries 63, 5, 6 and so on; a stored value below 4 or beyond the card
        // also restarts at 5. The limit on tries allows about one pass.
        const u32 candidate = previous < 4 || previous + 1 >= blocks ? kFirstDataBlock : previous + 1;
        previous = candidate;
        // The bound matters for an image of exactly five blocks, where candidate 5 already lies
        // outside.
        if (candidate >= blocks || tableEntry(table.data(), candidate) != 0)
            continue;
        // Marked at once, so that a search that wraps round never takes a block twice.
        setTableEntry(table.data(), candidate, kLastBlock);
        taken.push_back(candidate);
    }
    // Reached when the stored free count promises more blocks than the table has zero entries for.
    if (taken.size() < needed) {
        error = "the memory card's allocation table is inconsistent";
        return false;
    }

    for (size_t i = 0; i < taken.size(); ++i) {
        // Links the blocks in file order: taken blocks 63, 5, 6 become 63 -> 5 -> 6 -> FFFF. taken
        // cannot be empty here, as validGci refuses a block count of 0.
        setTableEntry(table.data(), taken[i], i + 1 < taken.size() ? taken[i + 1] : kLastBlock);
        std::memcpy(image.data() + size_t(taken[i]) * kBlockSize, gci.data() + kEntrySize + i * kBlockSize, kBlockSize);
    }
    wr16(table.data() + kTableFreeAt, free - needed);
    wr16(table.data() + kTableLastAt, taken.back());
    u8* entry = dir.data() + slot * kEntrySize;
    std::memcpy(entry, gci.data(), kEntrySize);
    // The copied entry still holds the first block from the card the file came from, so it must be
    // replaced with the one allocated here.
    wr16(entry + kEntryFirstBlock, taken.front());
    // wr16 keeps the low 16 bits, so a counter of FFFF wraps to 0. The seal has to follow this
    // change.
    wr16(dir.data() + kDirCounterAt, rd16(dir.data() + kDirCounterAt) + 1u);
    sealDir(dir.data());
    wr16(table.data() + kTableCounterAt, rd16(table.data() + kTableCounterAt) + 1u);
    sealTable(table.data());
    // Both copies end up with the same contents and counter, and currentCopy then settles on the
    // first.
    for (u32 copy = 0; copy < 2; ++copy) {
        std::copy(dir.begin(), dir.end(), image.begin() + (1 + copy) * kBlockSize);
        std::copy(table.begin(), table.end(), image.begin() + (3 + copy) * kBlockSize);
    }
    return true;
}

}  // namespace rt::card
