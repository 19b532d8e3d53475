// Texture packs: which folders are packs, the order in which they load into
// the replacement layer (a stand-in that records what it is asked), the
// hotkey that hides them, and the statistics of the performance line.
#include "runtime/mods/texture_packs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "runtime/input/settings.h"
#include "runtime/user_dir.h"
#include "tests/disc/fixtures/disc_builder.h"
#include "tests/runtime/mods/mods_fixture.h"

namespace fs = std::filesystem;

namespace {

using fixtures::putFile;
using fixtures::ScopedEnv;

// The replacement layer's side: counts the "tex1_" files of a folder.
struct Layer {
    // Static, so that the lambdas below reach it without a capture. The tests compare the call
    // list in order. install() resets the list and the group counter but leaves stats as the last
    // test set them.
    static inline std::vector<std::string> calls;
    static inline u64 nextGroup = 1;
    static inline rt::mods::ReplacementStats stats{};

    static void install()
    {
        calls.clear();
        nextGroup = 1;
        // The functions are matched by position: register, unregister, clear the prefetched, set
        // the floor, prefetch, and read the statistics. A change in the order of the layer's
        // fields has to be made here too.
        rt::mods::setReplacementLayer({
            [](const std::string& folder, u64& textures) {
                // The count goes back through the reference, so it starts from zero whatever the
                // caller passed in. Each file whose name begins with "tex1_" adds one, at any
                // depth.
                textures = 0;
                std::error_code ec;
                for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
                    textures += it->path().filename().string().rfind("tex1_", 0) == 0;
                calls.push_back("register " + folder);
                // The first pack gets group 1, the next 2, and so on; the same numbers come back
                // in the "unregister" calls.
                return nextGroup++;
            },
            [](u64 group) { calls.push_back("unregister " + std::to_string(group)); },
            [] { calls.push_back("clear prefetched"); },
            [](int floor) { calls.push_back("floor " + std::to_string(floor)); },
            [](u64 budget) { calls.push_back("prefetch " + std::to_string(budget)); },
            [] { return stats; },
        });
    }
};

// Turns each pack into one string, such as "/x/GKVEQ9 2" or "/x/GKVEQ9 1 chosen", so that folder,
// texture count, origin and order are checked in one comparison.
std::vector<std::string> foldersOf(const std::vector<rt::mods::PackInfo>& packs)
{
    std::vector<std::string> out;
    for (const auto& p : packs)
        out.push_back(p.folder + " " + std::to_string(p.textures) + (p.chosen ? " chosen" : ""));
    return out;
}

std::string captured(const std::function<void()>& run)
{
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

// A textures folder named by QX_TEXTURES_DIR, and the settings the packs read.
struct Packs {
    fixtures::TempDir dir;
    // Built from dir and then used by env, so the three members must stay in this order.
    std::string root = dir.path() + "/textures";
    ScopedEnv env{"QX_TEXTURES_DIR", root.c_str()};

    Packs()
    {
        fs::create_directories(root);
        // The settings object is shared by the whole test program, so the values that earlier
        // tests may have left are reset here.
        auto& s = rt::settings::get();
        s.custom_textures = true;
        s.prefetch_textures = false;
        s.textures_folder.clear();
        Layer::install();
    }
    // The path is relative to the temporary folder and not to root, which lets a test place a
    // "chosen" folder beside "textures".
    void tex(const std::string& relative) const { putFile(dir.path() + "/" + relative, {1, 2, 3}); }
};

}  // namespace

TEST(TexturePacks, PackFoldersAreTheDiscIdFolderThenFoldersWithAMarker)
{
    fixtures::TempDir dir;
    const std::string d = dir.path();
    struct Case {
        const char* name;
        std::vector<std::string> files;  // relative to the folder
        std::vector<std::string> packs;  // relative to the folder
    };
    // The disc-ID folder comes first, and the folder of the three-letter game code counts only
    // without it; both names must match whole, so "GKVEQ9x" is neither. After that comes each
    // direct subfolder with a marker file at any depth: "SomePack/sub/GKVEQ9.txt" makes SomePack
    // the pack, not "sub". A marker lying in the searched folder itself makes no pack.
    const Case kCases[] = {
        {"disc-ID folder and a marker deep in a pack", {"GKVEQ9/tex1_a.png", "SomePack/sub/GKVEQ9.txt", "all.txt"},
         {"GKVEQ9", "SomePack"}},
        {"the game code's folder without the disc ID's", {"GKV/tex1_a.png", "GKVEQ9x/tex1_b.png"}, {"GKV"}},
        {"disc ID before game code", {"GKV/a", "GKVEQ9/b"}, {"GKVEQ9"}},
        {"markers in any letter case, one entry per folder", {"P/ALL.TXT", "P/q/gkv.txt"}, {"P"}},
        {"a marker inside the disc-ID folder adds nothing new", {"GKVEQ9/GKVEQ9.txt"}, {"GKVEQ9"}},
        {"a marker alone in the folder", {"all.txt"}, {}},
        {"a folder named like a marker is no marker", {"P/all.txt/x"}, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's tree, whose folders would otherwise be found again.
        fs::remove_all(d + "/t");
        for (const std::string& f : c.files)
            putFile(d + "/t/" + f, {1});
        std::vector<std::string> expected;
        for (const std::string& p : c.packs)
            expected.push_back(d + "/t/" + p);
        EXPECT_EQ(rt::mods::packFolders(d + "/t"), expected);
        EXPECT_EQ(rt::mods::packFolders(d + "/t/"), expected) << "the same with a trailing separator";
    }
    // A missing folder and a plain file both give an empty list rather than an error.
    EXPECT_TRUE(rt::mods::packFolders(d + "/missing").empty());
    putFile(d + "/file", {1});
    EXPECT_TRUE(rt::mods::packFolders(d + "/file").empty());
}

TEST(TexturePacks, TextureFolderKindClassifiesAChosenFolder)
{
    fixtures::TempDir dir;
    const std::string d = dir.path();
    for (const char* f : {"game/GKVEQ9/x", "code/GKV/x", "pack/gkv/x", "holder/GKVEQ9/x", "holder2/GKV/x", "other/x"})
        putFile(d + "/" + f, {1});
    struct Case {
        std::string folder;
        // 0 means no usable folder, 1 that the folder is itself named like a pack, 2 that it holds
        // such a folder, and 3 that it is some other folder.
        int kind;
        std::string out;
    };
    // The result is a cleaned path. "holder/./" loses its tail and gains the pack folder it holds,
    // "pack/gkv/" matches despite its lower case, and "/" keeps its separator because nothing
    // would be left without it.
    const Case kCases[] = {
        {"", 0, "unset"},
        {d + "/missing", 0, "unset"},
        {d + "/other/x", 0, "unset"},
        {d + "/game/GKVEQ9", 1, d + "/game/GKVEQ9"},
        {d + "/pack/gkv/", 1, d + "/pack/gkv"},
        {d + "/holder/./", 2, d + "/holder/GKVEQ9"},
        {d + "/holder2", 2, d + "/holder2/GKV"},
        {d + "/other//", 3, d + "/other"},
        {"/", 3, "/"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.folder);
        // A value no path can equal shows that kind 0 leaves the output alone.
        std::string out = "unset";
        EXPECT_EQ(rt::mods::textureFolderKind(c.folder, &out), c.kind);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(rt::mods::textureFolderKind(c.folder, nullptr), c.kind);
    }
}

TEST(TexturePacks, PacksLoadInOrderWithTheChosenFolderLastAndDuplicatesOnce)
{
    Packs p;
    p.tex("textures/GKVEQ9/tex1_a.png");
    p.tex("textures/GKVEQ9/tex1_b.png");
    p.tex("textures/GKVEQ9/readme.txt");
    p.tex("textures/Second/sub/tex1_c.png");
    p.tex("textures/Second/GKV.txt");
    p.tex("chosen/GKVEQ9/tex1_d.png");
    // On a case-sensitive file system this is a second folder beside GKVEQ9. It must not be loaded
    // as another pack, and a case below picks it as the chosen folder.
    p.tex("textures/gkveq9/tex1_e.png");
    // This folder only holds a pack, so the pack inside it is what gets registered.
    rt::settings::get().textures_folder = p.dir.path() + "/chosen";
    const std::string root = p.root;

    std::string log = captured([] { rt::mods::texturesInit(); });
    // The load begins with the unloading step, which has no groups to remove yet, and the chosen
    // pack comes after those of the textures folder.
    EXPECT_EQ(Layer::calls, (std::vector<std::string>{"clear prefetched", "register " + root + "/GKVEQ9",
                                                      "register " + root + "/Second",
                                                      "register " + p.dir.path() + "/chosen/GKVEQ9"}));
    const std::string chosen = p.dir.path() + "/chosen/GKVEQ9";
    EXPECT_EQ(foldersOf(rt::mods::loadedPacks()),
              (std::vector<std::string>{root + "/GKVEQ9 2", root + "/Second 1", chosen + " 1 chosen"}));
    // Two from GKVEQ9, one from Second and one from the chosen pack; the readme and the marker do
    // not count.
    EXPECT_EQ(rt::mods::loadedTextureCount(), 4u);
    EXPECT_NE(log.find("texture pack " + chosen + ": 1 textures (chosen folder)"), std::string::npos) << log;

    struct Case {
        const char* name;
        std::string chosen;
        std::vector<std::string> packs;
    };
    // The first two choices lead to a pack that is already in the list, so nothing is added and
    // the "chosen" mark is not set. "Second/sub" is a folder of its own for this check, so it is
    // registered besides Second and its texture counts in both.
    const Case kCases[] = {
        {"the textures folder itself: its pack once, not chosen", root, {root + "/GKVEQ9 2", root + "/Second 1"}},
        {"a folder differing only in letter case counts as the same", root + "/gkveq9",
         {root + "/GKVEQ9 2", root + "/Second 1"}},
        {"a chosen pack of any other kind", root + "/Second/sub",
         {root + "/GKVEQ9 2", root + "/Second 1", root + "/Second/sub 1 chosen"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        rt::settings::get().textures_folder = c.chosen;
        // Emptied so that the first entry is the first thing the reload does.
        Layer::calls.clear();
        rt::mods::reloadTextures();
        EXPECT_EQ(foldersOf(rt::mods::loadedPacks()), c.packs);
        EXPECT_EQ(Layer::calls.front().rfind("unregister ", 0), 0u) << "every load starts by unloading";
    }

    // A chosen folder that does not exist is only logged; the two packs of the textures folder
    // still load.
    rt::settings::get().textures_folder = p.dir.path() + "/nowhere";
    log = captured([] { rt::mods::reloadTextures(); });
    EXPECT_NE(log.find("texture folder " + p.dir.path() + "/nowhere: not found"), std::string::npos) << log;
    EXPECT_EQ(rt::mods::loadedPacks().size(), 2u);

    rt::settings::get().prefetch_textures = true;
    Layer::calls.clear();
    rt::mods::reloadTextures();
    // The budget depends on the machine's memory, so the expected value is worked out from the
    // same two system values instead of being fixed.
    const u64 budget = rt::mods::prefetchBudget(sysconf(_SC_PHYS_PAGES), sysconf(_SC_PAGESIZE));
    // Prefetching comes last, once every pack is registered.
    EXPECT_EQ(Layer::calls.back(), "prefetch " + std::to_string(budget));

    Layer::calls.clear();
    rt::mods::setTexturesEnabled(false);
    EXPECT_TRUE(rt::mods::loadedPacks().empty());
    // Turning packs off first resets the floor, so a hidden state does not outlast the packs, and
    // ends by dropping what was prefetched.
    EXPECT_EQ(Layer::calls[0], "floor " + std::to_string(INT_MIN));
    EXPECT_EQ(Layer::calls.back(), "clear prefetched");
    rt::settings::get().custom_textures = false;
    rt::mods::reloadTextures();
    EXPECT_TRUE(rt::mods::loadedPacks().empty()) << "packs off: reload loads nothing";
}

TEST(TexturePacks, TheRootIsQxTexturesDirOrTheUserFolderExceptInAnAutomatedRun)
{
    Layer::install();
    rt::settings::get().custom_textures = true;
    rt::settings::get().textures_folder.clear();
    // userDir() ends with a separator, so the names are simply appended. The file goes into the
    // shared home, where each case below either finds it or must not.
    putFile(rt::mods::userDir() + "textures/GKVEQ9/tex1_user.png", {1});
    EXPECT_EQ(rt::mods::texturesDir(), rt::mods::userDir() + "textures/");
    struct Case {
        const char* name;
        const char* texturesDir;  // null: unset
        const char* headless;
        const char* texturesFlag;
        size_t packs;
    };
    // Null leaves a variable unset, while an empty QX_TEXTURES_DIR is a setting of its own that
    // means no folder at all. QX_TEXTURES matters in the third case because it lifts the block
    // that QX_HEADLESS=1 sets up.
    const Case kCases[] = {
        {"the user folder's", nullptr, nullptr, nullptr, 1},
        {"an automated run reads none", nullptr, "1", nullptr, 0},
        {"unless QX_TEXTURES asks for them", nullptr, "1", "1", 1},
        {"QX_HEADLESS=0 is no automated run", nullptr, "0", nullptr, 1},
        {"QX_TEXTURES_DIR empty: none", "", nullptr, nullptr, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The three variables live for one pass of the loop, so no case sees the values of
        // another.
        ScopedEnv dir("QX_TEXTURES_DIR", c.texturesDir);
        ScopedEnv headless("QX_HEADLESS", c.headless);
        ScopedEnv flag("QX_TEXTURES", c.texturesFlag);
        rt::mods::texturesInit();
        EXPECT_EQ(rt::mods::loadedPacks().size(), c.packs);
    }
}

TEST(TexturePacks, TheHotkeyHidesAndShowsPacksOrTurnsThemOn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, before any renderer
    // Checks the state before texturesInit, which other tests in this process may already have
    // run. Until then, enabling packs must neither call the layer nor load anything, and the
    // hotkey can only say that they are not available. The child exits with 0 only when both hold.
    EXPECT_EXIT(
        {
            Layer::install();
            rt::mods::setTexturesEnabled(true);
            const bool untouched = Layer::calls.empty() && rt::mods::loadedPacks().empty();
            std::exit(untouched && rt::mods::toggleTexturesShown() == "TEXTURE PACKS: NOT AVAILABLE" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");

    Packs p;
    // From here on packs are available but the folder is empty, which the hotkey reports
    // differently.
    rt::mods::texturesInit();
    EXPECT_EQ(rt::mods::toggleTexturesShown(), "NO TEXTURE PACK FOUND");

    // Added after the first load, so the pack can only appear if the hotkey loads the folder
    // again.
    p.tex("textures/GKVEQ9/tex1_a.png");
    rt::settings::get().custom_textures = false;
    // With packs switched off, the next press turns them on instead of hiding them.
    rt::mods::setTexturesEnabled(false);
    std::string log;
    log = captured([] { EXPECT_EQ(rt::mods::toggleTexturesShown(), "TEXTURE PACKS ON"); });
    EXPECT_TRUE(rt::settings::get().custom_textures) << "turned on";
    EXPECT_NE(log.find("settings changed"), std::string::npos) << "and saved: " << log;
    EXPECT_NE(log.find("texture packs: turned on by the hotkey"), std::string::npos);
    EXPECT_EQ(rt::mods::loadedPacks().size(), 1u);

    struct Press {
        const char* toast;
        int floor;
        bool hidden;
    };
    // Hiding raises the floor to 1 and showing drops it to INT_MIN. That is the only call the
    // layer gets, so no pack is unregistered or read again.
    const Press kPresses[] = {{"TEXTURE PACKS OFF", 1, true}, {"TEXTURE PACKS ON", INT_MIN, false}};
    for (const Press& press : kPresses) {
        SCOPED_TRACE(press.toast);
        Layer::calls.clear();
        log = captured([&] { EXPECT_EQ(rt::mods::toggleTexturesShown(), press.toast); });
        EXPECT_EQ(Layer::calls, std::vector<std::string>{"floor " + std::to_string(press.floor)});
        EXPECT_EQ(rt::mods::texturesHidden(), press.hidden);
        EXPECT_NE(log.find(press.hidden ? "texture packs hidden by the hotkey" : "texture packs shown by the hotkey"),
                  std::string::npos);
        EXPECT_EQ(rt::mods::loadedPacks().size(), 1u) << "hiding keeps them registered";
    }
    // Leaves the packs hidden, so that the next step can show that enabling them also ends the
    // hiding.
    rt::mods::toggleTexturesShown();
    ASSERT_TRUE(rt::mods::texturesHidden());
    rt::mods::setTexturesEnabled(true);
    EXPECT_FALSE(rt::mods::texturesHidden()) << "switching them on shows them again";
}

TEST(TexturePacks, FindPackFileIgnoresLetterCaseAndTakesTheFirstPack)
{
    Packs p;
    // Both packs hold a button_a.png, so the search has to choose. The pack loaded first wins over
    // the chosen folder, and subfolders are searched too.
    p.tex("textures/GKVEQ9/icons/Button_A.PNG");
    p.tex("chosen/GKVEQ9/button_a.png");
    p.tex("chosen/GKVEQ9/only_here.png");
    rt::settings::get().textures_folder = p.dir.path() + "/chosen";
    rt::mods::texturesInit();
    // The path comes back in the spelling used on disk, not the one asked for.
    EXPECT_EQ(rt::mods::findPackFile("button_a.png"), p.root + "/GKVEQ9/icons/Button_A.PNG");
    EXPECT_EQ(rt::mods::findPackFile("ONLY_HERE.png"), p.dir.path() + "/chosen/GKVEQ9/only_here.png");
    EXPECT_EQ(rt::mods::findPackFile("icons"), "") << "folders are not files";
    EXPECT_EQ(rt::mods::findPackFile("missing.png"), "");
}

TEST(TexturePacks, FrameStatisticsAddUpWhilePacksAreLoaded)
{
    Packs p;
    // Per frame: 3 bound, 2 loaded, 3 MiB of loaded data and 5 still loading.
    Layer::stats = {3, 2, 3 << 20, 5};
    rt::mods::texturesInit();
    ASSERT_TRUE(rt::mods::loadedPacks().empty());
    rt::mods::textureFrame(false);
    rt::mods::textureFrame(true);
    // Taken while no pack is loaded; the frame just run must not have been counted.
    const std::string before = rt::mods::textureStats();

    p.tex("textures/GKVEQ9/tex1_a.png");
    rt::mods::reloadTextures();
    // Each pair of calls adds the layer's numbers once. Two rounds give 2 * 3 = 6 bound, 2 * 2 = 4
    // loaded and 2 * 3 = 6 MiB. What is still loading is a current value and not a sum, so it
    // stays at 5.
    for (int frame = 0; frame < 2; ++frame) {
        rt::mods::textureFrame(false);
        rt::mods::textureFrame(true);
    }
    EXPECT_EQ(before, "replacements: 0 bound, 0 loaded (0 MiB), 0 loading") << "nothing counted without packs";
    EXPECT_EQ(rt::mods::textureStats(), "replacements: 6 bound, 4 loaded (6 MiB), 5 loading");
}

TEST(TexturePacks, PrefetchTakesHalfThePhysicalMemory)
{
    struct Case {
        long pages, pageSize;
        u64 budget;
    };
    // 4 * 2^20 pages of 4096 bytes are 16 GiB, and half of that is 8 GiB. When the page count is
    // zero or the page size is -1, as sysconf returns on failure, the memory size is unknown and
    // the budget is a fixed 4 GiB.
    const Case kCases[] = {
        {4 << 20, 4096, 8ull << 30},  // 16 GiB
        {0, 4096, 4ull << 30},
        {1000, -1, 4ull << 30},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(rt::mods::prefetchBudget(c.pages, c.pageSize), c.budget) << c.pages << " pages";
}
