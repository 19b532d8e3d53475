// The menu frame, drawn in every frame in which the menu is open: around
// the page window on the background draw list, the tabs inside the window,
// the help line after it.
#include "runtime/ui/menu_frame.h"

#include <SDL3/SDL_gamepad.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "runtime/ui/look.h"
#include "runtime/ui/menu_core.h"
#include "runtime/ui/menu_links.h"
#include "runtime/ui/menu_state.h"
#include "runtime/ui/overlays.h"
#include "runtime/ui/widgets.h"

namespace rt::gfx {
namespace {

// A fixed seed gives the same blip positions in every run.
constexpr u32 kBlipSeed = 14581447;
constexpr int kSweepSteps = 24;
constexpr float kTwoPi = 2 * IM_PI;

// The names of the controller's buttons in the hints.
struct ButtonNames {
    const char* south;
    const char* east;
    const char* west;
    const char* shoulders;
    const char* start;
    const char* back;
};

// Names the buttons for one SDL gamepad type. Types that are not PlayStation get the A/B/X names,
// and the PS3 pad differs from the later two: it keeps START and has SELECT where they have SHARE
// or CREATE.
ButtonNames buttonNames(int padType)
{
    const bool ps = menuLinks().isPlayStation(padType);
    ButtonNames n{};
    n.south = ps ? "CROSS" : "A";
    n.east = ps ? "CIRCLE" : "B";
    n.west = ps ? "SQUARE" : "X";
    n.shoulders = ps ? "L1 / R1" : "LB / RB";
    n.start = ps && padType != SDL_GAMEPAD_TYPE_PS3 ? "OPTIONS" : "START";
    n.back = padType == SDL_GAMEPAD_TYPE_PS5   ? "CREATE"
             : padType == SDL_GAMEPAD_TYPE_PS4 ? "SHARE"
             : padType == SDL_GAMEPAD_TYPE_PS3 ? "SELECT"
                                               : "BACK";
    return n;
}

void drawPanel(ImDrawList* dl, const MenuGeometry& g, float s, float t)
{
    const float h = g.bottom - g.top;
    panel(dl, ImVec2(g.left, g.top), ImVec2(g.right, g.bottom), 34 * s, rgba(8, 18, 12, 240), rgba(2, 6, 4, 248),
          rgba(150, 255, 180, 200), 1.5f * s);
    // Two corner brackets lie 6 scaled pixels outside the panel, with arms 52 long: from 46 inside
    // the corner to 6 beyond it.
    const ImVec2 topRight[3] = {{g.right - 46 * s, g.top - 6 * s}, {g.right + 6 * s, g.top - 6 * s},
                                {g.right + 6 * s, g.top + 46 * s}};
    const ImVec2 bottomLeft[3] = {{g.left - 6 * s, g.bottom - 46 * s}, {g.left - 6 * s, g.bottom + 6 * s},
                                  {g.left + 46 * s, g.bottom + 6 * s}};
    dl->AddPolyline(topRight, 3, kAccent, ImDrawFlags_None, 2 * s);
    dl->AddPolyline(bottomLeft, 3, kAccent, ImDrawFlags_None, 2 * s);

    // The scan lines are 4 scaled pixels apart. The scale must be above zero, or y would not
    // advance and the loop would not end.
    for (float y = g.top + 2; y <= g.bottom - 2; y += 4 * s)
        dl->AddLine(ImVec2(g.left + 2, y), ImVec2(g.right - 2, y), rgba(120, 255, 170, 10), 1);
    // A bright band runs down the panel once in about 8.3 seconds; at t = 5 its lower edge is at
    // 0.6 of the height. Its upper edge is held at the panel's top, so the band grows in from
    // there, and at t = 0 it has no height and is not drawn.
    const float bandBottom = g.top + std::fmod(0.12f * t, 1.0f) * h;
    const float bandTop = std::max(bandBottom - 18 * s, g.top);
    if (bandBottom > bandTop)
        dl->AddRectFilledMultiColor(ImVec2(g.left + 2, bandTop), ImVec2(g.right - 2, bandBottom),
                                    rgba(120, 255, 170, 0), rgba(120, 255, 170, 0), rgba(120, 255, 170, 22),
                                    rgba(120, 255, 170, 22));
}

void drawHeader(ImDrawList* dl, const MenuGeometry& g, float s, float t)
{
    const float titleY = g.top + 24.2f * s;
    drawText(dl, s_fontBig, 50 * s, ImVec2(g.contentLeft, titleY), kLit, "QUELLBROOK", 10 * s, rgba(110, 220, 210, 50));

    const char* label = s_launcher ? "MISSION BRIEFING" : "EQUIPMENT";
    // The label is measured first so that its red box leaves 10 scaled pixels on either side of
    // the text; the second label then starts relative to the box's right edge.
    const float labelWidth = textWidth(s_font, 18 * s, label, 3 * s);
    const float boxRight = g.contentLeft + labelWidth + 20 * s;
    dl->AddRectFilled(ImVec2(g.contentLeft, g.labelLine - 3 * s), ImVec2(boxRight, g.labelLine + 21 * s), kAlarm);
    drawText(dl, s_font, 18 * s, ImVec2(g.contentLeft + 10 * s, g.labelLine), rgba(245, 236, 236), label, 3 * s);
    drawText(dl, s_font, 18 * s, ImVec2(boxRight + 16 * s, g.labelLine), kMidGreen, "PORT SETTINGS", 3 * s);

    const ImVec2 light(g.right - 52 * s, titleY + 22.5f * s);
    // The sine is mapped to 0..1, so the light's alpha swings between 120 and 255, once in about
    // 2.1 seconds.
    const int pulse = std::clamp(int(120 + 135 * (0.5f + 0.5f * std::sin(3 * t))), 0, 255);
    dl->AddCircleFilled(light, 6 * s, withAlpha(kAlarm, pulse));
    dl->AddCircle(light, 11 * s, withAlpha(kAlarm, 110), 24, 1);
    const char* status = s_launcher ? "STANDING BY" : "INFILTRATION IN PROGRESS";
    // The status and the version below it are right-aligned: each is measured and starts its own
    // width to the left of the same edge beside the light.
    const float statusWidth = textWidth(s_font, 17 * s, status, 2 * s);
    drawText(dl, s_font, 17 * s, ImVec2(light.x - 22 * s - statusWidth, light.y - 9 * s), kDim, status, 2 * s);

    const int update = menuLinks().updateState();
    // State 3 is a known newer release and 6 an installed one waiting for a restart; both show the
    // new version's name in place of the running one.
    const bool newer = update == 3 || update == 6;
    const std::string version =
        newer ? "UPDATE " + menuLinks().updateNewVersion() + " AVAILABLE" : "VERSION " + menuLinks().version();
    const float versionWidth = textWidth(s_font, 14 * s, version, 2 * s);
    drawText(dl, s_font, 14 * s, ImVec2(light.x - 22 * s - versionWidth, light.y + 12 * s),
             newer ? kAccent : withAlpha(kDim, 150), version, 2 * s);
}

// The help text split at the space nearest its middle (the first of two
// equally near); without a space all of it is the first line.
void splitHelp(const std::string& text, std::string& first, std::string& second)
{
    // For "ab cd efg" the middle is 4 and the spaces are at 2 and 5, at distances 2 and 1, so the
    // lines become "ab cd" and "efg".
    const size_t middle = text.size() / 2;
    size_t best = std::string::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ' ')
            continue;
        const size_t distance = i > middle ? i - middle : middle - i;
        // With no space found yet the distance to beat is the largest possible, so the first space
        // is taken. The strict comparison below then keeps the earlier of two equal ones.
        const size_t bestDistance = best == std::string::npos ? SIZE_MAX : best > middle ? best - middle : middle - best;
        if (distance < bestDistance)
            best = i;
    }
    if (best == std::string::npos) {
        first = text;
        second.clear();
        return;
    }
    first = text.substr(0, best);
    // Skips the space itself, so the second line does not start indented.
    second = text.substr(best + 1);
}

}  // namespace

