// The card file system on raw images: checksums, formatting, which copy of
// the directory and the allocation table counts, listing files out as GCI
// files and putting them in.
#include "runtime/mods/card_image.h"

#include <gtest/gtest.h>

#include "tests/runtime/mods/card_fixture.h"

namespace {

using fixtures::be16At;
using fixtures::makeCard;
using fixtures::makeGci;
using fixtures::putBe16At;
using rt::card::kBlockSize;

// Block 0 is the header, blocks 1 and 2 hold the two directory copies, blocks 3 and 4 the two
// allocation tables. Data starts at block 5.
constexpr size_t kDirA = 1 * kBlockSize, kDirB = 2 * kBlockSize, kTableA = 3 * kBlockSize, kTableB = 4 * kBlockSize;

// Has to follow any edit of a directory copy by hand, or the copy counts as damaged. The checksum
// pair lies in the last four bytes and covers everything before them.
void resealDir(std::vector<u8>& image, size_t block)
{
    rt::card::setChecksum(image.data() + block, 0x1FFC, image.data() + block + 0x1FFC);
}
// Same duty for an allocation table, but here the pair lies in the first four bytes, so the sum
// starts at offset 4.
void resealTable(std::vector<u8>& image, size_t block)
{
    rt::card::setChecksum(image.data() + block + 4, kBlockSize - 4, image.data() + block);
}
// Recomputes the pair into a scratch buffer and compares it with the stored one. It leans on
// setChecksum itself, which the CardChecksum test pins to literal values.
bool checksumsHold(const std::vector<u8>& image, size_t at, size_t length, size_t storedAt)
{
    u8 sum[4];
    rt::card::setChecksum(image.data() + at, length, sum);
    return std::equal(sum, sum + 4, image.begin() + storedAt);
}

// A failed listing is reported but does not stop the test, so callers still check the number of
// files they get.
std::vector<std::vector<u8>> listed(const std::vector<u8>& image)
{
    std::vector<std::vector<u8>> files;
    std::string error;
    EXPECT_TRUE(rt::card::listFiles(image, files, error)) << error;
    return files;
}

}  // namespace

TEST(CardChecksum, AddsWordsAndTheirInversesWithZeroForAllOnes)
{
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        u16 sum, inverse;
    };
    // In "two words" the sum is 1 + 2 = 3 and the inverses give 0xFFFE + 0xFFFD = 0x1FFFB, cut to
    // 0xFFFB. In the wrapping case 0xFFFE + 3 = 0x10001 becomes 1. A result of 0xFFFF is stored as
    // 0, for either half.
    const Case kCases[] = {
        {"two words", {0x00, 0x01, 0x00, 0x02}, 0x0003, 0xFFFB},
        {"nothing", {}, 0, 0},
        {"one byte", {0x12}, 0, 0},
        {"odd last byte left out", {0x00, 0x01, 0x77}, 0x0001, 0xFFFE},
        {"sum of all ones becomes 0", {0xFF, 0xFF}, 0x0000, 0x0000},
        {"inverse of all ones becomes 0", {0x00, 0x00}, 0x0000, 0x0000},
        {"wraps at 16 bits", {0xFF, 0xFE, 0x00, 0x03}, 0x0001, 0xFFFD},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        u8 out[4];
        rt::card::setChecksum(c.bytes.data(), c.bytes.size(), out);
        // Both halves are stored with the high byte first.
        EXPECT_EQ(u16(out[0] << 8 | out[1]), c.sum);
        EXPECT_EQ(u16(out[2] << 8 | out[3]), c.inverse);
    }
}

