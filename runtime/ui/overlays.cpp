// Toasts, the frame counter, the achievement pop-ups and the shader
// preparation screen, drawn with ImGui's draw lists in the menu's palette.
#include "runtime/ui/overlays.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include "runtime/events.h"
#include "runtime/services/achievements.h"
#include "runtime/ui/look.h"
#include "runtime/ui/menu_links.h"
#include "runtime/ui/menu_state.h"

namespace rt::gfx {
namespace {

constexpr double kTicks = double(kTicksPerSecond);
constexpr u64 kFpsSampleTicks = kTicksPerSecond / 2;
constexpr double kPopupSeconds = 5.0;
constexpr int kPopupsLooked = 3;

// An empty string means that no toast is shown; s_toastTb and s_toastSecs matter only while it has
// text.
std::string s_toast;
u64 s_toastTb = 0;
double s_toastSecs = 0;

float s_fps = 0;
u64 s_fpsFrames = 0;
// Start tick of the current sample; 0 means that none has begun.
u64 s_fpsTb = 0;

ImFont* fontOr(ImFont* font)
{
    return font ? font : ImGui::GetFont();
}

// Bytes of the UTF-8 character at `at`; a stray byte counts as one.
size_t charBytes(std::string_view text, size_t at)
{
    unsigned int c = 0;
    const int n = ImTextCharFromUtf8(&c, text.data() + at, text.data() + text.size());
    // Returning at least 1 keeps the loops that step through text by this value moving forward.
    return n > 0 ? size_t(n) : 1;
}

// Text split at line feeds.
std::vector<std::string_view> lines(std::string_view text)
{
    // The views point into the caller's text, which must outlive them. Empty text gives one empty
    // line, and "a\n\nb" gives three, the middle one empty.
    std::vector<std::string_view> out;
    for (size_t start = 0;;) {
        const size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return out;
        start = end + 1;
    }
}

// One progress bar of the shader screen: the track, its fill and the label
// under it; returns the bar's bottom.
float progressBar(ImDrawList* dl, ImVec2 display, float s, float yc, double fraction, const char* label)
{
    // With s at 1 and a display 1920 wide, the bar is 720 wide and starts at 600. On a narrow
    // display it shrinks to half the width.
    const float b = std::min(720.0f * s, display.x / 2);
    const float left = display.x / 2 - b / 2;
    dl->AddRectFilled(ImVec2(left, yc - 4 * s), ImVec2(left + b, yc + 4 * s), rgba(24, 60, 40), 4 * s);
    // The clamp keeps the fill inside the track when the count done exceeds the total.
    const float f = float(std::clamp(fraction, 0.0, 1.0));
    if (f > 0)
        dl->AddRectFilled(ImVec2(left, yc - 4 * s), ImVec2(left + f * b, yc + 4 * s), kAccent, 4 * s);
    const float size = 22 * s;
    const float w = textWidth(s_font, size, label, 0);
    drawText(dl, s_font, size, ImVec2(display.x / 2 - w / 2, yc + 18 * s), kText, label, 0);
    return yc + 4 * s;
}

void centredLine(ImDrawList* dl, ImVec2 display, float size, float top, ImU32 colour, const char* text)
{
    const float w = textWidth(s_font, size, text, 0);
    drawText(dl, s_font, size, ImVec2(display.x / 2 - w / 2, top), colour, text, 0);
}

}  // namespace

void toastAt(const std::string& text, double seconds, u64 now)
{
    s_toast = text;
    s_toastTb = now;
    // The one-second minimum also leaves room for the half-second fade in drawToast.
    s_toastSecs = std::max(seconds, 1.0);
}

void toast(const std::string& text, double seconds)
{
    toastAt(text, seconds, tbNow());
}

const std::string& toastText()
{
    return s_toast;
}

float textWidth(ImFont* font, float size, std::string_view text, float spacing)
{
    // Returning early matters: count - 1 below would wrap around for a count of 0.
    if (text.empty())
        return 0;
    font = fontOr(font);
    const float plain = font->CalcTextSizeA(size, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
    // Counts characters, not bytes, so a two-byte letter adds one gap. Three characters at spacing
    // 2 add 4 to the plain width.
    size_t count = 0;
    for (size_t at = 0; at < text.size(); at += charBytes(text, at))
        ++count;
    return plain + float(count - 1) * spacing;
}

void drawText(ImDrawList* dl, ImFont* font, float size, ImVec2 pos, ImU32 colour, std::string_view text, float spacing,
              ImU32 glow)
{
    font = fontOr(font);
    // The position is taken by value, so moving it along the text in one pass does not shift the
    // next pass.
    const auto pass = [&](ImVec2 at, ImU32 col) {
        // ImGui snaps the start of every call to a whole pixel; unspaced
        // text goes in one call so its letters keep their even advances.
        if (spacing == 0) {
            dl->AddText(font, size, at, col, text.data(), text.data() + text.size());
            return;
        }
        for (size_t i = 0; i < text.size();) {
            const size_t n = charBytes(text, i);
            const char* begin = text.data() + i;
            dl->AddText(font, size, at, col, begin, begin + n);
            // Advances by the same measure that textWidth sums up, so text centred with textWidth
            // lands where expected.
            at.x += font->CalcTextSizeA(size, FLT_MAX, 0, begin, begin + n).x + spacing;
            i += n;
        }
    };
    if (glow) {
        // The eight copies lie on a circle at 45° steps, with a radius of 5% of the size but at
        // least one pixel: size 38 gives 1.9. They are drawn before the text so that it stays on
        // top.
        const float r = std::max(0.05f * size, 1.0f);
        for (int d = 0; d < 8; ++d) {
            const float a = float(d) * IM_PI / 4;
            pass(ImVec2(pos.x + r * std::cos(a), pos.y + r * std::sin(a)), glow);
        }
    }
    pass(pos, colour);
}

void panel(ImDrawList* dl, ImVec2 min, ImVec2 max, float cut, ImU32 fillTop, ImU32 fillBottom, ImU32 border,
           float borderWidth)
{
    // The points run clockwise on screen from the right end of the top-left cut, the winding ImGui
    // expects for an antialiased convex fill.
    const ImVec2 points[6] = {
        {min.x + cut, min.y}, {max.x, min.y}, {max.x, max.y - cut},
        {max.x - cut, max.y}, {min.x, max.y}, {min.x, min.y + cut},
    };
    // Marks where this polygon's vertices begin, so the shading leaves earlier drawing in the list
    // alone.
    const int first = dl->VtxBuffer.Size;
    dl->AddConvexPolyFilled(points, 6, fillTop);
    // Blends the colour channels from top to bottom but not the alpha, which stays as the fill
    // wrote it. The transparent antialiasing fringe therefore survives.
    ImGui::ShadeVertsLinearColorGradientKeepAlpha(dl, first, dl->VtxBuffer.Size, ImVec2(min.x, min.y),
                                                  ImVec2(min.x, max.y), fillTop, fillBottom);
    if (!border)
        return;
    // The glow is two wider, fainter outlines under the real one: a borderWidth of 1.5 gives
    // widths of 7.5, 3.75 and 1.5. The order matters, as later lines cover earlier ones.
    dl->AddPolyline(points, 6, withAlpha(border, 40), ImDrawFlags_Closed, 5 * borderWidth);
    dl->AddPolyline(points, 6, withAlpha(border, 70), ImDrawFlags_Closed, 2.5f * borderWidth);
    dl->AddPolyline(points, 6, border, ImDrawFlags_Closed, borderWidth);
}

void fpsTick(u64 now)
{
    ++s_fpsFrames;
    const u64 elapsed = now - s_fpsTb;
    // Frames add up until half a second has passed, so the rate changes at most twice a second and
    // stays readable.
    if (elapsed < kFpsSampleTicks)
        return;
    // 30 frames over exactly half a second give 60. With s_fpsTb still 0 there is no start to
    // measure from, so the rate is 0 and this call opens the first sample.
    s_fps = s_fpsTb == 0 ? 0.0f : float(double(s_fpsFrames) * kTicks / double(elapsed));
    s_fpsFrames = 0;
    s_fpsTb = now;
}

float fpsRate()
{
    return s_fps;
}

void drawFpsBadge(ImDrawList* dl, ImVec2 display)
{
    const float s = menuScale(display.y);
    char text[32];
    std::snprintf(text, sizeof text, "%.0f FPS", s_fps);
    const float size = 20 * s;
    const float w = textWidth(s_font, size, text, 2 * s);
    // The plate is cut like panel's, by 6 units, and grows with the text width w. The text starts
    // at 14, which leaves 8 units before it and 10 after it.
    const ImVec2 points[6] = {
        {12 * s, 7 * s},       {24 * s + w, 7 * s}, {24 * s + w, 31 * s},
        {18 * s + w, 37 * s}, {6 * s, 37 * s},     {6 * s, 13 * s},
    };
    const int first = dl->VtxBuffer.Size;
    dl->AddConvexPolyFilled(points, 6, rgba(5, 16, 10, 170));
    ImGui::ShadeVertsLinearColorGradientKeepAlpha(dl, first, dl->VtxBuffer.Size, ImVec2(0, 7 * s), ImVec2(0, 37 * s),
                                                  rgba(5, 16, 10, 170), rgba(2, 7, 4, 190));
    dl->AddPolyline(points, 6, withAlpha(kLit, 40), ImDrawFlags_Closed, 5);
    dl->AddPolyline(points, 6, withAlpha(kLit, 70), ImDrawFlags_Closed, 2.5f);
    dl->AddPolyline(points, 6, withAlpha(kLit, 140), ImDrawFlags_Closed, 1);
    drawText(dl, s_font, size, ImVec2(14 * s, 12 * s), kLit, text, 2 * s);
}

void drawToast(ImDrawList* dl, ImVec2 display, u64 now)
{
    if (s_toast.empty())
        return;
    // The signed difference gives a tick slightly before s_toastTb a small negative age. Unsigned,
    // it would wrap to a huge age and end the toast at once.
    const double t = double(s64(now - s_toastTb)) / kTicks;
    if (t >= s_toastSecs) {
        s_toast.clear();
        return;
    }
    // A 3-second toast is opaque until 2.5 s and has alpha 0.5 at 2.75 s.
    const float alpha = t < s_toastSecs - 0.5 ? 1.0f : float(2 * (s_toastSecs - t));
    const float s = menuScale(display.y);
    const float size = 24 * s;
    const float w = textWidth(s_font, size, s_toast, 3 * s);
    const float cx = display.x / 2;
    // While touchShown is true the centre follows the display's shorter side instead of the menu
    // scale: 1080 gives about 259.
    const float cy = menuLinks().touchShown() ? 0.24f * std::min(display.x, display.y) : 64 * s;
    panel(dl, ImVec2(cx - w / 2 - 22 * s, cy - 12 * s - size / 2), ImVec2(cx + w / 2 + 22 * s, cy + 12 * s + size / 2),
          10 * s, faded(6, 20, 12, 225, alpha), faded(2, 7, 4, 235, alpha), faded(150, 255, 180, 200, alpha), 1.5f * s);
    drawText(dl, s_font, size, ImVec2(cx - w / 2, cy - 0.55f * size), faded(150, 255, 180, 255, alpha), s_toast,
             3 * s);
}

void drawPopups(ImDrawList* dl, ImVec2 display, u64 now)
{
    std::vector<ra::Popup>& list = ra::popups();
    if (list.empty())
        return;
    const double seconds = double(now) / kTicks;
    const float s = menuScale(display.y);
    float y = 18 * s;
    size_t i = 0;
    // Expired entries count as looked at too, so at most three are handled per frame and the rest
    // of the list waits.
    for (int looked = 0; looked < kPopupsLooked && i < list.size(); ++looked) {
        ra::Popup& popup = list[i];
        // The clock starts when the loop first reaches an entry, not when it was queued, so
        // waiting further down the list costs none of its five seconds.
        if (popup.shownAt < 0)
            popup.shownAt = seconds;
        const double age = seconds - popup.shownAt;
        if (age > kPopupSeconds) {
            // The next entry moves into position i, which is why i is not advanced here.
            list.erase(list.begin() + std::ptrdiff_t(i));
            continue;
        }
        ++i;
        // Rises from 0 to 1 in the first quarter second and drives both position and fade-in. At
        // age 0.1 s it is 0.4, so the plate sits 24 units right of its resting place with alpha
        // 0.4.
        const float slide = float(std::min(4 * age, 1.0));
        const float alpha = std::min(float(2 * (kPopupSeconds - age)), slide);

        const std::vector<std::string_view> text = lines(popup.text);
        float content = textWidth(s_font, 16 * s, popup.title, 2 * s);
        for (std::string_view line : text)
            content = std::max(content, textWidth(s_font, 19 * s, line, 0));
        // 88 is a margin of 12, the 64-unit badge and a gap of 12. It depends on the badge being
        // named, not on its image being ready, so the text does not jump when the image arrives.
        const float inset = popup.badge.empty() ? 12 * s : 88 * s;
        const float e = std::min(0.6f * display.x, inset + content + 18 * s);
        const float b = std::max(22 * s + float(text.size()) * 23 * s, 64 * s) + 24 * s;
        const float x = display.x - e - 18 * s + (1 - slide) * 40 * s;

        panel(dl, ImVec2(x, y), ImVec2(x + e, y + b), 10 * s, faded(6, 20, 12, 230, alpha), faded(2, 7, 4, 240, alpha),
              faded(150, 255, 180, 200, alpha), 1.5f * s);
        if (!popup.badge.empty()) {
            // A texture of 0 leaves the space blank for this frame; the image is asked for again
            // in the next one.
            if (const u64 texture = ra::image(popup.badge))
                dl->AddImage(ImTextureRef(ImTextureID(texture)), ImVec2(x + 12 * s, y + 12 * s),
                             ImVec2(x + 76 * s, y + 76 * s), ImVec2(0, 0), ImVec2(1, 1),
                             faded(255, 255, 255, 255, alpha));
        }
        drawText(dl, s_font, 16 * s, ImVec2(x + inset, y + 12 * s), faded(110, 220, 210, 255, alpha), popup.title,
                 2 * s);
        float lineY = y + 34 * s;
        for (size_t n = 0; n < text.size(); ++n) {
            const ImU32 colour = n == 0 ? faded(150, 255, 180, 255, alpha) : faded(214, 232, 220, 255, alpha);
            drawText(dl, s_font, 19 * s, ImVec2(x + inset, lineY), colour, text[n], 0);
            lineY += 23 * s;
        }
        y += b + 10 * s;
    }
}

void drawShaderProgress(u32 shadersDone, u32 shadersTotal, u64 texturesDone, u64 texturesTotal, u64 textureBytes)
{
    ImGuiContext* context = ImGui::GetCurrentContext();
    // The foreground list can take drawing only between ImGui's NewFrame and the end of the frame,
    // so a call at another time does nothing.
    if (!context || !context->WithinFrameScope)
        return;
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float s = menuScale(display.y);
    // Decides the layout and also guards the division by texturesTotal below.
    const bool textures = texturesTotal != 0;
    // Drawn first so that the opaque black covers the picture and whatever the list already holds,
    // but not the text that follows.
    dl->AddRectFilled(ImVec2(0, 0), display, rgba(0, 0, 0));

    const char* title = textures ? "PREPARING SHADERS AND TEXTURES" : "PREPARING SHADERS";
    const float titleSize = 38 * s;
    const float titleWidth = textWidth(s_fontBig, titleSize, title, 5 * s);
    drawText(dl, s_fontBig, titleSize, ImVec2(display.x / 2 - titleWidth / 2, display.y / 2 - (textures ? 120 : 80) * s),
             kLit, title, 5 * s);

    // Both bars can share this buffer, because ImGui turns the text into vertices during the call.
    char label[96];
    std::snprintf(label, sizeof label, "Shaders  %u / %u", shadersDone, shadersTotal);
    // With no shaders to prepare the bar shows full, which also avoids dividing by zero.
    const double shaderFraction = shadersTotal ? double(shadersDone) / double(shadersTotal) : 1.0;
    float bottom = progressBar(dl, display, s, textures ? display.y / 2 - 40 * s : display.y / 2, shaderFraction, label);
    if (textures) {
        std::snprintf(label, sizeof label, "Textures  %llu / %llu  (%.1f GiB)", (unsigned long long)texturesDone,
                      (unsigned long long)texturesTotal, double(textureBytes) / double(1ull << 30));
        bottom = progressBar(dl, display, s, display.y / 2 + 50 * s, double(texturesDone) / double(texturesTotal), label);
    }
    // Both hints hang from the lowest bar. At scale 1 on a height of 1080 they start at 610 and
    // 636 with one bar, and at 660 and 686 with two.
    centredLine(dl, display, 19 * s, bottom + 66 * s, kDim,
                textures ? "Shaders the game has used on this PC compile and the texture pack loads into memory."
                         : "Every shader the game has used on this PC is compiled before it starts.");
    centredLine(dl, display, 19 * s, bottom + 92 * s, kDim, "Shaders take long only after a graphics driver update.");
}

}  // namespace rt::gfx
