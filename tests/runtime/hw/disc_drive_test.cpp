// The disc in the drive: opening and swapping discs, the file list, and the
// identification against the build's own files.
#include <gtest/gtest.h>

#include "disc/files.h"
#include "runtime/build_files.h"
#include "runtime/hw/disc_drive.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/disc/fixtures/memory_image.h"

using fixtures::TempDir;

namespace {

// Plans disc 1 (number 0) or disc 2 of a small game. Both share the program, the module and
// stream/a.dat; the last file differs, which is how the swap test tells the lists apart. Other
// tests change text[0] and files[0] by index, so the program section and the module must stay
// first.
fixtures::DiscPlan discPlan(u8 number)
{
    fixtures::DiscPlan plan;
    plan.discNumber = number;
    plan.text.push_back({.address = 0x80003100, .bytes = fixtures::pattern(0x200, 1)});
    plan.files.push_back({.path = "shared/vtro.rel", .bytes = fixtures::pattern(0x300, 2)});
    plan.files.push_back({.path = "stream/a.dat", .bytes = fixtures::pattern(0x80, 3)});
    if (number == 0)
        plan.files.push_back({.path = "x.bin", .offset = 0x1000, .size = 0x20});
    else
        plan.files.push_back({.path = "stream/b.dat", .bytes = fixtures::pattern(0x40, 4)});
    return plan;
}

// Returns the path of the written image, so the call can stand inside discOpen. Reusing a name
// replaces the earlier image.
std::string writeDisc(const TempDir& dir, const char* name, const fixtures::Disc& disc)
{
    fixtures::writeFile(dir.file(name), disc.bytes);
    return dir.file(name);
}

// The names in list order, a copy that stays valid when the drive reloads its list.
std::vector<std::string> paths()
{
    std::vector<std::string> out;
    for (const rt::DiscFile& f : rt::discFiles())
        out.push_back(f.path);
    return out;
}

// Makes the build's expected hashes those of the given disc's files.
void buildMadeFrom(const fixtures::Disc& disc)
{
    // Reads the two files straight from the bytes in memory, so neither the drive nor a mod
    // overlay has a part in the expected hashes.
    fixtures::MemoryImage image(disc.bytes);
    std::string dol, rel, error;
    // A failed ASSERT leaves only this helper: the calling test goes on, with the hashes not fully
    // updated.
    ASSERT_TRUE(disc::readDol(image, dol, error));
    ASSERT_TRUE(disc::readFile(image, "shared/vtro.rel", rel, error));
    // These are globals of the build and keep their values after the test, so a test that compares
    // hashes must set them itself.
    rt::g_dolHash = rt::fnv1a64(dol.data(), dol.size());
    rt::g_relModules[0].identity = rt::fnv1a64(rel.data(), rel.size());
}

}  // namespace

TEST(DiscDrive, ListsTheFilesAndNamesWhatAnOffsetTouches)
{
    TempDir dir;
    const fixtures::Disc disc = fixtures::buildDisc(discPlan(0));
    ASSERT_TRUE(rt::discOpen(writeDisc(dir, "d1.iso", disc)));
    // Opening the image does not fill the list by itself here; the file table is read in this
    // separate step.
    rt::loadFst();
    EXPECT_EQ(paths(), (std::vector<std::string>{"shared/vtro.rel", "stream/a.dat", "x.bin"}));
    EXPECT_EQ(rt::discFiles()[1].offset, disc.files.at("stream/a.dat").first);
    EXPECT_EQ(rt::discFiles()[1].size, 0x80u);

    const u64 a = disc.files.at("stream/a.dat").first;
    // Both ends of two files: the last byte still belongs to the file and the one after it to
    // none. x.bin has 0x20 bytes, so 0x101F is inside and 0x1020 is not; stream/a.dat has 0x80, so
    // 0x7F is its last.
    const std::pair<u64, const char*> kCases[] = {
        {0x1000, "x.bin+0x0"},
        {0x101F, "x.bin+0x1F"},
        {0x1020, ""},
        {a + 0x7F, "stream/a.dat+0x7F"},
        {a + 0x80, ""},
    };
    for (const auto& [offset, name] : kCases)
        EXPECT_EQ(rt::discFileAt(offset), name) << std::hex << offset;
}

