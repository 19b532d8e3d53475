/*
 * Runs the settings code against real files in a throwaway user folder and checks both the live
 * record and the bytes on disk. Most tests feed text through load() or parseLine(), then write the
 * record back with fileText() or save() and compare single key lines, so one check covers reading,
 * limiting and writing. The live record and the environment belong to the whole process, so the
 * fixture resets both before each of its tests. The tests at the end need no folder: they check
 * names, scales and default hotkeys, and put the record back themselves if they change it.
 */
#include "runtime/input/settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/user_dir.h"

namespace {

using rt::settings::Settings;

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened reads
// as an empty string, so it looks the same as an empty file.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of this statement, so the whole text is in the file
    // before the caller goes on to load it. The folder must exist already.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The value line of one key in a file text, e.g. "fps=60".
std::string keyLine(const std::string& text, const std::string& key)
{
    std::istringstream in(text);
    // The key must start the line and be followed by '=', so asking for fps does not find
    // show_fps=1. The first match wins.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0)
            return line;
    // This text cannot be mistaken for a value line, and a test can also expect it to prove that a
    // key is not written.
    return "(no " + key + " line)";
}

// Each test starts from the defaults, with the user folder inside a fresh
// folder of this test process and none of the automated-run switches.
class SettingsFile : public ::testing::Test {
protected:
    static std::string dataHome()
    {
        // The folder is made on the first call and its name is kept, so every later call in this
        // process gets the same path.
        static const std::string dir = [] {
            // mkdtemp() writes the unique name over the X characters, so this has to be a writable
            // array. The string made from it is a copy and outlives the lambda.
            char pattern[] = "/tmp/qx_settings_test_XXXXXX";
            return std::string(mkdtemp(pattern));
        }();
        return dir;
    }
    static std::string userFolder() { return dataHome() + "/Quellbrook Recomp/"; }
    static std::string path() { return userFolder() + "settings.ini"; }

    // Runs once after the last test of the suite, not after each one; between tests SetUp() clears
    // what is left in the folder.
    static void TearDownTestSuite() { std::filesystem::remove_all(dataHome()); }

    void SetUp() override
    {
        // Has to come before userDir() is called below, so that the user folder is created under
        // the temporary folder and not in the real home of whoever runs the tests.
        setenv("XDG_DATA_HOME", dataHome().c_str(), 1);
        // These change what load() and save() do, and may come from the calling shell or from an
        // earlier test: QX_SET, for one, is set below and not removed there.
        for (const char* name : {"QX_BACKGROUND", "QX_HEADLESS", "QX_INPUT", "QX_SET", "SteamDeck"})
            unsetenv(name);
        rt::settings::get() = Settings{};
        ASSERT_EQ(rt::mods::userDir(), userFolder());  // created on first use
        // The temporary name is cleared both as a folder and as a file, because the failed-save
        // test puts a folder there. Whichever call does not apply just fails, and its result is
        // ignored.
        unlink(path().c_str());
        rmdir((path() + ".tmp").c_str());
        unlink((path() + ".tmp").c_str());
    }

