/*
 * Drives the menu on an ImGui context of its own and reads back what was drawn. SetUp returns the
 * menu's globals to their start values, creates the context, runs the menu's set-up and links the
 * game page to s_page, so a test changes the page by assigning a function. The input helpers only
 * queue events for the next frame, which is why a click or tap runs one frame for the press and
 * another for the release. The readers pick vertices by colour from the finished draw lists, so
 * they need a frame that has been rendered.
 */
#include "tests/runtime/ui/menu_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "runtime/game/game_state.h"
#include "runtime/ui/menu.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_links.h"
#include "runtime/ui/menu_state.h"

namespace rt::gfx::test {
namespace {

// The copy is taken on the first call. resetMenu has to run once before anything replaces a link,
// or the replacement would be kept as the default.
const MenuLinks& defaultLinks()
{
    static const MenuLinks s_defaults = menuLinks();
    return s_defaults;
}

}  // namespace

// Static, so that the page link can forward to it without capturing the fixture.
std::function<void(settings::Settings&)> MenuFixture::s_page;

void resetMenu()
{
    menuLinks() = defaultLinks();
    s_open = s_launcher = s_launch = false;
    s_section = kGame;
    std::fill(std::begin(s_rowSel), std::end(s_rowSel), 0);
    std::fill(std::begin(s_rowCount), std::end(s_rowCount), 0);
    s_row = 0;
    s_scrollToSel = s_focus = s_navFresh = false;
    s_usingPad = s_padDevice = s_padPsPressed = false;
    s_padType = 0;
    std::fill(std::begin(s_navKey), std::end(s_navKey), NavKey{});
    std::fill(std::begin(s_nav), std::end(s_nav), false);
    std::fill(std::begin(s_navFirst), std::end(s_navFirst), false);
    std::fill(std::begin(s_padPress), std::end(s_padPress), false);
    s_in = {};
    s_ui = 1;
    // Null until menuImGuiInit sets the fonts, so a reset has to come before that call, not after
    // it.
    s_font = s_fontBig = nullptr;
    s_help = nullptr;
    s_valueX = 0;
    s_changed = s_display = false;
    s_touchScroll = 0;
    s_textEditing = false;
    s_textRow = s_textSection = -1;
    s_textFrames = 0;
    std::memset(s_textBuf, 0, sizeof s_textBuf);
    s_backDown = s_backChord = false;
    s_navBackTb = 0;
    // -1 stands for no capture, because 0 is a valid row.
    s_captureRow = s_pendingCapture = s_pendingHotkey = -1;
    s_confirmSave = s_confirmQuit = s_confirmReset = s_confirmLauncher = s_confirmLogout = false;
    s_browsing = s_browseLeft = false;
    s_browseReturnRow = 0;
    s_browseSection = kGame;
    s_discPage = false;
    s_discReturnRow = 0;
    s_modsStatus.clear();
    s_dolphinStale = false;
    s_raDolphin = -1;
    rt::s_inPlay = false;
    settings::get() = settings::Settings();
}

void MenuFixture::SetUp()
{
    resetMenu();
    s_page = nullptr;
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without an ini file ImGui neither loads nor saves window state, so tests cannot influence
    // one another through the disk.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // The positions worked out in the layout tests assume this size.
    io.DisplaySize = ImVec2(1920, 1080);
    // Glyphs are made as they are drawn; nothing uploads them here.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
    menuImGuiInit(nullptr);
    menuLinks().pages[kGame] = [](settings::Settings& settings) {
        if (s_page)
            s_page(settings);
    };
    // ImGui's own value for no mouse, so nothing is hovered until a test moves it.
    mouseTo(-FLT_MAX, -FLT_MAX);
}

void MenuFixture::TearDown()
{
    // The context goes first, then resetMenu clears the font pointers that would otherwise point
    // into it.
    ImGui::DestroyContext();
    s_page = nullptr;
    resetMenu();
}

void MenuFixture::frame(const std::function<void()>& draw)
{
    ImGuiIO& io = ImGui::GetIO();
    // A fixed step, so that timing inside ImGui does not depend on the speed of the machine.
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::NewFrame();
    if (draw)
        draw();
    ImGui::Render();
}

bool MenuFixture::menuFrame()
{
    bool stillOpen = true;
    // Draws with the fixture's m_settings, not settings::get(), and hands back drawMenu's result.
    frame([&] { stillOpen = drawMenu(m_settings, 2.0f); });
    return stillOpen;
}

void MenuFixture::mouseTo(float x, float y)
{
    ImGui::GetIO().AddMousePosEvent(x, y);
}

void MenuFixture::mouseButton(bool down)
{
    ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Left, down);
}

