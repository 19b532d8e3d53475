// Which button the player really presses for each of the game's A, B, X and
// Y, the icons registered in their place, and the prompt texture rebuilt
// around the X button's glyph.
#include "runtime/gfx/button_icons.h"

#include <xxhash.h>

#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "lumen/pad/controls.h"
#include "lumen/pad/port_assignment.h"
#include "lumen/pad/profiles.h"
#include "lumen/texture/gx_texture_format.h"
#include "lumen/texture/replacement/replacement_registry.h"
#include "runtime/gfx/button_icons_draw.h"
#include "runtime/gfx/button_icons_pack.h"
#include "runtime/gfx/rgba_image.h"
#include "runtime/gfx/texdump.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/mods/texture_packs.h"

namespace rt::gfx {
namespace {

using namespace buttons;
namespace tex = lumen::texture;

// Keeps replacement textures registered that show the faces the player's controller has bound to
// the game's A, B, X and Y. buttonIconsUpdate works out a style and four faces, compares them with
// the shared state below and, when they differ, swaps the four icon registrations and has
// composeBaked rebuild the prompt. The prompt's picture comes by another road:
// buttonIconsNoteTexture looks at bound textures until one has the prompt's hash, and that one
// becomes the base, taken from a texture pack or decoded from the bytes. composeBaked is therefore
// called from both sides and does nothing until the base is there.
struct Icon {
    u64 hash;
    const char* button;
    u32 defaultFace;
};

// The game's 32 × 32 RGBA8 button textures, in the order A, B, X, Y.
constexpr Icon kIcons[4] = {
    {0x5327238285151B94ull, "A", 0},
    {0x3CA89F012E4CB21Bull, "B", 2},
    {0xF9AF139AD390DB09ull, "X", 1},
    {0xFFD2BF4300EED61Aull, "Y", 3},
};
constexpr u32 kIconSide = 32;
constexpr u32 kDrawnSide = 128;
constexpr size_t kGameX = 2;

constexpr u64 kPromptHash = 0x8CE44BB872A52261ull;
constexpr u32 kPromptWidth = 608;
constexpr u32 kPromptHeight = 48;
constexpr u32 kPromptEnlarge = 4;
// CMPR stores 8 × 8 texel tiles of 32 bytes, so this is 76 × 6 × 32 = 14,592 bytes, the least that
// buttonIconsTakePrompt accepts.
constexpr u32 kPromptBytes = kPromptWidth / 8 * (kPromptHeight / 8) * 32;

// The prompt texture's state. The base is filled once and never altered, so each rebuild starts
// from the untouched picture; working is the copy that gets painted and registered. A face of -1
// means that no prompt is registered.
struct BakedState {
    std::vector<u8> base;
    u32 width = 0, height = 0;
    std::vector<u8> working;
    int face = -1;
    u32 style = 0;
    tex::ReplacementRegistration registration;
};

InputQueries s_queries;
std::map<u32, std::vector<u8>> s_pixels;  // style × 4 + face
std::vector<tex::ReplacementRegistration> s_registered;
bool s_on = false;
// Face numbers in the order of kIcons; all zero while the replacements are off.
std::array<u32, 4> s_shown = {0, 0, 0, 0};
u32 s_style = 0;
BakedState s_baked;
bool s_previewed = false;

bool ask(bool (*query)()) { return query && query(); }

// Each image is drawn on first use and then kept. The reference stays valid while others are
// added, because a std::map does not move its elements.
const std::vector<u8>& pixels(u32 style, u32 face)
{
    std::vector<u8>& p = s_pixels[style * 4 + face];
    if (p.empty())
        p = drawButton(face, style, kDrawnSide);
    return p;
}

void writePreviews(const char* dir)
{
    for (u32 style = 0; style < 2; ++style)
        for (u32 face = 0; face < 4; ++face) {
            const std::string path = std::string(dir) + (style == kPlayStation ? "/playstation_" : "/xbox_") +
                                     kFaces[style * 4 + face].name + ".png";
            texdump::writePng(path, kDrawnSide, kDrawnSide, pixels(style, face).data());
        }
}

// The gamepad face the controller on port 1 has bound to the GameCube
// button, or the usual one.
u32 boundFace(size_t button)
{
    // Without a controller on port 1 there are no bindings to read, so B shows face 2 and X shows
    // face 1, as kIcons lists them.
    const u64 controller = lumen::pad::port_controller(0);
    if (controller == 0)
        return kIcons[button].defaultFace;
    const lumen::pad::ProfileTarget target{lumen::pad::ProfileTarget::Kind::Controller, controller};
    // The first binding to one of the gamepad buttons 0 to 3 wins. Bindings to other inputs are
    // passed over, since there is no drawn face for them. Indexing controls() with the same number
    // relies on its first four entries being in the order of kIcons.
    for (const lumen::binding::Binding& b : lumen::pad::bindings_for_control(target, lumen::pad::controls()[button])) {
        const auto* pad = b.input.input.get_if<lumen::binding::PhysicalInput::GamepadButton>();
        if (pad && pad->button >= 0 && pad->button <= 3)
            return u32(pad->button);
    }
    return kIcons[button].defaultFace;
}

const char* iconLabel(u32 style) { return style == kPlayStation ? "PlayStation button" : "Xbox button"; }
const char* promptLabel(u32 style) { return style == kPlayStation ? "PlayStation prompt" : "Xbox prompt"; }

// The button's face narrowed to 1/1.25 of its width, as the game's glyph is.
std::vector<u8> narrowed(const std::vector<u8>& square, u32 t, u32 v)
{
    std::vector<u8> out(size_t(v) * t * 4);
    for (u32 y = 0; y < t; ++y)
        for (u32 j = 0; j < v; ++j) {
            // Maps the centre of an output column to the source and blends the two columns around
            // it. With t = 25 and v = 20, column 0 lands at 0.125, which is 7/8 of column 0 and
            // 1/8 of column 1. The clamp keeps both indices inside the row.
            const double s = std::clamp((j + 0.5) * t / v - 0.5, 0.0, double(t - 1));
            const u32 i0 = u32(s), i1 = std::min(i0 + 1, t - 1);
            const double f = s - i0;
            for (int ch = 0; ch < 4; ++ch) {
                const double a = square[(size_t(y) * t + i0) * 4 + ch], b = square[(size_t(y) * t + i1) * 4 + ch];
                out[(size_t(y) * v + j) * 4 + ch] = u8(std::lround(a + (b - a) * f));
            }
        }
    return out;
}

// Brings the registered prompt in line with s_on, s_shown and s_style, so callers must set those
// first. With the replacements off the wanted face is -1, which removes the registration and
// leaves the game's own texture showing.
void composeBaked()
{
    BakedState& k = s_baked;
    if (k.base.empty())
        return;
    const int face = s_on ? int(s_shown[kGameX]) : -1;
    if (face == k.face && s_style == k.style)
        return;
    // The old registration goes before working is overwritten below, because it was made from that
    // buffer.
    if (k.registration.id != 0)
        tex::unregister_replacement(k.registration);
    k.registration = {};
    k.face = face;
    k.style = s_style;
    if (face < 0 || face > 3)
        return;

    const u32 W = k.width, H = k.height;
    // Positions below are in the game's 608 × 48 texels and are scaled per axis, since a pack
    // image may be enlarged differently in width and height.
    const double sx = double(W) / kPromptWidth, sy = double(H) / kPromptHeight;
    k.working = k.base;
    // The game's own glyph is painted over with the plate colour beside it.
    const u32 row0 = u32(17 * sy), row1 = std::min(H, u32(43 * sy));
    const u32 col0 = u32(12 * sx), col1 = std::min(W, u32(43 * sx));
    // The fill colour is a single pixel two columns left of the painted area. At four times the
    // size the area is columns 48 to 171 and rows 68 to 171, and the colour comes from column 46
    // of row 68.
    const u32 fillCol = col0 < 2 ? 0 : col0 - 2;
    const u8* fill = k.base.data() + (size_t(row0) * W + fillCol) * 4;
    for (u32 y = row0; y < row1; ++y)
        for (u32 x = col0; x < col1; ++x)
            std::copy(fill, fill + 4, k.working.begin() + (size_t(y) * W + x) * 4);

    // The largest height whose narrowed width still fits the painted area of 31 × 26 texels. At
    // four times the size that is min(104, 155) = 104 high and 83 wide, placed with its top left
    // corner at (68, 68).
    u32 t = u32(std::floor(std::min(26 * sy, 31 * sx * 1.25)));
    if (t < 9)
        t = 8;
    u32 v = u32(std::lround(t / 1.25));
    if (v < 5)
        v = 4;
    const std::vector<u8> button = narrowed(drawButton(u32(face), s_style, t), t, v);
    const int left = int(std::floor(27.5 * sx - 0.5 * v)), top = int(std::floor(30 * sy - 0.5 * t));
    for (u32 y = 0; y < t; ++y)
        for (u32 x = 0; x < v; ++x) {
            const int ox = left + int(x), oy = top + int(y);
            if (ox < 0 || oy < 0 || u32(ox) >= W || u32(oy) >= H)
                continue;
            const u8* b = button.data() + (size_t(y) * v + x) * 4;
            u8* o = k.working.data() + (size_t(oy) * W + u32(ox)) * 4;
            const double a = b[3] / 255.0;
            for (int ch = 0; ch < 3; ++ch)
                o[ch] = u8(std::lround(a * b[ch] + (1 - a) * o[ch]));
            // The blend above treats the plate as opaque; taking the larger alpha means the glyph
            // never makes the plate more transparent.
            o[3] = std::max(o[3], b[3]);
        }

    // The key describes the texture the game binds, so it keeps the original size and format
    // whatever the size of the rebuilt picture.
    const tex::ReplacementKey key = tex::TextureSourceKey{kPromptHash, 0, kPromptWidth, kPromptHeight, GX_TF_CMPR, false};
    k.registration = tex::register_replacement(
        key, {k.working, W, H, 1, GX_TF_RGBA8_PC, promptLabel(s_style)}, {tex::kProgramPriority});
    logf("gfx", "button prompts: %ux%u prompt texture rebuilt (%ux%u) with %s %s", kPromptWidth, kPromptHeight, W, H,
         kStyleNames[s_style], kFaces[s_style * 4 + u32(face)].name);
}

// The pack's prompt texture, when it is usable at a whole multiple of the size.
bool takePackPrompt(u64 hash)
{
    if (mods::loadedTextureCount() == 0)
        return false;
    char name[64];
    // Gives tex1_608x48_8ce44bb872a52261_14.dds, the same pattern the bridge's texture log prints;
    // 14 is the CMPR format number.
    std::snprintf(name, sizeof name, "tex1_%ux%u_%016" PRIx64 "_%u.dds", kPromptWidth, kPromptHeight, hash, 14u);
    const std::string path = mods::findPackFile(name);
    if (path.empty())
        return false;
    std::optional<PackImage> image = readDxtFile(path);
    if (!image || image->width % kPromptWidth != 0 || image->height % kPromptHeight != 0)
        return false;
    s_baked.base = std::move(image->rgba);
    s_baked.width = image->width;
    s_baked.height = image->height;
    logf("gfx", "button prompts: %s from the texture pack", std::filesystem::path(path).filename().c_str());
    return true;
}

}  // namespace

void setInputQueries(const InputQueries& queries) { s_queries = queries; }
const InputQueries& inputQueries() { return s_queries; }

int buttonPromptStyle()
{
    switch (settings::get().button_prompts) {
    case settings::ButtonPrompts::GameCube: return -1;
    case settings::ButtonPrompts::PlayStation: return 1;
    case settings::ButtonPrompts::Xbox: return 0;
    case settings::ButtonPrompts::Auto: break;
    }
    // While no query is installed, ask answers false and Auto therefore means Xbox.
    return ask(s_queries.port1PlayStation) ? 1 : 0;
}

void buttonIconsUpdate()
{
    if (!s_previewed) {
        s_previewed = true;
        if (const char* dir = std::getenv("QX_BUTTON_PREVIEW"))
            writePreviews(dir);
    }
    const bool on = settings::get().button_prompts != settings::ButtonPrompts::GameCube;
    // With the GameCube setting, style and faces stay zero, so a changed binding does not count as
    // a change while the replacements are off.
    u32 style = 0;
    std::array<u32, 4> faces = {0, 0, 0, 0};
    if (on) {
        style = buttonPromptStyle() == 1 ? kPlayStation : kXbox;
        for (size_t i = 0; i < 4; ++i)
            faces[i] = boundFace(i);
    }
    if (on == s_on && faces == s_shown && style == s_style)
        return;

    // The new icons use the same four keys, so the old ones are removed first. This also covers
    // switching off, which returns before the loop that registers.
    tex::unregister_replacements(std::span<const tex::ReplacementRegistration>(s_registered));
    s_registered.clear();
    // Stored before composeBaked, which reads all three.
    s_on = on;
    s_shown = faces;
    s_style = style;
    composeBaked();

    if (!on) {
        logf("gfx", "button prompts: GameCube");
        return;
    }
    for (size_t i = 0; i < 4; ++i) {
        const tex::ReplacementKey key = tex::TextureSourceKey{kIcons[i].hash, 0, kIconSide, kIconSide, GX_TF_RGBA8, false};
        const std::vector<u8>& image = pixels(style, faces[i]);
        s_registered.push_back(tex::register_replacement(
            key, {image, kDrawnSide, kDrawnSide, 1, GX_TF_RGBA8_PC, iconLabel(style)}, {tex::kProgramPriority}));
    }
    logf("gfx", "button prompts: %s (GameCube A/B/X/Y show %s %s %s %s)", kStyleNames[style],
         kFaces[style * 4 + faces[0]].name, kFaces[style * 4 + faces[1]].name, kFaces[style * 4 + faces[2]].name,
         kFaces[style * 4 + faces[3]].name);
}

void buttonIconsNoteTexture(u32 format, u32 width, u32 height, const u8* data, u32 size)
{
    // The cheap tests come first because this runs for the textures the bridge binds: only a CMPR
    // texture of the right size is hashed, and none once the base is held.
    if (format != GX_TF_CMPR || width != kPromptWidth || height != kPromptHeight || !data || !s_baked.base.empty())
        return;
    if (XXH64(data, size, 0) != kPromptHash)
        return;
    detail::buttonIconsTakePrompt(data, size);
}

void detail::buttonIconsTakePrompt(const u8* data, u32 size)
{
    if (!s_baked.base.empty())
        return;
    if (size < kPromptBytes)
        return;
    if (!takePackPrompt(kPromptHash)) {
        std::vector<u8> rgba;
        // A failed decode leaves the base empty, so the next bind of the prompt tries again.
        if (!texdump::decodeRgba(GX_TF_CMPR, kPromptWidth, kPromptHeight, data, 0, nullptr, 0, rgba))
            return;
        // Enlarged to 2432 × 192 so that the new glyph can be drawn 104 pixels high instead of 26.
        s_baked.base = enlargeBilinear(rgba.data(), kPromptWidth, kPromptHeight, kPromptEnlarge);
        s_baked.width = kPromptWidth * kPromptEnlarge;
        s_baked.height = kPromptHeight * kPromptEnlarge;
    }
    s_baked.face = -1;
    composeBaked();
}

}  // namespace rt::gfx