// The positions are computed on the first call and kept, so the backdrop can ask for them every
// frame. Callers hold a reference to the static array and must scale by the display size
// themselves.
const std::array<ImVec2, 14>& radarBlips()
{
    static const std::array<ImVec2, 14> s_blips = [] {
        std::array<ImVec2, 14> blips{};
        u32 x = kBlipSeed;
        const auto next = [&x] {
            // A linear congruential step that relies on unsigned wrap-around. The upper 24 bits
            // divided by 2^24 give a value from 0 up to but not including 1, which a float holds
            // exactly.
            x = x * 1664525u + 1013904223u;
            return float(double(x >> 8) * (1.0 / 16777216.0));
        };
        for (ImVec2& blip : blips) {
            blip.x = next();
            blip.y = next();
        }
        return blips;
    }();
    return s_blips;
}

void radarBackdrop(ImDrawList* dl, ImVec2 display, float t)
{
    const float w = display.x;
    const float h = display.y;
    // The launcher's backdrop is opaque; in the game it is about 80 percent opaque, so what lies
    // behind stays faintly visible.
    dl->AddRectFilled(ImVec2(0, 0), display, rgba(0, 6, 3, s_launcher ? 255 : 205));

    // The grid step follows the height, but is at least 24 pixels. Starting at the remainder of
    // half the size puts a line through the centre: for 1000 x 720 the step is 40, the first
    // vertical line is at 20, and the thirteenth is at 500.
    const float g = std::max(h / 18, 24.0f);
    const ImU32 grid = rgba(70, 200, 125, 14);
    for (float x = std::fmod(w / 2, g); x <= w; x += g)
        dl->AddLine(ImVec2(x, 0), ImVec2(x, h), grid, 1);
    for (float y = std::fmod(h / 2, g); y <= h; y += g)
        dl->AddLine(ImVec2(0, y), ImVec2(w, y), grid, 1);

    const ImVec2 c(w / 2, h / 2);
    // Half the diagonal, so the outermost circle passes through the display's corners and the
    // sweep reaches them.
    const float r = std::hypot(w, h) / 2;
    for (float k : {0.25f, 0.5f, 0.75f, 1.0f})
        dl->AddCircle(c, k * r, rgba(70, 200, 125, 18), 96, 1);

    // The sweep angle advances 0.6 radians a second, a full turn in about 10.5 seconds.
    const float a = std::fmod(0.6f * t, kTwoPi);
    // The sweep's tail is 24 thin triangles of 0.02 radians, 0.48 in all, laid behind the leading
    // edge. Alpha falls from 34 at the front to 1 in the last slice.
    for (int i = 0; i < kSweepSteps; ++i) {
        const float ai = a - 0.02f * float(i);
        const int alpha = std::clamp(int(34 * (1 - float(i) / kSweepSteps)), 0, 255);
        dl->AddTriangleFilled(c, ImVec2(c.x + r * std::cos(ai), c.y + r * std::sin(ai)),
                              ImVec2(c.x + r * std::cos(ai - 0.02f), c.y + r * std::sin(ai - 0.02f)),
                              rgba(150, 255, 180, alpha));
    }

    const float radius = std::max(h / 360, 2.0f);
    for (const ImVec2& blip : radarBlips()) {
        const ImVec2 p(blip.x * w, blip.y * h);
        // How far the sweep has moved past the blip, from 0 to a full turn. fmod keeps the sign of
        // its operand, so two turns are added to keep the difference positive before it is
        // wrapped.
        const float d = std::fmod(a - std::atan2(p.y - c.y, p.x - c.x) + 2 * kTwoPi, kTwoPi);
        // A blip lights up as the sweep passes and fades out over 2.5 radians, about 4.2 seconds.
        // At 1.25 radians the brightness is 0.5 and the alpha 75; beyond 2.5 it is not drawn until
        // the next pass.
        const float b = 1 - d / 2.5f;
        if (b > 0)
            dl->AddCircleFilled(p, radius, rgba(150, 255, 180, std::clamp(int(150 * b), 0, 255)), 10);
    }
}

