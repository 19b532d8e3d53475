// The icons as coverage: each output pixel counts which of its 16 samples
// fall on a stroke, or sums the colours they take.
#include "runtime/gfx/prompt_text_icons.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace rt::gfx::prompts {
namespace {

// Draws small icons by sampling: every output pixel tests 16 points in source-texel coordinates.
// drawKeyCap and drawCallIcon turn the hits into white images with coverage as alpha, while
// boxIcons paints two areas of an existing RGBA image in colour and makes them opaque. Both kinds
// of key go through keyIconPart, which finds the outline from a distance formula and leaves the
// lettering to onLabel. There, glyph strokes are line segments, and a point is inked when it lies
// within half a stroke's thickness of one. The only shared state is the constant glyph table,
// built on first use.
struct Point {
    double x, y;
};
using Polyline = std::vector<Point>;

// Centres of four equal steps across a pixel, used on both axes, so no sample lies on a pixel
// edge.
constexpr double kSampleOffsets[4] = {0.125, 0.375, 0.625, 0.875};

// Icon centres by slot: slot 0 at (151.4, 9.4) and slot 1 at (110.4, 31.4). Each disc of radius
// 6.4 fits inside the kBoxClear rectangle of the same index; a larger radius or a moved centre
// could be cut off there.
constexpr double kBoxIconX[2] = {151.4, 110.4};
constexpr double kBoxIconY[2] = {9.4, 31.4};
constexpr double kBoxRadius = 6.4;

struct Colour {
    int r, g, b;
};
constexpr Colour kBlue = {30, 110, 217};
constexpr Colour kPink = {224, 120, 190};
constexpr Colour kGrey = {165, 165, 165};

// Cells 5 wide and 6 high, y down; only the letters the labels use.
const std::map<char, std::vector<Polyline>>& glyphLines()
{
    static const std::map<char, std::vector<Polyline>> s_font = {
        {'U', {{{0, 0}, {0, 4.8}, {1.2, 6}, {3.8, 6}, {5, 4.8}, {5, 0}}}},
        {'E', {{{5, 0}, {0, 0}, {0, 6}, {5, 6}}, {{0, 3}, {4, 3}}}},
        {'S',
         {{{5, 0.8}, {4.2, 0}, {0.8, 0}, {0, 0.8}, {0, 2.2}, {0.8, 3}, {4.2, 3}, {5, 3.8}, {5, 5.2}, {4.2, 6},
           {0.8, 6}, {0, 5.2}}}},
        {'C', {{{5, 0.8}, {4.2, 0}, {0.8, 0}, {0, 0.8}, {0, 5.2}, {0.8, 6}, {4.2, 6}, {5, 5.2}}}},
        {'T', {{{0, 0}, {5, 0}}, {{2.5, 0}, {2.5, 6}}}},
        {'A', {{{0, 6}, {0, 1.5}, {1.5, 0}, {3.5, 0}, {5, 1.5}, {5, 6}}, {{0, 3.4}, {5, 3.4}}}},
        {'B',
         {{{0, 0}, {0, 6}, {4, 6}, {5, 5}, {5, 4}, {4, 3}, {0, 3}}, {{0, 0}, {4, 0}, {5, 1}, {5, 2}, {4, 3}}}},
        {'2', {{{0, 1}, {1, 0}, {4, 0}, {5, 1}, {5, 2.2}, {0, 6}, {5, 6}}}},
    };
    return s_font;
}

double segmentDistance(Point q, Point a, Point b)
{
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    // Clamping t keeps the nearest point on the segment, which gives strokes round ends. A segment
    // of zero length takes t = 0 and measures to its single point instead of dividing by zero.
    const double t = len2 == 0 ? 0 : std::clamp(((q.x - a.x) * dx + (q.y - a.y) * dy) / len2, 0.0, 1.0);
    return std::hypot(q.x - (a.x + t * dx), q.y - (a.y + t * dy));
}

double labelWidth(size_t n, double e) { return n == 0 ? 0 : e * (5.0 * n + 2.2 * (n - 1)); }

bool onLabel(const char* label, double x, double y, double tx, double ty, double h, bool boxStyle)
{
    // The lettering is k * h high, and e is one of its six vertical units. The reach is half the
    // stroke's thickness; the box style is slightly larger and bolder.
    const double k = boxStyle ? 0.5 : 0.46, e = k * h / 6, reach = e * (boxStyle ? 0.6 : 0.56);
    const size_t n = std::strlen(label);
    const double left = tx - labelWidth(n, e) / 2, top = ty - 0.5 * k * h;
    const auto& font = glyphLines();
    for (size_t i = 0; i < n; ++i) {
        const auto glyph = font.find(label[i]);
        // A character without a glyph still takes up its advance, so it shows as a gap.
        if (glyph == font.end())
            continue;
        // The advance of 7.2 is the 5-unit cell plus the 2.2 gap, and must agree with labelWidth
        // or the label is no longer centred.
        const double x0 = left + e * 7.2 * double(i);
        for (const Polyline& line : glyph->second)
            for (size_t s = 0; s + 1 < line.size(); ++s) {
                const Point a = {x0 + e * line[s].x, top + e * line[s].y};
                const Point b = {x0 + e * line[s + 1].x, top + e * line[s + 1].y};
                if (segmentDistance({x, y}, a, b) <= reach)
                    return true;
            }
    }
    return false;
}

// Counts the samples of output pixel (px, py) that `hit` accepts.
template <typename Hit>
int coverage(u32 px, u32 py, u32 scale, Hit hit)
{
    int count = 0;
    for (double oy : kSampleOffsets)
        for (double ox : kSampleOffsets)
            count += hit((px + ox) / scale, (py + oy) / scale) ? 1 : 0;
    return count;
}

template <typename Hit>
std::vector<u8> whiteCoverage(u32 width, u32 height, u32 scale, Hit hit)
{
    const u32 w = width * scale, h = height * scale;
    std::vector<u8> out(size_t(w) * h * 4);
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) {
            u8* o = out.data() + (size_t(y) * w + x) * 4;
            // Colour is white even where alpha is 0, so filtering at the edges brings in no dark
            // fringe.
            o[0] = o[1] = o[2] = 255;
            // Maps 0 to 16 hits onto 0 to 255: 8 hits give 127, and 16 give exactly 255.
            o[3] = u8(coverage(x, y, scale, hit) * 255 / 16);
        }
    return out;
}