TEST(DiscDrive, DamagedFileTablesLeaveTheListEmpty)
{
    TempDir dir;
    fixtures::Disc disc = fixtures::buildDisc(discPlan(0));
    // The top byte of the big-endian file table size in the disc header, which makes the size at
    // least 0x7F000000. Opening still succeeds, as the size matters only when the table is loaded.
    disc.bytes[0x428] = 0x7F;  // far more bytes than fit in memory
    ASSERT_TRUE(rt::discOpen(writeDisc(dir, "d1.iso", disc)));
    rt::loadFst();
    EXPECT_TRUE(rt::discFiles().empty());
}

TEST(DiscDrive, OpeningKeepsTheDriveOnFailureAndTakesTinyImages)
{
    TempDir dir;
    const std::string d1 = writeDisc(dir, "d1.iso", fixtures::buildDisc(discPlan(0)));
    ASSERT_TRUE(rt::discOpen(d1));
    testing::internal::CaptureStderr();
    // A path that cannot be opened must leave the disc already in the drive where it is; the read
    // below still finds the first image's id.
    EXPECT_FALSE(rt::discOpen(dir.file("missing.iso")));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot open " + dir.file("missing.iso")), std::string::npos);
    u8 b[4];
    ASSERT_TRUE(rt::discRead(0, b, 4));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 4), "GKVE");

    fixtures::writeFile(dir.file("tiny.iso"), std::vector<u8>(1088, 0x5A));
    testing::internal::CaptureStderr();
    // False does not mean that the drive is unchanged. Unlike the missing file above, this image
    // was opened and has replaced the old one, as the read of its last byte, 1087, shows.
    EXPECT_FALSE(rt::discOpen(dir.file("tiny.iso")));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ISO image " + dir.file("tiny.iso") + " (0 MiB)"),
              std::string::npos);
    ASSERT_TRUE(rt::discRead(1087, b, 1)) << "it is in the drive all the same";
    EXPECT_EQ(b[0], 0x5A);
}

TEST(DiscDrive, InsertSwapsDiscsByNumber)
{
    TempDir dir;
    const std::string d1 = writeDisc(dir, "d1.iso", fixtures::buildDisc(discPlan(0)));
    const std::string d2 = writeDisc(dir, "d2.iso", fixtures::buildDisc(discPlan(1)));
    ASSERT_TRUE(rt::discOpen(d1));
    // Opening an image and recording its path for a disc number are separate steps. discInsert
    // works from the recorded paths, so the return to disc 1 at the end depends on this line.
    rt::discSetPath(0, d1);
    rt::loadFst();

    // Numbers count from 0, so 1 is disc 2, which has no path yet; 2 and -1 lie outside the two
    // discs. A refused insert must leave disc 1 in place.
    EXPECT_FALSE(rt::discInsert(1)) << "no disc 2 yet";
    EXPECT_FALSE(rt::discInsert(2));
    EXPECT_FALSE(rt::discInsert(-1));
    EXPECT_EQ(rt::discNumber(), 0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(rt::discInsert(0));
    // Opening logs the disc's identity, as the swap below shows, so silence means the image was
    // not opened again.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "already in the drive: not reopened";

    // The image's content decides: disc 1 is refused as second disc, and the refusal leaves no
    // path behind.
    EXPECT_FALSE(rt::discSetSecond(d1));
    EXPECT_EQ(rt::discPath(1), "");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(rt::discSetSecond(d2));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("disc 2: " + d2 + " (chosen)"), std::string::npos);
    EXPECT_EQ(rt::discPath(1), d2);
    EXPECT_EQ(rt::discPath(2), "");
    EXPECT_EQ(rt::discPath(-1), "");

    testing::internal::CaptureStderr();
    EXPECT_TRUE(rt::discInsert(1));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("GKVEQ9 \"Vantorr: The Quellbrook\", USA, disc 2, revision 0"), std::string::npos) << log;
    EXPECT_EQ(rt::discNumber(), 1);
    // No loadFst here: inserting reloads the list itself. Stale entries would still show x.bin as
    // the last file.
    EXPECT_EQ(paths(), (std::vector<std::string>{"shared/vtro.rel", "stream/a.dat", "stream/b.dat"}));

    EXPECT_TRUE(rt::discInsert(0));
    EXPECT_EQ(rt::discNumber(), 0);
    EXPECT_EQ(paths().back(), "x.bin");
}

