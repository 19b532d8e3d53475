// Buttons drawn per pixel: coverage of the disc edge, a vertical shade with
// a darker (Xbox) or lighter (PlayStation) rim, a soft highlight, and the
// glyph as stroked segments with a drop shadow, laid with "over".
#include "runtime/gfx/button_icons_draw.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace rt::gfx::buttons {
namespace {

// Draws one round button into a square RGBA8 buffer, computing each pixel from distances, with no
// stored bitmap or font. letterStrokes turns the face's letter into line segments, and nearest
// measures how far a pixel lies from them. Pixel::over then stacks disc, highlight, shadow and
// glyph in that order. Every length is a fraction of the requested size, so the 128-pixel icons
// and the smaller prompt glyph have the same proportions.
struct Segment {
    double x0, y0, x1, y1;
};

// Angles are in radians and, with y pointing down, grow clockwise on screen: from -π/2 to π/2 the
// arc runs from the top through the right to the bottom.
void arc(std::vector<Segment>& out, double cx, double cy, double r, double a, double b, int n)
{
    for (int i = 0; i < n; ++i) {
        const double t0 = a + (b - a) * i / n, t1 = a + (b - a) * (i + 1) / n;
        out.push_back({cx + r * std::cos(t0), cy + r * std::sin(t0), cx + r * std::cos(t1), cy + r * std::sin(t1)});
    }
}

// In glyph units, origin at the button centre, y down.
std::vector<Segment> letterStrokes(char letter)
{
    constexpr double kHalfPi = std::numbers::pi / 2;
    std::vector<Segment> s;
    switch (letter) {
    case 'A': s = {{-0.40, 0.50, 0, -0.50}, {0, -0.50, 0.40, 0.50}, {-0.24, 0.19, 0.24, 0.19}}; break;
    case 'B':
        s = {{-0.29, -0.50, -0.29, 0.50}, {-0.29, -0.50, 0.04, -0.50}, {-0.29, -0.02, 0.07, -0.02},
             {-0.29, 0.50, 0.07, 0.50}};
        // The bowls meet the bars exactly: this one starts at (0.04, -0.50) and ends at height
        // -0.02, where the lower one begins.
        arc(s, 0.04, -0.26, 0.24, -kHalfPi, kHalfPi, 14);
        arc(s, 0.07, 0.24, 0.26, -kHalfPi, kHalfPi, 14);
        break;
    case 'X': s = {{-0.33, -0.50, 0.33, 0.50}, {0.33, -0.50, -0.33, 0.50}}; break;
    case 'Y': s = {{-0.34, -0.50, 0, 0.03}, {0.34, -0.50, 0, 0.03}, {0, 0.03, 0, 0.50}}; break;
    case 'x': s = {{-0.43, -0.43, 0.43, 0.43}, {0.43, -0.43, -0.43, 0.43}}; break;
    case 'o': arc(s, 0, 0, 0.45, 0, 2 * std::numbers::pi, 48); break;
    case 's':
        s = {{-0.40, -0.40, 0.40, -0.40}, {0.40, -0.40, 0.40, 0.40}, {0.40, 0.40, -0.40, 0.40},
             {-0.40, 0.40, -0.40, -0.40}};
        break;
    case 't': s = {{0, -0.50, 0.50, 0.36}, {0.50, 0.36, -0.50, 0.36}, {-0.50, 0.36, 0, -0.50}}; break;
    default: break;
    }
    return s;
}

double segmentDistance(double x, double y, const Segment& s)
{
    const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    const double len2 = dx * dx + dy * dy;
    // Clamping t to the segment gives strokes round ends; a segment of no length counts as a
    // point, which avoids dividing by zero.
    const double t = len2 == 0 ? 0 : std::clamp(((x - s.x0) * dx + (y - s.y0) * dy) / len2, 0.0, 1.0);
    return std::hypot(x - (s.x0 + t * dx), y - (s.y0 + t * dy));
}

double nearest(double x, double y, const std::vector<Segment>& strokes)
{
    // Without strokes, as for an unknown letter, the distance stays huge and no glyph or shadow is
    // drawn.
    double best = 1e9;
    for (const Segment& s : strokes)
        best = std::min(best, segmentDistance(x, y, s));
    return best;
}

struct Colour {
    double r = 0, g = 0, b = 0;
};

struct Pixel {
    Colour c;
    double a = 0;