bool inRect(double x, double y, double x0, double x1, double y0, double y1)
{
    return x >= x0 && x < x1 && y >= y0 && y < y1;
}

bool inBox(double x, double y, double x0, double x1, double y0, double y1)
{
    return x >= x0 && x <= x1 && y >= y0 && y <= y1;
}

// The round button's glyph, in disc units: true where it is drawn black.
bool discGlyph(u32 slot, bool playStation, double dx, double dy)
{
    if (slot == 0 && !playStation)
        return segmentDistance({dx, dy}, {-0.42, -0.42}, {0.42, 0.42}) <= 0.14 ||
               segmentDistance({dx, dy}, {-0.42, 0.42}, {0.42, -0.42}) <= 0.14;
    if (slot == 0) {
        // The larger of the two axis distances is constant along a square, so this band is a
        // square outline.
        const double m = std::max(std::abs(dx), std::abs(dy));
        return m >= 0.28 && m <= 0.46;
    }
    if (playStation)
        return segmentDistance({dx, dy}, {0, -0.55}, {0, 0.10}) <= 0.11 ||
               segmentDistance({dx, dy}, {-0.55, -0.40}, {-0.20, 0.20}) <= 0.11 ||
               segmentDistance({dx, dy}, {0.55, -0.40}, {0.20, 0.20}) <= 0.11;
    // The front square is tested first and decides for its whole area, so its hollow inside hides
    // the back square's lines.
    if (inBox(dx, dy, -0.20, 0.55, -0.15, 0.45))
        return !inBox(dx, dy, -0.07, 0.42, -0.02, 0.32);
    if (inBox(dx, dy, -0.55, 0.20, -0.45, 0.15))
        return !inBox(dx, dy, -0.42, 0.07, -0.32, 0.02);
    return false;
}

