// The imports: a save onto this program's memory card (backup, ".import"
// file, rename, the emulated card detached), Dolphin's codes merged into
// codes.ini, and texture packs copied into the textures folder.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "runtime/game/codes.h"
#include "runtime/hw/card.h"
#include "runtime/hw/devices.h"
#include "runtime/mods/card_image.h"
#include "runtime/mods/dolphin_import.h"
#include "runtime/mods/save_import.h"
#include "runtime/mods/texture_packs.h"
#include "runtime/user_dir.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/runtime/mods/card_fixture.h"
#include "tests/runtime/mods/mods_fixture.h"

namespace fs = std::filesystem;

namespace {

using fixtures::fileBytes;
using fixtures::makeCard;
using fixtures::makeGci;
using fixtures::putFile;
using fixtures::putText;
using fixtures::ScopedEnv;

// Runs the save, code and texture-pack imports against real files and compares three things: the
// message handed back, the bytes on disk and what is left lying beside them. The save tests point
// QX_CARD_A at a card of their own through CardFile, wrap GCI bytes with dolphinSave, and use
// gameWritesTheCard to find out whether the emulated slot still writes that file. The code test
// goes from the loaded list through the merge and back to a fresh parse of the file. The pack
// tests build their sources with PackSource and copy them into the shared user folder.
rt::mods::DolphinSave dolphinSave(const std::vector<u8>& gci)
{
    return {"Dolphin's card A", "2024-05-01 12:00", "/dolphin/GC/USA/Card A/save.gci", gci, 0};
}

// The card image named by QX_CARD_A inside a folder of its own.
struct CardFile {
    fixtures::TempDir dir;
    // The members depend on each other in this order: path is built from dir, and env takes path's
    // characters. They are destroyed in reverse, so the variable is restored before the folder
    // goes. Nothing here creates the "saves" folder; putFile does, or the import itself when the
    // card is new.
    fs::path path = dir.path() + "/saves/GKVEQ9_A.raw";
    ScopedEnv env{"QX_CARD_A", path.c_str()};

