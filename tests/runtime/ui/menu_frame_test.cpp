// The frame around the pages: the key hints for each controller, the radar
// backdrop's blips and opacity, the header's texts, the tabs and the help
// line under the page.
#include "runtime/ui/menu_frame.h"

#include <SDL3/SDL_gamepad.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/ui/look.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_links.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/overlays.h"
#include "runtime/ui/widgets.h"
#include "tests/runtime/ui/menu_fixture.h"

namespace rt::gfx {
namespace {

TEST(MenuHints, NameTheButtonsOfTheControllerInUse)
{
    struct Case {
        const char* name;
        bool launcher;
        int section;
        bool browsing, pad;
        int type;
        const char* hint;
    };
    // The cases pin down how the choices combine. The launcher swaps the CLOSE hint for LAUNCH
    // with the pad's own button name, and on the keyboard leaves it out. CONTROLS adds CLEAR. The
    // file browser has a line of its own whatever the launcher flag and section are, and an
    // unknown pad gets the same button names as the Xbox one.
    const Case kCases[] = {
        {"PS4 in play", false, kGame, false, true, SDL_GAMEPAD_TYPE_PS4,
         "L1 / R1  TABS      D-PAD / STICK  MOVE, CHANGE      CROSS  SELECT      CIRCLE / SHARE  CLOSE"},
        {"PS4 in the launcher", true, kGame, false, true, SDL_GAMEPAD_TYPE_PS4,
         "L1 / R1  TABS      D-PAD / STICK  MOVE, CHANGE      CROSS  SELECT      OPTIONS  LAUNCH"},
        {"PS5 in play", false, kGame, false, true, SDL_GAMEPAD_TYPE_PS5,
         "L1 / R1  TABS      D-PAD / STICK  MOVE, CHANGE      CROSS  SELECT      CIRCLE / CREATE  CLOSE"},
        {"PS3 in the launcher", true, kGame, false, true, SDL_GAMEPAD_TYPE_PS3,
         "L1 / R1  TABS      D-PAD / STICK  MOVE, CHANGE      CROSS  SELECT      START  LAUNCH"},
        {"PS3 in play", false, kGame, false, true, SDL_GAMEPAD_TYPE_PS3,
         "L1 / R1  TABS      D-PAD / STICK  MOVE, CHANGE      CROSS  SELECT      CIRCLE / SELECT  CLOSE"},
        {"Xbox on CONTROLS in play", false, kControls, false, true, SDL_GAMEPAD_TYPE_XBOXONE,
         "LB / RB  TABS      D-PAD / STICK  MOVE, CHANGE      A  SELECT      X  CLEAR      B / BACK  CLOSE"},
        {"unknown pad in the launcher", true, kAudio, false, true, SDL_GAMEPAD_TYPE_UNKNOWN,
         "LB / RB  TABS      D-PAD / STICK  MOVE, CHANGE      A  SELECT      START  LAUNCH"},
        {"keyboard in play", false, kGame, false, false, 0,
         "Q / E  TABS      ARROWS  MOVE, CHANGE      ENTER  SELECT      ESC / F1  CLOSE"},
        {"keyboard on CONTROLS in play", false, kControls, false, false, 0,
         "Q / E  TABS      ARROWS  MOVE, CHANGE      ENTER  SELECT      DEL  CLEAR      ESC / F1  CLOSE"},
        {"keyboard on CONTROLS in the launcher", true, kControls, false, false, 0,
         "Q / E  TABS      ARROWS  MOVE, CHANGE      ENTER  SELECT      DEL  CLEAR"},
        {"file browser, PS4", false, kMods, true, true, SDL_GAMEPAD_TYPE_PS4,
         "D-PAD / STICK  MOVE      CROSS  OPEN, SELECT      SQUARE  PARENT FOLDER      CIRCLE  BACK"},
        {"file browser, keyboard", true, kGame, true, false, 0,
         "ARROWS  MOVE      ENTER  OPEN, SELECT      BACKSPACE  PARENT FOLDER      ESC  BACK"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hintText(c.launcher, c.section, c.browsing, c.pad, c.type), c.hint);
    }
}

TEST(RadarBackdrop, BlipsComeFromTheGeneratorSeed)
{
    // x ← x·1664525 + 1013904223 from 14581447; (x >> 8) / 2^24 per value.
    const std::array<ImVec2, 14>& blips = radarBlips();
    // The first step gives 1336782202 in 32 bits; shifted right by 8 that is 5221805, and divided
    // by 2^24 it is 0.31124. Each blip takes its x before its y, so swapping the two draws would
    // change the whole pattern.
    EXPECT_FLOAT_EQ(blips[0].x, 0.31124383211135864f);
    EXPECT_FLOAT_EQ(blips[0].y, 0.4229944944381714f);
    EXPECT_FLOAT_EQ(blips[1].x, 0.2031177282333374f);
    EXPECT_FLOAT_EQ(blips[1].y, 0.8455153703689575f);
    // 1 is out of reach: the shifted value is at most 2^24 - 1, which a float also holds exactly.
    for (const ImVec2& b : blips) {
        EXPECT_GE(b.x, 0);
        EXPECT_LT(b.x, 1);
        EXPECT_GE(b.y, 0);
        EXPECT_LT(b.y, 1);
    }
}

class MenuFrame : public test::MenuFixture {
protected:
    void SetUp() override
    {
        MenuFixture::SetUp();
        // Has to follow the fixture's SetUp, whose reset closes the menu.
        setOpen(true);
    }
};

TEST_F(MenuFrame, TheLauncherIsOpaqueAndPlayLetsTheGameShowThrough)
{
    struct Case {
        const char* name;
        bool launcher;
        int alpha;
        const char* label;
    };
    const Case kCases[] = {
        {"launcher", true, 255, "MISSION BRIEFING"},
        {"play", false, 205, "EQUIPMENT"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        s_launcher = c.launcher;
        menuFrame();
        const ImDrawList* background = ImGui::GetBackgroundDrawList();
        // Matched with no tolerance, so an alpha of 205 cannot pass for 255. A plain rectangle has
        // four vertices, so a count of 4 also shows that nothing else on this list uses the
        // colour.
        const test::Bounds fill = verticesOf(rgba(0, 6, 3, c.alpha), background);
        EXPECT_EQ(fill.count, 4);
        EXPECT_EQ(fill.width(), 1920);
        EXPECT_EQ(fill.height(), 1080);
        const test::Bounds box = verticesOf(kAlarm, background);
        // The expected width is measured with the same font, size 18 and letter spacing 3 as the
        // label, plus 20 px of padding, so it follows the text of each case.
        EXPECT_NEAR(box.width(), textWidth(s_font, 18, c.label, 3) + 20, 0.01) << "the label box fits its text";
        EXPECT_NEAR(box.height(), 24, 0.01);
    }
}

TEST_F(MenuFrame, TheHeaderShowsTheUpdateOrTheVersion)
{
    struct Case {
        int state;
        bool update;
    };
    // Of these states, 3 and 6 announce the new version; the others show the running one.
    const Case kCases[] = {{0, false}, {3, true}, {4, false}, {6, true}, {7, false}};
    menuLinks().version = [] { return std::string("1.0.1"); };
    menuLinks().updateNewVersion = [] { return std::string("1.1.0"); };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.state);
        static int s_state;
        s_state = c.state;
        menuLinks().updateState = [] { return s_state; };
        menuFrame();
        const ImDrawList* background = ImGui::GetBackgroundDrawList();
        const test::Bounds dimmed = verticesOf(withAlpha(kDim, 150), background);
        const float width = c.update ? textWidth(s_font, 14, "UPDATE 1.1.0 AVAILABLE", 2)
                                     : textWidth(s_font, 14, "VERSION 1.0.1", 2);
        // The dimmed colour serves as the marker: it appears on the background only while the
        // version is shown, so an update has to leave no vertex of it.
        EXPECT_EQ(dimmed.count > 0, !c.update);
        if (!c.update) {
            // The panel is 1.45 x 1080 = 1566 px wide and centred, which leaves 177 px on each
            // side of 1920. The text therefore ends near 1920 - 177 - 52 - 22 = 1669.
            EXPECT_NEAR(dimmed.x1, 1920 - 177 - 52 - 22, 2) << "right-aligned before the light";
            EXPECT_NEAR(dimmed.x1 - dimmed.x0, width, 4);
        }
    }
}

TEST_F(MenuFrame, ATabClickSwitchesPagesUnlessABindingIsCaptured)
{
    menuFrame();
    // The tabs: 74 px in from the window's content, (content − 208) / 7 wide.
    const float contentLeft = 177 + 44 + 8;
    const float contentWidth = 1566 - 88 - 16;
    const float u = (contentWidth - 2 * 74 - 60) / 7;
    const float tabTop = 75.6f + 24.2f + 51 + 30 + 8;
    const auto tabCentre = [&](int i) { return ImVec2(contentLeft + 74 + i * (u + 10) + u / 2, tabTop + 27); };

    // State that belongs to the old page, raised here to show that switching tabs drops it.
    s_textEditing = true;
    s_pendingHotkey = 2;
    s_confirmReset = true;
    click(tabCentre(kAudio).x, tabCentre(kAudio).y);
    EXPECT_EQ(s_section, kAudio);
    // One more frame, so that the checks see the state and the highlight drawn after the switch.
    menuFrame();
    EXPECT_FALSE(s_textEditing);
    EXPECT_EQ(s_pendingHotkey, -1);
    EXPECT_FALSE(s_confirmReset);
    // Only the current tab is filled with this gradient, so its bounds show which tab is
    // highlighted.
    const test::Bounds current = fillOf(rgba(150, 22, 28, 240), rgba(92, 12, 16, 240));
    EXPECT_NEAR(current.x0, contentLeft + 74 + float(kAudio) * (u + 10), 0.51);
    EXPECT_NEAR(current.width(), u, 1.01);
    EXPECT_NEAR(current.height(), 54, 1.01);

    // While a binding is captured the same kind of click must leave the section alone.
    s_captureRow = 1;
    click(tabCentre(kMods).x, tabCentre(kMods).y);
    EXPECT_EQ(s_section, kAudio) << "a controller binding is being captured";
}

TEST_F(MenuFrame, AWideTabLabelShrinksWithItsSpacing)
{
    ImGui::GetIO().DisplaySize = ImVec2(1000, 1080);  // narrow tabs at s = 1
    menuFrame();
    // The narrower of the two limits applies: 860 px here, where the usual 1920 px screen gives
    // 1566. The tabs shrink to 548 / 7, about 78.3 px, which leaves the label some 62.3 px.
    const float panelWidth = std::min(0.86f * 1000, 1.45f * 1080);
    const float contentLeft = (1000 - panelWidth) / 2 + 44 + 8;
    const float u = (panelWidth - 88 - 16 - 2 * 74 - 60) / 7;
    ASSERT_GT(textWidth(s_font, 22, "ACHIEVEMENTS", 4), u - 16) << "the case needs a label wider than its tab";
    const float tabLeft = contentLeft + 74 + float(kAchievements) * (u + 10);
    // The tab labels are drawn in the menu's own window, not on the background list, so that
    // window is looked up by name.
    const ImDrawList* window = ImGui::FindWindowByName("##vtrquell_menu")->DrawList;
    test::Bounds label;
    for (const ImDrawVert& v : window->VtxBuffer)
        if (v.col == kDim && v.pos.x > tabLeft && v.pos.x < tabLeft + u) {
            // Only the horizontal extent is gathered. kGame is the current section, so the label
            // looked for still has the dim colour.
            label.x0 = label.count ? std::min(label.x0, v.pos.x) : v.pos.x;
            label.x1 = label.count ? std::max(label.x1, v.pos.x) : v.pos.x;
            ++label.count;
        }
    ASSERT_GT(label.count, 0);
    EXPECT_GE(label.x0, tabLeft + 8 - 1);
    EXPECT_LE(label.x1, tabLeft + u - 8 + 1);
    // Both sides are bounded: the label has to stay inside its margins, yet come within 4 px of
    // the room it has, which a label scaled down too far would miss.
    EXPECT_GT(label.width(), u - 16 - 4) << "scaled to fill its room, not cut";
    EXPECT_NEAR((label.x0 + label.x1) / 2, tabLeft + u / 2, 2) << "centred";
}

TEST_F(MenuFrame, TheHelpLineFitsOneLineOrSplitsAtTheMiddleSpace)
{
    static const char* s_helpText;
    // The only row, at the selected index 0, so its help text is the one shown.
    s_page = [](settings::Settings&) { buttonRow("Row", "GO", s_helpText, kText); };
    const float available = 1566 - 88;
    const float yb = 75.6f + 928.8f - 35.2f - 40;
    const ImU32 colour = rgba(70, 200, 125, 220);
    // Width of a single W at the help line's size and spacing. The case texts are built from it,
    // so they keep their proportions if the font changes.
    const float wide = textWidth(s_font, 19, "W", 0.5f);
    struct Case {
        const char* name;
        std::string text;
        int lines;
    };
    const int fits = int(available / wide);
    // A tenth too wide needs about 19 / 1.1 = 17 px and stays on one line. Twice the width would
    // need about 9.5 px, below 15, so it splits at the space. Without a space there is nowhere to
    // split, and the text is shrunk to the width however small it gets.
    const Case kCases[] = {
        {"fits", "Choose the disc images.", 1},
        // Scaled to the width while that keeps 15 px of its 19.
        {"a little too wide: scaled", std::string(fits, 'W') + " " + std::string(fits / 10, 'W'), 1},
        {"far too wide: two lines", std::string(fits, 'W') + " " + std::string(fits, 'W'), 2},
        {"no space: whole as the first line", std::string(3 * fits, 'W'), 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Only the pointer is kept; the string belongs to kCases, which outlives the frame.
        s_helpText = c.text.c_str();
        menuFrame();
        const ImDrawList* background = ImGui::GetBackgroundDrawList();
        const test::Bounds help = verticesOf(colour, background);
        ASSERT_GT(help.count, 0);
        EXPECT_GE(help.x0, 177 + 44 - 1);
        // The size is scaled to the width; the letter spacing is not.
        const float spacing = 0.5f * float(c.text.size() - 1);
        EXPECT_LE(help.x1, 177 + 44 + available + spacing + 3) << "no wider than the window (a W's ink overhangs)";
        EXPECT_LT(help.y0, yb) << "the first line's top above the help base line";
        // Lines: the glyphs' vertical spans (four vertices a glyph), merged
        // where they overlap.
        std::vector<std::pair<float, float>> spans;
        const ImVector<ImDrawVert>& vertices = background->VtxBuffer;
        for (int i = 0; i + 3 < vertices.Size; ++i)
            if (vertices[i].col == colour) {
                // Vertex i is a top corner of the glyph's quad and i + 2 the opposite bottom one.
                // The skip of 3 plus the loop's own step moves on to the next glyph.
                spans.emplace_back(vertices[i].pos.y, vertices[i + 2].pos.y);
                i += 3;
            }
        std::sort(spans.begin(), spans.end());
        int lines = 0;
        float bottom = -1;
        for (const auto& [top, low] : spans) {
            // Sorted by top, a glyph starts a new line only if it begins below everything seen so
            // far. Spans 10-24, 12-20 and 30-44 make two lines: 12 is above 24, 30 is not.
            if (lines == 0 || top > bottom)
                ++lines;
            // The maximum matters, since a short glyph after a tall one would otherwise pull the
            // bottom up and split a line in two.
            bottom = std::max(bottom, low);
        }
        EXPECT_EQ(lines, c.lines);
        if (c.lines == 2) {
            EXPECT_GT(help.y1, yb + 0.6f * 15) << "the second line's top below the base line";
        }
    }
}

}  // namespace
}  // namespace rt::gfx
