// The menu's ImGui set-up at renderer start: its own navigation in place of
// ImGui's, the two fonts and the style. It also hands the lower layers the
// toast and the open state.
#include <SDL3/SDL_filesystem.h>
#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/host.h"
#include "runtime/ui/look.h"
#include "runtime/ui/menu.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/overlays.h"

namespace rt::gfx {
namespace {

constexpr float kFontSize = 34;
constexpr float kTitleFontSize = 72;

// The order is the priority, since loadFonts stops at the first file that works: the one named by
// QX_FONT, then fonts placed relative to the program, then common system fonts. Nothing is checked
// for existence here.
std::vector<std::string> fontFiles()
{
    std::vector<std::string> files;
    if (const char* chosen = std::getenv("QX_FONT"))
        files.emplace_back(chosen);
    // SDL may return null here. The path ends in a separator, so names are appended directly, and
    // SDL owns the string, so it is not freed.
    if (const char* base = SDL_GetBasePath()) {
        files.push_back(std::string(base) + "../share/vtr-quell/font.ttf");
        files.push_back(std::string(base) + "font.ttf");
    }
    for (const char* path : {
             "/usr/share/fonts/TTF/DejaVuSansCondensed.ttf",
             "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf",
             "/usr/share/fonts/TTF/DejaVuSans.ttf",
             "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
             "/usr/share/fonts/noto/NotoSans-Regular.ttf",
             "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
         })
        files.emplace_back(path);
    return files;
}

// Tried before a path goes to ImGui, which can raise an assertion for a file it cannot open; most
// of the listed paths are expected to be absent on a given system.
bool readable(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

void loadFonts()
{
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    ImFontConfig config;
    config.OversampleH = 2;
    for (const std::string& path : fontFiles()) {
        if (!readable(path))
            continue;
        // The text and title fonts must come from the same file. If either size fails to load,
        // neither pointer is set and the next file is tried.
        ImFont* font = atlas->AddFontFromFileTTF(path.c_str(), kFontSize, &config);
        ImFont* big = font ? atlas->AddFontFromFileTTF(path.c_str(), kTitleFontSize, &config) : nullptr;
        if (font && big) {
            s_font = font;
            s_fontBig = big;
            return;
        }
    }
    // Without a usable file both pointers share ImGui's built-in font, so the drawing code has a
    // font for text and title alike.
    if (!s_font)
        s_font = s_fontBig = atlas->AddFontDefault();
}

// Takes the colour channels as 0 to 255 but alpha as a fraction from 0 to 1, which is passed
// through unchanged.
ImVec4 colour(int r, int g, int b, float alpha)
{
    return ImVec4(float(r) / 255, float(g) / 255, float(b) / 255, alpha);
}

void applyStyle()
{
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 0;
    style.WindowBorderSize = 0;
    style.ChildRounding = 0;
    style.ChildBorderSize = 0;
    style.PopupRounding = 2;
    style.PopupBorderSize = 1;
    style.FrameRounding = 2;
    style.FrameBorderSize = 1;
    style.ScrollbarSize = 10;
    style.GrabRounding = 2;

    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = colour(214, 232, 220, 1);
    c[ImGuiCol_TextDisabled] = colour(112, 146, 124, 1);
    // Windows and children are fully transparent, because the panel is drawn on the background
    // draw list beneath them and a filled window would hide it.
    c[ImGuiCol_WindowBg] = ImVec4(0, 0, 0, 0);
    c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
    // Popups lie over the page's rows, so they are nearly opaque to keep their own text readable.
    c[ImGuiCol_PopupBg] = ImVec4(0.02f, 0.07f, 0.04f, 0.98f);
    c[ImGuiCol_Border] = colour(150, 255, 180, 0.35f);
    c[ImGuiCol_FrameBg] = ImVec4(0.04f, 0.11f, 0.07f, 0.90f);
    c[ImGuiCol_FrameBgHovered] = colour(70, 200, 125, 0.22f);
    c[ImGuiCol_FrameBgActive] = colour(70, 200, 125, 0.35f);
    c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0.2f);
    c[ImGuiCol_ScrollbarGrab] = colour(150, 255, 180, 0.25f);
    c[ImGuiCol_ScrollbarGrabHovered] = colour(150, 255, 180, 0.45f);
    c[ImGuiCol_ScrollbarGrabActive] = colour(110, 220, 210, 0.7f);
    c[ImGuiCol_CheckMark] = colour(150, 255, 180, 1);
    c[ImGuiCol_SliderGrab] = colour(110, 220, 210, 1);
    c[ImGuiCol_Button] = ImVec4(0.05f, 0.13f, 0.08f, 0.92f);
    c[ImGuiCol_ButtonHovered] = colour(70, 200, 125, 0.30f);
    c[ImGuiCol_ButtonActive] = colour(110, 220, 210, 0.65f);
    c[ImGuiCol_Header] = colour(110, 220, 210, 0.22f);
    c[ImGuiCol_HeaderHovered] = colour(70, 200, 125, 0.28f);
    c[ImGuiCol_HeaderActive] = colour(110, 220, 210, 0.45f);
    c[ImGuiCol_Separator] = colour(150, 255, 180, 0.25f);
    c[ImGuiCol_TextSelectedBg] = colour(70, 200, 125, 0.3f);
    c[ImGuiCol_NavCursor] = colour(110, 220, 210, 1);
}

}  // namespace

// The ImGui context must already exist, because the fonts and the style are written into it. The
// argument is not used.
void menuImGuiInit(const void*)
{
    ImGuiIO& io = ImGui::GetIO();
    // Only the two navigation flags are cleared and other flags keep their values. With them on,
    // ImGui would move its own focus on the same keys and buttons that drive the menu's rows.
    io.ConfigFlags &= ~(ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad);
    loadFonts();
    applyStyle();
    host().toast = toast;
    host().menuOpen = menuOpen;
}

}  // namespace rt::gfx