TEST(CardFormat, WritesAnEmptyFileSystemWithCopyBCurrent)
{
    // Starts from zeros, so the 0xFF filling of the data blocks checked below has to come from
    // format.
    std::vector<u8> image(524'288, 0);
    rt::card::format(image, 0x0000123456789ABCull);
    EXPECT_TRUE(rt::card::isFormatted(image));
    const std::vector<u8> serial(image.begin(), image.begin() + 12);
    // These twelve bytes are fixed for the given format time, so a change in how they are derived
    // shows here.
    EXPECT_EQ(serial, (std::vector<u8>{0xE7, 0x88, 0x3A, 0x89, 0x40, 0x88, 0xE9, 0xD4, 0xCF, 0x78, 0xA2, 0x39}));
    EXPECT_EQ(std::vector<u8>(image.begin() + 0x0C, image.begin() + 0x14),
              (std::vector<u8>{0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
    // 524,288 bytes are 4,194,304 bits, which is 4 megabits.
    EXPECT_EQ(be16At(image, 0x22), 4u) << "megabits";
    EXPECT_EQ(be16At(image, 0x20), 0u);
    EXPECT_TRUE(checksumsHold(image, 0, 0x1FC, 0x1FC));
    // Copy A starts with counter 0 and copy B with 1, for the directory and the table alike, so B
    // is the later one on a fresh card.
    EXPECT_EQ(be16At(image, kDirA + 0x1FFA), 0u);
    EXPECT_EQ(be16At(image, kDirB + 0x1FFA), 1u);
    for (size_t table : {kTableA, kTableB}) {
        // The card has 64 blocks, and the first five are taken by the file system itself.
        EXPECT_EQ(be16At(image, table + 6), 59u) << "free blocks";
        // Pointing at the last system block makes the first file start at block 5.
        EXPECT_EQ(be16At(image, table + 8), 4u) << "last block allocated";
        EXPECT_TRUE(checksumsHold(image, table + 4, kBlockSize - 4, table));
    }
    EXPECT_EQ(be16At(image, kTableA + 4), 0u);
    EXPECT_EQ(be16At(image, kTableB + 4), 1u);
    for (size_t dir : {kDirA, kDirB})
        EXPECT_TRUE(checksumsHold(image, dir, 0x1FFC, dir + 0x1FFC));
    EXPECT_TRUE(std::all_of(image.begin() + 5 * kBlockSize, image.end(), [](u8 b) { return b == 0xFF; }));

    // The second buffer starts with another filler. Equality therefore shows that format writes
    // every byte and leaves nothing of the old contents.
    std::vector<u8> again(524'288, 0x5A);
    rt::card::format(again, 0x0000123456789ABCull);
    EXPECT_EQ(again, image) << "the same format time writes the same card";

    // Four blocks cannot hold the five system blocks, so format must return without writing.
    std::vector<u8> small(4 * kBlockSize, 0x5A);
    rt::card::format(small, 1);
    EXPECT_EQ(small, std::vector<u8>(4 * kBlockSize, 0x5A)) << "too small for a file system: left alone";
}

TEST(CardFormat, IsFormattedNeedsTheHeaderChecksumAndAZeroWord)
{
    const std::vector<u8> good = makeCard({});
    std::vector<u8> flagged = good;
    putBe16At(flagged, 0x20, 1);
    // Sealed again after the edit, so that the word at 0x20 is the only thing wrong with this
    // header.
    rt::card::setChecksum(flagged.data(), 0x1FC, flagged.data() + 0x1FC);
    std::vector<u8> badSum = good;
    // The last byte of the pair at 0x1FC, which belongs to the inverse sum; the plain sum still
    // matches.
    badSum[0x1FF] ^= 1;
    struct Case {
        const char* name;
        std::vector<u8> image;
        bool formatted;
    };
    const Case kCases[] = {
        {"formatted", good, true},
        {"all 0xFF", std::vector<u8>(524'288, 0xFF), false},
        {"valid checksums, word at 0x20 set", flagged, false},
        {"bad inverse checksum", badSum, false},
        {"shorter than five blocks", std::vector<u8>(good.begin(), good.begin() + 5 * kBlockSize - 1), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rt::card::isFormatted(c.image), c.formatted);
    }
}

TEST(CardDirectory, TheCurrentCopyIsAValidOneWithTheLaterCounter)
{
    // Copy A lists one save, copy B another: the listing shows which counts.
    const std::vector<u8> saveA = makeGci("GKVEQ9", "in copy A", 1, 1, 1);
    const std::vector<u8> saveB = makeGci("GKVEQ9", "in copy B", 2, 1, 2);
    std::vector<u8> base = makeCard({saveA});  // both copies now list saveA, counter 2
    std::vector<u8> withB = makeCard({saveB});
    // Copy B of the base card now lists saveB. The directory comes from a card where that save
    // lies at block 5, the block saveA occupies here, so both its data and its first-block number
    // have to move to 6.
    std::copy(withB.begin() + kDirA, withB.begin() + kDirA + kBlockSize, base.begin() + kDirB);
    std::copy(withB.begin() + 5 * kBlockSize, withB.begin() + 6 * kBlockSize, base.begin() + 6 * kBlockSize);
    putBe16At(base, kDirB + 0x36, 6);  // saveB's block lies at 6 in this card
    // Builds a card with chosen counters. The order matters: the counters lie inside the summed
    // range, so sealing comes after them, and breaking B comes after sealing.
    auto withCounters = [&](u16 a, u16 b, bool breakB) {
        std::vector<u8> image = base;
        putBe16At(image, kDirA + 0x1FFA, a);
        putBe16At(image, kDirB + 0x1FFA, b);
        resealDir(image, kDirA);
        resealDir(image, kDirB);
        if (breakB)
            image[kDirB + 0x1FFF] ^= 1;  // the inverse checksum alone is wrong
        return image;
    };
    struct Case {
        const char* name;
        u16 a, b;
        bool breakB;
        const char* current;
    };
    // Counters are compared modulo 16 bits: 0x0000 is one step after 0xFFFF and therefore later.
    // With an invalid B, the higher counter 9 must not win over A's 1.
    const Case kCases[] = {
        {"B later", 5, 6, false, "in copy B"},
        {"A later", 6, 5, false, "in copy A"},
        {"equal counters choose A", 5, 5, false, "in copy A"},
        {"B later across the wrap", 0xFFFF, 0x0000, false, "in copy B"},
        {"only A valid, whatever the counters", 1, 9, true, "in copy A"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::vector<u8>> files = listed(withCounters(c.a, c.b, c.breakB));
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(rt::card::info(files[0]).fileName, c.current);
    }

    std::vector<u8> damaged = withCounters(1, 2, true);
    // Changes a byte under the checksum of copy A without sealing it. With B broken too, no valid
    // directory is left.
    damaged[kDirA + 0x10] ^= 1;
    std::vector<std::vector<u8>> files;
    std::string error;
    EXPECT_FALSE(rt::card::listFiles(damaged, files, error));
    EXPECT_EQ(error, "the card's directory is damaged");
    // A blank card gives a different message, because the missing format is noticed before the
    // directory is looked at.
    EXPECT_FALSE(rt::card::listFiles(std::vector<u8>(524'288, 0xFF), files, error));
    EXPECT_EQ(error, "the card is not formatted");
}

TEST(CardFiles, PutFileTakesBlocksAfterTheLastAllocatedAndListFilesReadsThemBack)
{
    std::vector<u8> image = makeCard({});
    EXPECT_TRUE(listed(image).empty());

    const std::vector<u8> save = makeGci("GKVEQ9", "quellbrook save", 0x2A000000, 3);
    std::string error;
    ASSERT_TRUE(rt::card::putFile(image, save, error)) << error;
    for (size_t table : {kTableA, kTableB}) {
        // The entry for block n is at offset 2 * n and names the next block. The file's chain is
        // 5, 6, 7, and 0xFFFF ends it.
        EXPECT_EQ(be16At(image, table + 2 * 5), 6u);
        EXPECT_EQ(be16At(image, table + 2 * 6), 7u);
        EXPECT_EQ(be16At(image, table + 2 * 7), 0xFFFFu);
        // 59 free blocks less the 3 just used.
        EXPECT_EQ(be16At(image, table + 6), 56u);
        EXPECT_EQ(be16At(image, table + 8), 7u);
        // Formatting left the counters at 0 and 1. Both copies now carry 2, so they are equal
        // after a write.
        EXPECT_EQ(be16At(image, table + 4), 2u);
        EXPECT_TRUE(checksumsHold(image, table + 4, kBlockSize - 4, table));
    }
    for (size_t dir : {kDirA, kDirB}) {
        EXPECT_EQ(be16At(image, dir + 0x1FFA), 2u);
        EXPECT_EQ(be16At(image, dir + 0x36), 5u) << "first block";
        EXPECT_TRUE(checksumsHold(image, dir, 0x1FFC, dir + 0x1FFC));
    }
    // Skips the 64-byte directory entry; the rest of a GCI file is the plain data blocks.
    EXPECT_TRUE(std::equal(save.begin() + 64, save.end(), image.begin() + 5 * kBlockSize));

    std::vector<u8> expected = save;
    // makeGci leaves the first block at 0, but a listed file carries the entry as the card holds
    // it, with 5.
    putBe16At(expected, 0x36, 5);
    const std::vector<std::vector<u8>> files = listed(image);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], expected);

    const rt::card::FileInfo info = rt::card::info(files[0]);
    EXPECT_EQ(info.gameCode, "GKVE");
    EXPECT_EQ(info.makerCode, "Q9");
    EXPECT_EQ(info.fileName, "quellbrook save");
    EXPECT_EQ(info.modTime, 0x2A000000u);
    EXPECT_EQ(info.blocks, 3u);
}

// "broken" has blocks 5 to 7 and "whole" has block 8. One bad chain must not make the listing fail
// or hide the files after it.
TEST(CardFiles, ListFilesSkipsAFileWhoseChainLeavesTheDataBlocks)
{
    std::vector<u8> image = makeCard({makeGci("GKVEQ9", "broken", 1, 3), makeGci("GKVEQ9", "whole", 2, 1)});
    for (size_t table : {kTableA, kTableB}) {
        // Block 6 now points to block 3, below the first data block. Both tables are edited and
        // sealed, so whichever copy is current shows the damage.
        putBe16At(image, table + 2 * 6, 3);  // the chain of "broken" runs into the table's own block
        resealTable(image, table);
    }
    const std::vector<std::vector<u8>> files = listed(image);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(rt::card::info(files[0]).fileName, "whole");
}

TEST(CardFiles, PutFileReplacesTheFileOfTheSameIdentity)
{
    // 59 data blocks: a 40-block save, then a 40-block save of the same
    // identity fits only because the old one's blocks are freed first.
    std::vector<u8> image = makeCard({makeGci("GKVEQ9", "other", 1, 2), makeGci("GKVEQ9", "story", 5, 40, 1)});
    // With 2 and 40 blocks in use only 59 - 42 = 17 are free, far short of the 40 needed unless
    // the old file gives its blocks back.
    const std::vector<u8> newer = makeGci("GKVEQ9", "story", 9, 40, 2);
    std::string error;
    ASSERT_TRUE(rt::card::putFile(image, newer, error)) << error;
    const std::vector<std::vector<u8>> files = listed(image);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(rt::card::info(files[0]).fileName, "other");
    EXPECT_EQ(rt::card::info(files[1]).fileName, "story") << "the old entry is reused";
    EXPECT_EQ(rt::card::info(files[1]).modTime, 9u);
    // Compares the data as well, since the entry alone would not show stale blocks of the old
    // save.
    EXPECT_TRUE(std::equal(newer.begin() + 64, newer.end(), files[1].begin() + 64));
    EXPECT_EQ(be16At(image, kTableA + 6), 59u - 2 - 40);

    // Only the sixth character of the ID differs; game code and file name are the same.
    const std::vector<u8> otherMaker = makeGci("GKVEQ8", "story", 9, 1);
    ASSERT_TRUE(rt::card::putFile(image, otherMaker, error)) << error;
    EXPECT_EQ(listed(image).size(), 3u) << "another maker code is another file";
}

TEST(CardFiles, PutFileFailuresLeaveTheImageAsItWas)
{
    // 127 entries is the whole directory, so one more file finds no place even though no data
    // block is in use.
    std::vector<std::vector<u8>> many;
    for (int i = 0; i < 127; ++i)
        many.push_back(makeGci("GKVEQ9", "file " + std::to_string(i), 1, 0));
    // A block count of 0 is no GCI file; entries of 0 blocks fill the directory by hand.
    std::vector<u8> full = makeCard({});
    for (size_t dir : {kDirA, kDirB}) {
        for (int i = 0; i < 127; ++i)
            std::copy(many[i].begin(), many[i].begin() + 64, full.begin() + dir + 64 * i);
        // Without this the hand-filled copies would be rejected as damaged before the free-entry
        // check is reached.
        resealDir(full, dir);
    }
    // 57 of the 59 data blocks are used, which leaves the 2 that the error message names.
    std::vector<u8> nearlyFull = makeCard({makeGci("GKVEQ9", "big", 1, 57)});
    std::vector<u8> inconsistent = makeCard({makeGci("GKVEQ9", "big", 1, 57)});
    for (size_t table : {kTableA, kTableB}) {
        // The count of 10 passes the check for 3 blocks, and only the search for free entries
        // finds that there are just two. That failure comes late, so the image must not have been
        // altered by then.
        putBe16At(inconsistent, table + 6, 10);  // counts ten free blocks, holds two
        resealTable(inconsistent, table);
    }
    std::vector<u8> tooShort = makeGci("GKVEQ9", "short", 1, 2);
    // Longer than the one-block minimum but shorter than the two blocks the entry states, so it
    // fails on the count and not as too small.
    tooShort.resize(64 + kBlockSize + 100);
    std::vector<u8> empty = makeGci("GKVEQ9", "empty", 1, 1);
    // An entry starting with 0xFF bytes counts as unused, so it cannot name a file.
    std::fill(empty.begin(), empty.begin() + 4, 0xFF);
    struct Case {
        const char* name;
        std::vector<u8> image;
        std::vector<u8> gci;
        const char* error;
    };
    const Case kCases[] = {
        {"directory full", full, makeGci("GKVEQ9", "one more", 1, 1), "the memory card has no free directory entry"},
        {"too few blocks", nearlyFull, makeGci("GKVEQ9", "new", 1, 3),
         "not enough free blocks on the memory card (3 needed, 2 free)"},
        {"table counts more than it has", inconsistent, makeGci("GKVEQ9", "new", 1, 3),
         "the memory card's allocation table is inconsistent"},
        {"not formatted", std::vector<u8>(524'288, 0xFF), makeGci("GKVEQ9", "new", 1, 1), "the card is not formatted"},
        {"GCI too small", makeCard({}), std::vector<u8>(64 + kBlockSize - 1, 0), "not a GCI file (too small)"},
        {"GCI shorter than its blocks", makeCard({}), tooShort,
         "not a GCI file (its size does not match its block count)"},
        {"GCI of no blocks", makeCard({}), makeGci("GKVEQ9", "none", 1, 0),
         "not a GCI file (too small)"},
        {"GCI with a free entry", makeCard({}), empty, "not a GCI file (empty directory entry)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case works on its own copy, and c.image stays as the reference for the comparison
        // at the end.
        std::vector<u8> image = c.image;
        std::string error;
        EXPECT_FALSE(rt::card::putFile(image, c.gci, error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(image == c.image);
    }
}

TEST(CardFiles, ValidGciChecksSizeBlocksAndEntry)
{
    std::vector<u8> zeroBlocks = makeGci("GKVEQ9", "zero", 1, 1);
    // The file keeps its one block of data, so it passes the minimum size and fails on the count.
    // makeGci with 0 blocks would give 64 bytes and fail as too small.
    putBe16At(zeroBlocks, 0x38, 0);
    std::vector<u8> longer = makeGci("GKVEQ9", "longer", 1, 1);
    // Extra bytes after the stated blocks are accepted; only missing ones are an error.
    longer.resize(longer.size() + 300, 0xEE);
    struct Case {
        const char* name;
        std::vector<u8> gci;
        const char* error;  // null: valid
    };
    const Case kCases[] = {
        {"one block", makeGci("GKVEQ9", "ok", 1, 1), nullptr},
        {"longer than its blocks", longer, nullptr},
        {"block count 0", zeroBlocks, "not a GCI file (its size does not match its block count)"},
        {"counts two blocks, holds one", [] {
             std::vector<u8> g = makeGci("GKVEQ9", "two", 1, 1);
             putBe16At(g, 0x38, 2);
             return g;
         }(), "not a GCI file (its size does not match its block count)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The starting text shows that a valid file leaves the error string alone.
        std::string error = "untouched";
        EXPECT_EQ(rt::card::validGci(c.gci, error), c.error == nullptr);
        EXPECT_EQ(error, c.error ? c.error : "untouched");
    }
}