void MenuFixture::click(float x, float y)
{
    mouseTo(x, y);
    mouseButton(true);
    menuFrame();
    mouseButton(false);
    menuFrame();
}

void MenuFixture::key(ImGuiKey k, bool down)
{
    ImGui::GetIO().AddKeyEvent(k, down);
}

void MenuFixture::tap(ImGuiKey k)
{
    key(k, true);
    menuFrame();
    key(k, false);
    menuFrame();
}

namespace {

int channel(ImU32 colour, int shift)
{
    return int(colour >> shift & 0xFF);
}

bool near(ImU32 a, ImU32 b, int tolerance)
{
    for (int shift : {IM_COL32_R_SHIFT, IM_COL32_G_SHIFT, IM_COL32_B_SHIFT, IM_COL32_A_SHIFT})
        if (std::abs(channel(a, shift) - channel(b, shift)) > tolerance)
            return false;
    return true;
}

// Between the two fills channel by channel, with the top's alpha.
bool between(ImU32 v, ImU32 top, ImU32 bottom)
{
    // The alpha has to match exactly, which sorts out text and outlines whose colour happens to
    // lie in the range.
    if (channel(v, IM_COL32_A_SHIFT) != channel(top, IM_COL32_A_SHIFT))
        return false;
    for (int shift : {IM_COL32_R_SHIFT, IM_COL32_G_SHIFT, IM_COL32_B_SHIFT}) {
        // Ordered per channel, since a gradient may rise in one and fall in another. From red 150
        // to 92, every red from 92 to 150 passes.
        const int lo = std::min(channel(top, shift), channel(bottom, shift));
        const int hi = std::max(channel(top, shift), channel(bottom, shift));
        if (channel(v, shift) < lo || channel(v, shift) > hi)
            return false;
    }
    return true;
}

void add(Bounds& b, ImVec2 p)
{
    // The first point sets all four edges; growing from the default zeros would stretch the box to
    // the screen's origin.
    if (b.count++ == 0) {
        b.x0 = b.x1 = p.x;
        b.y0 = b.y1 = p.y;
        return;
    }
    b.x0 = std::min(b.x0, p.x);
    b.x1 = std::max(b.x1, p.x);
    b.y0 = std::min(b.y0, p.y);
    b.y1 = std::max(b.y1, p.y);
}

}  // namespace

Bounds MenuFixture::fillOf(ImU32 top, ImU32 bottom, const ImDrawList* only)
{
    Bounds b;
    if (const ImDrawData* data = ImGui::GetDrawData())
        for (const ImDrawList* list : data->CmdLists)
            if (!only || list == only)
                for (const ImDrawVert& v : list->VtxBuffer)
                    if (between(v.col, top, bottom))
                        add(b, v.pos);
    return b;
}

std::vector<Bounds> MenuFixture::fillsOf(ImU32 top, ImU32 bottom, const ImDrawList* list)
{
    // A plate's fill is one short run of vertices (inner and fringe
    // vertices alternate); outlines and text lie between two plates.
    constexpr int kGap = 4;
    std::vector<Bounds> plates;
    // Far enough back that a match at index 0 gives 0 - (-5) = 5, more than kGap, and opens a
    // plate before plates.back() is used. Matches at 10, 12 and 20 make two plates: 2 apart stays
    // in one, 8 apart starts another.
    int last = -kGap - 1;
    for (int i = 0; i < list->VtxBuffer.Size; ++i) {
        const ImDrawVert& v = list->VtxBuffer[i];
        if (!between(v.col, top, bottom))
            continue;
        if (i - last > kGap)
            plates.emplace_back();
        add(plates.back(), v.pos);
        last = i;
    }
    return plates;
}

Bounds MenuFixture::verticesOf(ImU32 colour, const ImDrawList* only, int tolerance)
{
    Bounds b;
    const ImDrawData* data = ImGui::GetDrawData();
    // No frame has been rendered yet: the result is empty, with count 0.
    if (!data)
        return b;
    for (const ImDrawList* list : data->CmdLists) {
        if (only && list != only)
            continue;
        for (const ImDrawVert& v : list->VtxBuffer)
            if (near(v.col, colour, tolerance))
                add(b, v.pos);
    }
    return b;
}

}  // namespace rt::gfx::test
