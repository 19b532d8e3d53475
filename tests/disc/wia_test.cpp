// WIA and RVZ files of our own writer, read back: groups, gaps between
// regions, the group cache, packed junk runs, and what is refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "disc/image.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/disc/fixtures/junk_reference.h"
#include "tests/disc/fixtures/wia_writer.h"

using fixtures::TempDir;
using fixtures::WiaOptions;

namespace {

// A disc with ordinary files, a stretch of zeros and two junk spans.
std::vector<u8> sampleDisc(std::vector<fixtures::JunkSpan>* junkOut = nullptr)
{
    fixtures::DiscPlan plan;
    plan.text.push_back({.address = 0x80003100, .bytes = fixtures::pattern(0x900, 1)});
    plan.files.push_back({.path = "shared/vtro.rel", .bytes = fixtures::pattern(0x9000, 2)});
    plan.files.push_back({.path = "stream/a.dat", .bytes = fixtures::pattern(0x3000, 3)});
    // Pads the disc to 0x60000 bytes, which leaves room for the second junk span at 0x50000.
    plan.minSize = 0x60000;
    // Ends at 0x2F345, so the span starts inside block 2 and ends inside block 5, with two whole
    // blocks of junk between.
    plan.junk.push_back({0x12345, 0x1D000, fixtures::junkSeed(7)});  // runs over several 0x8000 blocks
    plan.junk.push_back({0x50000, 0x800, fixtures::junkSeed(8)});
    // Tests that want the junk packed pass these same spans on to the writer in WiaOptions.
    if (junkOut)
        *junkOut = plan.junk;
    return fixtures::buildDisc(plan).bytes;
}

// The file stays in dir under a known name, so a test can patch it while the image is open. On
// failure this only records the error and returns null, so callers assert on the result before
// using it.
std::unique_ptr<disc::Image> openBytes(const TempDir& dir, const std::vector<u8>& bytes, const char* name = "d.rvz")
{
    fixtures::writeFile(dir.file(name), bytes);
    std::string error;
    auto image = disc::open(dir.file(name), error);
    EXPECT_TRUE(image) << error;
    return image;
}

// The buffer starts as 0xEE, so bytes the reader fails to write are not mistaken for the zeros
// that several tests expect.
std::vector<u8> readAll(disc::Image& image, u64 offset, u32 len)
{
    std::vector<u8> out(len, 0xEE);
    EXPECT_TRUE(image.read(offset, out.data(), len));
    return out;
}

// The range must lie inside v, as nothing is clamped.
std::vector<u8> slice(const std::vector<u8>& v, u64 offset, u32 len)
{
    return {v.begin() + long(offset), v.begin() + long(offset + len)};
}

// Writes in place and leaves the rest of the file as it was. A failed ASSERT returns from this
// function only, so the calling test carries on.
void patchFile(const std::string& path, u64 at, const std::vector<u8>& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(at)), ssize_t(bytes.size()));
    ::close(fd);
}

}  // namespace

