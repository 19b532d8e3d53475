// Stand-in prompt textures in the console's formats, built texel by texel.
#include "tests/runtime/gfx/game_textures.h"

#include <cstring>
#include <map>
#include <string>

#include "runtime/gfx/texdump.h"
#include "tests/runtime/gfx/gfx_test_support.h"

namespace gfxtest {
namespace {

using rt::gfx::prompts::Prompt;

// 3 × 5 capitals, drawn twice as large.
const std::map<char, const char*>& font()
{
    // Fifteen cells a letter, three to a row from the top: L is the left column four times, then a
    // full foot. A character with no entry, the space among them, draws nothing.
    static const std::map<char, const char*> s_font = {
        {'A', "010101111101101"}, {'C', "011100100100011"}, {'D', "110101101101110"}, {'E', "111100110100111"},
        {'F', "111100110100100"}, {'G', "011100101101011"}, {'H', "101101111101101"}, {'I', "111010010010111"}, {'L', "100100100100111"},
        {'M', "101111111101101"}, {'N', "110101101101101"}, {'O', "010101101101010"}, {'P', "110101110100100"},
        {'R', "110101110101101"}, {'S', "011100010001110"}, {'T', "111010010010010"}, {'U', "101101101101111"},
        {'W', "101101111111101"}, {'Y', "101101010010010"}, {'K', "101101110101101"},
    };
    return s_font;
}

// Palette: 0 plate, 1 letters, 2 the game's button, 3 its letter.
constexpr u16 kColours[4] = {0x8000 | 3 << 10 | 5 << 5 | 10, 0xFFFF, 0x8000 | 4 << 10 | 24 << 5 | 6,
                             0x8000 | 31 << 10 | 31 << 5 | 31};

// One palette index per texel, row by row, so index must hold exactly w * h bytes before anything
// is drawn.
struct Canvas {
    u32 w, h;
    std::vector<u8> index;
    // A letter covers 6 × 10 texels and the pen moves 8, also for a character without a glyph, so
    // a space leaves a gap. "PRESS" at x = 4 starts its last letter at 36 and ends at column 41.
    void text(u32 x, u32 y, const std::string& s, u8 colour = 1)
    {
        for (char c : s) {
            const auto g = font().find(c);
            if (g != font().end())
                for (u32 i = 0; i < 15; ++i)
                    if (g->second[i] == '1')
                        for (u32 dy = 0; dy < 2; ++dy)
                            for (u32 dx = 0; dx < 2; ++dx)
                                set(x + (i % 3) * 2 + dx, y + (i / 3) * 2 + dy, colour);
            x += 8;
        }
    }
    // Tests texel centres, hence the 0.5; fractional centres and radii are therefore meaningful.
    void disc(double cx, double cy, double r, u8 colour)
    {
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x)
                if ((x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy) <= r * r)
                    set(x, y, colour);
    }
    // Texels off the canvas are dropped, so text and discs may run over an edge.
    void set(u32 x, u32 y, u8 colour)
    {
        if (x < w && y < h)
            index[size_t(y) * w + x] = colour;
    }
};

Canvas picture(const Prompt& p)
{
    Canvas c{p.width, p.height, std::vector<u8>(size_t(p.width) * p.height, 0)};
    // Centres the 10-texel letters: a height of 12 gives 1, 14 gives 2. The subtraction is
    // unsigned, so a one-line prompt must be at least 10 high.
    const u32 top = (p.height - 10) / 2;
    // Words placed where the game's texts have their runs, so that both
    // the controller and the keyboard layouts read.
    switch (p.width) {
    case 224:
        c.text(4, top, "PRESS");
        c.text(50, top, "START");
        c.disc(101, 6, 5.5, 2);
        c.text(118, top, "FOR A");
        c.text(176, top, "MENU");
        break;
    case 222:
        c.text(2, top, "PRESS");
        c.text(50, top, "THE");
        c.disc(99.5, 7, 6, 2);
        c.text(118, top, "FOR");
        c.text(174, top, "RADIO");
        break;
    case 330:
        c.text(4, top, "INCOMING");
        c.text(86, top, "PRESS SELECT");
        c.disc(190, 7, 6, 2);
        c.text(216, top, "TO ANSWER");
        break;
    // The prompt with two lines sets its own rows and does not use top. Its disc centres are the
    // ones the button icons are tested at, (151.4, 9.4) for instance.
    default:
        c.text(4, 5, "MASH");
        c.text(4, 25, "HOLD");
        c.disc(151.4, 9.4, 6.4, 2);
        c.disc(110.4, 31.4, 6.4, 2);
        break;
    }
    return c;
}

// Indices tiled as C8 (8 × 4 blocks) or C4 (8 × 8, two a byte).
std::vector<u8> tileIndices(const Canvas& c, bool c4)
{
    // Either block is 32 bytes. Sizes round up to whole blocks: 222 × 14 as C8 becomes 28 × 4
    // blocks, 3584 bytes.
    const u32 bw = 8, bh = c4 ? 8 : 4;
    std::vector<u8> out;
    for (u32 by = 0; by < (c.h + bh - 1) / bh; ++by)
        for (u32 bx = 0; bx < (c.w + bw - 1) / bw; ++bx)
            for (u32 y = 0; y < bh; ++y)
                for (u32 x = 0; x < bw; x += c4 ? 2 : 1) {
                    // Padding texels past the right or bottom edge read as index 0, the plate.
                    const auto at = [&](u32 dx) {
                        const u32 px = bx * bw + x + dx, py = by * bh + y;
                        return px < c.w && py < c.h ? c.index[size_t(py) * c.w + px] : u8(0);
                    };
                    // C4 keeps the left texel in the high four bits, so indices 1 and 2 pack to
                    // 0x12. Indices must stay below 16 there.
                    out.push_back(c4 ? u8(at(0) << 4 | at(1)) : at(0));
                }
    return out;
}

u16 rgb565(u16 rgb5a3)
{
    // Holds only for colours with the top bit set, where the other bits are 5-5-5. Green gains a
    // sixth bit by repeating its highest: 24 becomes 49 and 31 becomes 63, so full stays full.
    const u32 r = rgb5a3 >> 10 & 31, g = rgb5a3 >> 5 & 31, b = rgb5a3 & 31;
    return u16(r << 11 | (g << 1 | g >> 4) << 5 | b);
}

// CMPR of a picture with at most two colours in each 4 × 4 sub-block.
std::vector<u8> cmpr(const Canvas& c)
{
    std::vector<u8> out;
    // Both sizes round up to whole 8 × 8 blocks: 170 × 42 gives 22 × 6 blocks of 32 bytes.
    for (u32 by = 0; by < c.h / 8 + (c.h % 8 ? 1 : 0); ++by)
        for (u32 bx = 0; bx < c.w / 8 + (c.w % 8 ? 1 : 0); ++bx)
            for (u32 sub = 0; sub < 4; ++sub) {
                // Sub-blocks go left to right, then down: 1 is the top right, 2 the bottom left.
                const u32 x0 = bx * 8 + sub % 2 * 4, y0 = by * 8 + sub / 2 * 4;
                const auto at = [&](u32 x, u32 y) {
                    return x < c.w && y < c.h ? c.index[size_t(y) * c.w + x] : u8(0);
                };
                const u8 first = at(x0, y0);
                // A sub-block of one colour keeps second equal to first, giving two equal
                // endpoints and selectors of 0.
                u8 second = first;
                for (u32 i = 0; i < 16; ++i)
                    if (at(x0 + i % 4, y0 + i / 4) != first)
                        second = at(x0 + i % 4, y0 + i / 4);
                // The order of the endpoints decides what selectors 2 and 3 mean, but 0 and 1 name
                // the endpoints themselves either way. Only those two are written, so the colours
                // need no sorting.
                const u16 c0 = rgb565(kColours[first]), c1 = rgb565(kColours[second]);
                out.insert(out.end(), {u8(c0 >> 8), u8(c0), u8(c1 >> 8), u8(c1)});
                for (u32 y = 0; y < 4; ++y) {
                    u8 row = 0;
                    // Two bits a texel, the leftmost highest: a row where only the second texel
                    // differs is 0x10.
                    for (u32 x = 0; x < 4; ++x)
                        row |= u8((at(x0 + x, y0 + y) == first ? 0 : 1) << (6 - 2 * x));
                    out.push_back(row);
                }
            }
    return out;
}

GameTexture finish(const Prompt& p, GameTexture t)
{
    // Decodes what data and tlut hold now, so both must be filled before finish is called. CMPR
    // leaves tlut empty and passes a null palette.
    rt::gfx::texdump::decodeRgba(p.format, p.width, p.height, t.data.data(), t.tlutFormat,
                                 t.tlut.empty() ? nullptr : t.tlut.data(), t.entries, t.rgba);
    return t;
}

}  // namespace