// The test closes nothing, so it needs a process in which no disc is open.
TEST(DiscDrive, WithoutADiscNothingReads)
{
    std::string out, error;
    u8 b[1];
    EXPECT_FALSE(rt::discRead(0, b, 1));
    EXPECT_FALSE(rt::discReadDolData(out, error));
    EXPECT_EQ(error, "no disc");
    // Emptied so that the second message cannot be the first one left over.
    error.clear();
    EXPECT_FALSE(rt::discReadFileData("shared/vtro.rel", out, error));
    EXPECT_EQ(error, "no disc");
}

TEST(DiscIdentity, NamesTheRegion)
{
    const std::pair<char, const char*> kCases[] = {
        {'E', "USA"}, {'J', "Japan"}, {'P', "Europe"}, {'K', "Korea"}, {'X', "?"}};
    for (const auto& [letter, region] : kCases) {
        // The start of a disc header: a six-character id whose fourth letter is the region, then
        // the disc number counted from 0 and the revision. So 1, 2 is logged as disc 2, revision
        // 2. The rest is zero, which also ends the title copied to 0x20.
        u8 header[96] = {'G', 'K', 'V', u8(letter), 'Q', '9', 1, 2};
        std::memcpy(header + 0x20, "A Title", 7);
        testing::internal::CaptureStderr();
        // True here means only that no difference was found; an empty drive offers nothing to
        // compare. An unknown region letter is not an error either, it is named with a question
        // mark.
        EXPECT_TRUE(rt::logDiscIdentity(header)) << "no disc to compare";
        const std::string want = std::string("GKV") + letter + "Q9 \"A Title\", " + region + ", disc 2, revision 2";
        EXPECT_NE(testing::internal::GetCapturedStderr().find(want), std::string::npos) << want;
    }
}