    std::vector<fs::path> backups() const
    {
        std::vector<fs::path> out;
        std::error_code ec;
        // With an error code a missing "backup" folder, or a plain file of that name, gives the
        // end iterator instead of an exception, so both count as no backups.
        for (fs::directory_iterator it(path.parent_path() / "backup", ec), end; !ec && it != end; it.increment(ec))
            out.push_back(it->path());
        return out;
    }
    std::vector<std::string> saveNames() const
    {
        std::vector<std::vector<u8>> files;
        std::string error;
        // An ASSERT cannot be used in a function that returns a value; a failed listing is
        // reported and yields whatever names were read. The names stay in the card's own order,
        // which the tests compare too.
        EXPECT_TRUE(rt::card::listFiles(fileBytes(path), files, error)) << error;
        std::vector<std::string> names;
        for (const auto& f : files)
            names.push_back(rt::card::info(f).fileName);
        return names;
    }
};

std::string captured(const std::function<void()>& run)
{
    // GoogleTest allows one stderr capture at a time, so calls to this helper must not be nested.
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

// A page program of the emulated card at address 0x100: the game saving.
void gameWritesTheCard()
{
    // The third address byte counts steps of 128 bytes: 2 * 128 = 0x100. The first data byte,
    // 0xAB, therefore lands at offset 0x100 of the image, where a later test looks for it.
    const u8 command[] = {0xF2, 0x00, 0x00, 0x02, 0x00, 0xAB, 0xCD};
    rt::cardSelect(0);
    rt::cardExchange(0, command, nullptr, sizeof command);
    rt::cardDeselect(0);
    // The callers read the file straight after this, so a pending write has to reach it first.
    rt::cardFlush();
}

}  // namespace

TEST(SaveImport, ANewCardHoldsOnlyTheSaveAndNeedsNoBackup)
{
    // No file is put at the path, so the import has to make both the folder and a formatted image.
    CardFile card;
    const std::vector<u8> gci = makeGci("GKVEQ9", "quellbrook", 100, 2);
    std::string message;
    const std::string log = captured([&] { EXPECT_TRUE(rt::mods::importSave(dolphinSave(gci), message)); });
    EXPECT_EQ(message, "Imported quellbrook (saved 2024-05-01 12:00) from Dolphin's card A (/dolphin/GC/USA/Card A/"
                       "save.gci) into " + card.path.string() + ".");
    // The text returned to the caller is also written to the log.
    EXPECT_NE(log.find(message), std::string::npos);
    const std::vector<u8> image = fileBytes(card.path);
    // 512 KiB is 64 blocks of 8 KiB. Five of them hold the card's own structures, which leaves 59
    // for saves.
    EXPECT_EQ(image.size(), 524'288u);
    EXPECT_TRUE(rt::card::isFormatted(image));
    EXPECT_EQ(card.saveNames(), std::vector<std::string>{"quellbrook"});
    EXPECT_TRUE(card.backups().empty());
    // The working file is renamed onto the card, so a successful import leaves none behind.
    EXPECT_FALSE(fs::exists(card.path.string() + ".import"));
}

TEST(SaveImport, TheOldCardIsKeptInABackupAndItsOtherSavesStay)
{
    const std::vector<u8> other = makeGci("GKVEQ9", "other", 1, 1, 3);
    const std::vector<u8> oldStory = makeGci("GKVEQ9", "story", 1, 3, 4);
    const std::vector<u8> newStory = makeGci("GKVEQ9", "story", 2, 3, 5);
    struct Case {
        const char* name;
        std::vector<u8> before;
        // The order counts: a replaced save keeps its place in the listing, while a new one comes
        // after those already there.
        std::vector<std::string> after;
        bool backup;
    };
    // The usual card here is 524'288 bytes, so the 2 MiB one cannot be reused and its "other" save
    // survives only in the backup. The image of 0xFF bytes holds no saves, yet it is kept as well;
    // only a file of zero length is replaced without a copy.
    const Case kCases[] = {
        {"a formatted card keeps its other saves", makeCard({other}), {"other", "story"}, true},
        {"the same save is replaced", makeCard({oldStory, other}), {"story", "other"}, true},
        {"a card of another size becomes a new one", makeCard({other}, 2 << 20), {"story"}, true},
        {"an unformatted card becomes a new one", std::vector<u8>(524'288, 0xFF), {"story"}, true},
        {"an empty file has nothing to keep", {}, {"story"}, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CardFile card;
        // An empty vector still creates the file, with length zero, which is a different case from
        // a card that does not exist.
        putFile(card.path, c.before);
        std::string message;
        ASSERT_TRUE(rt::mods::importSave(dolphinSave(newStory), message)) << message;
        EXPECT_EQ(card.saveNames(), c.after);
        const std::vector<fs::path> backups = card.backups();
        // This must stop the test on a mismatch, because backups[0] is read below.
        ASSERT_EQ(backups.size(), c.backup ? 1u : 0u);
        if (!c.backup)
            continue;
        EXPECT_EQ(fileBytes(backups[0]), c.before);
        // The whole name has to match: the card's own stem, eight digits, six digits and the
        // card's extension, as in GKVEQ9_A-20240501-120000.raw.
        EXPECT_TRUE(std::regex_match(backups[0].filename().string(), std::regex("GKVEQ9_A-\\d{8}-\\d{6}\\.raw")))
            << backups[0];
        // Taking everything from the sentence on also checks that nothing follows it.
        EXPECT_EQ(message.substr(message.find(" The previous")),
                  " The previous card is kept as " + backups[0].string() + ".");
    }
}

TEST(SaveImport, FailuresLeaveTheCardAsItWas)
{
    // A save of 58 blocks on a card with room for 59 leaves one free, so the two-block save below
    // does not fit.
    const std::vector<u8> full = makeCard({makeGci("GKVEQ9", "big", 1, 58)});
    struct Case {
        const char* name;
        std::vector<u8> gci;
        // The path exists only once the CardFile is made, so each case prepares its disk state
        // through a callback.
        std::function<void(const CardFile&)> arrange;
        std::string message;  // "$" stands for the card's path
        // True only where the new image cannot be written: the backup is taken before that step,
        // so it stays even though the import then fails.
        bool backup;
    };
    const Case kCases[] = {
        {"not a GCI file", std::vector<u8>(100, 0), [&](const CardFile& c) { putFile(c.path, full); },
         "The save is not usable: not a GCI file (too small)", false},
        {"no room on the card", makeGci("GKVEQ9", "new", 1, 2), [&](const CardFile& c) { putFile(c.path, full); },
         "Could not put the save on Quellbrook Recomp's memory card: not enough free blocks on the memory card (2 "
         "needed, 1 free)",
         false},
        {"a card that cannot be read is never written over", makeGci("GKVEQ9", "new", 1, 1),
         [](const CardFile& c) { fs::create_directories(c.path); },
         "Could not read $: the memory card was not changed.",
         false},
        {"the new image cannot be written", makeGci("GKVEQ9", "new", 1, 1),
         [&](const CardFile& c) {
             putFile(c.path, full);
             // A folder at the working file's path keeps it from being opened for writing.
             fs::create_directories(c.path.string() + ".import");
         },
         "Could not write $.import", true},
        {"a reformatted card without its copy", makeGci("GKVEQ9", "new", 1, 1),
         [&](const CardFile& c) {
             // A thousand bytes of 0x11 are no formatted card. The import would start a new one
             // and the backup would be the only place left for the old bytes, so failing to make
             // that copy has to stop it.
             putFile(c.path, std::vector<u8>(1000, 0x11));
             putFile(c.path.parent_path() / "backup", {1});  // no folder can be made there
         },
         "Could not keep a copy of $ in $/../backup: the memory card was not changed.", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CardFile card;
        c.arrange(card);
        // One case puts a folder where the card should be; it has no bytes to compare.
        const bool wasFile = fs::is_regular_file(card.path);
        const std::vector<u8> before = wasFile ? fileBytes(card.path) : std::vector<u8>{};
        std::string message;
        EXPECT_FALSE(rt::mods::importSave(dolphinSave(c.gci), message));
        // The longer pattern goes first, since replacing every "$" at once would destroy it. The
        // inserted path is read as a regex format string, so it must not contain a "$" itself.
        std::string expected = std::regex_replace(c.message, std::regex("\\$/\\.\\./backup"),
                                                  (card.path.parent_path() / "backup").string());
        expected = std::regex_replace(expected, std::regex("\\$"), card.path.string());
        EXPECT_EQ(message, expected);
        if (wasFile) {
            EXPECT_EQ(fileBytes(card.path), before);
        }
        EXPECT_EQ(fs::is_directory(card.path.parent_path() / "backup") && !card.backups().empty(), c.backup);
    }
}

TEST(SaveImport, TheRunningCardIsDetachedOnlyOnceTheNewImageIsInPlace)
{
    const std::vector<u8> story = makeGci("GKVEQ9", "story", 7, 1);
    {
        CardFile card;
        putFile(card.path, makeCard({makeGci("GKVEQ9", "old", 1, 1)}));
        // The slot takes its image from QX_CARD_A here, so the file has to be in place before the
        // call. From then on the slot has a copy without the imported save.
        captured(rt::cardAttachSlotA);
        std::string message;
        ASSERT_TRUE(rt::mods::importSave(dolphinSave(story), message)) << message;
        EXPECT_EQ(card.saveNames(), (std::vector<std::string>{"old", "story"}));
        const std::vector<u8> imported = fileBytes(card.path);
        // If the slot were still attached, this write would put the old image back over the
        // imported one.
        gameWritesTheCard();
        EXPECT_EQ(fileBytes(card.path), imported) << "the game's old card no longer writes the file";
    }
    {
        // The rename fails: the card goes on writing its file.
        CardFile card;
        putFile(card.path, makeCard({}));
        captured(rt::cardAttachSlotA);
        // The slot already has its image, so the file can go. A folder in its place makes the
        // rename fail after the new image has been written.
        fs::remove(card.path);
        fs::create_directories(card.path / "in the way");
        std::string message;
        EXPECT_FALSE(rt::mods::importSave(dolphinSave(story), message));
        // Only the start is compared, because the rest is the system's own error text.
        EXPECT_EQ(message.rfind("Could not replace " + card.path.string() + ": ", 0), 0u) << message;
        // With the folder gone the slot can create its file again, which shows that the failed
        // import did not detach it.
        fs::remove_all(card.path);
        gameWritesTheCard();
        const std::vector<u8> written = fileBytes(card.path);
        // The whole image comes back, not just the changed page. The size is asserted before the
        // byte at 0x100 is read.
        ASSERT_EQ(written.size(), 524'288u);
        EXPECT_EQ(written[0x100], 0xAB);
        // The slot outlives this scope, so it is detached before its folder is deleted.
        rt::cardDetach(0);
    }
}

TEST(CodeImport, DolphinsCodesAreMergedIntoTheCodeFile)
{
    fixtures::TempDir dir;
    const std::string path = dir.file("codes.ini");
    putText(path, "[Gecko]\n$Keep\n04000010 00000001\n$Infinite ammo\n04000000 00000001\n[Gecko_Enabled]\n$Keep\n");
    // Set before codesInit, which loads the list that the import later merges into.
    ScopedEnv codes("QX_CODES", path.c_str());
    captured(rt::mods::codesInit);

    rt::mods::DolphinScan scan;
    std::string message;
    EXPECT_FALSE(rt::mods::importCodes(scan, message));
    EXPECT_EQ(message, "Dolphin has no codes for this game.");

    rt::mods::parseCodeIni("[Gecko]\n$Infinite ammo\n04000000 00000063\n$New\n04000020 00000002\n"
                           "[Gecko_Enabled]\n$Infinite ammo\n",
                           scan.codes);
    {
        // Both variables go back at the end of this block, so the import after it finds the code
        // file again.
        ScopedEnv none("QX_CODES", nullptr);
        ScopedEnv headless("QX_HEADLESS", "1");
        EXPECT_FALSE(rt::mods::importCodes(scan, message));
        EXPECT_EQ(message, "No place to keep codes (automated run without QX_CODES).");
    }
    const std::string log = captured([&] { EXPECT_TRUE(rt::mods::importCodes(scan, message)); });
    // The count takes in the replaced code and the new one; only "Infinite ammo" is enabled in
    // Dolphin's list.
    EXPECT_EQ(message, "2 codes imported into " + path + " (1 enabled, as in Dolphin).");
    EXPECT_NE(log.find(message), std::string::npos);
    const std::vector<rt::mods::Code> list = rt::mods::codesSnapshot();
    // Codes are matched by name. "Infinite ammo" stays second but takes Dolphin's line, ending in
    // 63 instead of 1, and its enabled state. "Keep" is untouched, and "New" goes to the end,
    // still disabled.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "Keep");
    EXPECT_TRUE(list[0].enabled);
    EXPECT_EQ(list[1].lines, std::vector<std::string>{"04000000 00000063"});
    EXPECT_TRUE(list[1].enabled);
    EXPECT_EQ(list[2].name, "New");
    EXPECT_FALSE(list[2].enabled);
    std::vector<rt::mods::Code> reread;
    rt::mods::parseCodeIni(fixtures::fileText(path), reread);
    EXPECT_EQ(reread.size(), 3u) << "the file holds the merged list";
}

// Pack copies into the user folder's textures folder.
struct PackSource {
    fixtures::TempDir dir;
    // This folder lies in the test program's home and is shared by the pack tests, so each one
    // first removes the Copy folders it uses.
    fs::path textures = rt::mods::texturesDir();

    rt::mods::DolphinPack pack(const std::string& name, const std::vector<std::pair<std::string, size_t>>& files) const
    {
        const fs::path folder = fs::path(dir.path()) / "Load/Textures" / name;
        fs::create_directories(folder);
        // The fill byte comes from the size, so a copied file can be told from the 0xEE files
        // placed at the target.
        for (const auto& [file, size] : files)
            putFile(folder / file, std::vector<u8>(size, u8(size)));
        return {folder.string(), name, files.size(), 0, false};
    }
};

TEST(PackCopy, CopiesWhatIsMissingOrOfAnotherSizeAndReportsIt)
{
    PackSource src;
    fs::remove_all(src.textures / "CopyA");
    const std::vector<rt::mods::DolphinPack> packs = {
        src.pack("CopyA", {{"tex1_same.png", 100}, {"tex1_other.png", 200}, {"sub/tex1_new.png", 300}}),
    };
    putFile(src.textures / "CopyA/tex1_same.png", std::vector<u8>(100, 0xEE));  // same size: left alone
    putFile(src.textures / "CopyA/tex1_other.png", std::vector<u8>(7, 0xEE));   // another size: replaced
    // A link may be made before its target. By the time of the copy it leads to a real file
    // outside the pack.
    fs::create_symlink(fs::path(src.dir.path()) / "outside", fs::path(packs[0].folder) / "tex1_link.png");
    putFile(fs::path(src.dir.path()) / "outside", std::vector<u8>(50, 1));

    std::string message;
    captured([&] { EXPECT_TRUE(rt::mods::importPacksNow(packs, message)); });
    // The link is not counted. The other files come to 100 + 200 + 300 = 600 bytes, which rounds
    // to 0.0 GB.
    EXPECT_EQ(message, "3 texture files (0.0 GB) in " + src.textures.string() + ": 2 copied, 1 already there.");
    EXPECT_EQ(fileBytes(src.textures / "CopyA/tex1_same.png"), std::vector<u8>(100, 0xEE));
    EXPECT_EQ(fileBytes(src.textures / "CopyA/tex1_other.png"), std::vector<u8>(200, 200));
    // 300 does not fit in a byte, so the fill value is 300 - 256 = 44.
    EXPECT_EQ(fileBytes(src.textures / "CopyA/sub/tex1_new.png"), std::vector<u8>(300, u8(300)));
    EXPECT_FALSE(fs::exists(src.textures / "CopyA/tex1_link.png")) << "a link out of the pack is not followed";

    const std::string quiet = captured([&] { EXPECT_TRUE(rt::mods::importPacksNow({}, message)); });
    EXPECT_EQ(message, "0 texture files (0.0 GB) in " + src.textures.string() + ": 0 copied, 0 already there.");
    EXPECT_EQ(quiet.find("copying textures"), std::string::npos) << "0 % of nothing is not logged";
}

TEST(PackCopy, AFailureStopsTheCopyAndKeepsWhatWasCopied)
{
    PackSource src;
    fs::remove_all(src.textures / "CopyB");
    fs::remove_all(src.textures / "CopyC");
    const std::vector<rt::mods::DolphinPack> packs = {src.pack("CopyB", {{"tex1_a.png", 10}}),
                                                      src.pack("CopyC", {{"tex1_b.png", 20}})};
    // A folder that bears the file's name blocks the second pack. Packs are copied in order, so
    // the first is finished by then.
    fs::create_directories(src.textures / "CopyC/tex1_b.png/in the way");
    std::string message;
    captured([&] { EXPECT_FALSE(rt::mods::importPacksNow(packs, message)); });
    EXPECT_EQ(message.rfind("could not copy " + packs[1].folder + "/tex1_b.png: ", 0), 0u) << message;
    EXPECT_EQ(fileBytes(src.textures / "CopyB/tex1_a.png"), std::vector<u8>(10, 10));

    // Joined to the textures folder, ".." would name its parent, "." and the empty name the folder
    // itself, and "a/b" a nested one. A pack name has to be exactly one folder.
    for (const char* name : {"..", ".", "a/b", ""}) {
        rt::mods::DolphinPack bad = packs[0];
        bad.name = name;
        EXPECT_FALSE(rt::mods::importPacksNow({bad}, message)) << name;
        EXPECT_EQ(message, std::string("not a texture pack folder name: \"") + name + "\"");
    }
}

TEST(PackCopy, TheBackgroundCopyRunsOneAtATime)
{
    PackSource src;
    fs::remove_all(src.textures / "CopyD");
    const std::vector<rt::mods::DolphinPack> packs = {src.pack("CopyD", {{"tex1_a.png", 10}, {"tex1_b.png", 20}})};
    rt::mods::CopyProgress& progress = rt::mods::packCopy();
    // The start call has to return without touching the shared progress; the checks on done and
    // filesTotal would show a second copy.
    progress.running = true;  // as if a copy were under way
    rt::mods::startPackImport(packs);
    EXPECT_FALSE(progress.done);
    EXPECT_EQ(progress.filesTotal, 0u);
    progress.running = false;

    testing::internal::CaptureStderr();
    rt::mods::startPackImport(packs);
    // Waits at most 500 * 10 ms = 5 seconds, so a copy that hangs fails the test instead of
    // blocking it.
    for (int i = 0; i < 500 && !progress.done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string log = testing::internal::GetCapturedStderr();
    // Reads and clears the flag in one step, which leaves the shared object ready for another
    // copy.
    ASSERT_TRUE(progress.done.exchange(false));
    EXPECT_FALSE(progress.failed);
    // Checked right after done is seen, so the copy has to clear running before it sets done. The
    // message and counters must be final by then too.
    EXPECT_FALSE(progress.running);
    EXPECT_EQ(progress.filesDone, 2u);
    EXPECT_EQ(progress.bytesDone, 30u);
    EXPECT_EQ(progress.message,
              "2 texture files (0.0 GB) in " + src.textures.string() + ": 2 copied, 0 already there.");
    EXPECT_NE(log.find("texture pack import: " + progress.message), std::string::npos) << log;
    EXPECT_EQ(fileBytes(src.textures / "CopyD/tex1_b.png"), std::vector<u8>(20, 20));
}