// Builds the hints from its arguments alone, without reading the menu state. Browsing is decided
// first and returns early, so its hints are the same in the launcher and in the game.
std::string hintText(bool launcher, int section, bool browsing, bool usingPad, int padType)
{
    const ButtonNames n = buttonNames(padType);
    const std::string gap = "      ";
    if (browsing) {
        if (usingPad)
            return "D-PAD / STICK  MOVE" + gap + n.south + "  OPEN, SELECT" + gap + n.west + "  PARENT FOLDER" + gap +
                   n.east + "  BACK";
        return "ARROWS  MOVE" + gap + "ENTER  OPEN, SELECT" + gap + "BACKSPACE  PARENT FOLDER" + gap + "ESC  BACK";
    }
    std::string text;
    if (usingPad) {
        text = std::string(n.shoulders) + "  TABS" + gap + "D-PAD / STICK  MOVE, CHANGE" + gap + n.south + "  SELECT";
        if (section == kControls)
            text += gap + n.west + "  CLEAR";
        text += launcher ? gap + n.start + "  LAUNCH" : gap + n.east + " / " + n.back + "  CLOSE";
        return text;
    }
    text = "Q / E  TABS" + gap + "ARROWS  MOVE, CHANGE" + gap + "ENTER  SELECT";
    if (section == kControls)
        text += gap + "DEL  CLEAR";
    // Esc and F1 do not close the launcher, so the close hint is left out there.
    if (!launcher)
        text += gap + "ESC / F1  CLOSE";
    return text;
}