// The colour one slot adds for a sample at (x, y), if it hits.
bool boxSample(u32 slot, int style, double x, double y, Colour& add)
{
    if (!keyboardStyle(style)) {
        const double dx = (x - kBoxIconX[slot]) / kBoxRadius, dy = (y - kBoxIconY[slot]) / kBoxRadius;
        // Samples outside the unit disc add nothing and so stay black in boxIcons.
        if (dx * dx + dy * dy > 1)
            return false;
        const bool playStation = style == kPlayStation;
        if (discGlyph(slot, playStation, dx, dy))
            add = {0, 0, 0};
        else
            add = slot == 1 ? kGrey : playStation ? kPink : kBlue;
        return true;
    }
    // Slot 0 is the U key or, in the other keyboard style, the mouse (null label); slot 1 is ESC
    // or TAB.
    const char* label = slot == 0 ? (style == kKeysA ? "U" : nullptr) : (style == kKeysA ? "ESC" : "TAB");
    const double left = slot == 0 ? 145 : 104, top = kBoxIconY[slot] - kBoxRadius, h = 2 * kBoxRadius;
    // This is keyWidth's formula with the box style's larger lettering, worked out for h = 12.8:
    // 1.0666667 is 0.5 * h / 6, 7.04 is 0.55 * h, and 9.216 is 0.72 * h. ESC gives 19.4 *
    // 1.0666667 + 7.04, about 27.7. A change to kBoxRadius or to onLabel's scale needs these
    // numbers changed too.
    const double w = label ? std::max(h, 1.0666667 * labelWidth(std::strlen(label), 1) + 7.04) : 9.216;
    const KeyPart part = keyIconPart(label, true, x - left, y - top, w, h);
    if (part == kBody) {
        const int grey = label ? 205 : 165;
        add = {grey, grey, grey};
        return true;
    }
    if (part == kHighlight) {
        add = {255, 255, 255};
        return true;
    }
    // Strokes are reported as misses, like the outside: adding nothing leaves them black.
    return false;
}

}  // namespace

const char* keyLabel(int style, u32 keyIndex)
{
    static constexpr const char* kLayoutA[3] = {"TAB", "ESC", "U"};
    static constexpr const char* kLayoutB[3] = {"2", "TAB", nullptr};
    if (keyIndex > 2)
        return nullptr;
    return style == kKeysA ? kLayoutA[keyIndex] : kLayoutB[keyIndex];
}

KeyPart keyIconPart(const char* label, bool boxStyle, double x, double y, double w, double h)
{
    // The half sizes are cut by 0.3 texel, which leaves a thin margin inside the key's w × h.
    const double tx = w / 2, ty = h / 2, ux = tx - 0.3, uy = ty - 0.3;
    const double r = label ? 0.22 * h : 0.95 * ux;
    const double qx = std::abs(x - tx) - (ux - r), qy = std::abs(y - ty) - (uy - r);
    // Signed distance to a rounded rectangle: negative inside, 0 on the outline, positive outside.
    // The first term measures past the rounded corners, the second gives the depth inside.
    const double d = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
    if (d > 0)
        return kOutside;
    const double b = 0.09 * h;
    if (label) {
        if (!boxStyle && d > -b)
            return kStroke;
        return onLabel(label, x, y, tx, ty, h, boxStyle) ? kStroke : kBody;
    }
    const double split = 0.42 * h + 0.3;
    // The dividing lines are tested before the highlight, so they stay black around the marked
    // button in the box style. In drawKeyCap both parts are white and merge.
    if (std::abs(y - split) <= b / 2)
        return kStroke;
    if (y < split && std::abs(x - tx) <= b / 2)
        return kStroke;
    if (!boxStyle && d > -b)
        return kStroke;
    if (y < split && x < tx)
        return kHighlight;
    return kBody;
}

