// The in-menu file browser on folders of our own: what a folder lists and
// in which order, the places, moving between folders, picking a disc, the
// texture-folder mode; and the path and link helpers.
#include "runtime/ui/file_browser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "runtime/input/settings.h"
#include "runtime/ui/disc_choice.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_links.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/page_links.h"
#include "tests/runtime/ui/launcher_fixture.h"

namespace rt::gfx {
namespace {

TEST(BrowserPaths, TidyPathDropsTheTrailingSeparatorButKeepsTheRoot)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // The separator at the end goes, except where it is the whole path. "." and ".." are resolved,
    // doubled separators become one and a relative path stays relative.
    const Case kCases[] = {
        {"/", "/"},
        {"/home/dee/", "/home/dee"},
        {"/home/./dee/../ann", "/home/ann"},
        {"games//gc/", "games/gc"},
        {"/run/media/dee/SD card/", "/run/media/dee/SD card"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(u8str(tidyPath(c.in)), c.out) << c.in;
}

TEST(BrowserPaths, FolderLinksArePercentEncoded)
{
    struct Case {
        const char* path;
        const char* link;
    };
    // Encoding works on UTF-8 bytes, so one letter outside ASCII becomes two escapes. Slash,
    // colon, dash, dot, underscore and tilde stay, and backslashes turn into slashes. The percent
    // sign must be encoded itself, or it would read as the start of an escape.
    const Case kCases[] = {
        {"/home/dee/My Games", "file:///home/dee/My%20Games"},
        {"/media/D\xC3\xBCsseldorf", "file:///media/D%C3%BCsseldorf"},
        {"/a-b/c.d/e_f~:g", "file:///a-b/c.d/e_f~:g"},
        {"C:\\Games\\GC", "file://C:/Games/GC"},
        {"/x%y#z?", "file:///x%25y%23z%3F"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(folderLink(c.path), c.link) << c.path;
}

TEST(BrowserPaths, GigabytesFromOneGiBUp)
{
    struct Case {
        u64 bytes;
        const char* text;
    };
    // The unit is chosen from the exact byte count and the number is rounded afterwards. One byte
    // below 1 GiB is therefore still in megabytes and rounds up to 1024 MB; 1459978240 bytes are
    // 1.36 GiB and print as 1.4 GB.
    const Case kCases[] = {
        {u64(1) << 30, "1.0 GB"},
        {(u64(1) << 30) - 1, "1024 MB"},
        {0, "0 MB"},
        {1459978240, "1.4 GB"},
        {u64(5) << 19, "2 MB"},  // 2.5 rounds to even
    };
    for (const Case& c : kCases)
        EXPECT_EQ(gigabytes(c.bytes), c.text) << c.bytes;
}

class Browser : public test::LauncherFixture {
protected:
    void SetUp() override
    {
        LauncherFixture::SetUp();
        setOpen(true);
    }

    // Keeps the order of s_browseList, so tests can check the sorting. The parent is held apart in
    // s_browseParent and is not among these names.
    static std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (const BrowseEntry& e : s_browseList)
            out.push_back(e.name);
        return out;
    }
};

TEST_F(Browser, ListsImagesBeforeFoldersWithTheDiscLookedForFirst)
{
    disc("f/Quellbrook Disc 1.iso");
    disc("f/quellbrook DISC 2.ISO", "GKVEQ9", 1);
    disc("f/another game.gcm", "GALE01", 0, "Some Other Game");
    // Entries that must not be listed: an image name with a further extension, names starting with
    // a dot and an ordinary file. The upper-case .ISO above has to be accepted.
    disc("f/backup.iso.bak");
    disc("f/.hidden.iso");
    fixtures::writeFile(m_dir.file("f/readme.txt"), {1, 2, 3});
    folder("f/Zeta");
    folder("f/alpha");
    folder("f/.git");
    // Set before browseOpen, because the list is sorted when the folder is read. Disc numbers
    // count from 0, so 1 looks for Disc 2.
    s_browseDisc = 1;
    browseOpen(m_dir.file("f/"));
    EXPECT_EQ(s_browseDir, m_dir.file("f"));
    EXPECT_EQ(s_browseParent, m_dir.path());
    // The wanted disc comes first, then the game's other disc, then the image of another game
    // although its name sorts earlier. Folders follow, sorted without regard to case: by plain
    // bytes "Zeta" would precede "alpha".
    EXPECT_EQ(names(), (std::vector<std::string>{"quellbrook DISC 2.ISO", "Quellbrook Disc 1.iso", "another game.gcm",
                                                 "alpha", "Zeta"}));
    ASSERT_EQ(s_browseList.size(), 5u);
    EXPECT_EQ(s_browseList[0].disc, 1);
    EXPECT_TRUE(s_browseList[0].isUsable);
    EXPECT_EQ(s_browseList[1].disc, 0);
    EXPECT_FALSE(s_browseList[2].isUsable);
    // An image that is refused has disc -1 and carries the reason in detail, which names the game
    // found and the one expected.
    EXPECT_EQ(s_browseList[2].disc, -1);
    EXPECT_EQ(s_browseList[2].detail, "This is Some Other Game (GALE01), not Quellbrook (USA, GKVEQ9).");
    EXPECT_FALSE(s_browseList[3].isImage);
    EXPECT_EQ(s_browseList[3].path, m_dir.file("f/alpha"));

    s_browseDisc = 0;
    browseOpen(m_dir.file("f"));
    EXPECT_EQ(names()[0], "Quellbrook Disc 1.iso");
}

TEST_F(Browser, UpGoesToTheParentButNotAboveTheRoot)
{
    const std::string sub = folder("top/sub");
    browseBegin(kBrowseDisc, kGame, sub);
    EXPECT_TRUE(s_browsing);
    EXPECT_EQ(s_browseDir, sub);
    press(ImGuiKey_Backspace);
    EXPECT_EQ(s_browseDir, m_dir.file("top"));

    liveFrame();
    // Row 0 is the parent while a disc is being picked. It must do the same as Backspace.
    activate(0);
    EXPECT_EQ(s_browseDir, m_dir.path()) << "the parent row";

    browseOpen("/");
    // An empty parent marks the top, and Backspace then leaves the folder as it is.
    EXPECT_EQ(s_browseParent, "");
    press(ImGuiKey_Backspace);
    EXPECT_EQ(s_browseDir, "/");
}

TEST_F(Browser, AFolderThatCannotBeReadSaysSo)
{
    browseOpen(m_dir.file("gone"));
    // The end of the message is the system's own text for a missing path. No entries of the folder
    // shown before may remain beside it.
    EXPECT_EQ(s_browseError, "Cannot read this folder: No such file or directory");
    EXPECT_TRUE(s_browseList.empty());
}

TEST_F(Browser, AStartFolderThatIsMissingFallsBack)
{
    browseBegin(kBrowseDisc, kGame, m_dir.file("missing"));
    // Which folder it falls back to depends on the machine, so the test asks only for one that
    // exists and is not the missing one.
    EXPECT_NE(s_browseDir, m_dir.file("missing"));
    EXPECT_TRUE(std::filesystem::is_directory(s_browseDir)) << s_browseDir << " " << s_browseError;
}

TEST_F(Browser, PlacesAreListedOnceWithTheDrivesUnderRunMedia)
{
    const std::string home = folder("home");
    const std::string media = folder("media");
    // Drives can sit directly under the media folder or one level down in a folder named after the
    // user. "root" and the plain file must not show up as drives.
    folder("media/dee/SDCARD");
    folder("media/root");
    folder("media/USB stick");
    fixtures::writeFile(m_dir.file("media/notes"), {1});
    struct Case {
        const char* name;
        std::string user;
        std::vector<std::string> places;
    };
    // With user dee, that folder is opened and its SDCARD listed. Without a user nothing marks it
    // as personal, so "dee" itself is listed as a drive.
    const Case kCases[] = {
        {"user dee", "dee",
         {"Home", "SD card / drive: SDCARD", "SD card / drive: USB stick", "Quellbrook Recomp's folder"}},
        {"no user", "", {"Home", "SD card / drive: USB stick", "SD card / drive: dee", "Quellbrook Recomp's folder"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        PlaceSources sources;
        sources.home = home;
        // The trailing separator makes the text differ from home, so the paths have to be tidied
        // before they are compared; the place is then listed once, as Home.
        sources.downloads = home + "/";  // the same folder again
        sources.desktop = m_dir.file("no desktop");
        sources.user = c.user;
        sources.dataFolder = folder("data");
        sources.mediaRoot = media;
        std::vector<std::string> got;
        for (const BrowseEntry& place : browsePlaces(sources))
            got.push_back(place.name);
        std::vector<std::string> want = c.places;
        // The drives come in the order the system lists them.
        std::sort(got.begin() + 1, got.end() - 1);
        EXPECT_EQ(got, want);
    }
}

TEST_F(Browser, PickingAnImageTakesItAndLeavesTheBrowser)
{
    const std::string first = disc("f/one.iso");
    disc("f/other.iso", "GALE01", 0, "Some Other Game");
    s_launcher = true;
    openDiscPage();
    // Set before browseBegin, so there is a row to come back to; the browser moves the same
    // selection while it is open.
    s_rowSel[kGame] = 5;
    s_browseDisc = 0;
    browseBegin(kBrowseDisc, kGame, m_dir.file("f"));
    liveFrame();
    // Rows: the parent, the two images, then the places.
    activate(2);
    EXPECT_TRUE(s_browsing) << "a refused image keeps the browser open";
    EXPECT_NE(s_discError.find("Some Other Game"), std::string::npos);
    activate(1);
    EXPECT_FALSE(s_browsing);
    EXPECT_TRUE(s_discPage);
    EXPECT_EQ(s_discPath, first);
    EXPECT_EQ(s_rowSel[kGame], 5) << "back on the row that opened the browser";
}

TEST_F(Browser, TheTextureFolderModeChoosesAPackFolder)
{
    const std::string packs = folder("packs");
    folder("packs/GKVEQ9");
    folder("packs/holiday");
    // Static, because the link lambdas capture nothing and can still reach a static local.
    // s_enabled below is static for the same reason.
    static std::string s_packDir;
    s_packDir = m_dir.file("packs/GKVEQ9");
    pageLinks().textureFolderKind = [](const std::string& folder, std::string& name) {
        // The answers are 1 when the folder is itself a pack, 2 when it holds one, whose name is
        // then filled in, and 0 for neither. Each answer leads to a different note in the browser.
        if (folder == s_packDir)
            return 1;
        if (folder + "/GKVEQ9" == s_packDir) {
            name = "GKVEQ9";
            return 2;
        }
        return 0;
    };
    static bool s_enabled = false;
    pageLinks().setTexturesEnabled = [](bool on) { s_enabled = on; };
    pageLinks().chosenFolderTextures = [] { return u64(12); };

    s_section = kMods;
    browseBegin(kBrowseTextures, kMods, packs);
    EXPECT_EQ(s_browseNote, "Holds a texture pack: GKVEQ9 loads.");
    ASSERT_EQ(s_browseList.size(), 2u);
    // isPack comes from asking the same link about each subfolder: GKVEQ9 answers 1 and holiday
    // answers 0.
    EXPECT_TRUE(s_browseList[0].isPack);
    EXPECT_FALSE(s_browseList[1].isPack);
    browseOpen(m_dir.file("packs/holiday"));
    EXPECT_EQ(s_browseNote, "No GKVEQ9 folder here: open your pack's folder, or use this one only if the pack's files "
                            "are inside it.");
    browseOpen(s_packDir);
    EXPECT_EQ(s_browseNote, "This is a texture pack folder: its textures load.");

    // The MODS page is another's; here the browser draws in its place.
    menuLinks().pages[kMods] = pageBrowse;
    settings::get().custom_textures = false;
    liveFrame();
    // In this mode row 0 takes the open folder, where the disc mode has the parent row.
    activate(0);
    EXPECT_FALSE(s_browsing);
    // One press stores the folder, switches the setting on and tells the texture code through its
    // link. The 12 in the status text is the count that chosenFolderTextures returned.
    EXPECT_EQ(settings::get().textures_folder, s_packDir);
    EXPECT_TRUE(settings::get().custom_textures);
    EXPECT_TRUE(s_enabled);
    EXPECT_EQ(s_modsStatus, "12 replacement textures loaded from " + s_packDir);
}

}  // namespace
}  // namespace rt::gfx