    // Colours are kept unmultiplied by alpha, hence the division by the new alpha; the early
    // return keeps it from being zero.
    void over(const Colour& layer, double alpha)
    {
        const double out = alpha + (1 - alpha) * a;
        if (out <= 0)
            return;
        const double keep = (1 - alpha) * a;
        c = {(alpha * layer.r + keep * c.r) / out, (alpha * layer.g + keep * c.g) / out,
             (alpha * layer.b + keep * c.b) / out};
        a = out;
    }
};

u8 store(double v) { return u8(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

}  // namespace

std::vector<u8> drawButton(u32 face, u32 style, u32 size)
{
    const Face& f = kFaces[(style == kPlayStation ? 4 : 0) + (face & 3)];
    const bool xbox = style != kPlayStation;
    const Colour faceColour = {f.r, f.g, f.b};
    const Colour disc = xbox ? faceColour : Colour{0.16, 0.16, 0.18};
    const Colour glyph = xbox ? Colour{0.97, 0.97, 0.97} : faceColour;
    const Colour shadow = xbox ? Colour{0.25 * f.r, 0.25 * f.g, 0.25 * f.b} : Colour{};
    const double rim = xbox ? 0.62 : 2.3;
    const double highlight = xbox ? 0.28 : 0.18;

    // For size 128 the centre is 64, the disc radius 60.16 and one glyph unit 58.88 pixels. W is
    // half the stroke width, about 8.2 pixels for Xbox.
    const double S = size, c = S / 2, R = 0.47 * S, G = 0.46 * S;
    const double W = (xbox ? 0.064 : 0.056) * S;
    const std::vector<Segment> strokes = letterStrokes(f.letter);

    std::vector<u8> out(size_t(size) * size * 4, 0);
    for (u32 y = 0; y < size; ++y) {
        for (u32 x = 0; x < size; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double dx = px - c, dy = py - c, d = std::hypot(dx, dy);
            // A one-pixel ramp across the edge: 1 at half a pixel inside R, 0.5 on it, 0 at half a
            // pixel outside. Each layer's alpha is multiplied by k, so none spills past the disc.
            const double k = std::clamp(R - d + 0.5, 0.0, 1.0);
            if (k == 0)
                continue;
            Pixel p;
            // Brightness falls from 0.98 at the top edge to 0.66 at the bottom, with 1.0 at the
            // centre.
            double shade = std::min(1.15, std::max(0.55, 0.82 - 0.16 * dy / R + 0.18 * (1 - d / R)));
            if (d > R - 0.045 * S)
                shade *= rim;
            p.over({std::min(1.0, shade * disc.r), std::min(1.0, shade * disc.g), std::min(1.0, shade * disc.b)}, k);

            // An ellipse reaching from the top edge of the disc down to its centre, strongest in
            // its middle.
            const double hx = dx / (0.78 * R), hy = (dy + 0.42 * R) / (0.42 * R);
            const double h = 1 - hx * hx - hy * hy;
            if (h > 0)
                p.over({1, 1, 1}, std::min(1.0, h) * highlight * k);

            // Moving the sample point up and left moves the shadow down and right, by about 1.5
            // and 2.8 pixels at size 128.
            const double ds = nearest((px - 0.012 * S - c) / G, (py - 0.022 * S - c) / G, strokes);
            const double s = std::clamp(W - ds * G + 0.5, 0.0, 1.0);
            if (s > 0)
                p.over(shadow, 0.55 * s * k);

            const double dg = nearest((px - c) / G, (py - c) / G, strokes);
            const double g = std::clamp(W - dg * G + 0.5, 0.0, 1.0);
            p.over(glyph, g * k);

            u8* o = out.data() + (size_t(y) * size + x) * 4;
            o[0] = store(p.c.r);
            o[1] = store(p.c.g);
            o[2] = store(p.c.b);
            o[3] = store(p.a);
        }
    }
    return out;
}

}  // namespace rt::gfx::buttons
