// Finding a Dolphin installation and scanning it, on installations built in
// a private home folder: user folders, configuration, GCI folders, raw card
// images, texture packs and game settings.
#include "runtime/mods/dolphin_scan.h"

#include <gtest/gtest.h>

#include "runtime/mods/dolphin_dirs.h"
#include "runtime/mods/texture_packs.h"
#include "runtime/user_dir.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/runtime/mods/card_fixture.h"
#include "tests/runtime/mods/mods_fixture.h"

namespace fs = std::filesystem;

namespace {

using fixtures::makeCard;
using fixtures::makeGci;
using fixtures::putFile;
using fixtures::putText;
using fixtures::ScopedEnv;

// A home folder of its own with nothing of Dolphin in it yet; the default
// places are where the test puts them.
struct Home {
    // Members are initialised in the order they are declared, and this class depends on it: the
    // user folder first, then the temporary folder, then the path inside it, and only then the
    // variable that points HOME there. Do not reorder them.
    std::string userFolder = rt::mods::userDir();  // fixed before HOME moves
    fixtures::TempDir dir;
    fs::path home = dir.path() + "/home";
    ScopedEnv homeVar{"HOME", home.c_str()};
    // Null removes the variable for the life of the object. For QX_DOLPHIN_DIR this differs from
    // an empty string, which turns the search for user folders off.
    ScopedEnv data{"XDG_DATA_HOME", nullptr};
    ScopedEnv config{"XDG_CONFIG_HOME", nullptr};
    ScopedEnv dolphin{"QX_DOLPHIN_DIR", nullptr};

    fs::path xdgUser() const { return home / ".local/share/dolphin-emu"; }
    // The Flatpak layout keeps data and configuration in two folders side by side,
    // data/dolphin-emu and config/dolphin-emu.
    fs::path flatpakUser() const { return home / rt::mods::kFlatpak / "data/dolphin-emu"; }
    fs::path oldUser() const { return home / ".dolphin-emu"; }
};

// Tells whether the machine running the tests has a Sys folder outside the test's home. Such a
// folder would come before the one a test builds, so tests that need full control over Sys skip
// when this is true.
bool systemSysFolder()
{
    const std::vector<fs::path> c = rt::mods::sysFolderCandidates();
    std::error_code ec;
    // The fourth candidate lies under HOME and is left out, as tests create it themselves.
    for (size_t i = 0; i < 3; ++i)
        if (fs::is_directory(c[i] / "GameSettings", ec))
            return true;
    return false;
}

// Joins card label and file name for each save in scan order, so one comparison checks the order,
// the source and the absence of duplicates.
std::vector<std::string> labels(const rt::mods::DolphinScan& scan)
{
    std::vector<std::string> out;
    for (const auto& s : scan.saves)
        out.push_back(s.cardLabel + " " + rt::card::info(s.gci).fileName);
    return out;
}

}  // namespace

TEST(DolphinDirs, XdgFoldersFallBackToHome)
{
    Home h;
    EXPECT_EQ(rt::mods::xdg("XDG_DATA_HOME", ".local/share"), h.home / ".local/share");
    // The later objects override the variable set by Home; each restores its predecessor's value
    // in reverse order at the end of the test.
    ScopedEnv empty("XDG_DATA_HOME", "");
    EXPECT_EQ(rt::mods::xdg("XDG_DATA_HOME", ".local/share"), h.home / ".local/share") << "empty counts as unset";
    ScopedEnv set("XDG_CONFIG_HOME", "/elsewhere/config");
    EXPECT_EQ(rt::mods::xdg("XDG_CONFIG_HOME", ".config"), fs::path("/elsewhere/config"));
    ScopedEnv noHome("HOME", nullptr);
    // Without HOME there is nothing to prepend, and the fallback stays a relative path.
    EXPECT_EQ(rt::mods::xdg("XDG_DATA_HOME", ".local/share"), fs::path(".local/share"));
}