// Works out the geometry first, because the panel and the header read it, then draws from back to
// front: all of it goes to one draw list, where later shapes cover earlier ones. The returned
// geometry is what drawHelpLine needs afterwards.
MenuGeometry drawFrame(ImVec2 display, float t)
{
    const float s = s_ui;
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    radarBackdrop(dl, display, t);

    MenuGeometry g{};
    // The width is limited by the height so the panel does not stretch on wide displays. At 1920 x
    // 1080 the candidates are 1651.2 and 1566, so it is 1566 wide with its left edge at 177.
    g.width = std::min(0.86f * display.x, 1.45f * display.y);
    const float h = 0.86f * display.y;
    g.left = (display.x - g.width) / 2;
    g.top = (display.y - h) / 2;
    g.right = g.left + g.width;
    g.bottom = g.top + h;
    g.contentLeft = g.left + 44 * s;
    g.labelLine = g.top + 24.2f * s + 51 * s;
    const float hintTop = g.bottom - 35.2f * s;
    g.helpBase = hintTop - 40 * s;

    drawPanel(dl, g, s, t);
    drawHeader(dl, g, s, t);
    dl->AddLine(ImVec2(g.contentLeft, g.helpBase - 12 * s), ImVec2(g.right - 44 * s, g.helpBase - 12 * s),
                rgba(150, 255, 180, 50), 1);
    // The browser belongs to the section it was opened in; on another section the ordinary hints
    // are shown.
    const bool browsing = s_browsing && s_section == s_browseSection;
    drawText(dl, s_font, 16 * s, ImVec2(g.contentLeft, hintTop), kDim,
             hintText(s_launcher, s_section, browsing, s_usingPad, s_padType), 2 * s);
    return g;
}