double keyWidth(const char* label, double h)
{
    if (!label)
        return 0.72 * h;
    // A short label still gets a square key. TAB at h = 9.75 needs 19.4 * 0.7475 + 5.3625, about
    // 19.86, while "2" needs only 9.1 and takes 9.75.
    return std::max(h, labelWidth(std::strlen(label), 0.46 * h / 6) + 0.55 * h);
}

// Rounds up to whole source columns and adds 4 for spacing, so the TAB key of 19.86 gets a slot of
// 24.
u32 keySlotWidth(const char* label, double h) { return u32(std::ceil(keyWidth(label, h))) + 4; }

std::vector<u8> drawKeyCap(const char* label, double keyTop, double keyHeight, u32 slotWidth, u32 height, u32 scale)
{
    const double w = keyWidth(label, keyHeight), left = (slotWidth - w) / 2;
    return whiteCoverage(slotWidth, height, scale, [&](double x, double y) {
        const KeyPart part = keyIconPart(label, false, x - left, y - keyTop, w, keyHeight);
        return part == kStroke || part == kHighlight;
    });
}

std::vector<u8> drawCallIcon(int style, u32 height, u32 scale)
{
    if (style == kPlayStation)
        return whiteCoverage(kCallSlotWidth, height, scale, [](double x, double y) {
            return inRect(x, y, 8, 10, 2, 8) || segmentDistance({x, y}, {3.5, 3}, {6.5, 8}) <= 1 ||
                   segmentDistance({x, y}, {14.5, 3}, {11.5, 8}) <= 1;
        });
    // Two overlapping windows, the front one hiding the back one's corner.
    return whiteCoverage(kCallSlotWidth, height, scale, [](double x, double y) {
        const bool front = inRect(x, y, 6, 18, 5, 12);
        // Inside the front window only its frame, 2 texels thick, is drawn; returning here keeps
        // the back window from showing through.
        if (front)
            return !inRect(x, y, 8, 16, 7, 10);
        return inRect(x, y, 0, 12, 2, 9) && !inRect(x, y, 2, 10, 4, 7);
    });
}

void boxIcons(std::vector<u8>& image, const Prompt& prompt, u32 scale, int style)
{
    const u32 w = prompt.width * scale, h = prompt.height * scale;
    // An image too small for the prompt at this scale is left untouched, which keeps the writes
    // below in bounds.
    if (image.size() < size_t(w) * h * 4)
        return;
    for (const Rect& r : kBoxClear)
        for (u32 py = r.y0 * scale; py < std::min(h, r.y1 * scale); ++py)
            for (u32 px = r.x0 * scale; px < std::min(w, r.x1 * scale); ++px) {
                int sum[3] = {0, 0, 0};
                for (double oy : kSampleOffsets)
                    for (double ox : kSampleOffsets) {
                        const double x = (px + ox) / scale, y = (py + oy) / scale;
                        for (u32 slot = 0; slot < 2; ++slot) {
                            Colour add{};
                            if (boxSample(slot, style, x, y, add)) {
                                sum[0] += add.r;
                                sum[1] += add.g;
                                sum[2] += add.b;
                            }
                        }
                    }
                u8* o = image.data() + (size_t(py) * w + px) * 4;
                // Averages the 16 samples, rounded: 8 white hits give (2040 + 8) / 16 = 128. The
                // two slots' icons never overlap, so a sum stays within 16 * 255 and the result
                // fits a byte.
                for (int ch = 0; ch < 3; ++ch)
                    o[ch] = u8((sum[ch] + 8) / 16);
                o[3] = 255;
            }
}

}  // namespace rt::gfx::prompts
