// The DISPLAY, AUDIO and CHEATS pages driven with the keyboard: what each
// press stores, which changes reach the display at once, and the second
// press a weapon that can leave the game stuck asks for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "runtime/game/cheat_tables.h"
#include "runtime/hw/audio_out.h"
#include "runtime/input/settings.h"
#include "runtime/services/cpu_speed.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_links.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/page_links.h"
#include "tests/runtime/ui/launcher_fixture.h"

namespace rt::gfx {
namespace {

using settings::Settings;

// Row indices on the DISPLAY page, in the order the page shows them, because the tests write them
// straight into s_rowSel. kDisplayRows counts the 13 rows that are there without the CPU speed
// row.
enum DisplayRow {
    kFullscreen,
    kResolution,
    kMsaa,
    kAnisotropy,
    kAspect,
    kHudEdges,
    kTileMenus,
    kCrtGamma,
    kDither,
    kFrameRate,
    kShowFps,
    kPrecompile,
    kUbershaders,
    kDisplayRows,
};

// Row indices on the CHEATS page. The 14 weapon rows fill 9 to 22, two more rows follow,
// kEveryItem is 9 + 14 + 2 = 25, the 21 item rows fill 26 to 46, and kPalKey is 47. A new row
// shifts all those below it.
enum CheatsRow {
    kEveryWeapon = 8,
    kFirstWeapon = 9,
    kEveryItem = kFirstWeapon + 14 + 2,
    kFirstItem,
    kPalKey = kFirstItem + 21,
};
// The two weapons that ask for a second press. Each number is both the offset from kFirstWeapon
// and the bit in cheat_weapons.
constexpr int kRifle = 2;
constexpr int kRifleT = 12;
constexpr int kKeycard = 12;
// One bit for each weapon row: 14 ones. kAllItems is the same for the 21 item rows.
constexpr u32 kAllWeapons = 0x3FFF;
constexpr u64 kAllItems = 0x1FFFFF;

// What the hooks below record. They stand at file scope because the hook lambdas capture nothing;
// -1 means that no colour correction has arrived.
int s_applied = 0;
float s_correction = -1;

// Puts recording hooks in place of the display links and opens the menu, so that a test can press
// a key and look at the stored setting and at the hooks.
class SettingsPages : public test::LauncherFixture {
protected:
    void SetUp() override
    {
        LauncherFixture::SetUp();
        s_applied = 0;
        s_correction = -1;
        menuLinks().applyDisplaySettings = [] { ++s_applied; };
        pageLinks().setColorCorrection = [](float strength) { s_correction = strength; };
        // Names a file that is not there, so the CPU speed row stays out even on a machine that
        // has the real tool and the row count is the same everywhere.
        cpuspeed::setPaths({.steamosctl = m_dir.file("no steamosctl")});
        setOpen(true);
    }
    void TearDown() override
    {
        // The paths outlive the test, and they can name files in this test's own directory.
        cpuspeed::setPaths({});
        LauncherFixture::TearDown();
    }
    // The page at `section` with `row` focused, then the key pressed.
    void pressOn(int section, int row, ImGuiKey key)
    {
        s_section = section;
        s_rowSel[section] = row;
        // A frame is drawn before the key, so the press meets the page with the chosen row already
        // focused.
        liveFrame();
        press(key);
    }
    std::string help()
    {
        // Drawing the page sets s_help, so a frame must run after a change of row or setting
        // before the text is read.
        liveFrame();
        return s_help ? s_help : "";
    }
};

// Arrows stop at the ends of a row's table, while Enter goes on from the last value to the first.
// A press that changes nothing must not call the display hook either.
TEST_F(SettingsPages, DisplaySteppersStoreTheirTablesValues)
{
    struct Case {
        const char* name;
        int row;
        void (*set)(Settings&);
        ImGuiKey key;
        int (*get)(const Settings&);
        int after;
        bool display;  // applied at once
    };
    auto aniso = [](const Settings& s) { return s.anisotropy; };
    // The page's order is not the enum's: 48:9 is stored as 6 and match window as 5, yet match
    // window comes last. So Right goes from 32:9 to 6, then to 5, and stays there.
    auto aspect = [](const Settings& s) { return int(s.aspect); };
    auto resolution = [](const Settings& s) { return int(s.resolution); };
    // A stored 3 is not in the anisotropy table. It counts as 4x, so Right gives 8 and not 4.
    const Case kCases[] = {
        {"anisotropy 3 shows 4x, right gives 8x", kAnisotropy, [](Settings& s) { s.anisotropy = 3; },
         ImGuiKey_RightArrow, aniso, 8, true},
        {"anisotropy 16x, activate wraps to off", kAnisotropy, [](Settings& s) { s.anisotropy = 16; },
         ImGuiKey_Enter, aniso, 1, true},
        {"anisotropy off, left stays", kAnisotropy, [](Settings& s) { s.anisotropy = 1; }, ImGuiKey_LeftArrow, aniso,
         1, false},
        {"32:9, right gives 48:9", kAspect, [](Settings& s) { s.aspect = settings::Aspect::SuperUltrawide32x9; },
         ImGuiKey_RightArrow, aspect, 6, true},
        {"48:9, right gives match window", kAspect,
         [](Settings& s) { s.aspect = settings::Aspect::TripleScreen48x9; }, ImGuiKey_RightArrow, aspect, 5, true},
        {"match window, right stays", kAspect, [](Settings& s) { s.aspect = settings::Aspect::MatchWindow; },
         ImGuiKey_RightArrow, aspect, 5, false},
        {"match window, activate wraps to 4:3", kAspect,
         [](Settings& s) { s.aspect = settings::Aspect::MatchWindow; }, ImGuiKey_Enter, aspect, 0, true},
        {"4K, right stays", kResolution, [](Settings& s) { s.resolution = settings::Resolution::Uhd2160p; },
         ImGuiKey_RightArrow, resolution, 4, false},
        {"4K, activate wraps to window size", kResolution,
         [](Settings& s) { s.resolution = settings::Resolution::Uhd2160p; }, ImGuiKey_Enter, resolution, 0, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the defaults, so a value left by the case before cannot decide the
        // result.
        settings::get() = Settings();
        c.set(settings::get());
        s_applied = 0;
        pressOn(kDisplay, c.row, c.key);
        EXPECT_EQ(c.get(settings::get()), c.after);
        // Asks only whether the hook was called, not how often.
        EXPECT_EQ(s_applied > 0, c.display);
    }
}

// The help line compares the stored value with the one the run started with, and goes to capitals
// while they differ.
TEST_F(SettingsPages, AntiAliasingWaitsForTheNextStart)
{
    // The run started with it off: the first drawing of the page notes that.
    settings::get().msaa = 1;
    s_section = kDisplay;
    s_rowSel[kDisplay] = kMsaa;
    EXPECT_EQ(help(), "Smooths the edges of 3D objects (4x MSAA). Takes effect at the next start.");
    press(ImGuiKey_RightArrow);
    EXPECT_EQ(settings::get().msaa, 4);
    EXPECT_EQ(s_applied, 0) << "not applied during the run";
    EXPECT_EQ(help(), "Smooths the edges of 3D objects (4x MSAA). TAKES EFFECT AT THE NEXT START.");
    // Enter on 4x wraps to off, which is the starting value, so nothing is waiting any more and
    // the plain text returns.
    press(ImGuiKey_Enter);
    EXPECT_EQ(settings::get().msaa, 1);
    EXPECT_EQ(help(), "Smooths the edges of 3D objects (4x MSAA). Takes effect at the next start.");
}

// The setting is a whole percentage and the hook takes a factor, so 105 arrives as 1.05. It has
// its own link, and the general display hook stays at 0.
TEST_F(SettingsPages, TheCrtGammaReachesTheRendererAtOnce)
{
    pressOn(kDisplay, kCrtGamma, ImGuiKey_RightArrow);
    EXPECT_EQ(settings::get().crt_gamma, 105);
    EXPECT_FLOAT_EQ(s_correction, 1.05f);
    EXPECT_EQ(s_applied, 0);
}

TEST_F(SettingsPages, FullCpuSpeedOnlyWhereSteamOsCanSwitchIt)
{
    s_section = kDisplay;
    liveFrame();
    EXPECT_EQ(rows(), kDisplayRows);

    const std::string tool = m_dir.file("steamosctl");
    fixtures::writeFile(tool, {'#', '!', '/', 'b', 'i', 'n', '/', 't', 'r', 'u', 'e', '\n'});
    ::chmod(tool.c_str(), 0755);
    const std::string governor = m_dir.file("governor");
    fixtures::writeFile(governor, {'p', 'o', 'w', 'e', 'r', 's', 'a', 'v', 'e', '\n'});
    cpuspeed::setPaths({.governor = governor, .steamosctl = tool});
    liveFrame();
    EXPECT_EQ(rows(), kDisplayRows + 1);
}

// From a value between steps a press goes only as far as the next multiple of five: 37 gives 40 or
// 35. From 40 it goes a whole step to 35, and 0 and 100 hold.
TEST_F(SettingsPages, TheVolumeStepsToTheNeighbouringFive)
{
    struct Case {
        int before;
        ImGuiKey key;
        int after;
    };
    const Case kCases[] = {
        {37, ImGuiKey_RightArrow, 40}, {37, ImGuiKey_LeftArrow, 35}, {40, ImGuiKey_LeftArrow, 35},
        {100, ImGuiKey_RightArrow, 100}, {0, ImGuiKey_LeftArrow, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.before);
        settings::get().volume = c.before;
        pressOn(kAudio, 0, c.key);
        EXPECT_EQ(settings::get().volume, c.after);
    }
}

TEST_F(SettingsPages, SpeakersCycleAndTheOutputFollows)
{
    // Channel counts for the speaker settings 1, 2 and 3. Setting 0 has no entry, so its output is
    // not checked and the index below never becomes -1.
    const int channels[] = {2, 6, 8};
    s_section = kAudio;
    s_rowSel[kAudio] = 1;
    // The setting starts at 0, so three presses walk through the table and the fourth wraps.
    for (int expected : {1, 2, 3, 0}) {
        SCOPED_TRACE(expected);
        press(ImGuiKey_Enter);
        EXPECT_EQ(int(settings::get().speakers), expected);
        if (expected > 0) {
            EXPECT_EQ(audio::outputChannels(), channels[expected - 1]);
        }
    }
}

TEST_F(SettingsPages, EveryWeaponAsksTwiceWhileASoftlockWeaponIsOff)
{
    settings::get().cheat_weapons = kAllWeapons;
    pressOn(kCheats, kEveryWeapon, ImGuiKey_Enter);
    EXPECT_EQ(settings::get().cheat_weapons, 0u) << "all off needs no warning";

    // Only weapon 0 is on, so this press would turn on both softlock weapons and has to be
    // confirmed.
    settings::get().cheat_weapons = 1;
    pressOn(kCheats, kEveryWeapon, ImGuiKey_Enter);
    EXPECT_EQ(settings::get().cheat_weapons, 1u) << "the first press only warns";
    EXPECT_EQ(help().rfind("THIS CAN LEAVE THE GAME STUCK.", 0), 0u);
    // Down and up end on the same row, but leaving it drops the warning. That is why two more
    // presses are needed below: one to warn again, one to fill the mask.
    press(ImGuiKey_DownArrow);
    press(ImGuiKey_UpArrow);
    EXPECT_EQ(help().rfind("Turns every weapon below on or off.", 0), 0u) << "moving away disarms";
    press(ImGuiKey_Enter);
    press(ImGuiKey_Enter);
    EXPECT_EQ(settings::get().cheat_weapons, kAllWeapons);

    // Bits 2 and 12 are set, so filling in the rest adds no softlock weapon and one press is
    // enough.
    settings::get().cheat_weapons = (1u << kRifle) | (1u << kRifleT);
    pressOn(kCheats, kEveryWeapon, ImGuiKey_Enter);
    EXPECT_EQ(settings::get().cheat_weapons, kAllWeapons) << "both softlock weapons on: no warning";
}

TEST_F(SettingsPages, ASoftlockWeaponRowAsksForASecondPress)
{
    pressOn(kCheats, kFirstWeapon + kRifle, ImGuiKey_Enter);
    EXPECT_EQ(settings::get().cheat_weapons, 0u);
    EXPECT_EQ(help().rfind("THIS CAN LEAVE THE GAME STUCK.", 0), 0u);
    // The rifle row is still armed here. If the arming were shared between rows, this first press
    // would already turn the weapon on.
    pressOn(kCheats, kFirstWeapon + kRifleT, ImGuiKey_Enter);
    EXPECT_EQ(settings::get().cheat_weapons, 0u) << "the other row arms for itself";
    press(ImGuiKey_Enter);
    EXPECT_EQ(settings::get().cheat_weapons, 1u << kRifleT);
    // The other row took the arming over, so the rifle has to warn again before its second press
    // counts.
    pressOn(kCheats, kFirstWeapon + kRifle, ImGuiKey_Enter);
    EXPECT_EQ(settings::get().cheat_weapons, 1u << kRifleT) << "re-armed, not taken";
    press(ImGuiKey_Enter);
    EXPECT_EQ(settings::get().cheat_weapons, (1u << kRifle) | (1u << kRifleT));

    pressOn(kCheats, kFirstWeapon + kRifle, ImGuiKey_Enter);
    EXPECT_EQ(settings::get().cheat_weapons, 1u << kRifleT) << "turning it off takes one press";
    pressOn(kCheats, kFirstWeapon, ImGuiKey_Enter);
    EXPECT_EQ(settings::get().cheat_weapons, (1u << kRifleT) | 1u) << "another weapon: one press";
}

// One press on the row for all items sets all 21 bits and the next clears them, with no warning in
// between.
TEST_F(SettingsPages, EveryItemAndTheItemRows)
{
    pressOn(kCheats, kEveryItem, ImGuiKey_Enter);
    EXPECT_EQ(settings::get().cheat_items, kAllItems);
    press(ImGuiKey_Enter);
    EXPECT_EQ(settings::get().cheat_items, 0u);

    // Moves the focus without a key, so the help changes while no item is switched.
    s_rowSel[kCheats] = kFirstItem + kKeycard;
    EXPECT_EQ(help(), "Dorran gets a level 99 keycard: every locked door opens.");
    s_rowSel[kCheats] = kFirstItem;
    EXPECT_EQ(help(), "Dorran gets 5 of these and never runs out.");
    s_rowSel[kCheats] = kFirstItem + 1;
    EXPECT_EQ(help(), "Dorran gets this item. Turning this off leaves it with him.");
    // The focus is still on the second item row, so Enter sets bit 1, which is the value 2.
    press(ImGuiKey_Enter);
    EXPECT_EQ(settings::get().cheat_items, 2u);
}

// The values run from -1 to 3. Arrows stop at both ends, and Enter steps upwards and wraps from 3
// to -1.
TEST_F(SettingsPages, ThePalKeyCyclesThroughItsForms)
{
    struct Case {
        int before;
        ImGuiKey key;
        int after;
    };
    const Case kCases[] = {
        {-1, ImGuiKey_LeftArrow, -1}, {-1, ImGuiKey_RightArrow, 0}, {3, ImGuiKey_RightArrow, 3},
        {3, ImGuiKey_Enter, -1},      {1, ImGuiKey_Enter, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.before);
        settings::get().pal_key = c.before;
        pressOn(kCheats, kPalKey, c.key);
        EXPECT_EQ(settings::get().pal_key, c.after);
    }
}

}  // namespace
}  // namespace rt::gfx
