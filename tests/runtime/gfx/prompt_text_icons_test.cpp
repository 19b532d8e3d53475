// The drawn icons of the prompt texts: key caps with the stroke font, the
// mouse, the incoming call's button and the torture text's round buttons.
#include "runtime/gfx/prompt_text_icons.h"

#include <gtest/gtest.h>

#include <cmath>

#include "runtime/gfx/texdump.h"
#include "tests/runtime/gfx/gfx_test_support.h"

namespace {

using namespace gfxtest;
using namespace rt::gfx::prompts;

// Asks for the part at single points of a key w × h in size, with no drawing or sampling involved,
// so a wrong shape shows here before it shows in the pictures.
TEST(PromptIcons, KeyParts)
{
    struct Case {
        const char* name;
        const char* label;
        bool boxStyle;
        double x, y, w, h;
        KeyPart part;
    };
    // Rows come in pairs that differ in one thing. (10, 0.6) is outline or body depending on the
    // style; the centre of a 10 × 10 key is a stroke for T but body for X, which has no strokes. A
    // null label means the mouse: at width 7 the buttons part at 3.5, so 2.5 is left and 4.5
    // right.
    const Case kCases[] = {
        {"outside the corner", "TAB", false, 0.2, 0.2, 20, 10, kOutside},
        {"the outline", "TAB", false, 10, 0.6, 20, 10, kStroke},
        {"no outline in box style", "TAB", true, 10, 0.6, 20, 10, kBody},
        {"the T's stem", "T", true, 5, 5, 10, 10, kStroke},
        {"a letter outside the font", "X", true, 5, 5, 10, 10, kBody},
        {"the mouse's left button", nullptr, true, 2.5, 2.5, 7, 10, kHighlight},
        {"the mouse's right button", nullptr, true, 4.5, 2.5, 7, 10, kBody},
        {"the mouse's split", nullptr, true, 2.5, 4.5, 7, 10, kStroke},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keyIconPart(c.label, c.boxStyle, c.x, c.y, c.w, c.h), c.part);
    }
}

// Checks the slot a key takes in the text, then the cap drawn into such a slot.
TEST(PromptIcons, KeyCapsAreOutlinedAndLabelled)
{
    struct Slot {
        const char* label;
        u32 width;
    };
    // Slots are whole columns and wider than the cap: TAB is 19.86 wide at height 9.75 and gets
    // 24.
    for (const Slot& s : {Slot{"TAB", 24}, Slot{"ESC", 24}, Slot{"U", 14}, Slot{"2", 14}, Slot{nullptr, 12}})
        EXPECT_EQ(keySlotWidth(s.label, 9.75), s.width) << (s.label ? s.label : "mouse");
    EXPECT_NEAR(keyWidth("TAB", 9.75), 19.86, 0.005);

    // "TAB" at height 9.75 in the pause text (top 1.5, 12 high), four times larger.
    const Bytes tab = drawKeyCap("TAB", 1.5, 9.75, 24, 12, 4);
    // Four bytes a texel, with both sides of the 24 × 12 slot multiplied by 4.
    ASSERT_EQ(tab.size(), 96u * 48 * 4);
    // Row 8 has its centre at 8.5 / 4 = 2.125, which is 0.625 below the cap's top at 1.5 and so in
    // the outline. Row 12 lies 1.625 below the top, past it.
    EXPECT_EQ(texelAt(tab, 96, 48, 8), (Bytes{255, 255, 255, 255})) << "the top edge";
    EXPECT_EQ(texelAt(tab, 96, 48, 12), (Bytes{255, 255, 255, 0})) << "inside, above the letters";
    EXPECT_EQ(texelAt(tab, 96, 26, 25), (Bytes{255, 255, 255, 255})) << "the T's stem";
    EXPECT_EQ(texelAt(tab, 96, 0, 0)[3], 0) << "beside the key";
    // The AND is 255 only when all three channels are. Transparent texels must be white too, or
    // filtering would pull dark colour into the edges.
    for (size_t i = 0; i < tab.size(); i += 4)
        ASSERT_EQ(tab[i] & tab[i + 1] & tab[i + 2], 255);
    rt::gfx::texdump::writePng((outputDir() / "icons" / "key_tab.png").string(), 96, 48, tab.data());
    const Bytes mouse = drawKeyCap(nullptr, 2.25, 9.75, 12, 14, 4);
    rt::gfx::texdump::writePng((outputDir() / "icons" / "key_mouse.png").string(), 48, 56, mouse.data());
}