TEST(DolphinDirs, UserFoldersInSearchOrderOnceEach)
{
    Home h;
    fs::create_directories(h.xdgUser() / "GC");
    fs::create_directories(h.flatpakUser() / "Load");
    fs::create_directories(h.home / "plain");
    // The link resolves to the first folder, so a comparison of the path texts alone would list it
    // twice.
    fs::create_directory_symlink(h.xdgUser(), h.oldUser());
    EXPECT_EQ(rt::mods::dolphinUserDirs(), (std::vector<fs::path>{h.xdgUser(), h.flatpakUser()}))
        << "the old layout's folder is a link to the first: listed once";

    struct Case {
        const char* name;
        const char* dolphinDir;
        std::vector<fs::path> users;
    };
    // The strings must outlive the table of cases, which only keeps pointers to their characters.
    const std::string plain = (h.home / "plain").string(), flatpak = h.flatpakUser().string();
    // When the variable is set it replaces the default places entirely. A folder counts only if it
    // holds Config, GC or Load, so "plain" is refused although it exists.
    const Case kCases[] = {
        {"QX_DOLPHIN_DIR empty: none at all", "", {}},
        {"QX_DOLPHIN_DIR without Config, GC or Load", plain.c_str(), {}},
        {"QX_DOLPHIN_DIR alone", flatpak.c_str(), {h.flatpakUser()}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ScopedEnv dir("QX_DOLPHIN_DIR", c.dolphinDir);
        EXPECT_EQ(rt::mods::dolphinUserDirs(), c.users);
    }
    // Moving the data folder changes the first default place. The former one is then reached only
    // through the old layout's link, so it appears last and under the link's name.
    ScopedEnv dataHome("XDG_DATA_HOME", (h.home / "data").c_str());
    fs::create_directories(h.home / "data/dolphin-emu/Config");
    EXPECT_EQ(rt::mods::dolphinUserDirs(),
              (std::vector<fs::path>{h.home / "data/dolphin-emu", h.flatpakUser(), h.oldUser()}));
}

TEST(DolphinDirs, ConfigFolderOfEachUserFolder)
{
    Home h;
    fs::create_directories(h.xdgUser() / "GC");
    fs::create_directories(h.flatpakUser() / "GC");
    fs::create_directories(h.oldUser() / "Config");
    // A Config folder inside the user folder wins. The other two have none, so their configuration
    // is looked for outside: beside the data for Flatpak, under the XDG configuration folder for
    // the default place.
    EXPECT_EQ(rt::mods::configDirOf(h.oldUser()), h.oldUser() / "Config");
    EXPECT_EQ(rt::mods::configDirOf(h.flatpakUser()), h.home / rt::mods::kFlatpak / "config/dolphin-emu");
    EXPECT_EQ(rt::mods::configDirOf(h.xdgUser()), h.home / ".config/dolphin-emu");
    EXPECT_EQ(rt::mods::dolphinConfigDirs(),
              (std::vector<std::string>{(h.home / ".config/dolphin-emu").string(),
                                        (h.home / rt::mods::kFlatpak / "config/dolphin-emu").string(),
                                        (h.oldUser() / "Config").string()}));
    // Only the default user folder follows this variable.
    ScopedEnv config("XDG_CONFIG_HOME", "/elsewhere");
    EXPECT_EQ(rt::mods::configDirOf(h.xdgUser()), fs::path("/elsewhere/dolphin-emu"));
}

TEST(DolphinDirs, SysFolderIsTheFirstWithGameSettings)
{
    Home h;
    const fs::path a = h.home / "a", b = h.home / "b", c = h.home / "c";
    // Exists, but gets a plain file where GameSettings should be a folder, so the choice has to
    // move on to b. c would do as well and shows that the first match wins.
    fs::create_directories(a);
    fs::create_directories(b / "GameSettings");
    fs::create_directories(c / "GameSettings");
    putFile(a / "GameSettings", {1});  // a file is no folder
    EXPECT_EQ(rt::mods::chooseSysFolder({a, b, c}), b.string());
    // An empty string stands for no Sys folder at all.
    EXPECT_EQ(rt::mods::chooseSysFolder({a}), "");
    const std::vector<fs::path> candidates = rt::mods::sysFolderCandidates();
    ASSERT_EQ(candidates.size(), 4u);
    EXPECT_EQ(candidates[0], fs::path("/usr/share/dolphin-emu/sys"));
    // The last candidate is built from HOME, which lets a test provide its own Sys folder.
    EXPECT_EQ(candidates[3], h.home / ".local/share/flatpak/app/org.DolphinEmu.dolphin-emu/current/active/files/share/"
                                      "dolphin-emu/sys");
}

TEST(DolphinScan, RawCardNamesAddTheRegionName)
{
    struct Case {
        fs::path path;
        std::vector<fs::path> names;
    };
    // The region goes before the extension: MemoryCardA.raw also yields MemoryCardA.USA.raw. A
    // name that already has the region, in either letter case, is tried only as it stands, and one
    // without extension gets the region at its end.
    const Case kCases[] = {
        {"/d/GC/MemoryCardA.raw", {"/d/GC/MemoryCardA.raw", "/d/GC/MemoryCardA.USA.raw"}},
        {"/d/GC/MemoryCardA.USA.raw", {"/d/GC/MemoryCardA.USA.raw"}},
        {"/d/card.usa.bin", {"/d/card.usa.bin"}},
        {"card", {"card", "card.USA"}},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(rt::mods::rawCardNames(c.path), c.names) << c.path;
}

TEST(DolphinScan, SavesComeFromGciFoldersAndCardImagesNewestFirstAndOnce)
{
    Home h;
    const fs::path user = h.xdgUser();
    // As Dolphin writes a GCI file: the entry as the card holds it, first block included.
    std::vector<u8> story = makeGci("GKVEQ9", "story", 500, 2, 1);
    // Story is the first file put on the card image below and lands at block 5. With the same
    // number here, the file and the card's copy match byte for byte and can be seen as one save.
    fixtures::putBe16At(story, 0x36, 5);
    const std::vector<u8> older = makeGci("GKVEQ9", "older", 100, 1, 2);
    const std::vector<u8> twinA = makeGci("GKVEQ9", "twin a", 300, 1, 3);
    const std::vector<u8> twinB = makeGci("GKVEQ9", "twin b", 300, 1, 4);
    const std::vector<u8> configured = makeGci("GKVEQ9", "configured", 50, 1, 5);
    const fs::path cardA = user / "GC/USA/Card A";
    putFile(cardA / "story.gci", story);
    // The extension is matched without regard to letter case.
    putFile(cardA / "OLDER.GCI", older);
    // The next entries must all be ignored: a wrong extension, another game's ID, a file too small
    // to be a GCI, and a folder with a fitting name. Two of them carry newer times, so they would
    // show up at the head of the list.
    putFile(cardA / "story.gci.bak", makeGci("GKVEQ9", "backup", 900, 1, 6));
    putFile(cardA / "other.gci", makeGci("GKVEP9", "other game", 999, 1, 7));
    putFile(cardA / "broken.gci", std::vector<u8>(100, 0));
    fs::create_directories(cardA / "folder.gci");
    // Slot B's image holds story again (listed once, from the GCI file) and the twins.
    std::vector<u8> imageB = makeCard({story, twinA, twinB}, 16 * rt::card::kBlockSize);
    putFile(user / "GC/MemoryCardB.USA.raw", imageB);
    std::vector<u8> odd = makeCard({makeGci("GKVEQ9", "odd size", 800, 1, 8)}, 6 * rt::card::kBlockSize);
    // One byte beyond six blocks makes the image no whole number of blocks, so its save with time
    // 800 must not appear.
    odd.push_back(0);
    putFile(user / "GC/MemoryCardA.raw", odd);
    putFile(h.home / "cards/mine.USA.raw", makeCard({configured}, 6 * rt::card::kBlockSize));
    // The carriage returns and the blanks after the path have to be stripped, or the card would
    // not be found. The last key is present but has no value.
    putText(h.home / ".config/dolphin-emu/Dolphin.ini",
            "[Core]\r\nMemcardAPath = " + (h.home / "cards/mine.USA.raw").string() + "  \r\nGCIFolderBPath=\n");

    const rt::mods::DolphinScan scan = rt::mods::scanDolphin();
    EXPECT_TRUE(scan.found);
    EXPECT_EQ(scan.userFolder, user.string());
    // Sorted by time, newest first: 500, 300, 300, 100, 50. The twins share a time and stay in the
    // order the card lists them.
    EXPECT_EQ(labels(scan), (std::vector<std::string>{
                                "Dolphin's card A story", "Dolphin's card B (MemoryCardB.USA.raw) twin a",
                                "Dolphin's card B (MemoryCardB.USA.raw) twin b", "Dolphin's card A older",
                                "Dolphin's card A (mine.USA.raw) configured"}));
    ASSERT_EQ(scan.saves.size(), 5u);
    const rt::mods::DolphinSave& first = scan.saves[0];
    EXPECT_EQ(first.path, (cardA / "story.gci").string());
    // The bytes are handed on unchanged, ready to be put on another card.
    EXPECT_EQ(first.gci, story);
    EXPECT_EQ(first.modTime, 500u);
    // 500 seconds are 8 minutes and 20 seconds after the start of the card's clock; the seconds
    // are not shown.
    EXPECT_EQ(first.savedAt, "2000-01-01 00:08");
    EXPECT_EQ(scan.saves[1].path, (user / "GC/MemoryCardB.USA.raw").string());
    EXPECT_TRUE(scan.packs.empty());
    // Codes can also come from a Sys folder on the machine, so the check holds only when there is
    // none.
    if (!systemSysFolder()) {
        EXPECT_TRUE(scan.codes.empty());
    }
}

TEST(DolphinScan, CardImagesOfWholeBlocksFromFiveBlocksOnAreExamined)
{
    Home h;
    const fs::path image = h.xdgUser() / "GC/MemoryCardA.raw";
    // Six blocks are the five of the file system plus one for data, just enough for a save of one
    // block.
    const std::vector<u8> card = makeCard({makeGci("GKVEQ9", "save", 1, 1)}, 6 * rt::card::kBlockSize);
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        size_t saves;
    };
    const Case kCases[] = {
        {"six blocks", card, 1},
        {"a byte short", std::vector<u8>(card.begin(), card.end() - 1), 0},
        {"a byte more", [&] {
             // Works on a copy, so the good image stays as it is for the other cases.
             std::vector<u8> b = card;
             b.push_back(0);
             return b;
         }(), 0},
        {"not formatted", std::vector<u8>(card.size(), 0xFF), 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        putFile(image, c.bytes);
        EXPECT_EQ(rt::mods::scanDolphin().saves.size(), c.saves);
    }
    // The link cannot be created while a file of that name exists.
    fs::remove(image);
    // Reading this device never reaches an end, so a scan that opened it would hang or run out of
    // memory.
    fs::create_symlink("/dev/zero", image);  // read only when it is a regular file
    EXPECT_TRUE(rt::mods::scanDolphin().saves.empty());
}

TEST(DolphinScan, PacksFromTheLoadFolderWithWhatIsAlreadyInstalled)
{
    Home h;
    const fs::path textures = rt::mods::texturesDir();
    const fs::path load = h.home / "dolphin/Load";
    // Creates a pack from file names and sizes. Only names and sizes matter to the scan, so the
    // contents are one repeated byte.
    auto pack = [&](const std::string& name, const std::vector<std::pair<std::string, size_t>>& files) {
        for (const auto& [file, size] : files)
            putFile(load / "Textures" / name / file, std::vector<u8>(size, 7));
    };
    pack("GKVEQ9", {{"tex1_a.png", 100}, {"sub/tex1_b.png", 200}});
    // The marker file and the link inside the pack count too: 1 + 50 + 50 = 101 bytes in three
    // files.
    pack("Extra", {{"all.txt", 1}, {"tex1_c.png", 50}});
    pack("Partly", {{"GKV.txt", 1}, {"tex1_d.png", 10}});
    fs::create_directories(load / "Textures/Empty");
    putFile(load / "Textures/Empty/.keep/all.txt", {});  // a marker file of 0 bytes: one file, 0 bytes
    fs::create_directories(textures / "GKVEQ9/sub");
    putFile(textures / "GKVEQ9/tex1_a.png", std::vector<u8>(100, 1));  // same size, other bytes: present
    putFile(textures / "GKVEQ9/sub/tex1_b.png", std::vector<u8>(200, 1));
    // 11 bytes against the pack's 10, so "Partly" must not be reported as installed.
    putFile(textures / "Partly/tex1_d.png", std::vector<u8>(11, 1));  // another size
    putFile(h.home / "outside.png", std::vector<u8>(5000, 1));
    // Its target lies outside the pack. If it were followed, "Extra" would show 4 files and 5,101
    // bytes.
    fs::create_symlink(h.home / "outside.png", load / "Textures/Extra/tex1_out.png");
    fs::create_symlink(load / "Textures/Extra/tex1_c.png", load / "Textures/Extra/tex1_in.png");
    fs::create_directories(h.xdgUser() / "Config");
    fs::create_directories(h.flatpakUser() / "Config");
    const std::string ini = "[General]\nLoadPath = " + load.string() + "\n";
    putText(h.xdgUser() / "Config/Dolphin.ini", ini);
    // The second user folder reaches the same packs under a text differing in letter case.
    fs::create_directory_symlink(load, h.home / "dolphin/LOAD");
    putText(h.flatpakUser() / "Config/Dolphin.ini", "[General]\nLoadPath = " + (h.home / "dolphin/LOAD").string());

    const rt::mods::DolphinScan scan = rt::mods::scanDolphin();
    // Keyed by name so that the comparison does not depend on the order in which the folder lists
    // its entries.
    std::map<std::string, std::string> packs;
    for (const rt::mods::DolphinPack& p : scan.packs)
        packs[p.name] = p.folder + " " + std::to_string(p.fileCount) + " " + std::to_string(p.byteCount) +
                        (p.installed ? " installed" : "");
    const std::string t = (load / "Textures").string();
    EXPECT_EQ(packs, (std::map<std::string, std::string>{
                         {"GKVEQ9", t + "/GKVEQ9 2 300 installed"},
                         {"Extra", t + "/Extra 3 101"},  // the link out of the pack does not count
                         {"Partly", t + "/Partly 2 11"},
                         {"Empty", t + "/Empty 1 0"},
                     }));
    // The map would swallow a pack found twice, so the length of the list itself is checked as
    // well.
    EXPECT_EQ(scan.packs.size(), 4u) << "once each";
    EXPECT_EQ(scan.packs[0].name, "GKVEQ9") << "the disc-ID folder first";
}

TEST(DolphinScan, CodesFromSysDefaultsThenEachUserFolder)
{
    // Asked before Home is built, while HOME is still the machine's own; the three places looked
    // at do not include the one under the test's home.
    if (systemSysFolder())
        GTEST_SKIP() << "this machine has a Dolphin Sys folder of its own";
    Home h;
    const fs::path sys = rt::mods::sysFolderCandidates()[3];
    // Both the file named by the first three letters of the game ID and the one named by the full
    // ID with a revision apply. The first defines the codes, the second only switches one of them
    // on, and OTHER.ini must contribute nothing.
    putText(sys / "GameSettings/GKV.ini",
            "[Gecko]\n$Infinite ammo\n04000000 00000001\n$Moon jump\n04000004 00000002\n");
    putText(sys / "GameSettings/GKVEQ9r0.ini", "[Gecko_Enabled]\n$Moon jump\n");
    putText(sys / "GameSettings/OTHER.ini", "[Gecko]\n$Not ours\n04000008 00000003\n");

    {
        // Confined to this block, so that the user folder is searched again in the second half.
        // Finding Sys alone is enough for the scan to report a find.
        ScopedEnv none("QX_DOLPHIN_DIR", "");
        const rt::mods::DolphinScan scan = rt::mods::scanDolphin();
        EXPECT_TRUE(scan.found);
        EXPECT_EQ(scan.sysFolder, sys.string());
        EXPECT_EQ(scan.userFolder, "");
        ASSERT_EQ(scan.codes.size(), 2u);
        EXPECT_EQ(scan.codes[0].name, "Infinite ammo");
        EXPECT_FALSE(scan.codes[0].enabled);
        EXPECT_TRUE(scan.codes[1].enabled);
    }
    // GC is what makes this folder count as a user folder; GameSettings alone would not.
    fs::create_directories(h.xdgUser() / "GC");
    putText(h.xdgUser() / "GameSettings/GKVEQ9.ini",
            "[Gecko]\n$Infinite ammo\n04000000 00000009\n[Gecko_Enabled]\n$Infinite ammo\n[ActionReplay]\n$Mine\n"
            "00000000 00000000\n");
    const rt::mods::DolphinScan scan = rt::mods::scanDolphin();
    ASSERT_EQ(scan.codes.size(), 3u);
    // A code of the same name is replaced in its place, not added again, so the list grows only by
    // "Mine" from the ActionReplay section.
    EXPECT_EQ(scan.codes[0].lines, std::vector<std::string>{"04000000 00000009"}) << "the user's file refines Sys's";
    EXPECT_TRUE(scan.codes[0].enabled);
    EXPECT_EQ(scan.codes[2].name, "Mine");
}

// The folder exists but is empty, which must give the same result as no installation: found stays
// false and both paths are empty.
TEST(DolphinScan, NothingFoundWithoutUserFoldersOrSys)
{
    if (systemSysFolder())
        GTEST_SKIP() << "this machine has a Dolphin Sys folder of its own";
    Home h;
    fs::create_directories(h.xdgUser());  // holds none of Config, GC, Load
    const rt::mods::DolphinScan scan = rt::mods::scanDolphin();
    EXPECT_FALSE(scan.found);
    EXPECT_EQ(scan.userFolder, "");
    EXPECT_EQ(scan.sysFolder, "");
}