    // load() from the given file text (none: the file is missing).
    static void loadFrom(const char* text)
    {
        // With null nothing is deleted: if the test has saved before, load() reads that file, and
        // only otherwise is this a first start.
        if (text)
            writeFile(path(), text);
        // load() keeps the present value of a key it does not find, so without this reset an
        // earlier value could pass for one read from the file.
        rt::settings::get() = Settings{};
        rt::settings::load();
    }
};

TEST_F(SettingsFile, DefaultRecordIsWrittenAsTheFixedText)
{
    rt::settings::load();
    rt::settings::save();
    // Compares every byte, comments and key order included, with the reference file whose path the
    // build passes in as a macro. A new setting or a changed default needs that file updated too.
    EXPECT_EQ(readFile(path()), readFile(QX_DEFAULT_SETTINGS_INI));

    struct stat st{};
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    // The mask leaves only the permission bits; st_mode also holds the file type.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Nonzero means that no such name exists: a successful save leaves no temporary file behind.
    EXPECT_NE(access((path() + ".tmp").c_str(), F_OK), 0);
    ASSERT_EQ(stat(userFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SettingsFile, SavingAgainGivesTheSameBytesAndOwnerOnlyMode)
{
    loadFrom("volume=40\n");
    // Opens the mode up first, so that the 0600 checked at the end must come from save() and not
    // from the file's earlier state.
    chmod(path().c_str(), 0644);
    rt::settings::save();
    const std::string first = readFile(path());
    rt::settings::save();
    EXPECT_EQ(readFile(path()), first);
    EXPECT_EQ(keyLine(first, "volume"), "volume=40");

    struct stat st{};
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsFile, EveryWrittenKeyRoundTrips)
{
    // Each field below gets a value other than its default and within its limits. A value outside
    // them would be changed on reading, and the text comparison further down would fail. A new
    // setting that is written to the file needs a line here, or the last loop reports its key.
    Settings& s = rt::settings::get();
    s.launcher = false;
    s.check_updates = false;
    s.discord_presence = false;
    s.disc_path = "/games/disc 1.rvz";
    s.disc2_path = "/games/disc2.iso";
    s.fullscreen = true;
    s.resolution = rt::settings::Resolution::Uhd2160p;
    s.aspect = rt::settings::Aspect::TripleScreen48x9;
    s.hud_edges = false;
    s.button_layout = 1;
    s.keyboard_layout = 1;
    s.lower_weapon = 3;
    s.mouse_speed = 250;
    s.tile_menus = false;
    s.game_dither = true;
    s.crt_gamma = 170;
    s.fps = 144;
    s.show_fps = true;
    s.msaa = 4;
    s.anisotropy = 16;
    s.ubershaders = false;
    s.precompile_shaders = false;
    s.full_cpu_speed = false;
    s.volume = 35;
    s.background_audio = false;
    s.speakers = rt::settings::Speakers::Surround71;
    s.no_letterbox = true;
    s.crawl_shade = false;
    s.skip_logos = true;
    s.start_disc = 2;
    s.threnn_card = 3;
    s.threnn_saves = 1;
    s.fast_disc = false;
    s.invincible = s.pass_torture = s.infinite_ammo = s.infinite_o2 = true;
    s.infinite_grip = s.no_reload = s.stealth_suit = s.bandana = true;
    // Sets the 21 bits 0 to 20, that is, every item at once; the weapons below set just bits 3 and
    // 13.
    s.cheat_items = (u64(1) << 21) - 1;
    s.cheat_weapons = (1u << 3) | (1u << 13);
    s.pal_key = 3;
    s.max_grip = s.radar_alert = s.rank_low_time = s.rank_no_saves = true;
    s.rank_no_continues = s.rank_999_kills = s.rank_no_rations = true;
    s.achievements = true;
    s.ra_user = "dorran";
    s.ra_token = "Zx81token";
    s.ra_notifications = false;
    s.ra_encore = true;
    s.custom_textures = false;
    s.prefetch_textures = true;
    s.textures_folder = "/packs/GKVEQ9";
    s.mods_off = "hud|music";
    s.button_prompts = rt::settings::ButtonPrompts::PlayStation;
    s.stick_deadzone = 0;
    s.cstick_deadzone = 50;
    s.cstick_sensitivity = 25;
    s.stick_sensitivity = 200;
    s.stick_curve = rt::settings::StickCurve::Smooth;
    s.invert_y = true;
    s.diagonal_run = false;
    s.gyro = rt::settings::GyroMode::OffWhileHeld;
    s.gyro_button = "paddle2";
    s.gyro_speed_x = 10;
    s.gyro_speed_y = 400;
    s.gyro_invert_y = true;
    s.touch_controls = false;
    s.touch_size = 160;
    s.touch_opacity = 20;
    // The value itself holds '=' and ';', so it comes back whole only if the reader splits at the
    // first '=' and leaves the semicolon alone.
    s.touch_layout = "a=0.1,0.2,1.5;b=0.5,0.5,1,hidden";
    s.state_slot = 8;
    // Gives every slot its own text, such as guide + 0 and F13 for the first, so two hotkeys
    // swapped on the way would show.
    for (int i = 0; i < rt::settings::kHotkeyCount; ++i) {
        s.hotkeyPad[i] = "guide + " + std::to_string(i);
        s.hotkeyKeys[i] = "F" + std::to_string(i + 13);
    }
    rt::settings::load();  // no file yet: the record above stays
    const std::string changed = rt::settings::fileText(s);
    rt::settings::save();

    loadFrom(nullptr);  // reads the file just saved
    // Comparing the two texts covers every written key without naming the fields again here.
    EXPECT_EQ(rt::settings::fileText(rt::settings::get()), changed);

    // Every key line of the file differs from its default, so no key can be
    // read back as its default by accident.
    const std::string defaults = rt::settings::fileText(Settings{});
    std::istringstream in(changed);
    for (std::string line; std::getline(in, line);) {
        // Comment lines and blank lines are the same in both texts and would fail the check below.
        if (line.empty() || line[0] == '#')
            continue;
        const std::string key = line.substr(0, line.find('='));
        EXPECT_NE(keyLine(defaults, key), line) << key;
    }
}

TEST_F(SettingsFile, ValuesAreReadByTheirKeysRules)
{
    struct Case {
        const char* name;
        const char* lines;     // fed one by one, in order
        const char* expected;  // the key's line when written back
    };
    // Numbers are limited to their range (volume -5 gives 0), and anisotropy goes down to the next
    // offered step, 12 to 8. A number past 32 bits wraps: 4294967346 - 4294967296 = 50. Rows with
    // two lines show what a bad second value does: aspect, gyro, speakers and pal_key keep the
    // first one, while keyboard_layout, lower_weapon and button_layout fall back to a set word.
    // Lists are replaced, not added to, and a name with a blank before it is not recognized.
    const Case kCases[] = {
        {"blanks around key, = and value", "  fps \t=  144 \r", "fps=144"},
        {"fps not offered", "fps=100", "fps=60"},
        {"aspect above range", "aspect=2\naspect=7", "aspect=2"},
        {"aspect below range", "aspect=2\naspect=-1", "aspect=2"},
        {"resolution in range", "resolution=4", "resolution=4"},
        {"gyro above range", "gyro=3\ngyro=5", "gyro=3"},
        {"bool is case-sensitive", "launcher=True", "launcher=0"},
        {"bool words", "fullscreen=yes\nshow_fps=on", "fullscreen=1"},
        {"bool anything else", "hud_edges=2", "hud_edges=0"},
        {"volume below range", "volume=-5", "volume=0"},
        {"state slot below range", "state_slot=0", "state_slot=1"},
        {"mouse speed above range", "mouse_speed=9999", "mouse_speed=400"},
        {"number without digits", "crt_gamma=bright", "crt_gamma=0"},
        {"number with trailing text", "touch_size=90%", "touch_size=90"},
        {"number past 32 bits", "volume=4294967346", "volume=50"},
        {"msaa 2", "msaa=2", "msaa=1"},
        {"msaa above 4", "msaa=8", "msaa=4"},
        {"anisotropy 12", "anisotropy=12", "anisotropy=8"},
        {"anisotropy 3", "anisotropy=3", "anisotropy=2"},
        {"anisotropy 100", "anisotropy=100", "anisotropy=16"},
        {"start disc 3", "start_disc=3", "start_disc=1"},
        {"keyboard unknown word", "keyboard_layout=gamecube\nkeyboard_layout=azerty", "keyboard_layout=cc_b"},
        {"lower weapon unknown word", "lower_weapon=both\nlower_weapon=l4", "lower_weapon=l3"},
        {"button layout", "button_layout=gamecube", "button_layout=gamecube"},
        {"button layout unknown", "button_layout=gamecube\nbutton_layout=1", "button_layout=vtr2"},
        {"speakers unknown", "speakers=5.1\nspeakers=quad", "speakers=5.1"},
        {"prompts unknown", "button_prompts=xbox\nbutton_prompts=Xbox", "button_prompts=xbox"},
        {"curve unknown", "stick_curve=linear\nstick_curve=cubic", "stick_curve=linear"},
        {"threnn card unknown", "threnn_card=galesail\nthrenn_card=9", "threnn_card=galesail"},
        {"threnn saves unknown", "threnn_saves=many\nthrenn_saves=lots", "threnn_saves=many"},
        {"pal key unknown", "pal_key=cold\npal_key=3", "pal_key=cold"},
        {"item names", "cheat_items=rations+scope,lantern", "cheat_items=rations,scope"},
        {"item names replace", "cheat_items=rope\ncheat_items=", "cheat_items="},
        {"item names untrimmed", "cheat_items=rations, scope", "cheat_items=rations"},
        {"weapon names", "cheat_weapons=book,,c4", "cheat_weapons=c4,book"},
        {"string trimmed", "disc_path=  /g/disc one.iso  ", "disc_path=/g/disc one.iso"},
        {"value with =", "touch_layout=a=1,2,3", "touch_layout=a=1,2,3"},
        {"hotkey pad", "hotkey_next_slot_pad = guide + a", "hotkey_next_slot_pad=guide + a"},
        {"hotkey keys", "hotkey_log_marker_keys=Ctrl + M", "hotkey_log_marker_keys=Ctrl + M"},
        {"color correction off", "color_correction=0", "crt_gamma=0"},
        {"color correction on", "crt_gamma=20\ncolor_correction=1", "crt_gamma=100"},
        {"xbox buttons off", "xbox_buttons=0", "button_prompts=gamecube"},
        {"xbox buttons on", "button_prompts=gamecube\nxbox_buttons=true", "button_prompts=auto"},
        {"comment", "# volume=1", "volume=100"},
        {"semicolon comment", "; volume=1", "volume=100"},
        {"section", "[volume=1]", "volume=100"},
        {"no =", "volume 1", "volume=100"},
        {"indented comment", "  \t# volume=1", "volume=100"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        rt::settings::get() = Settings{};
        std::istringstream in(c.lines);
        // getline() removes only the newline, so the carriage return in the first row reaches
        // parseLine(), which has to trim it.
        for (std::string line; std::getline(in, line);)
            rt::settings::parseLine(line);
        // The key is taken from the expected line and not from the input, because old keys come
        // back under another name: color_correction=1 is written as crt_gamma=100.
        const std::string key = std::string(c.expected).substr(0, std::string(c.expected).find('='));
        EXPECT_EQ(keyLine(rt::settings::fileText(rt::settings::get()), key), c.expected);
    }
}

TEST_F(SettingsFile, StoredChoicesOutOfRangeAreWrittenAsTheNearestName)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough, since none of the lambdas in the table captures
        // anything.
        void (*set)(Settings&);
        const char* expected;
    };
    // These values are put straight into the record, past the checks of parseLine(), and the
    // writer must still produce a word that can be read back. Saves 5 ends at many and -3 at game,
    // but speakers 4 goes to auto, the same word as for 0.
    const Case kCases[] = {
        {"threnn card 9", [](Settings& s) { s.threnn_card = 9; }, "threnn_card=none"},
        {"threnn card -7", [](Settings& s) { s.threnn_card = -7; }, "threnn_card=card"},
        {"threnn saves 5", [](Settings& s) { s.threnn_saves = 5; }, "threnn_saves=many"},
        {"threnn saves -3", [](Settings& s) { s.threnn_saves = -3; }, "threnn_saves=game"},
        {"pal key 8", [](Settings& s) { s.pal_key = 8; }, "pal_key=hot"},
        {"lower weapon -2", [](Settings& s) { s.lower_weapon = -2; }, "lower_weapon=off"},
        {"button layout 7", [](Settings& s) { s.button_layout = 7; }, "button_layout=gamecube"},
        {"speakers 4", [](Settings& s) { s.speakers = rt::settings::Speakers(4); }, "speakers=auto"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // fileText() works on the record it is given, so a local one will do and the live record
        // stays as it is.
        Settings s;
        c.set(s);
        const std::string key = std::string(c.expected).substr(0, std::string(c.expected).find('='));
        EXPECT_EQ(keyLine(rt::settings::fileText(s), key), c.expected);
    }
}

TEST_F(SettingsFile, OnlyUnknownKeysAreLogged)
{
    struct Case {
        const char* line;
        const char* logged;  // "" for nothing
    };
    // Keys are matched by exact case, and the log shows them without the blanks around them. Lines
    // without a key or value stay silent, and so do skip_cutscenes and bumper_clicks, and a volume
    // that is merely out of range.
    const Case kCases[] = {
        {"volum=50", "unknown setting 'volum'"},
        {"  Volume = 50", "unknown setting 'Volume'"},
        {"hotkey_save_state_pads=a", "unknown setting 'hotkey_save_state_pads'"},
        {"# a comment", ""},
        {"[section]", ""},
        {"; old comment", ""},
        {"no equals sign", ""},
        {"", ""},
        {"skip_cutscenes=1", ""},
        {"bumper_clicks=0", ""},
        {"volume=200", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        // The capture spans just this one call, so the empty-log check cannot trip over output
        // from anything else.
        testing::internal::CaptureStderr();
        rt::settings::parseLine(c.line);
        const std::string log = testing::internal::GetCapturedStderr();
        if (*c.logged)
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        else
            EXPECT_EQ(log, "");
    }
}

TEST_F(SettingsFile, AnOverlongLineIsReadInPieces)
{
    // The first piece is a string value cut at 4,095 bytes; the rest is a line
    // of its own.
    const std::string longValue(4095 - std::string("touch_layout=").size(), 'x');
    loadFrom(("touch_layout=" + longValue + "volume=30\nfps=90\n").c_str());
    EXPECT_EQ(rt::settings::get().touch_layout, longValue);
    EXPECT_EQ(rt::settings::get().volume, 30);
    EXPECT_EQ(rt::settings::get().fps, 90);
}

TEST_F(SettingsFile, OverridesApplyInOrderAfterTheFile)
{
    // Entries are split at every ';', even inside a value, so touch_layout gets only a=1 and b=2
    // becomes an entry of its own. Volume goes from 80 in the file to 20 and then 30, as the last
    // one wins.
    setenv("QX_SET", "volume=20; fps = 90 ;volume=30;touch_layout=a=1;b=2", 1);
    loadFrom("volume=80\nfps=120\nfast_disc=0\n");
    const Settings& s = rt::settings::get();
    EXPECT_EQ(s.volume, 30);
    EXPECT_EQ(s.fps, 90);
    EXPECT_EQ(s.touch_layout, "a=1");
    // Not named in QX_SET, so its value shows that the file was read as well.
    EXPECT_FALSE(s.fast_disc);
}

TEST_F(SettingsFile, AutomatedRunsKeepAwayFromTheFile)
{
    struct Case {
        const char* name;
        const char* value;
    };
    // The first two switches need a value that turns them on, but QX_INPUT counts even when empty.
    const Case kCases[] = {
        {"QX_HEADLESS", "1"},
        {"QX_BACKGROUND", "yes"},
        {"QX_INPUT", ""},  // present at all
    };
    const std::string userFile = "volume=5\nfast_disc=1\nubershaders=1\n";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        setenv(c.name, c.value, 1);
        setenv("QX_SET", "fps=144", 1);
        writeFile(path(), userFile);
        rt::settings::get() = Settings{};
        rt::settings::load();
        const Settings& s = rt::settings::get();
        // The default and not the file's 5, so the file was not read, while QX_SET still applies.
        EXPECT_EQ(s.volume, 100);
        EXPECT_EQ(s.fps, 144);
        // Both are on by default and in the file, so it is the automated run itself that turns
        // them off.
        EXPECT_FALSE(s.fast_disc);
        EXPECT_FALSE(s.ubershaders);

        // Gives save() a difference to report: in an automated run it logs the change and leaves
        // the file alone.
        rt::settings::get().volume = 60;
        testing::internal::CaptureStderr();
        rt::settings::save();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("settings changed: "), std::string::npos);
        EXPECT_EQ(readFile(path()), userFile);
        // Otherwise the next row would run with two switches set and prove nothing about its own.
        unsetenv(c.name);
    }
}

TEST_F(SettingsFile, SwitchesSetToZeroOrEmptyAreNotAutomated)
{
    setenv("QX_HEADLESS", "0", 1);
    setenv("QX_BACKGROUND", "", 1);
    loadFrom("volume=5\n");
    EXPECT_EQ(rt::settings::get().volume, 5);
    // An automated run would turn this off, so it confirms that neither switch was taken as set.
    EXPECT_TRUE(rt::settings::get().fast_disc);
}

TEST_F(SettingsFile, FirstStartOnASteamDeck)
{
    setenv("SteamDeck", "1", 1);
    // SetUp() has removed the file, so this is a start without one, the only case in which the
    // Deck values are applied.
    loadFrom(nullptr);
    const Settings& s = rt::settings::get();
    EXPECT_TRUE(s.fullscreen);
    EXPECT_EQ(s.aspect, rt::settings::Aspect::MatchWindow);
    EXPECT_FALSE(s.prefetch_textures);
    EXPECT_FALSE(s.ubershaders);
    EXPECT_NE(access(path().c_str(), F_OK), 0) << "nothing is written before the first save";

    rt::settings::save();
    const std::string text = readFile(path());
    EXPECT_EQ(keyLine(text, "fullscreen"), "fullscreen=1");
    // The aspect is stored as its number, and 5 is MatchWindow.
    EXPECT_EQ(keyLine(text, "aspect"), "aspect=5");

    // With a file the Deck adjustments are not made again.
    loadFrom("fullscreen=0\n");
    EXPECT_FALSE(rt::settings::get().fullscreen);
    EXPECT_TRUE(rt::settings::get().ubershaders);
}

TEST_F(SettingsFile, AFailedSaveKeepsTheOldFile)
{
    loadFrom("volume=70\n");
    rt::settings::save();
    const std::string before = readFile(path());
    ASSERT_EQ(mkdir((path() + ".tmp").c_str(), 0700), 0);  // the sibling cannot be opened

    rt::settings::get().volume = 10;
    testing::internal::CaptureStderr();
    rt::settings::save();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("cannot write " + path()), std::string::npos) << log;
    EXPECT_EQ(readFile(path()), before);
    // The record keeps the new value after the failure, which is what lets the later save write
    // it.
    EXPECT_EQ(rt::settings::get().volume, 10);

    rmdir((path() + ".tmp").c_str());
    rt::settings::save();  // the next save tries again
    EXPECT_EQ(keyLine(readFile(path()), "volume"), "volume=10");
}

TEST_F(SettingsFile, KilledDuringASaveLeavesTheOldOrTheNewFileWhole)
{
    loadFrom(nullptr);
    Settings a, b;
    b.volume = 7;
    b.disc_path = std::string(3000, 'd');  // a longer file: more than one write
    // Both texts are made before any child runs, so that the file can be compared with the only
    // two contents it may have.
    const std::string textA = rt::settings::fileText(a);
    const std::string textB = rt::settings::fileText(b);
    // Puts a whole file in place first. A child killed before its first save then leaves this one,
    // which equals textA.
    rt::settings::save();

    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child saves without pause, and its log lines would flood the test output.
            freopen("/dev/null", "w", stderr);
            // Never ends by itself: the child must not return into the test runner, and only the
            // signal from the parent stops it.
            for (unsigned i = 0;; ++i) {
                rt::settings::get() = i % 2 ? b : a;
                rt::settings::save();
            }
        }
        // The wait grows from 200 microseconds in round 0 to 200 + 11 * 700 = 7,900 in round 11,
        // so the kill lands at different points of a save.
        usleep(useconds_t(200 + round * 700));
        // SIGKILL cannot be caught, so the child has no chance to finish or tidy up.
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone; before that it could still replace the file while
        // it is being read.
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        const std::string now = readFile(path());
        // Prints only the size on failure, as the text itself runs to thousands of bytes.
        EXPECT_TRUE(now == textA || now == textB) << now.size() << " bytes";
    }
}