// Projects the point on the line and clamps to the segment, so past an end the distance is to that
// end: (5, 3) against (0, 0) to (4, 0) gives t = 1.25, clamped to 1, and a distance of 3.16. The
// two ends must differ, as the squared length is divided by.
double segmentDistance(double x, double y, double x0, double y0, double x1, double y1)
{
    const double dx = x1 - x0, dy = y1 - y0;
    const double t = std::clamp(((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(x - x0 - t * dx, y - y0 - t * dy);
}

TEST(PromptIcons, CallIcons)
{
    const Bytes ps = drawCallIcon(kPlayStation, 14, 4);
    ASSERT_EQ(ps.size(), 72u * 56 * 4);
    // No coverage where no sample of the pixel can reach the bar or a stroke.
    for (u32 y = 0; y < 56; ++y)
        for (u32 x = 0; x < 72; ++x) {
            // The pixel's centre in unscaled units, the ones the shapes below are given in.
            const double cx = (x + 0.5) / 4, cy = (y + 0.5) / 4;
            // Two slanted strokes mirrored about x = 9, and the rectangle from (8, 2) to (10, 8),
            // for which the distance is zero inside.
            const double near = std::min({segmentDistance(cx, cy, 3.5, 3, 6.5, 8),
                                          segmentDistance(cx, cy, 14.5, 3, 11.5, 8),
                                          std::hypot(std::max({8 - cx, cx - 10, 0.0}), std::max({2 - cy, cy - 8, 0.0}))});
            // 1 is how far ink may lie from these shapes. 0.18 is just over half the diagonal of a
            // pixel 0.25 wide (0.177), so no sample of a pixel that passes can be within reach.
            if (near > 1 + 0.18) {
                ASSERT_EQ(texelAt(ps, 72, x, y)[3], 0) << x << "," << y;
            }
        }
    EXPECT_EQ(texelAt(ps, 72, 36, 20)[3], 255) << "the bar";

    const Bytes xbox = drawCallIcon(kXbox, 14, 4);
    // The two windows overlap, so this texel is clear only if the front one hides the back frame
    // instead of being drawn together with it.
    EXPECT_EQ(texelAt(xbox, 72, 36, 32)[3], 0) << "the back frame's corner is behind the front window";
    EXPECT_EQ(texelAt(xbox, 72, 4, 20)[3], 255) << "the back frame's left side";
    EXPECT_EQ(texelAt(xbox, 72, 28, 24)[3], 255) << "the front frame";
    EXPECT_EQ(texelAt(xbox, 72, 48, 34)[3], 0) << "inside the front window";
    rt::gfx::texdump::writePng((outputDir() / "icons" / "call_playstation.png").string(), 72, 56, ps.data());
    rt::gfx::texdump::writePng((outputDir() / "icons" / "call_xbox.png").string(), 72, 56, xbox.data());
}

TEST(PromptIcons, BoxIconsRedrawTheTwoButtonAreas)
{
    const Prompt& torture = kPrompts[3];
    struct Case {
        const char* name;
        int style;
        u32 x, y;  // a texel of the 4× image
        Bytes rgba;
    };
    // Points are in the enlarged image: 605 / 4 and 37 / 4 put the first button's centre near
    // (151.4, 9.4). 621 is 4 units to its right, still on the disc, and 577, 9 is in the corner of
    // the area.
    const Case kCases[] = {
        {"Xbox: the cross at the centre", kXbox, 605, 37, {0, 0, 0, 255}},
        {"Xbox: blue beside the cross", kXbox, 621, 37, {30, 110, 217, 255}},
        {"Xbox: black outside the disc", kXbox, 577, 9, {0, 0, 0, 255}},
        {"GameCube: blue as Xbox", kGameCube, 621, 37, {30, 110, 217, 255}},
        {"PlayStation: pink inside the ring", kPlayStation, 605, 37, {224, 120, 190, 255}},
        {"PlayStation: the ring", kPlayStation, 605, 47, {0, 0, 0, 255}},
        {"slot 1: grey", kXbox, 421, 125, {165, 165, 165, 255}},
        {"keys A: the U key's body", kKeysA, 584, 17, {205, 205, 205, 255}},
        {"keys B: the mouse's left button", kKeysB, 590, 24, {255, 255, 255, 255}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Filled with 7, a value that no expected colour uses, so an untouched texel can be told
        // from a drawn one.
        Bytes image(170u * 4 * 42 * 4 * 4, 7);
        boxIcons(image, torture, 4, c.style);
        EXPECT_EQ(texelAt(image, 680, c.x, c.y), c.rgba);
        // Everything in the two areas is opaque; everything else is left alone.
        for (u32 y = 0; y < 168; ++y)
            for (u32 x = 0; x < 680; ++x) {
                // In the game's texels the areas are columns 144 to 159 of rows 2 to 17, and
                // columns 103 to 159 of rows 19 to 40.
                const bool inside = (x >= 576 && x < 640 && y >= 8 && y < 72) ||
                                    (x >= 412 && x < 640 && y >= 76 && y < 164);
                const Bytes t = texelAt(image, 680, x, y);
                if (inside)
                    ASSERT_EQ(t[3], 255) << x << "," << y;
                else
                    ASSERT_EQ(t, (Bytes{7, 7, 7, 7})) << x << "," << y;
            }
    }
}

}  // namespace