GameTexture noiseTexture(const Prompt& p, u32 seed)
{
    GameTexture t;
    // Format 9 has blocks 4 high, the others 8. 224 × 12 in format 9 is 28 * 3 = 84 blocks, 2688
    // bytes.
    const u32 blocks = p.format == 9 ? (p.width + 7) / 8 * ((p.height + 3) / 4) : (p.width + 7) / 8 * ((p.height + 7) / 8);
    t.data = noise(size_t(blocks) * 32, seed);
    if (p.format == 8 || p.format == 9) {
        t.entries = p.format == 9 ? 256 : 16;
        // Two bytes an entry, from the next seed so that the palette does not repeat the texels'
        // bytes.
        t.tlut = noise(t.entries * 2, seed + 1);
    }
    return finish(p, std::move(t));
}

GameTexture pictureTexture(const Prompt& p)
{
    const Canvas c = picture(p);
    GameTexture t;
    if (p.format == 14) {
        t.data = cmpr(c);
    } else {
        t.data = tileIndices(c, p.format == 8);
        t.entries = p.format == 9 ? 256 : 16;
        // The palette has its full length for the format although the picture uses four entries;
        // the rest stay zero.
        t.tlut.assign(t.entries * 2, 0);
        for (u32 i = 0; i < 4; ++i) {
            t.tlut[i * 2] = u8(kColours[i] >> 8);
            t.tlut[i * 2 + 1] = u8(kColours[i]);
        }
    }
    return finish(p, std::move(t));
}

}  // namespace gfxtest
