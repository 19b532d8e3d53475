// File mods: the scan of the mods folder, the switches kept in mods_off, and
// the overlay that rewrites the disc's file table and serves the mods' files
// from the region at 0x60000000, down to a DVD read of the game.
#include "runtime/mods/file_mods.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "disc/bytes.h"
#include "disc/files.h"
#include "runtime/input/settings.h"
#include "runtime/io.h"
#include "runtime/mods/mod_list.h"
#include "runtime/user_dir.h"
#include "runtime/hw/devices.h"
#include "runtime/hw/disc_drive.h"
#include "runtime/hw/hw.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/runtime/mods/mods_fixture.h"
#include "tests/support/guest_fixture.h"

namespace fs = std::filesystem;

namespace {

using fixtures::putFile;
using fixtures::ScopedEnv;

// A mods folder of its own for one test, found through QX_MODS_DIR.
struct ModsFolder {
    // Must stay above env: members are built in the order they are declared, and env's initializer
    // reads dir.path().
    fixtures::TempDir dir;
    ScopedEnv env{"QX_MODS_DIR", dir.path().c_str()};

    // The settings are shared by the whole process, so a switch left by an earlier test would turn
    // off a mod of the same name here.
    ModsFolder() { rt::settings::get().mods_off.clear(); }
    void add(const std::string& relative, const std::vector<u8>& bytes) const
    {
        putFile(dir.path() + "/" + relative, bytes);
    }
    // Call this after the last add(). init() reads the folder, and the overlays are dropped
    // afterwards so that the next read through one builds its table from this scan and not from an
    // older one.
    void scan() const
    {
        rt::filemods::init();
        rt::filemods::invalidateOverlays();
    }
};

// Puts the switch into the name, so that one comparison checks the order of the list and the state
// of each mod: x switched off becomes "x (off)".
std::vector<std::string> names(const std::vector<rt::filemods::Mod>& mods)
{
    std::vector<std::string> out;
    for (const auto& m : mods)
        out.push_back(m.name + (m.on ? "" : " (off)"));
    return out;
}

// The lock is held for the whole walk and the keys are copied out under it, so nothing returned
// points into the shared list. An unknown mod and a mod without files both give an empty result.
std::vector<std::string> keysOf(const std::string& mod)
{
    std::lock_guard lock(rt::filemods::modsMutex());
    for (const rt::filemods::ModFolder& m : rt::filemods::modFolders()) {
        if (m.name != mod)
            continue;
        std::vector<std::string> keys;
        for (const auto& [key, file] : m.files)
            keys.push_back(key);
        return keys;
    }
    return {};
}

// A disc image that answers reads beyond its bytes with zeros up to a size
// of its own, and remembers what it was asked.
class DiscImage final : public disc::Image {
public:
    // With the default size of 0 the image ends where its bytes end. A size smaller than the bytes
    // is raised to theirs, so no byte is ever cut off.
    explicit DiscImage(std::vector<u8> bytes, u64 size = 0)
        : m_bytes(std::move(bytes)), m_size(std::max<u64>(size, m_bytes.size()))
    {
    }
    bool read(u64 offset, void* dst, u32 len) override
    {
        // Noted before the range check, so a refused read is remembered as well.
        reads.push_back({offset, len});
        // Subtracting, once offset is known to be within the size, avoids the overflow that offset
        // + len could have. With a size of 100, 10 bytes at 90 are read and 11 are refused; a
        // refused read leaves dst as it was.
        if (offset > m_size || len > m_size - offset)
            return false;
        u8* out = static_cast<u8*>(dst);
        for (u32 i = 0; i < len; ++i)
            out[i] = offset + i < m_bytes.size() ? m_bytes[offset + i] : 0;
        return true;
    }
    u64 size() const override { return m_size; }
    const char* kind() const override { return "ISO"; }
    // Tests clear this just before the read they examine, because building an overlay reads from
    // the image too.
    std::vector<std::pair<u64, u32>> reads;

private:
    // Must stay above m_size, whose initializer asks m_bytes for its size after the constructor's
    // argument has been moved from.
    std::vector<u8> m_bytes;
    u64 m_size;
};

const std::vector<u8> kTrack = fixtures::pattern(40'000, 1);
const std::vector<u8> kMap = fixtures::pattern(5'000, 2);

// stage/empty.bin has 64 bytes here; it is a mod that makes it empty. movie.dat is the file the
// table test leaves alone, to show that an entry without a replacement keeps its offset and size.
fixtures::Disc testDisc()
{
    fixtures::DiscPlan plan;
    plan.text.push_back({.address = 0x80003100, .bytes = fixtures::pattern(0x100, 9)});
    plan.files = {{.path = "Audio/Track.adp", .bytes = kTrack},
                  {.path = "stage/map.bin", .bytes = kMap},
                  {.path = "stage/empty.bin", .bytes = fixtures::pattern(64, 3)},
                  {.path = "movie.dat", .bytes = fixtures::pattern(3'000, 4)}};
    return fixtures::buildDisc(plan);
}

// The buffer starts as 0xCD so that bytes the read failed to write cannot pass for the zeros that
// many tests expect. disc counts from 0, while the log counts from 1: disc 0 is logged as "disc
// 1".
std::vector<u8> overlayRead(disc::Image& image, u64 offset, u32 length, bool expectOk = true, int disc = 0)
{
    std::vector<u8> out(length, 0xCD);
    EXPECT_EQ(rt::filemods::read(image, disc, offset, out.data(), length), expectOk);
    return out;
}

// The table as the game receives it: path -> (offset, size).
std::map<std::string, std::pair<u32, u32>> tableSeen(disc::Image& image)
{
    // Both the header and the table are read through the overlay. On a new image the first of
    // these reads also builds the overlay, which is why callers capture the log around this
    // function.
    const std::vector<u8> header = overlayRead(image, 0, disc::kHeaderSize);
    const u32 at = disc::be32(header.data() + disc::kFstOffsetAt), size = disc::be32(header.data() + disc::kFstSizeAt);
    const std::vector<u8> table = overlayRead(image, at, size);
    std::map<std::string, std::pair<u32, u32>> files;
    disc::walkFileTable(table.data(), table.size(), [&](const std::string& path, u32 offset, u32 length) {
        files[path] = {offset, length};
        return true;
    });
    return files;
}

// Google Test allows one capture of stderr at a time, so calls must not be nested. Failed
// expectations inside run are still seen, since they are printed to stdout.
std::string captured(const std::function<void()>& run)
{
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(FileMods, ModsFolderComesFromQxModsDirOrTheUserFolder)
{
    struct Case {
        const char* value;  // null: unset
        std::string folder;
    };
    const std::string user = rt::mods::userDir();
    ASSERT_FALSE(user.empty());
    // The result ends in a separator in each row. One is added if it is missing, a backslash at
    // the end counts as one, and an empty variable is treated like an unset one.
    const Case kCases[] = {
        {"/data/mods", "/data/mods/"},
        {"/data/mods/", "/data/mods/"},
        {"C:\\mods\\", "C:\\mods\\"},
        {"", user + "mods/"},
        {nullptr, user + "mods/"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // Lives for one turn of the loop, so each row starts from the environment the test began
        // with.
        ScopedEnv env("QX_MODS_DIR", c.value);
        EXPECT_EQ(rt::filemods::modsDir(), c.folder);
    }
    // The loop's variable is gone by now, so this expects QX_MODS_DIR to be unset in the
    // environment of the test run itself.
    ScopedEnv headless("QX_HEADLESS", "1");
    EXPECT_EQ(rt::filemods::modsDir(), "") << "an automated run keeps away from the user's mods";
    // headless is still in scope here, so both variables are set and the named folder has to win.
    ScopedEnv named("QX_MODS_DIR", "/data/mods");
    EXPECT_EQ(rt::filemods::modsDir(), "/data/mods/") << "unless they are named";
}

TEST(FileMods, ScanFindsModFoldersTheirFilesAndPriorityOrder)
{
    ModsFolder mods;
    mods.add("b/stage/map.bin", {1, 2, 3});
    // A folder named files inside a mod becomes the root of its paths: the key is audio/track.adp,
    // without files/ in front. A2's files lie directly in the mod's folder, the other accepted
    // layout.
    mods.add("A/files/Audio/Track.adp", {1});
    mods.add("A/readme.txt", {1, 2});
    mods.add("a2/Audio/Track.adp", {1});
    mods.add("a2/Docs/ReadMe.TXT", {5, 5});
    // Neither this hidden folder nor the loose file below may show up in the list, which names
    // just the five mods.
    mods.add(".git/config", {1});
    mods.add("loose.txt", {1});
    fs::create_directory(mods.dir.path() + "/empty");
    fs::create_directory_symlink(mods.dir.path() + "/b", mods.dir.path() + "/linked");
    const std::string log = captured([&] { mods.scan(); });

    EXPECT_EQ(names(rt::filemods::list()), (std::vector<std::string>{"A", "a2", "b", "empty", "linked"}));
    EXPECT_EQ(keysOf("A"), (std::vector<std::string>{"audio/track.adp"})) << "beside files/ nothing counts";
    EXPECT_EQ(keysOf("a2"), (std::vector<std::string>{"audio/track.adp", "docs/readme.txt"}));
    EXPECT_EQ(keysOf("linked"), (std::vector<std::string>{"stage/map.bin"})) << "a link to a folder is a mod";
    const std::vector<rt::filemods::Mod> list = rt::filemods::list();
    // list[1] is a2, with one file of 1 byte and one of 2 bytes. The indexes here follow the order
    // checked above, so a new mod folder in this test can shift them.
    EXPECT_EQ(list[1].files, 2u);
    EXPECT_EQ(list[1].bytes, 3u);
    EXPECT_EQ(list[3].files, 0u) << "a mod with no files is listed";
    EXPECT_NE(log.find("file mods in " + mods.dir.path() + "/: A (on, 1 files), a2 (on, 2 files), b (on, 1 files), "
                       "empty (on, 0 files), linked (on, 1 files)"),
              std::string::npos)
        << log;

    // Overrides the variable that mods has set, until the end of the test. It is destroyed before
    // mods and so puts back the right value.
    ScopedEnv none("QX_MODS_DIR", "/nonexistent/mods");
    EXPECT_EQ(captured([] { rt::filemods::init(); }), "") << "no folder: no mods, no line";
    EXPECT_TRUE(rt::filemods::list().empty());
}

TEST(FileMods, ModsOffNamesTheModsThatAreOffAndSetOnRewritesIt)
{
    ModsFolder mods;
    // x and X are two mods, which needs a file system that tells case apart. Switching x off must
    // leave X on.
    for (const char* name : {"x", "y", "X", "z"})
        mods.add(std::string(name) + "/movie.dat", {1});
    // The empty name between the two bars is skipped and "gone" matches no folder. Both stay in
    // the string until setOn() writes it anew.
    rt::settings::get().mods_off = "x||y|gone";
    mods.scan();
    EXPECT_EQ(names(rt::filemods::list()), (std::vector<std::string>{"X", "x (off)", "y (off)", "z"}));

    struct Step {
        const char* name;
        bool on;
        const char* modsOff;
    };
    // The rows build on each other: each starts from the list the row before left behind.
    // Switching z off turns "x||y|gone" into "x|y|z", and switching x on then leaves "y|z". A name
    // that is no mod changes nothing but is still logged.
    const Step kSteps[] = {
        {"z", false, "x|y|z"},  // the name of no mod is dropped
        {"x", true, "y|z"},
        {"nobody", true, "y|z"},
        {"y", true, "z"},
        {"z", true, ""},
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(std::string(s.name) + (s.on ? " on" : " off"));
        const std::string log = captured([&] { rt::filemods::setOn(s.name, s.on); });
        EXPECT_EQ(rt::settings::get().mods_off, s.modsOff);
        // The line break right after on or off matters: once the game has started, the line goes
        // on with "(from the next start)".
        EXPECT_NE(log.find(std::string("file mod ") + s.name + " switched " + (s.on ? "on" : "off") + "\n"),
                  std::string::npos)
            << log;
    }
    // Holds because gameStarted() has not been called in this process; the refresh test calls it
    // in a child process only.
    EXPECT_FALSE(rt::filemods::changedSinceStart());
}

TEST(FileMods, RefreshScansAtMostEveryTwoSecondsAndOnlyForAChange)
{
    ModsFolder mods;
    mods.add("one/movie.dat", {1, 2, 3});
    DiscImage image(testDisc().bytes);
    // No scan() here: the first look at the folder is left to refresh() itself.
    rt::filemods::refresh();
    EXPECT_NE(captured([&] { overlayRead(image, 0, 16); }).find("disc 1: 1 files replaced by mods (one 1)"),
              std::string::npos);

    // The two seconds between scans, plus 50 ms so that the wait ends clearly past the limit.
    const auto twoSeconds = std::chrono::milliseconds(2050);
    std::this_thread::sleep_for(twoSeconds);
    mods.add("one/movie.dat", {7, 7, 7});  // other bytes, same size: the same signature
    // Enough time has passed for a scan, but it finds the same signature. The silent read below
    // shows that the overlay was kept, since building one writes a log line.
    rt::filemods::refresh();
    EXPECT_EQ(captured([&] { overlayRead(image, 0, 16); }), "") << "an unchanged list keeps the overlay";

    mods.add("two/stage/map.bin", {4});
    rt::filemods::refresh();
    EXPECT_EQ(names(rt::filemods::list()), (std::vector<std::string>{"one"})) << "within 2 s: no scan";
    std::this_thread::sleep_for(twoSeconds);
    // Run in a child process, because gameStarted() and the switch would otherwise stay set for
    // the tests after this one. The wait is over and "two" is in the folder, so a scan would make
    // the list two long; after the start there must be none. Exit code 3 means it scanned, 4 that
    // the switched mod was not reported as a change, and 0 that both are right.
    EXPECT_EXIT(
        {
            rt::filemods::gameStarted();
            rt::filemods::refresh();
            const bool scanned = rt::filemods::list().size() != 1;
            rt::filemods::setOn("one", false);
            _exit(scanned ? 3 : rt::filemods::changedSinceStart() ? 0 : 4);
        },
        testing::ExitedWithCode(0), "file mod one switched off \\(from the next start\\)");
    // The parent has not scanned since the wait, as the child's calls did not touch its state, so
    // this refresh() finds the second mod.
    rt::filemods::refresh();
    EXPECT_EQ(names(rt::filemods::list()), (std::vector<std::string>{"one", "two"}));
    EXPECT_NE(captured([&] { overlayRead(image, 0, 16); }).find("disc 1: 2 files replaced by mods (one 1, two 1)"),
              std::string::npos)
        << "a changed folder builds the overlay again";
}

TEST(FileOverlay, WithoutModsEveryReadIsTheImages)
{
    ModsFolder mods;
    mods.add("off/Audio/Track.adp", {1, 2});
    // The mod replaces a file the disc has, so just the switch keeps it out of the reads below.
    rt::settings::get().mods_off = "off";
    mods.scan();
    const fixtures::Disc disc = testDisc();
    DiscImage image(disc.bytes);
    std::string log = captured([&] {
        EXPECT_EQ(overlayRead(image, 0, u32(disc.bytes.size())), disc.bytes);
        EXPECT_EQ(tableSeen(image).at("Audio/Track.adp"), disc.files.at("Audio/Track.adp"));
    });
    EXPECT_EQ(log, "");
    // Filled beforehand to show that a refused replacement() leaves the caller's string alone.
    std::string out = "kept";
    EXPECT_FALSE(rt::filemods::replacement(0, "Audio/Track.adp", out));
    EXPECT_EQ(out, "kept");
}

TEST(FileOverlay, TheTablePointsReplacedFilesIntoTheRegionAndReadsServeTheMods)
{
    ModsFolder mods;
    // The track is longer than the disc's 40,000 bytes and the map shorter than its 5,000, so a
    // size taken from the disc would show in either direction.
    const std::vector<u8> track = fixtures::pattern(50'000, 11), map = fixtures::pattern(1'000, 12);
    mods.add("base/files/audio/TRACK.adp", track);
    mods.add("base/files/stage/empty.bin", {});
    // base comes before patch in the list and wins the file both have. This copy has 10 bytes, so
    // a wrong winner would show in the table's size.
    mods.add("patch/Audio/Track.adp", fixtures::pattern(10, 13));
    mods.add("patch/stage/map.bin", map);
    // Four files the disc lacks are as many as the log names, so the line ends without dots.
    for (const char* extra : {"a.bin", "b.bin", "c.bin", "d.bin"})
        mods.add(std::string("patch/new/") + extra, {1});
    mods.scan();
    const fixtures::Disc disc = testDisc();
    // The image is larger than the start of the region and would answer reads there with zeros.
    // The mods' bytes can therefore come from the overlay alone.
    DiscImage image(disc.bytes, 0x61000000);

    std::map<std::string, std::pair<u32, u32>> seen;
    const std::string log = captured([&] { seen = tableSeen(image); });
    EXPECT_NE(log.find("audio/track.adp in patch is also in base: base's is used"), std::string::npos) << log;
    EXPECT_NE(log.find("disc 1: 3 files replaced by mods (base 2, patch 1)"), std::string::npos) << log;
    EXPECT_NE(log.find("disc 1: 4 files in mods are not on this disc and were left out (patch/new/a.bin, "
                       "patch/new/b.bin, patch/new/c.bin, patch/new/d.bin)\n"),
              std::string::npos)
        << log;
    // base's files in key order, then patch's: an empty file takes the
    // current offset and the next file starts there too.
    EXPECT_EQ(seen.at("Audio/Track.adp"), std::make_pair(0x60000000u, 50'000u));
    // Track.adp's 50,000 bytes take up two steps of 32 KiB, 65,536 or 0x10000 bytes, which gives
    // the next offset.
    EXPECT_EQ(seen.at("stage/empty.bin"), std::make_pair(0x60010000u, 0u));
    EXPECT_EQ(seen.at("stage/map.bin"), std::make_pair(0x60010000u, 1'000u));
    EXPECT_EQ(seen.at("movie.dat"), disc.files.at("movie.dat"));
    const std::vector<rt::filemods::Mod> list = rt::filemods::list();
    EXPECT_EQ(list[0].replacing, 2u);
    // patch has six files but replaces one: its track lost to base's, and the four new ones have
    // no entry in the table.
    EXPECT_EQ(list[1].replacing, 1u);

    EXPECT_EQ(overlayRead(image, 0x60000000, 50'000), track);
    EXPECT_EQ(overlayRead(image, 0x60010000, 1'000), map);
    // The end of one file, the zeros up to the next 32 KiB, the next file.
    std::vector<u8> expected(track.end() - 16, track.end());
    // 16 bytes of the track and 65,536 - 50,000 = 15,536 zeros make 15,552; with 8 bytes of the
    // map the read covers 15,560 bytes in one call.
    expected.resize(16 + 0x60010000 - 0x60000000 - 50'000, 0);
    expected.insert(expected.end(), map.begin(), map.begin() + 8);
    EXPECT_EQ(overlayRead(image, 0x60000000 + 50'000 - 16, u32(expected.size())), expected);
    EXPECT_EQ(overlayRead(image, 0x60020000, 64), std::vector<u8>(64, 0)) << "past the last file";

    // Across the start of the region: the part below is the image's.
    image.reads.clear();
    // The image's part is zeros because this offset lies far beyond its real bytes.
    std::vector<u8> across(16, 0);
    across.insert(across.end(), track.begin(), track.begin() + 16);
    EXPECT_EQ(overlayRead(image, 0x60000000 - 16, 32), across);
    // One read of 16 bytes means that the half inside the region was not asked of the image. It is
    // an ASSERT because the next line uses reads[0].
    ASSERT_EQ(image.reads.size(), 1u);
    EXPECT_EQ(image.reads[0], std::make_pair(u64(0x60000000 - 16), 16u));

    // Into the table: the image's bytes, then the rewritten table's.
    const u32 fst = disc.fstOffset;
    // Starts 8 bytes before the table and takes in its first three entries of 12 bytes. The table
    // read on its own below has to agree with this part of it.
    const std::vector<u8> intoTable = overlayRead(image, fst - 8, 8 + 12 * 3);
    EXPECT_TRUE(std::equal(intoTable.begin(), intoTable.begin() + 8, disc.bytes.begin() + fst - 8));
    const std::vector<u8> table = overlayRead(image, fst, disc.fstSize);
    EXPECT_TRUE(std::equal(intoTable.begin() + 8, intoTable.end(), table.begin()));
    EXPECT_EQ(table.size(), disc.fstSize);
    size_t changed = 0;
    for (size_t i = 0; i < table.size(); ++i)
        changed += table[i] != disc.bytes[fst + i];
    // An upper bound of 24 and not an exact count, since a new offset or size can share bytes with
    // the old one.
    EXPECT_LE(changed, 3u * 8) << "only bytes 4-11 of the three replaced entries";

    std::string whole, again;
    // A leading slash and the case of the letters make no difference to the lookup, so both
    // spellings give the same file.
    EXPECT_TRUE(rt::filemods::replacement(0, "/Audio/Track.adp", whole));
    EXPECT_TRUE(rt::filemods::replacement(0, "audio/track.adp", again));
    EXPECT_EQ(std::vector<u8>(whole.begin(), whole.end()), track);
    EXPECT_EQ(again, whole);
    EXPECT_FALSE(rt::filemods::replacement(0, "movie.dat", whole));
    EXPECT_FALSE(rt::filemods::replacement(1, "audio/track.adp", whole)) << "disc 2 has its own overlay";
}

TEST(FileOverlay, LeftOutSamplesStopAtFourAndDiscTwoHasItsOwnOverlay)
{
    ModsFolder mods;
    mods.add("m/movie.dat", {9});
    // One more than the log names: the count is still 5, but the fifth name gives way to the dots.
    for (const char* extra : {"a", "b", "c", "d", "e"})
        mods.add(std::string("m/x/") + extra, {1});
    mods.scan();
    DiscImage image(testDisc().bytes);
    // Four bytes from the start of the disc are enough to have the overlay built.
    const std::string log = captured([&] { overlayRead(image, 0, 4, true, 1); });
    EXPECT_NE(log.find("disc 2: 1 files replaced by mods (m 1)"), std::string::npos) << log;
    EXPECT_NE(log.find("disc 2: 5 files in mods are not on this disc and were left out (m/x/a, m/x/b, m/x/c, "
                       "m/x/d, ...)"),
              std::string::npos)
        << log;

    // Another image object, or the same one at another size, builds anew.
    DiscImage other(testDisc().bytes);
    // The bytes and the size are the same as before, so it is the different object that causes the
    // new build. The second read of the same object is silent.
    EXPECT_NE(captured([&] { overlayRead(other, 0, 4, true, 1); }).find("disc 2: 1 files"), std::string::npos);
    EXPECT_EQ(captured([&] { overlayRead(other, 0, 4, true, 1); }), "");
}

TEST(FileOverlay, AReplacementFileThatWentAwayOrShrankFailsTheRead)
{
    ModsFolder mods;
    const std::vector<u8> track = fixtures::pattern(50'000, 21);
    mods.add("m/Audio/Track.adp", track);
    mods.add("m/movie.dat", fixtures::pattern(100, 22));
    mods.scan();
    DiscImage image(testDisc().bytes, 0x61000000);
    // Builds the overlay while both files are whole, so the table holds their sizes of 50,000 and
    // 100 bytes. The captured text is dropped just to keep the test's output quiet.
    captured([&] { tableSeen(image); });

    fs::resize_file(mods.dir.path() + "/m/Audio/Track.adp", 100);
    // Of the 20 bytes asked for at 90, the file still has those from 90 to 99. The other 10 must
    // come back as zeros and not as the buffer's 0xCD, although the read reports failure.
    std::vector<u8> expected(track.begin() + 90, track.begin() + 100);
    expected.resize(20, 0);
    EXPECT_EQ(overlayRead(image, 0x60000000 + 90, 20, false), expected);

    fs::remove(mods.dir.path() + "/m/movie.dat");
    // movie.dat lies at 0x60010000, after the 65,536 bytes set aside for the track. The shortened
    // file keeps that place, as the overlay is not built again.
    std::string log = captured([&] { overlayRead(image, 0x60010000, 8, false); });
    EXPECT_NE(log.find("cannot open " + mods.dir.path() + "/m/movie.dat"), std::string::npos) << log;
}

// The whole way of a game's read: the drive's file list and a DVD read of
// the replaced file's new offset land the mod's bytes in guest memory.
TEST(FileOverlay, TheGameReadsAModsFileThroughTheDvd)
{
    GuestFixture fx;
    ModsFolder mods;
    const std::vector<u8> track = fixtures::pattern(0x8000, 31);
    mods.add("voices/files/Audio/Track.adp", track);
    mods.scan();
    const fixtures::Disc disc = testDisc();
    const std::string path = mods.dir.file("disc.iso");
    fixtures::writeFile(path, disc.bytes);
    // Has to come before discOpen() and loadFst(), so that the file list is read from the
    // rewritten table.
    rt::setDiscOverlay({rt::filemods::read, rt::filemods::replacement});
    rt::setIoBus(rt::hwRead, rt::hwWrite);
    ASSERT_TRUE(rt::discOpen(path));
    rt::loadFst();
    // Stay 0 if the path is not in the list, and the two checks after the loop then fail.
    u32 offset = 0, size = 0;
    for (const rt::DiscFile& f : rt::discFiles())
        if (f.path == "Audio/Track.adp")
            offset = f.offset, size = f.size;
    EXPECT_EQ(offset, 0x60000000u);
    EXPECT_EQ(size, track.size());

    constexpr u32 kDest = 0x80100000;
    rt::ioWrite(0xCC006000, 0x5C, 4);
    rt::ioWrite(0xCC006008, 0xA8000000, 4);
    // The drive takes its offset in units of 4 bytes: 0x60000000 is written as 0x18000000.
    rt::ioWrite(0xCC00600C, offset / 4, 4);
    // The mask turns the guest address 0x80100000 into 0x00100000, the place in memory without the
    // upper address bits.
    rt::ioWrite(0xCC006014, kDest & 0x01FFFFFF, 4);
    rt::ioWrite(0xCC006018, size, 4);
    // Written last, once the command, offset, destination and length are in their registers. The
    // memory is compared only after onDi() has run.
    rt::ioWrite(0xCC00601C, 1, 4);
    rt::onDi();
    EXPECT_EQ(fx.read(kDest, size), track);

    std::string whole, error;
    // Reads the file by its name instead of its offset, which has to lead to the mod's bytes as
    // well.
    EXPECT_TRUE(rt::discReadFileData("Audio/Track.adp", whole, error));
    EXPECT_EQ(std::vector<u8>(whole.begin(), whole.end()), track);
    // The bus and the overlay are set for the whole process, so they are taken out again before
    // another test runs.
    rt::setIoBus(nullptr, nullptr);
    rt::setDiscOverlay({nullptr, nullptr});
}

TEST(FileOverlay, EntriesOfAFolderWithAnOverlongPathAreNotTakenForItsParents)
{
    ModsFolder mods;
    mods.add("m/x.bin", {1});
    mods.add("m/movie.dat", {2});
    mods.scan();
    fixtures::DiscPlan plan;
    // If the folder of 1,100 letters were dropped from the path, its x.bin would look like one at
    // the root and take the mod's x.bin. It must stay unmatched, and the walk must still reach
    // movie.dat behind it.
    plan.files = {{.path = std::string(1100, 'd') + "/x.bin", .bytes = {9}}, {.path = "movie.dat", .bytes = {8}}};
    DiscImage image(fixtures::buildDisc(plan).bytes);
    const std::string log = captured([&] { overlayRead(image, 0, 4); });
    EXPECT_NE(log.find("disc 1: 1 files replaced by mods (m 1)"), std::string::npos) << log;
    EXPECT_NE(log.find("left out (m/x.bin)"), std::string::npos) << log;
}