TEST_F(SettingsFile, SummaryNeverShowsTheLoginToken)
{
    testing::internal::CaptureStderr();
    loadFrom("ra_user=dorran\nra_token=Secr3tT0ken\ntouch_layout=a=1,1,1\n");
    rt::settings::save();
    const std::string log = testing::internal::GetCapturedStderr();
    // The captured log covers both the load and the save. The token has to be in the file, or the
    // login would be lost, but not in anything printed.
    EXPECT_EQ(log.find("Secr3tT0ken"), std::string::npos) << log;
    EXPECT_NE(log.find("settings from " + path()), std::string::npos) << log;
    EXPECT_NE(readFile(path()).find("ra_token=Secr3tT0ken\n"), std::string::npos);

    const std::string line = rt::settings::summary();
    // The blanks on both sides make this match a whole field and not a part of a longer one.
    EXPECT_NE(line.find(" ra_user=dorran "), std::string::npos) << line;
    // The summary says only that a layout is set and does not print it; empty texts and lists
    // appear as a dash.
    EXPECT_NE(line.find(" touch_layout=arranged "), std::string::npos) << line;
    EXPECT_NE(line.find("disc_path=- disc2_path=- "), std::string::npos) << line;
    EXPECT_NE(line.find(" cheat_items=- cheat_weapons=- pal_key=game "), std::string::npos) << line;
    EXPECT_NE(line.find(" gyro_speed=100/100 "), std::string::npos) << line;
    EXPECT_NE(line.find(" resolution=Window size "), std::string::npos) << line;
    // The text is 11 characters long, so this also checks that mods_off is the last field, with
    // nothing after it.
    EXPECT_EQ(line.substr(line.size() - 11), " mods_off=-");
}

