// The DOL and files of the file table, read from discs of our own.
#include <gtest/gtest.h>

#include "disc/bytes.h"
#include "disc/files.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/disc/fixtures/memory_image.h"

using fixtures::MemoryImage;

namespace {

// Builds small GameCube discs in memory and checks how the DOL, files looked up by path and the
// file table are read from them. Most tests wrap the bytes from buildDisc in a MemoryImage; the
// damage tests first alter a copy of a good disc at a known offset and then compare the error text
// exactly. This plan is the common disc: three DOL sections and five files, some in nested
// directories, each filled with a different pattern so that mixed-up contents do not compare
// equal. Two of the walk tests write raw tables by hand to get malformed entries.
fixtures::DiscPlan samplePlan()
{
    fixtures::DiscPlan plan;
    plan.text.push_back({.address = 0x80003100, .bytes = fixtures::pattern(0x400, 1)});
    plan.text.push_back({.address = 0x80005000, .bytes = fixtures::pattern(0x104, 2)});
    plan.data.push_back({.address = 0x80200000, .bytes = fixtures::pattern(0x60, 3)});
    plan.files.push_back({.path = "opening.bnr", .bytes = fixtures::pattern(0x40, 4)});
    plan.files.push_back({.path = "shared/vtro.rel", .bytes = fixtures::pattern(0x1234, 5)});
    plan.files.push_back({.path = "shared/more/deep.bin", .bytes = fixtures::pattern(0x10, 6)});
    plan.files.push_back({.path = "shared/z.bin", .bytes = fixtures::pattern(0x11, 7)});
    plan.files.push_back({.path = "stream/a.dat", .bytes = fixtures::pattern(0x300, 8)});
    return plan;
}

// The readers hand file contents back in a std::string, while the fixtures hold u8 vectors.
// Converting lets gtest compare the two directly.
std::vector<u8> toBytes(const std::string& s) { return {s.begin(), s.end()}; }

// Overwrites a big-endian word in place, the byte order of the disc's own fields. The vector is
// not grown, so four bytes must already exist at the offset.
void set32(std::vector<u8>& d, size_t at, u32 v) { disc::putBe32(d.data() + at, v); }

}  // namespace

TEST(ReadFile, FindsFilesByTheirExactPath)
{
    const fixtures::DiscPlan plan = samplePlan();
    MemoryImage image(fixtures::buildDisc(plan).bytes);
    for (const fixtures::DiscFilePlan& f : plan.files) {
        SCOPED_TRACE(f.path);
        std::string out, error;
        ASSERT_TRUE(disc::readFile(image, f.path, out, error)) << error;
        EXPECT_EQ(toBytes(out), f.bytes);
    }
    // Near misses of a real path: a leading slash, another letter case, a directory with and
    // without its slash, a bare file name and a path one character short. None may match, so
    // lookup is case-sensitive, runs from the root and finds files only.
    const char* kAbsent[] = {"/shared/vtro.rel", "Shared/vtro.rel", "shared", "shared/", "vtro.rel", "shared/vtro.re"};
    for (const char* path : kAbsent) {
        SCOPED_TRACE(path);
        std::string out, error;
        EXPECT_FALSE(disc::readFile(image, path, out, error));
        EXPECT_EQ(error, std::string(path) + " is not on the disc");
    }
}