// Needs a current ImGui window, since position, width and draw list all come from it. It moves the
// cursor for each tab, so the caller places the page by the returned y.
float drawTabs()
{
    const float s = s_ui;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // The tab width is what remains after 74 scaled pixels for a key cap at each end and six gaps
    // of 10 between the seven tabs. At scale 1, a width of 908 leaves 700, or 100 a tab.
    const float u = (width - 2 * 74 * s - 60 * s) / kSectionCount;
    const float h = 54 * s;
    int clicked = -1;
    for (int i = 0; i < kSectionCount; ++i) {
        const float x = origin.x + 74 * s + float(i) * (u + 10 * s);
        ImGui::PushID(i);
        ImGui::SetCursorScreenPos(ImVec2(x, origin.y));
        // ImGui does not accept a button of zero size, and in a very narrow window u can reach
        // zero or less. The pushed index keeps the equal "##tab" labels apart.
        if (ImGui::InvisibleButton("##tab", ImVec2(std::max(u, 1.0f), h)))
            clicked = i;
        const bool hovered = ImGui::IsItemHovered();
        ImGui::PopID();

        const bool current = i == s_section;
        const ImVec2 min(x, origin.y);
        const ImVec2 max(x + u, origin.y + h);
        if (current) {
            panel(dl, min, max, 12 * s, rgba(150, 22, 28, 240), rgba(92, 12, 16, 240), rgba(255, 110, 110), s);
            dl->AddRectFilled(ImVec2(x + 14 * s, max.y - 4 * s), ImVec2(max.x - 14 * s, max.y), kLit);
        } else {
            panel(dl, min, max, 12 * s, rgba(8, 24, 14, hovered ? 230 : 170), rgba(3, 10, 6, 200),
                  hovered ? rgba(70, 200, 125, 200) : rgba(150, 255, 180, 60), s);
        }
        float size = 22 * s;
        float spacing = 4 * s;
        float labelWidth = textWidth(s_font, size, kSectionNames[i], spacing);
        const float room = u - 16 * s;
        // A label too wide for its tab is shrunk, letter spacing included, by one factor: 200 wide
        // in a room of 160 gives 0.8, so size 22 becomes 17.6. It is then measured again for
        // centring.
        if (labelWidth > room && labelWidth > 0) {
            const float k = room / labelWidth;
            size *= k;
            spacing *= k;
            labelWidth = textWidth(s_font, size, kSectionNames[i], spacing);
        }
        const ImU32 colour = current ? rgba(250, 240, 240) : hovered ? kText : kDim;
        drawText(dl, s_font, size, ImVec2(x + u / 2 - labelWidth / 2, origin.y + h / 2 - 0.55f * size), colour,
                 kSectionNames[i], spacing);
    }
    // The switch waits until the loop is over, so all tabs of this frame are drawn for the same
    // section. During a binding capture a click is ignored.
    if (clicked >= 0 && clicked != s_section && s_captureRow < 0)
        switchSection(clicked);

    const bool ps = menuLinks().isPlayStation(s_padType);
    // The caps light up while the page navigation is held, or while the Q or E key itself is down.
    const float mid = origin.y + h / 2;
    keyCap(dl, ImVec2(origin.x + 32 * s, mid), s_usingPad ? (ps ? "L1" : "LB") : "Q",
           s_navKey[kNavPreviousPage].held || ImGui::IsKeyDown(ImGuiKey_Q));
    keyCap(dl, ImVec2(origin.x + width - 32 * s, mid), s_usingPad ? (ps ? "R1" : "RB") : "E",
           s_navKey[kNavNextPage].held || ImGui::IsKeyDown(ImGuiKey_E));
    const float ruleY = origin.y + h + 12 * s;
    dl->AddLine(ImVec2(origin.x, ruleY), ImVec2(origin.x + width, ruleY), rgba(150, 255, 180, 60), 1);
    return ruleY;
}

// Fits the help text into the available width: first by shrinking one line, then, if that would go
// below size 15, by splitting it into two. It draws on the background list and needs the geometry
// drawFrame returned for the same frame.
void drawHelpLine(const MenuGeometry& g, float available)
{
    if (!s_help)
        return;
    const float s = s_ui;
    const std::string text = s_help;
    const ImU32 colour = rgba(70, 200, 125, 220);
    const float spacing = 0.5f * s;
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    float size = 19 * s;
    const float width = textWidth(s_font, size, text, spacing);
    if (width > available && width > 0)
        size *= available / width;
    // At scale 1, a text 1000 wide with 800 available shrinks from 19 to 15.2 and stays on one
    // line; with 700 available it would be 13.3, so it is split.
    if (size >= 15 * s) {
        drawText(dl, s_font, size, ImVec2(g.contentLeft, g.helpBase - 0.55f * size), colour, text, spacing);
        return;
    }
    std::string first;
    std::string second;
    splitHelp(text, first, second);
    size = 17 * s;
    // Both lines share one size, taken from the wider of them, so they look alike and neither runs
    // past the available width.
    const float wider = std::max(textWidth(s_font, size, first, spacing), textWidth(s_font, size, second, spacing));
    if (wider > available && wider > 0)
        size *= available / wider;
    drawText(dl, s_font, size, ImVec2(g.contentLeft, g.helpBase - 0.55f * size), colour, first, spacing);
    drawText(dl, s_font, size, ImVec2(g.contentLeft, g.helpBase + 0.6f * size), colour, second, spacing);
}

}  // namespace rt::gfx
