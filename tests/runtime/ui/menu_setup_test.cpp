// The menu's ImGui set-up: the navigation flags it takes from ImGui, the two
// fonts from the font list, the style table, and what it hands the lower
// layers.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/host.h"
#include "runtime/ui/menu.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/overlays.h"
#include "tests/runtime/ui/menu_fixture.h"

namespace rt::gfx {
namespace {

// The set-up is expected to pick this one when QX_FONT names no usable font; kPlain is used only
// through QX_FONT, so the two outcomes can be told apart.
constexpr const char* kCondensed = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf";
constexpr const char* kPlain = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The set-up on a fresh context with QX_FONT as given (null: unset).
void setUpWithFont(const char* font)
{
    // Leaves the new ImGui context alive for the caller to inspect and destroy. QX_FONT has to be
    // in place before menuImGuiInit, which loads the fonts.
    test::resetMenu();
    if (font)
        setenv("QX_FONT", font, 1);
    else
        unsetenv("QX_FONT");
    ImGui::CreateContext();
    // Stops ImGui from reading or writing an imgui.ini in the working directory, which could carry
    // state between runs.
    ImGui::GetIO().IniFilename = nullptr;
    menuImGuiInit(nullptr);
    // The environment belongs to the whole process, so the variable must not reach the next test.
    unsetenv("QX_FONT");
}

// Gives the name ImGui keeps for the font's first source, or an empty string for a null font or
// one without sources.
std::string sourceName(const ImFont* font)
{
    return font && !font->Sources.empty() ? std::string(font->Sources[0]->Name) : std::string();
}

TEST(MenuSetUp, FontsComeFromTheListAtTheirTwoSizes)
{
    ASSERT_TRUE(std::filesystem::exists(kCondensed) && std::filesystem::exists(kPlain))
        << "the DejaVu fonts (Debian package fonts-dejavu-core) are missing";
    const std::string notAFont = testing::TempDir() + "not-a-font.ttf";
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the set-up tries to read it as a font.
    std::ofstream(notAFont) << "plain text, no font tables";
    struct Case {
        const char* name;
        const char* qxFont;
        const char* expected;  // start of the font's source name
    };
    // The .ttf belongs to the expected start: DejaVuSans alone would also match
    // DejaVuSansCondensed.
    const Case kCases[] = {
        {"QX_FONT first", kPlain, "DejaVuSans.ttf"},
        {"unset: the first readable of the list", nullptr, "DejaVuSansCondensed.ttf"},
        {"missing file skipped", "/nonexistent/font.ttf", "DejaVuSansCondensed.ttf"},
        {"a file that is no font skipped", notAFont.c_str(), "DejaVuSansCondensed.ttf"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        setUpWithFont(c.qxFont);
        // Asserted, not just expected, because both pointers are followed below.
        ASSERT_NE(s_font, nullptr);
        ASSERT_NE(s_fontBig, nullptr);
        EXPECT_NE(s_font, s_fontBig);
        // rfind from position 0 tests for a prefix, so anything ImGui adds after the file name
        // does not matter.
        EXPECT_EQ(sourceName(s_font).rfind(c.expected, 0), 0u) << sourceName(s_font);
        EXPECT_EQ(sourceName(s_fontBig).rfind(c.expected, 0), 0u) << sourceName(s_fontBig);
        EXPECT_EQ(s_font->LegacySize, 34.0f);
        EXPECT_EQ(s_fontBig->LegacySize, 72.0f);
        EXPECT_EQ(s_font->Sources[0]->OversampleH, 2);
        EXPECT_EQ(s_fontBig->Sources[0]->OversampleH, 2);
        EXPECT_EQ(menuFontHandle(), s_font);
        // The fonts go with their context, so s_font and s_fontBig must not be used again until
        // the next case has run the set-up.
        ImGui::DestroyContext();
    }
}

TEST(MenuSetUp, ImGuiNavigatesNothingAndTheStyleIsTheMenus)
{
    test::resetMenu();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    // Switched on first so that the check below proves the set-up clears them; in a fresh context
    // they are off anyway.
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    menuImGuiInit(nullptr);
    EXPECT_EQ(io.ConfigFlags & (ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad), 0);

    // Refers to the live context's style, so the checks have to come before DestroyContext.
    const ImGuiStyle& style = ImGui::GetStyle();
    EXPECT_EQ(style.WindowRounding, 0);
    EXPECT_EQ(style.WindowBorderSize, 0);
    EXPECT_EQ(style.ChildRounding, 0);
    EXPECT_EQ(style.ChildBorderSize, 0);
    EXPECT_EQ(style.PopupRounding, 2);
    EXPECT_EQ(style.PopupBorderSize, 1);
    EXPECT_EQ(style.FrameRounding, 2);
    EXPECT_EQ(style.FrameBorderSize, 1);
    EXPECT_EQ(style.ScrollbarSize, 10);
    EXPECT_EQ(style.GrabRounding, 2);

    struct Case {
        ImGuiCol slot;
        float r, g, b, a;  // bytes for r, g, b; a as an opacity
    };
    // Colours that are not whole bytes are written as a fraction times 255, which the division
    // below undoes: 0.02 is entered as 5.1 and compared as 0.02 again.
    const Case kCases[] = {
        {ImGuiCol_Text, 214, 232, 220, 1},
        {ImGuiCol_TextDisabled, 112, 146, 124, 1},
        {ImGuiCol_WindowBg, 0, 0, 0, 0},
        {ImGuiCol_ChildBg, 0, 0, 0, 0},
        {ImGuiCol_PopupBg, 0.02f * 255, 0.07f * 255, 0.04f * 255, 0.98f},
        {ImGuiCol_Border, 150, 255, 180, 0.35f},
        {ImGuiCol_FrameBg, 0.04f * 255, 0.11f * 255, 0.07f * 255, 0.90f},
        {ImGuiCol_FrameBgHovered, 70, 200, 125, 0.22f},
        {ImGuiCol_FrameBgActive, 70, 200, 125, 0.35f},
        {ImGuiCol_ScrollbarBg, 0, 0, 0, 0.2f},
        {ImGuiCol_ScrollbarGrab, 150, 255, 180, 0.25f},
        {ImGuiCol_ScrollbarGrabHovered, 150, 255, 180, 0.45f},
        {ImGuiCol_ScrollbarGrabActive, 110, 220, 210, 0.7f},
        {ImGuiCol_CheckMark, 150, 255, 180, 1},
        {ImGuiCol_SliderGrab, 110, 220, 210, 1},
        {ImGuiCol_Button, 0.05f * 255, 0.13f * 255, 0.08f * 255, 0.92f},
        {ImGuiCol_ButtonHovered, 70, 200, 125, 0.30f},
        {ImGuiCol_ButtonActive, 110, 220, 210, 0.65f},
        {ImGuiCol_Header, 110, 220, 210, 0.22f},
        {ImGuiCol_HeaderHovered, 70, 200, 125, 0.28f},
        {ImGuiCol_HeaderActive, 110, 220, 210, 0.45f},
        {ImGuiCol_Separator, 150, 255, 180, 0.25f},
        {ImGuiCol_TextSelectedBg, 70, 200, 125, 0.3f},
        {ImGuiCol_NavCursor, 110, 220, 210, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(ImGui::GetStyleColorName(c.slot));
        const ImVec4 v = style.Colors[c.slot];
        // The tolerance absorbs the rounding of that division, while a colour off by a single byte
        // step, about 0.0039, still fails.
        EXPECT_NEAR(v.x, c.r / 255, 1e-6);
        EXPECT_NEAR(v.y, c.g / 255, 1e-6);
        EXPECT_NEAR(v.z, c.b / 255, 1e-6);
        EXPECT_NEAR(v.w, c.a, 1e-6);
    }
    // Others keep ImGui's dark defaults.
    ImGuiStyle dark;
    // Filled into a separate style, so the menu's own is left alone. The two slots compared are
    // absent from the table above, and equal values show the set-up did not touch them.
    ImGui::StyleColorsDark(&dark);
    EXPECT_EQ(style.Colors[ImGuiCol_Tab].x, dark.Colors[ImGuiCol_Tab].x);
    EXPECT_EQ(style.Colors[ImGuiCol_PlotLines].y, dark.Colors[ImGuiCol_PlotLines].y);
    ImGui::DestroyContext();
}

TEST(MenuSetUp, TheLowerLayersGetTheToastAndTheOpenState)
{
    test::resetMenu();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    menuImGuiInit(nullptr);
    // Goes through the host's hook, as a lower layer would, and is read back from the overlay.
    host().toast("STATE 3 SAVED", 2);
    EXPECT_EQ(toastText(), "STATE 3 SAVED");
    // Set directly and tried both ways, so a hook that gave a fixed answer, or the value from
    // set-up time, would fail.
    s_open = true;
    EXPECT_TRUE(host().menuOpen());
    s_open = false;
    EXPECT_FALSE(host().menuOpen());
    ImGui::DestroyContext();
}

}  // namespace
}  // namespace rt::gfx