TEST(ReadFile, DamagedDiscsSayWhy)
{
    const fixtures::Disc good = fixtures::buildDisc(samplePlan());
    struct Case {
        const char* name;
        void (*damage)(std::vector<u8>&, const fixtures::Disc&);
        const char* error;
    };
    // The header words at 0x424 and 0x428 are the offset and size of the file table. Table entries
    // take 12 bytes: the word at +8 is the entry count in the root entry and the size in a file
    // entry, so fstOffset + 12 + 8 is the size of opening.bnr. 0x43F bytes is one less than the
    // 0x440-byte disc header.
    const Case kCases[] = {
        {"no magic", [](std::vector<u8>& d, const fixtures::Disc&) { d[0x1C] = 0; }, "not a GameCube disc (no disc magic)"},
        {"shorter than a header", [](std::vector<u8>& d, const fixtures::Disc&) { d.resize(0x43F); },
         "not a GameCube disc (no disc magic)"},
        {"file table under 12 bytes", [](std::vector<u8>& d, const fixtures::Disc&) { set32(d, 0x428, 11); },
         "cannot read the file table"},
        {"file table past the end", [](std::vector<u8>& d, const fixtures::Disc&) { set32(d, 0x424, 0x7FFFFF00); },
         "cannot read the file table"},
        {"more entries than the table holds",
         [](std::vector<u8>& d, const fixtures::Disc& g) { set32(d, g.fstOffset + 8, 1000); },
         "the file table is damaged"},
        {"file past the end of the disc",
         [](std::vector<u8>& d, const fixtures::Disc& g) { set32(d, g.fstOffset + 12 + 8, 0x10000000); },
         "cannot read opening.bnr"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Every case damages its own copy, so the changes do not add up from one case to the next.
        std::vector<u8> bytes = good.bytes;
        c.damage(bytes, good);
        MemoryImage image(bytes);
        std::string out, error;
        EXPECT_FALSE(disc::readFile(image, "opening.bnr", out, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(ReadDol, TheDolRunsToItsFurthestSection)
{
    const fixtures::Disc disc = fixtures::buildDisc(samplePlan());
    MemoryImage image(disc.bytes);
    std::string dol, error;
    ASSERT_TRUE(disc::readDol(image, dol, error)) << error;
    // Header, then 0x400, 0x104 and 0x60 bytes at 32-byte steps.
    ASSERT_EQ(dol.size(), 0x100u + 0x400 + 0x120 + 0x60);
    // The section of 0x104 bytes takes up 0x120 in the file, which makes the total 0x680 bytes.
    // The comparison with the raw disc covers the padding between sections too.
    EXPECT_EQ(toBytes(dol), std::vector<u8>(disc.bytes.begin() + disc.dolOffset,
                                             disc.bytes.begin() + disc.dolOffset + long(dol.size())));
}

TEST(ReadDol, ShortSectionsStillGiveTheWholeHeader)
{
    fixtures::DiscPlan plan;
    // This section spans 0x20 to 0x30 in the file, inside the 256-byte header. Its end alone would
    // give a DOL of 48 bytes, so the header size has to act as a lower bound.
    plan.text.push_back({.address = 0x80003100, .bytes = fixtures::pattern(0x10, 1), .fileOffset = 0x20});
    plan.data.push_back({.address = 0x80200000, .fileOffset = 0x80, .size = 0});  // size 0: ignored whatever its offset
    MemoryImage image(fixtures::buildDisc(plan).bytes);
    std::string dol, error;
    ASSERT_TRUE(disc::readDol(image, dol, error)) << error;
    EXPECT_EQ(dol.size(), 256u);
}

TEST(ReadDol, DamagedDiscsSayWhy)
{
    const fixtures::Disc good = fixtures::buildDisc(samplePlan());
    struct Case {
        const char* name;
        void (*damage)(std::vector<u8>&, const fixtures::Disc&);
        const char* error;
    };
    // A short disc is reported here as an unreadable header, whereas readFile calls the same
    // damage a missing magic. The DOL offset of size - 0xFF leaves 255 bytes for a 256-byte
    // header, one too few. The word at dolOffset + 0x90 is the size of the first text section: 16
    // MiB runs past the small image, and 0x7FFFFFFF is beyond main memory as well. Both give the
    // same message.
    const Case kCases[] = {
        {"shorter than a header", [](std::vector<u8>& d, const fixtures::Disc&) { d.resize(0x43F); },
         "cannot read the disc header"},
        {"no magic", [](std::vector<u8>& d, const fixtures::Disc&) { d[0x1F] ^= 1; }, "not a GameCube disc (no disc magic)"},
        {"DOL header past the end", [](std::vector<u8>& d, const fixtures::Disc&) { set32(d, 0x420, u32(d.size()) - 0xFF); },
         "cannot read the DOL header"},
        {"a section past the end",
         [](std::vector<u8>& d, const fixtures::Disc& g) { set32(d, g.dolOffset + 0x90, 0x01000000); },
         "cannot read the DOL"},
        {"larger than main memory",
         [](std::vector<u8>& d, const fixtures::Disc& g) { set32(d, g.dolOffset + 0x90, 0x7FFFFFFF); },
         "cannot read the DOL"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> bytes = good.bytes;
        c.damage(bytes, good);
        MemoryImage image(bytes);
        std::string dol, error;
        EXPECT_FALSE(disc::readDol(image, dol, error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(FileTable, WalksNestedDirectoriesInTableOrder)
{
    const fixtures::Disc disc = fixtures::buildDisc(samplePlan());
    std::vector<std::string> paths;
    const bool whole = disc::walkFileTable(disc.bytes.data() + disc.fstOffset, disc.fstSize,
                                           [&](const std::string& p, u32 offset, u32 size) {
                                               // at() throws for a path the builder did not record,
                                               // so an invented path fails the test just as a wrong
                                               // offset or size does.
                                               EXPECT_EQ(disc.files.at(p), std::make_pair(offset, size));
                                               paths.push_back(p);
                                               return true;
                                           });
    EXPECT_TRUE(whole);
    // shared/z.bin comes after a deeper directory, so the walk must drop "more" from the path at
    // that directory's end while it stays inside "shared". stream/a.dat then needs "shared"
    // dropped too.
    EXPECT_EQ(paths, (std::vector<std::string>{"opening.bnr", "shared/vtro.rel", "shared/more/deep.bin",
                                               "shared/z.bin", "stream/a.dat"}));
}

TEST(FileTable, BadEntriesAreSkippedAndShortTablesReported)
{
    // root, a file whose name lies outside the string table, a file "ok".
    std::vector<u8> t(3 * 12, 0);
    // The first byte of an entry is its type, 1 for a directory. As the root's count is 3, the
    // string table starts at byte 3 * 12 = 36.
    t[0] = 1;
    set32(t, 8, 3);
    // The name offset 0x100 is far beyond the two-byte string table. The entry is left out, yet
    // the walk goes on and still returns true.
    set32(t, 12, 0x00000100);
    set32(t, 24, 0);
    set32(t, 28, 0x40);
    set32(t, 32, 4);
    t.insert(t.end(), {'o', 'k'});  // the string table ends without a zero byte
    std::vector<std::string> paths;
    auto collect = [&](const std::string& p, u32, u32) {
        paths.push_back(p);
        return true;
    };
    // The name of the last entry has no terminator, so reading it must stop at the table size
    // passed in and not run on in search of a zero.
    EXPECT_TRUE(disc::walkFileTable(t.data(), t.size(), collect));
    EXPECT_EQ(paths, std::vector<std::string>{"ok"});

    set32(t, 8, 4);  // one entry more than there is room for
    paths.clear();
    // Four entries need 48 bytes and the table has 38. The count is rejected before the first
    // callback, so no path is collected.
    EXPECT_FALSE(disc::walkFileTable(t.data(), t.size(), collect));
    EXPECT_TRUE(paths.empty()) << "the string table would start past the end";
    // Eleven bytes cannot hold even the root entry.
    EXPECT_FALSE(disc::walkFileTable(t.data(), 11, collect));
}

TEST(FileTable, PathsLongerThanAnyRealOneStopTheWalk)
{
    // Each directory entry nests in the one before, all with one 200-byte name.
    const size_t n = 10;
    std::vector<u8> t(n * 12, 0);
    t[0] = 1;
    set32(t, 8, u32(n));
    // Each directory's end index is n, so none has closed when the next one opens. The path gains
    // 200 characters and a slash per level, about 1800 after nine levels.
    for (size_t i = 1; i < n; ++i) {
        t[i * 12] = 1;
        set32(t, i * 12 + 8, u32(n));
    }
    // The name offset stays 0 in each entry, so one string serves all of them.
    t.insert(t.end(), 200, 'a');
    t.push_back(0);
    // The table contains no file, and the callback would return true in any case, so the false
    // result comes from the walk itself.
    EXPECT_FALSE(disc::walkFileTable(t.data(), t.size(), [](const std::string&, u32, u32) { return true; }));
}