TEST(DiscIdentity, ComparesTheCodeFilesWithTheBuilds)
{
    TempDir dir;
    const fixtures::Disc disc = fixtures::buildDisc(discPlan(0));
    fixtures::DiscPlan otherPlan = discPlan(0);
    // One flipped bit in each file is enough to change its hash while sizes and layout stay the
    // same.
    otherPlan.text[0].bytes[5] ^= 1;
    otherPlan.files[0].bytes[7] ^= 1;
    const fixtures::Disc other = fixtures::buildDisc(otherPlan);
    fixtures::DiscPlan noModulePlan = discPlan(0);
    // Takes out the module, the first file of the plan, so the comparison meets a file that cannot
    // be read.
    noModulePlan.files.erase(noModulePlan.files.begin());
    const fixtures::Disc noModule = fixtures::buildDisc(noModulePlan);

    struct Case {
        const char* name;
        const fixtures::Disc* built;  // the disc the build was made from
        const fixtures::Disc* inDrive;
        bool same;
        const char* line;
    };
    fixtures::DiscPlan dolOnlyPlan = discPlan(0);
    // Changes the module alone; main.dol keeps matching and must not be named in the message.
    dolOnlyPlan.files[0].bytes[7] ^= 1;
    const fixtures::Disc moduleDiffers = fixtures::buildDisc(dolOnlyPlan);
    const Case kCases[] = {
        {"the build's own disc", &disc, &disc, true,
         "the recompiled code was made from this disc (main.dol, shared/vtro.rel match)"},
        {"the module differs", &disc, &moduleDiffers, false,
         "this disc's shared/vtro.rel is not the one this build was made from: the functions that differ run in the "
         "interpreter (a patched disc or a file mod?)"},
        {"both differ", &disc, &other, false,
         "this disc's main.dol, shared/vtro.rel are not the ones this build was made from: the functions that differ "
         "run in the interpreter (a patched disc or a file mod?)"},
        {"the module is missing", &disc, &noModule, false,
         "this disc's shared/vtro.rel is not the one this build was made from: shared/vtro.rel is not on the disc: the "
         "functions that differ run in the interpreter (a patched disc or a file mod?)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Sets the expected hashes before the disc under test goes into the drive. The header is
        // then passed from memory, while the code files are read from the drive.
        buildMadeFrom(*c.built);
        ASSERT_TRUE(rt::discOpen(writeDisc(dir, "d.iso", *c.inDrive)));
        testing::internal::CaptureStderr();
        // The result must agree with the sentence: true only when both files match.
        EXPECT_EQ(rt::logDiscIdentity(c.inDrive->bytes.data()), c.same);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
}

namespace {
// The overlay function has no parameter for a context of its own, so the replacement's bytes are
// kept at file scope.
std::vector<u8> s_modded;
bool moddedModule(int disc, const std::string& path, std::string& out)
{
    // False means "not replaced": the caller then reads the disc's own file, as the check of
    // stream/a.dat below shows.
    if (disc != 0 || path != "shared/vtro.rel")
        return false;
    out.assign(s_modded.begin(), s_modded.end());
    return true;
}
}  // namespace

TEST(DiscIdentity, AFileModReplacingTheModuleIsWhatIsHashed)
{
    TempDir dir;
    const fixtures::Disc disc = fixtures::buildDisc(discPlan(0));
    buildMadeFrom(disc);
    ASSERT_TRUE(rt::discOpen(writeDisc(dir, "d.iso", disc)));
    s_modded = fixtures::bytesOf("a replacement module");
    // The overlay has two hooks, one for raw disc reads and one for whole files; either may be
    // null. Here the raw reads stay untouched and only the module is replaced.
    rt::setDiscOverlay({nullptr, moddedModule});
    testing::internal::CaptureStderr();
    // The disc still holds the very module the hashes came from, so a mismatch proves that the
    // hash is taken after the overlay.
    EXPECT_FALSE(rt::logDiscIdentity(disc.bytes.data()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("this disc's shared/vtro.rel is not the one"), std::string::npos);
    std::string out, error;
    ASSERT_TRUE(rt::discReadFileData("shared/vtro.rel", out, error));
    EXPECT_EQ(out, "a replacement module");
    ASSERT_TRUE(rt::discReadFileData("stream/a.dat", out, error)) << error;
    EXPECT_EQ(out.size(), 0x80u);

    // With the replacement's hash as the expected one, the same disc matches: the overlay alone
    // decides what is compared.
    rt::g_relModules[0].identity = rt::fnv1a64(s_modded.data(), s_modded.size());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(rt::logDiscIdentity(disc.bytes.data()));
    testing::internal::GetCapturedStderr();
    // The overlay is global and would otherwise go on replacing the module in later tests of the
    // same process.
    rt::setDiscOverlay({nullptr, nullptr});
}

namespace {
// A mod overlay that serves every disc byte inverted.
bool invertedRead(disc::Image& image, int, u64 offset, void* dst, u32 len)
{
    // A failed read is passed on before anything is inverted, so the bytes in dst are flipped only
    // when they came from the disc.
    if (!image.read(offset, dst, len))
        return false;
    for (u32 i = 0; i < len; ++i)
        static_cast<u8*>(dst)[i] ^= 0xFF;
    return true;
}
}  // namespace

TEST(DiscDrive, ReadsGoThroughTheModOverlay)
{
    TempDir dir;
    ASSERT_TRUE(rt::discOpen(writeDisc(dir, "d.iso", fixtures::buildDisc(discPlan(0)))));
    rt::setDiscOverlay({invertedRead, nullptr});
    u8 b[1];
    ASSERT_TRUE(rt::discRead(0, b, 1));
    // 'G' is 0x47, so the byte reads as 0xB8. The cast is needed because ~ works on an int and
    // would give a negative number.
    EXPECT_EQ(b[0], u8(~'G'));
    // The file table comes through the same overlay, and its inverted offset and size make no
    // sense, so the list ends up empty.
    rt::loadFst();
    EXPECT_TRUE(rt::discFiles().empty()) << "the list is the disc as the game sees it";
    rt::setDiscOverlay({nullptr, nullptr});
    // Removing the overlay does not refresh the list; it has to be loaded again to show the three
    // files.
    rt::loadFst();
    EXPECT_EQ(rt::discFiles().size(), 3u);
}