TEST_F(SettingsFile, ControllerPortIsReadButNotWritten)
{
    loadFrom("controller_port=9\n");
    // 9 is limited to 4, and the summary shows it, but the next save drops the key from the file.
    EXPECT_EQ(rt::settings::get().controller_port, 4);
    EXPECT_NE(rt::settings::summary().find(" controller_port=4 "), std::string::npos);
    EXPECT_EQ(keyLine(rt::settings::fileText(rt::settings::get()), "controller_port"),
              "(no controller_port line)");
}

TEST(SettingsNames, EveryEnumValueHasItsName)
{
    using namespace rt::settings;
    struct Case {
        int value;
        const char *resolution, *aspect, *gyro, *speakers, *prompts, *curve, *keyboard, *lower;
    };
    // -1 and 7 lie outside every list. Names meant for display give "?" there, while the words
    // used in the file fall back to a valid one; lower weapon stops at its ends, off below 0 and
    // both above 3.
    const Case kCases[] = {
        {-1, "?", "?", "?", "auto", "auto", "smooth", "cc_b", "off"},
        {0, "Window size", "4:3 (original)", "Off", "auto", "auto", "smooth", "cc_b", "off"},
        {1, "480p (native)", "16:9 widescreen", "Always on", "stereo", "xbox", "linear", "cc_a", "l3"},
        {2, "960p (2x)", "16:10", "While held", "5.1", "playstation", "gamecube", "gamecube", "r3"},
        {3, "1440p (3x)", "21:9 ultrawide", "Button toggles", "7.1", "gamecube", "smooth", "cc_b", "both"},
        {4, "2160p (4K)", "32:9 super ultrawide", "Off while held", "auto", "auto", "smooth", "cc_b", "both"},
        {5, "?", "Match window", "?", "auto", "auto", "smooth", "cc_b", "both"},
        {6, "?", "48:9 triple screen", "?", "auto", "auto", "smooth", "cc_b", "both"},
        {7, "?", "?", "?", "auto", "auto", "smooth", "cc_b", "both"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(resolutionName(Resolution(c.value)), c.resolution);
        EXPECT_STREQ(aspectName(Aspect(c.value)), c.aspect);
        EXPECT_STREQ(gyroModeName(GyroMode(c.value)), c.gyro);
        EXPECT_STREQ(speakersName(Speakers(c.value)), c.speakers);
        EXPECT_STREQ(buttonPromptsName(ButtonPrompts(c.value)), c.prompts);
        EXPECT_STREQ(stickCurveName(StickCurve(c.value)), c.curve);
        EXPECT_STREQ(keyboardLayoutName(c.value), c.keyboard);
        EXPECT_STREQ(lowerWeaponName(c.value), c.lower);
    }
}

TEST(SettingsNames, ResolutionScaleAndAspectValue)
{
    using namespace rt::settings;
    struct Case {
        int value;
        float scale, aspect;
    };
    // The scale is the height over 480 lines, so 2160 gives 4.5, and 0 stands for the window size
    // and for unknown values. The 21:9 entry is really 64:27, about 2.37. Match window has no
    // ratio of its own and returns -1, which callers must handle before they divide by it.
    const Case kCases[] = {
        {-1, 0.0f, 4.0f / 3.0f},
        {0, 0.0f, 4.0f / 3.0f},
        {1, 1.0f, 16.0f / 9.0f},
        {2, 2.0f, 1.6f},
        {3, 3.0f, 64.0f / 27.0f},
        {4, 4.5f, 32.0f / 9.0f},
        {5, 0.0f, -1.0f},
        {6, 0.0f, 16.0f / 3.0f},
        {7, 0.0f, 4.0f / 3.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_FLOAT_EQ(resolutionScale(Resolution(c.value)), c.scale);
        EXPECT_FLOAT_EQ(aspectValue(Aspect(c.value)), c.aspect);
    }
}

TEST(SettingsNames, HotkeyDefaults)
{
    struct Case {
        int action;
        bool pad;
        const char* expected;
    };
    // Action -1 gives an empty text and not null, so the result can be used as a string without a
    // check.
    const Case kCases[] = {
        {0, true, "back + rightshoulder"}, {0, false, "F5"},  {1, true, "back + leftshoulder"},
        {1, false, "F8"},                  {3, true, "back + dpleft"}, {4, false, "F9"},
        {5, true, "back + dpdown"},        {5, false, "F10"}, {6, true, ""},
        {-1, false, ""},
    };
    rt::settings::get().hotkeyPad[0] = "changed";  // the live record is not the source
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.action);
        EXPECT_STREQ(rt::settings::hotkeyDefault(c.action, c.pad), c.expected);
    }
    // This test has no fixture to reset the record for it, so it has to undo its own change.
    rt::settings::get() = Settings{};
}

}  // namespace