TEST(Wia, EveryFormReadsBackTheDisc)
{
    std::vector<fixtures::JunkSpan> junk;
    const std::vector<u8> disc = sampleDisc(&junk);
    struct Case {
        const char* name;
        bool rvz;
        u32 compression;
        u32 chunk;
        const char* kind;
    };
    // Compression 5 is zstd and 0 is stored. The chunk sizes run from one 0x8000 block to
    // 0x200000, which is more than the whole 0x60000-byte disc and so puts it all in one group.
    const Case kCases[] = {
        {"RVZ zstd", true, 5, 0x8000, "RVZ"},
        {"RVZ stored", true, 0, 0x20000, "RVZ"},
        {"WIA zstd", false, 5, 0x20000, "WIA"},
        {"WIA stored", false, 0, 0x200000, "WIA"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        WiaOptions opt;
        opt.rvz = c.rvz;
        opt.compression = c.compression;
        opt.chunkSize = c.chunk;
        opt.junk = junk;
        const fixtures::WiaFile file = fixtures::writeWia(disc, opt);
        TempDir dir;
        // The file is called d.rvz in the WIA cases too, so the kind checked below has to come
        // from the contents and not from the extension.
        auto image = openBytes(dir, file.bytes);
        ASSERT_TRUE(image);
        EXPECT_STREQ(image->kind(), c.kind);
        EXPECT_EQ(image->size(), disc.size());
        EXPECT_EQ(readAll(*image, 0, u32(disc.size())), disc);
        // Odd reads that start and end inside groups and regions.
        const std::pair<u64, u32> kReads[] = {{0x7F, 2}, {0x7FFF, 0x8002}, {0x12340, 0x20}, {0x5FFF0, 0x10}};
        // The pair at 0x7F crosses from the separately stored first 128 bytes into the groups.
        // {0x7FFF, 0x8002} ends at 0x10001 and touches three groups when chunks are 0x8000.
        // 0x12340 starts five bytes before the junk span, and the last pair ends exactly at the
        // end of the disc.
        for (const auto& [o, n] : kReads)
            EXPECT_EQ(readAll(*image, o, n), slice(disc, o, n)) << std::hex << o;
    }
}

TEST(Wia, AJunkRunStartsAtItsOffsetWithinTheBlock)
{
    // 0x12345 mod 0x8000 = 0x2345 = 4 x 2084 + 693: four forward steps past
    // the seeding, then byte 693.
    std::vector<fixtures::JunkSpan> junk;
    const std::vector<u8> disc = sampleDisc(&junk);
    WiaOptions opt;
    opt.junk = junk;
    opt.chunkSize = 0x8000;
    const fixtures::WiaFile file = fixtures::writeWia(disc, opt);
    // With 0x8000-byte chunks, group 2 covers 0x10000 to 0x17FFF and so holds the start of the
    // run. Without this check the reads could pass on data stored literally and prove nothing
    // about packed junk.
    ASSERT_TRUE(file.groups[2].packed);
    TempDir dir;
    auto image = openBytes(dir, file.bytes);
    ASSERT_TRUE(image);
    // The reference stream is generated from the start of the block, and its tail is compared. A
    // reader that began the stream at the run itself would return bytes 0 to 31 of it instead.
    const std::vector<u8> gen = fixtures::referenceJunk(junk[0].seed, 0x2345 + 32);
    EXPECT_EQ(readAll(*image, 0x12345, 32), slice(gen, 0x2345, 32));
    EXPECT_EQ(readAll(*image, 0x12345 - 4, 4), slice(disc, 0x12345 - 4, 4)) << "literal bytes before the run";
}

TEST(Wia, TheFirst128BytesComeFromTheStoredHead)
{
    const std::vector<u8> disc = sampleDisc();
    fixtures::WiaFile file = fixtures::writeWia(disc, {});
    for (int i = 0; i < 128; ++i)
        file.bytes[72 + 0x10 + size_t(i)] = u8(0xA0 + i);  // the disc struct's copy only
    TempDir dir;
    auto image = openBytes(dir, file.bytes);
    ASSERT_TRUE(image);
    // Covers disc bytes 100 to 299. The first 28, up to byte 127, must come from the altered head
    // and the other 172 from the groups, all within one read.
    const std::vector<u8> got = readAll(*image, 100, 200);
    for (int i = 0; i < 28; ++i)
        EXPECT_EQ(got[size_t(i)], u8(0xA0 + 100 + i));
    EXPECT_EQ(slice(got, 28, 172), slice(disc, 128, 172));
}

TEST(Wia, OffsetsOutsideEveryRegionReadAsZeros)
{
    const std::vector<u8> disc = fixtures::pattern(0x50000, 4);
    WiaOptions opt;
    opt.chunkSize = 0x8000;
    // The regions cover 0x80 to 0x10000 and 0x30000 to 0x38100. The second is one full group of
    // 0x8000 bytes and a last one of only 0x100.
    opt.regions = {{0x80, 0x10000 - 0x80}, {0x30000, 0x8100}};  // the second ends inside a group
    TempDir dir;
    auto image = openBytes(dir, fixtures::writeWia(disc, opt).bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(readAll(*image, 0xFFF0, 0x10), slice(disc, 0xFFF0, 0x10));
    EXPECT_EQ(readAll(*image, 0x10000, 0x100), std::vector<u8>(0x100, 0)) << "the gap";
    EXPECT_EQ(readAll(*image, 0x38000, 0x100), slice(disc, 0x38000, 0x100)) << "a short last group";
    EXPECT_EQ(readAll(*image, 0x38100, 0x10), std::vector<u8>(0x10, 0)) << "past the last region";
    const std::vector<u8> across = readAll(*image, 0x2FFF0, 0x20);
    EXPECT_EQ(slice(across, 0, 16), std::vector<u8>(16, 0));
    EXPECT_EQ(slice(across, 16, 16), slice(disc, 0x30000, 16)) << "a read from a gap into a region";
    // The read ends at 0x500F0, past the 0x50000-byte disc, and still succeeds. A plain ISO
    // refuses such a read.
    EXPECT_EQ(readAll(*image, 0x4FFF0, 0x100), std::vector<u8>(0x100, 0)) << "beyond the disc's size";
}

TEST(Wia, ZeroGroupsAreNotStoredAndDamagedGroupsFail)
{
    std::vector<u8> disc = fixtures::text(0x40000, 5);
    // The zeros fill exactly group 1, from 0x10000 up to 0x20000. That lets the writer record the
    // group with a stored size of 0, and the reader has to turn this back into zeros.
    std::fill(disc.begin() + 0x10000, disc.begin() + 0x20000, 0);
    WiaOptions opt;
    opt.chunkSize = 0x10000;
    const fixtures::WiaFile file = fixtures::writeWia(disc, opt);
    ASSERT_EQ(file.groups[1].storedSize, 0u);
    TempDir dir;
    auto image = openBytes(dir, file.bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(readAll(*image, 0x10000, 0x10000), std::vector<u8>(0x10000, 0));
    // Group 2 has not been read yet, so no decoded copy can hide the damage. The failure must stay
    // within that group: group 3, read afterwards, still works.
    patchFile(dir.file("d.rvz"), file.groups[2].fileOffset + 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    std::vector<u8> b(16);
    EXPECT_FALSE(image->read(0x20000, b.data(), 16));
    EXPECT_TRUE(image->read(0x30000, b.data(), 16));
}

TEST(Wia, TheCacheKeeps48GroupsFirstInFirstOut)
{
    // Damaging a group's data in the file shows whether a read decodes it
    // again or serves it from the cache.
    const std::vector<u8> disc = fixtures::text(50 * 0x8000, 6);
    WiaOptions opt;
    opt.chunkSize = 0x8000;
    const fixtures::WiaFile file = fixtures::writeWia(disc, opt);
    TempDir dir;
    auto image = openBytes(dir, file.bytes);
    ASSERT_TRUE(image);
    u8 b[4];
    // Fills the cache in the order 0 to 47. The offset of 0x100 matters for group 0: its first 128
    // bytes are served from the stored head, so a read there would not have to go through the
    // group.
    for (u32 g = 0; g < 48; ++g)
        ASSERT_TRUE(image->read(u64(g) * 0x8000 + 0x100, b, 4));
    patchFile(dir.file("d.rvz"), file.groups[0].fileOffset + 4, std::vector<u8>(16, 0xFF));
    patchFile(dir.file("d.rvz"), file.groups[1].fileOffset + 4, std::vector<u8>(16, 0xFF));
    EXPECT_TRUE(image->read(0x100, b, 4)) << "group 0 is cached";
    // Group 48 is the first one not yet cached, and loading it forces one group out.
    EXPECT_TRUE(image->read(48 * 0x8000, b, 4)) << "group 48 drops the first inserted";
    EXPECT_TRUE(image->read(0x8000 + 0x100, b, 4)) << "group 1 is still cached";
    // Tells first-in-first-out from least-recently-used: group 0 was read again just before group
    // 48 came in, so a least-recently-used cache would have kept it and dropped group 1.
    EXPECT_FALSE(image->read(0x100, b, 4)) << "group 0 was dropped although read again";
}

TEST(Wia, RefusalsSayWhy)
{
    const std::vector<u8> disc = fixtures::pattern(0x10000, 7);
    struct Case {
        const char* name;
        WiaOptions opt;
        const char* error;  // null: opens
    };
    // Applies one change to otherwise default options, so each case differs from a file that opens
    // only in what its lambda sets.
    auto with = [](auto change) {
        WiaOptions o;
        change(o);
        return o;
    };
    // The first two cases pin the smallest accepted disc struct: 212 bytes is refused and 213
    // opens. The LZMA case also turns rvz off, so it tests the compression check on a WIA file.
    const Case kCases[] = {
        {"disc struct of 212 bytes", with([](WiaOptions& o) { o.discStructSize = 212; }), "bad disc struct"},
        {"disc struct of 213 bytes", with([](WiaOptions& o) { o.discStructSize = 213; }), nullptr},
        {"a Wii disc", with([](WiaOptions& o) { o.discType = 2; }), "only GameCube discs are supported"},
        {"partitions", with([](WiaOptions& o) { o.partitions = 1; }), "only GameCube discs are supported"},
        {"WIA with LZMA", with([](WiaOptions& o) { o.rvz = false; o.compression = 3; }),
         "unsupported compression (zstd or none only)"},
        {"chunk size 0", with([](WiaOptions& o) { o.chunkSize = 0; o.regions = {{0, 0}}; }), "bad chunk size"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<u8> bytes = fixtures::writeWia(disc, c.opt).bytes;
        TempDir dir;
        fixtures::writeFile(dir.file("x.rvz"), bytes);
        std::string error;
        auto image = disc::open(dir.file("x.rvz"), error);
        // For the case that opens, the error string must also remain empty.
        EXPECT_EQ(bool(image), c.error == nullptr);
        EXPECT_EQ(error, c.error ? c.error : "");
    }
}

TEST(Wia, DamagedHeadersAndTablesAreRefused)
{
    const fixtures::WiaFile good = fixtures::writeWia(fixtures::pattern(0x10000, 8), {});
    struct Case {
        const char* name;
        size_t keep;  // bytes of the file kept (0: all)
        size_t at;
        std::vector<u8> bytes;
        const char* error;
    };
    // Each patch is a big-endian value at an absolute file offset; the disc struct starts at 72,
    // after the file header. Keeping 40 bytes cuts that header short. The struct size becomes
    // 0x100000, more than the whole file, the group count 65536, the group table offset 0x7F000000
    // and the disc size 2^40 bytes.
    const Case kCases[] = {
        {"cut inside the header", 40, 0, {}, "short file"},
        {"disc struct past the end", 0, 0x0C, {0x00, 0x10, 0x00, 0x00}, "bad disc struct"},
        {"raw-data table not zstd", 0, 72 + 0xC0, {0x00, 0x00, 0x00, 0x04}, "cannot read the tables"},
        {"group count beyond its table", 0, 72 + 0xC4, {0x00, 0x01, 0x00, 0x00}, "cannot read the tables"},
        {"group table past the end", 0, 72 + 0xC8, {0, 0, 0, 0, 0x7F, 0, 0, 0}, "cannot read the tables"},
        {"a huge disc size", 0, 0x24, {0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0}, "bad disc size"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<u8> bytes = good.bytes;
        if (c.keep)
            bytes.resize(c.keep);
        // Runs after the cut, so a patch has to fit in what is left. The case that cuts the file
        // has an empty patch and copies nothing.
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + long(c.at));
        TempDir dir;
        fixtures::writeFile(dir.file("x.rvz"), bytes);
        std::string error;
        EXPECT_FALSE(disc::open(dir.file("x.rvz"), error));
        EXPECT_EQ(error, c.error);
    }
}
