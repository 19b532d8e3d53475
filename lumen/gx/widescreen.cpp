/*
 * Decides how a draw is squeezed, shifted or dropped when the target's shape differs from the
 * logical frame's. place_draw is the entry: it gets the factors, lets decide choose a Placement,
 * adjusts the render scissor and marks the uniforms dirty when the placement changes. 2D draws are
 * judged by their NDC bounds and by records of where earlier draws went, in this frame and those
 * before, so draw order matters. A change of displayCopyCount ages these records, and
 * reset_placement clears them. The state is static and unlocked, so calls must not overlap between
 * threads.
 */
#include "lumen/gx/widescreen.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <vector>

#include "lumen/gx/gx_state.h"
#include "lumen/gx/vertex_format.h"
#include "lumen/gx/viewport.h"
#include "lumen/log.h"

namespace lumen::gx::fifo {
namespace {

constexpr Module Log{"lumen::gx::fifo"};

constexpr u32 kNoCopy = 0xFFFFFFFF;
constexpr u32 kOrthographic = 1;
constexpr u32 kBlendAdditive = 1;  // blend mode "blend" with destination factor "one"
constexpr u32 kBlendFactorOne = 1;
constexpr u32 kPixelFormatRgb565 = 2;

constexpr size_t kAnchoredLimit = 256;
constexpr size_t kWindowPanelLimit = 8;
constexpr size_t kKeptLimit = 128;
constexpr u32 kKeptImageCount = 16;
constexpr size_t kLineLimit = 256;
constexpr size_t kCornerLimit = 64;
constexpr size_t kMarkerLimit = 256;
constexpr u32 kLoggedViewportLimit = 8;
// Below this many 3D draws in a display copy, a full-screen picture is a
// still image (a title or loading screen), not an overlay on a scene.
constexpr u32 kScenePerspectiveDraws = 20;
// Display copies in a row (with gaps under kXPlaceGap) after which an x
// extent counts as a fixed HUD place rather than something moving in 3D.
constexpr u32 kKnownStreak = 44;
constexpr u32 kXPlaceGap = 4;
constexpr size_t kXPlaceSweepAbove = 4096;
constexpr size_t kXPlaceKeepAtMost = 6144;

struct Box {
    f32 x0, x1, y0, y1;
    f32 width() const { return x1 - x0; }
    f32 height() const { return y1 - y0; }
    f32 cx() const { return (x0 + x1) / 2; }
    f32 cy() const { return (y0 + y1) / 2; }
};

struct AnchoredBox {
    Box box;
    bool right;
};

struct WindowPanel {
    Box box;
    bool right;
    u32 seen;  // display copy count
};

struct AnchoredLine {
    f32 ax, ay, bx, by;
    bool right;
};

struct KeptImage {
    const void* image;
    u32 copy;
};

// How long one horizontal extent has kept its place: streak counts display copies, not draws, and
// known stays set once reached.
struct XPlace {
    u32 seen;
    u32 streak;
    bool known;
};

struct Factors {
    // k above 1 means the target is wider than the logical frame; 16:9 over 4:3 gives k 4/3 and
    // invK 0.75. Placements copy invK itself, so place_render_scissor can compare it exactly.
    f32 k, invK;  // wide-screen factor
    f32 v, invV;  // vertical factor of a letterboxed picture filled to the screen
};

// Index 0 is the current frame, then the previous ones.
f32 sScenePersp[2] = {1, 1};
u32 sPerspCopy = kNoCopy;
u32 sPerspDraws = 0;
std::vector<AnchoredBox> sAnchored[3];
std::vector<WindowPanel> sWindowPanels;
s32 sWindowPanelsSide = 0;
std::vector<Box> sKept[2];
KeptImage sKeptImages[kKeptImageCount] = {};
u32 sKeptImageNext = 0;
std::vector<AnchoredLine> sAnchoredLines[2];
std::vector<AnchoredBox> sCornerBoxes[2];
// marker() collects pieces during one frame; anchored_frame() turns them into the groups that the
// next frame uses.
std::vector<Box> sMarkerPieces;
std::vector<Box> sMarkerGroups;
absl::flat_hash_map<u64, XPlace> sXPlaces;
u32 sXPlacesSwept = kNoCopy;
u32 sAnchoredFrame = 0;

struct FactorCache {
    Extent target;
    Extent logical;
    f32 k = 1;
};
FactorCache sFactor;

gfx::ClipRect sLoggedViewports[kLoggedViewportLimit];
u32 sLoggedViewportCount = 0;
bool sPictureLogged = false;
bool sLetterboxLogged = false;

struct Log2d {
    bool started = false;
    f64 at = -1;
    std::chrono::steady_clock::time_point start;
    u32 frame = kNoCopy;
};
Log2d s2dLog;

GXState& st()
{
    return g_gxState;
}

Placement identity()
{
    return {};
}

Placement centred(const Factors& f)
{
    // The fields are scaleX, scaleY, shiftScaleX, offsetX and offsetY, in that order.
    return {f.invK, f.invV, 1, 0, 0};
}

// Squeezed to 4:3 and moved so its edge on `side` stays at that screen edge.
Placement anchored(const Factors& f, int side)
{
    // With invK 0.75 and side 1 the offset is 0.25, so x = 1 stays at 1 and x = 0.5 goes to 0.625.
    Placement p = centred(f);
    if (side > 0)
        p.offsetX = 1 - p.scaleX;
    else if (side < 0)
        p.offsetX = p.scaleX - 1;
    return p;
}

bool same_placement(const Placement& a, const Placement& b)
{
    return a.scaleX == b.scaleX && a.scaleY == b.scaleY && a.shiftScaleX == b.shiftScaleX &&
           a.offsetX == b.offsetX && a.offsetY == b.offsetY;
}

bool near(f32 a, f32 b, f32 tolerance)
{
    return std::fabs(a - b) <= tolerance;
}

int side_of(bool right)
{
    return right ? 1 : -1;
}

// --- Reading positions -------------------------------------------------

const u8* vertex_at(const DrawCall& d, u32 index)
{
    return d.vertices.data() + size_t(index) * d.vertexSize;
}

// The position in view space: through its position matrix.
bool vertex_mv_pos(const PosLayout& layout, const u8* vertex, Vec4f& out)
{
    Vec4f p;
    if (!layout_position(layout, vertex, p))
        return false;
    // The index byte counts matrix rows, three to a slot: 6 is position matrix 2, 30 the first
    // texture matrix, 60 the identity. Without such a byte the current matrix applies to the whole
    // draw.
    const u32 index =
        layout.matrixIndexOffset >= 0 ? vertex[layout.matrixIndexOffset] / 3u : st().currentPnMtx;
    const Mat3x4f m = position_matrix(index);
    for (u32 r = 0; r < 3; ++r)
        out[r] = m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2] + m[r][3] * p[3];
    out[3] = 1;
    return true;
}

struct Ndc {
    f32 x, y;
};

Ndc project(const f32 (&m)[4][4], const Vec4f& v)
{
    const f32 cx = m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2] + m[0][3] * v[3];
    const f32 cy = m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2] + m[1][3] * v[3];
    f32 cw = m[3][0] * v[0] + m[3][1] * v[1] + m[3][2] * v[2] + m[3][3] * v[3];
    if (cw == 0)
        cw = 1;
    return {cx / cw, cy / cw};
}

bool vertex_ndc(const DrawCall& d, const PosLayout& layout, u32 index, Ndc& out)
{
    Vec4f v;
    if (!vertex_mv_pos(layout, vertex_at(d, index), v))
        return false;
    out = project(st().projection, v);
    return true;
}

// The NDC bounds of `count` vertices from `first`.
bool measure(const DrawCall& d, const PosLayout& layout, u32 first, u32 count, Box& box)
{
    constexpr f32 kInf = std::numeric_limits<f32>::infinity();
    // Starts inverted so the first vertex sets all four sides. With no vertices it stays inverted
    // and the result is still true; one unreadable position fails the whole measurement.
    box = {kInf, -kInf, kInf, -kInf};
    for (u32 i = first; i < first + count; ++i) {
        Ndc p;
        if (!vertex_ndc(d, layout, i, p))
            return false;
        box.x0 = std::min(box.x0, p.x);
        box.x1 = std::max(box.x1, p.x);
        box.y0 = std::min(box.y0, p.y);
        box.y1 = std::max(box.y1, p.y);
    }
    return true;
}

// One quad's extent: four vertices from `first`.
bool ortho_extent(const DrawCall& d, const PosLayout& layout, u32 first, Box& box)
{
    return measure(d, layout, first, 4, box);
}

// --- What the draw samples ----------------------------------------------

bool additive()
{
    return st().blendMode == kBlendAdditive && st().blendDstFactor == kBlendFactorOne;
}

bool uses_texture(const TevStage& stage)
{
    if (stage.texMap >= kTexMapCount)
        return false;
    for (u32 input : stage.colorArgs) {
        if (input == 8 || input == 9)  // texture colour, texture alpha
            return true;
    }
    for (u32 input : stage.alphaArgs) {
        if (input == 4)  // texture alpha
            return true;
    }
    return false;
}

// Texels; 0 when neither given nor set through the image register.
u32 texture_width(const TexMapState& map)
{
    if (map.width != 0)
        return map.width;
    // The image register holds width minus one in bits 0-9 and height minus one in bits 10-19, so
    // low bits of 639 mean 640 texels. All ones marks a register that was not set.
    return map.image0 == 0xFFFFFFFF ? 0 : (map.image0 & 0x3FF) + 1;
}

u32 texture_height(const TexMapState& map)
{
    if (map.height != 0)
        return map.height;
    return map.image0 == 0xFFFFFFFF ? 0 : ((map.image0 >> 10) & 0x3FF) + 1;
}

bool is_efb_copy(const u8* data)
{
    return st().copyTextures.contains(u64(reinterpret_cast<uintptr_t>(data)));
}

u32 tev_stages()
{
    return std::min<u32>(st().numTevStages, kTevStageCount);
}

// The texture that identifies a small textured draw across frames, or null.
const void* draw_image(const DrawCall& d)
{
    if (d.vertexCount > 4 || additive())
        return nullptr;
    // The first sampling stage decides and later ones are not tried: an EFB copy, or a texture
    // under 16 texels on a side, gives null there. The data address is the identity, so the same
    // image loaded elsewhere counts as another.
    for (u32 i = 0; i < tev_stages(); ++i) {
        const TevStage& stage = st().tevStages[i];
        if (!uses_texture(stage))
            continue;
        const TexMapState& map = st().texMaps[stage.texMap];
        if (!map.data || is_efb_copy(map.data) || texture_width(map) < 16 || texture_height(map) < 16)
            return nullptr;
        return map.data;
    }
    return nullptr;
}

// A stage samples a texture about as large as the viewport.
bool whole_frame_picture(f32 viewportWidth, f32 viewportHeight, u32 stages)
{
    for (u32 i = 0; i < stages; ++i) {
        const TevStage& stage = st().tevStages[i];
        if (!uses_texture(stage))
            continue;
        const TexMapState& map = st().texMaps[stage.texMap];
        if (!map.data || is_efb_copy(map.data))
            return false;
        if (f32(texture_width(map)) >= 0.75f * viewportWidth && f32(texture_height(map)) >= 0.75f * viewportHeight)
            return true;
    }
    return false;
}

// Untextured, or textured with at most 8 x 8 texels: a plain colour.
bool solid_fill()
{
    const GXState& s = st();
    if (s.numTevStages == 0 || s.tevStages[0].texMap >= kTexMapCount)
        return true;
    // An unknown size reads as 0 and so counts as a plain colour too.
    const TexMapState& map = s.texMaps[s.tevStages[0].texMap];
    return texture_width(map) <= 8 && texture_height(map) <= 8;
}

bool additive_identity_quad(const DrawCall& d)
{
    const GXState& s = st();
    const auto& p = s.projection;
    return d.primitive == GX_QUADS && d.vertexCount == 4 && s.projectionType == kOrthographic && p[0][0] == 1 &&
           p[1][1] == 1 && p[0][3] == 0 && p[1][3] == 0 && additive();
}

// --- The 2D log -------------------------------------------------------------

void log_2d_draw(const DrawCall& d)
{
    // QX_2D_LOG is read once, as seconds from the first 2D draw; unset or negative turns the log
    // off. The first draw past that time fixes one display copy count, and the 2D draws until the
    // next copy are logged.
    Log2d& l = s2dLog;
    if (!l.started) {
        l.started = true;
        const char* value = std::getenv("QX_2D_LOG");
        l.at = value ? std::strtod(value, nullptr) : -1;
        l.start = std::chrono::steady_clock::now();
    }
    if (l.at < 0)
        return;
    const GXState& s = st();
    if (l.frame == kNoCopy &&
        std::chrono::duration<f64>(std::chrono::steady_clock::now() - l.start).count() >= l.at) {
        l.frame = s.displayCopyCount;
        Log.info("2D log: the frame after display copy {}", l.frame);
    }
    if (s.displayCopyCount != l.frame)
        return;
    const PosLayout layout = pos_layout(d.format);
    Box box;
    if (!measure(d, layout, 0, d.vertexCount, box))
        return;
    u32 width = 0;
    u32 height = 0;
    const void* data = nullptr;
    if (s.numTevStages > 0 && s.tevStages[0].texMap < kTexMapCount) {
        const TexMapState& map = s.texMaps[s.tevStages[0].texMap];
        width = texture_width(map);
        height = texture_height(map);
        data = map.data;
    }
    Log.info("2D prim {:02X} n {} x {:.3f}..{:.3f} y {:.3f}..{:.3f} blend {} {}/{} tex {}x{} {}", u32(d.primitive),
             d.vertexCount, box.x0, box.x1, box.y0, box.y1, s.blendMode, s.blendSrcFactor, s.blendDstFactor, width,
             height, fmt::ptr(data));
    if (d.primitive != GX_QUADS || d.vertexCount < 5 || d.vertexCount > 16)
        return;
    for (u32 q = 0; q + 4 <= d.vertexCount; q += 4) {
        if (!ortho_extent(d, layout, q, box))
            return;
        Log.info("2D   quad {} x {:.3f}..{:.3f} y {:.3f}..{:.3f}", q / 4, box.x0, box.x1, box.y0, box.y1);
    }
}

// --- Letterbox bars ---------------------------------------------------------

bool letterbox_bars(const DrawCall& d)
{
    const PosLayout layout = pos_layout(d.format);
    Box a;
    Box b;
    if (!ortho_extent(d, layout, 0, a) || !ortho_extent(d, layout, 4, b))
        return false;
    // In NDC, from -1 to 1: each bar must span nearly the full width, touch its screen edge and
    // stay at least 0.3 away from the middle. The two may come in either order.
    const auto fullWidth = [](const Box& q) { return q.x0 <= -0.95f && q.x1 >= 0.95f; };
    const auto top = [](const Box& q) { return q.y1 >= 0.98f && q.y0 >= 0.3f; };
    const auto bottom = [](const Box& q) { return q.y0 <= -0.98f && q.y1 <= -0.3f; };
    return fullWidth(a) && fullWidth(b) && ((top(a) && bottom(b)) || (top(b) && bottom(a)));
}

// --- Factors and exceptions -------------------------------------------------

Factors factors()
{
    const GXState& s = st();
    const f32 k = widescreen_factor();
    f32 v = 1;
    const f32 logicalHeight = f32(logical_fb_size().height);
    // A picture counts as letterboxed when it is shorter than 85% of the frame: with 480 lines the
    // limit is 408, so 360 lines give v = 480 / 360 = 4/3, while 448 lines leave it at 1.
    if (s.letterboxFill && s.xfbLines != 0 && 0.85f * logicalHeight > f32(s.xfbLines))
        v = logicalHeight / f32(s.xfbLines);
    return {k, 1 / k, v, 1 / v};
}

// A viewport that renders into a texture the game copies out: the copy
// keeps its own shape, so the draw is not squeezed.
bool render_to_texture_viewport()
{
    const GXState& s = st();
    const webgpu::Viewport& v = s.logicalViewport;
    // Viewports near full width are ruled out first: with 640 logical pixels and xfbScaleX 1, a
    // viewport must be narrower than 576 to be compared with the copies.
    if (!(v.width < 0.9f * f32(logical_fb_size().width) / std::max(1.0f, s.xfbScaleX)))
        return false;
    for (const gfx::ClipRect& r : s.recentCopyRects) {
        if (r.width <= 0 || !near(v.left, f32(r.x), 2) || !near(v.top, f32(r.y), 2) ||
            !near(v.width, f32(r.width), 2) || !near(v.height, f32(r.height), 2))
            continue;
        const gfx::ClipRect* end = sLoggedViewports + sLoggedViewportCount;
        const bool logged = std::find(static_cast<const gfx::ClipRect*>(sLoggedViewports), end, r) != end;
        if (!logged && sLoggedViewportCount < kLoggedViewportLimit) {
            sLoggedViewports[sLoggedViewportCount++] = r;
            Log.info("render-to-texture viewport {}x{} at ({}, {}): drawn without widescreen scaling", r.width,
                     r.height, r.x, r.y);
        }
        return true;
    }
    return false;
}

bool drawn_unscaled(const Factors& f)
{
    const webgpu::Viewport& v = st().logicalViewport;
    // map_logical_viewport has already given this viewport its shape, so squeezing the draw as
    // well would narrow it twice.
    if (f.k > 1 && !sink().is_offscreen() && is_radar_camera_rect(v.left, v.top, v.width, v.height))
        return true;
    return render_to_texture_viewport();
}

// --- 3D draws ---------------------------------------------------------------

Placement perspective_placement(const Factors& f)
{
    const GXState& s = st();
    // Draws that reuse the last placement in place_draw do not come here and are not counted.
    if (sPerspCopy != s.displayCopyCount) {
        sPerspCopy = s.displayCopyCount;
        sPerspDraws = 1;
    } else {
        ++sPerspDraws;
    }
    const auto& m = s.projection;
    Placement p;
    // With clip w = -z a negative m[0][2] moves the picture right, so at invK 0.75 the squeezed
    // view gets +0.25 to keep that edge.
    if (s.hudAnchoring && m[0][0] != 0) {
        // An off-centre projection draws a view at one side of the screen.
        if (m[0][2] < -0.45f)
            p.offsetX = 1 - f.invK;
        else if (m[0][2] > 0.45f)
            p.offsetX = f.invK - 1;
    }
    bool widened = false;
    if (m[0][0] != 0) {
        const Extent logical = logical_fb_size();
        const f32 logicalAspect = f32(logical.width) / std::max(1.0f, f32(logical.height));
        // The projection's own aspect tells whether the game already widened its view: a 4:3 frame
        // at k 4/3 looks for about 1.778, within 1%. widenedAspects adds up to eight other
        // accepted values. An aspect that v alone explains is the letterboxed picture, not a
        // widened one.
        const f32 aspect = std::fabs(m[1][1] / m[0][0]);
        const bool letterboxFilled = f.v > 1 && std::fabs(aspect / (f.v * logicalAspect) - 1) < 0.002f;
        bool wide = std::fabs(aspect / (logicalAspect * f.k) - 1) < 0.01f;
        for (u32 i = 0; i < std::min<u32>(s.widenedAspectCount, 8) && !wide; ++i)
            wide = std::fabs(aspect / s.widenedAspects[i] - 1) < 0.002f;
        widened = !letterboxFilled && wide;
    }
    if (widened) {
        // A widened scene already fills the width, so x keeps its scale and just the projection's
        // off-centre term shrinks.
        p.scaleY = f.invV;
        p.shiftScaleX = f.invK;
    } else {
        // Widening and letterbox fill offset each other: with k and v both 4/3, g is 1 and nothing
        // is squeezed. Above 1 the width shrinks, below 1 the height does.
        const f32 g = f.k / f.v;
        if (g >= 1)
            p.scaleX = 1 / g;
        else
            p.scaleY = g;
    }
    // A centred projection sets the scene's scale, which marker and the additive quads follow;
    // off-centre side views must not disturb it.
    if (std::fabs(m[0][2]) < 0.01f && std::fabs(m[1][2]) < 0.01f) {
        sScenePersp[0] = p.scaleX;
        sScenePersp[1] = p.scaleY;
    }
    return p;
}

// --- Records of where 2D draws went -----------------------------------------

// A new display copy starts a new frame of records.
void anchored_frame()
{
    const u32 copy = st().displayCopyCount;
    if (copy == sAnchoredFrame)
        return;
    sAnchoredFrame = copy;
    // Swapping and clearing reuses the vectors' storage. The three anchored lists rotate: the
    // oldest ends up at index 0 and is emptied for this frame.
    std::swap(sKept[0], sKept[1]);
    sKept[0].clear();
    std::swap(sAnchored[2], sAnchored[1]);
    std::swap(sAnchored[1], sAnchored[0]);
    sAnchored[0].clear();

    // Marker pieces close to each other become one group.
    const size_t n = sMarkerPieces.size();
    // Union-find over the pieces: closeness carries over, so if A is within 0.03 of B and B of C,
    // all three share a root even when A and C are far apart. Each lookup shortens the parent
    // chain.
    std::vector<size_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    const auto root = [&](size_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            const Box& a = sMarkerPieces[i];
            const Box& b = sMarkerPieces[j];
            if (a.x0 <= b.x1 + 0.03f && b.x0 <= a.x1 + 0.03f && a.y0 <= b.y1 + 0.03f && b.y0 <= a.y1 + 0.03f)
                parent[root(i)] = root(j);
        }
    }
    sMarkerGroups.clear();
    std::vector<size_t> groupOf(n, SIZE_MAX);
    for (size_t i = 0; i < n; ++i) {
        const size_t r = root(i);
        const Box& piece = sMarkerPieces[i];
        if (groupOf[r] == SIZE_MAX) {
            groupOf[r] = sMarkerGroups.size();
            sMarkerGroups.push_back(piece);
            continue;
        }
        Box& group = sMarkerGroups[groupOf[r]];
        group = {std::min(group.x0, piece.x0), std::max(group.x1, piece.x1), std::min(group.y0, piece.y0),
                 std::max(group.y1, piece.y1)};
    }
    // Emptied after the groups are built from them; markers in the new frame thus use groups from
    // the frame before.
    sMarkerPieces.clear();

    std::swap(sAnchoredLines[0], sAnchoredLines[1]);
    sAnchoredLines[0].clear();
    std::swap(sCornerBoxes[0], sCornerBoxes[1]);
    sCornerBoxes[0].clear();
}

// Whether this horizontal extent has stayed put for many display copies.
bool x_place_known(f32 x0, f32 x1)
{
    const u32 copy = st().displayCopyCount;
    // At most one sweep per display copy. It drops unknown places unseen for more than 4 copies
    // and, if over 6144 entries remain, every unknown one, so places still building a streak start
    // over. Known places stay.
    if (sXPlaces.size() > kXPlaceSweepAbove && sXPlacesSwept != copy) {
        sXPlacesSwept = copy;
        absl::erase_if(sXPlaces, [&](const auto& e) { return !e.second.known && copy - e.second.seen > kXPlaceGap; });
        if (sXPlaces.size() > kXPlaceKeepAtMost)
            absl::erase_if(sXPlaces, [](const auto& e) { return !e.second.known; });
    }
    // Both ends rounded to steps of 1/2048 make the key, so jitter within a step finds the same
    // place: -0.5 and 0.25 become -1024 and 512, the negative one stored as its wrapped 32 bits.
    const u64 key = u64(u32(std::lround(x0 * 2048))) << 32 | u32(std::lround(x1 * 2048));
    XPlace& place = sXPlaces.try_emplace(key, XPlace{0, 0, false}).first->second;
    // Repeats in one copy leave the streak alone, and a place seen again within 3 copies carries
    // it on; a longer gap restarts it at 1. A streak of 45 makes the place known, and it stays so
    // even if the streak breaks.
    if (place.streak != 0 && copy - place.seen < kXPlaceGap) {
        if (place.seen != copy)
            ++place.streak;
    } else {
        place.streak = 1;
    }
    place.seen = copy;
    place.known = place.known || place.streak > kKnownStreak;
    return place.known;
}

void note_anchored(f32 x0, f32 x1, f32 y0, f32 y1, bool right)
{
    if (!(y0 < y1 && x0 < x1))
        return;
    const Box box{x0, x1, y0, y1};
    if (sAnchored[0].size() < kAnchoredLimit)
        sAnchored[0].push_back({box, right});
    if (box.width() <= 0.8f || st().hudWindowSide == 0)
        return;
    // A wide element while a HUD window is open is one of the window's panels.
    const u32 copy = st().displayCopyCount;
    // A panel drawn again within 0.01 just renews its seen count, so the eight slots are not
    // filled by repeats.
    for (WindowPanel& panel : sWindowPanels) {
        const Box& p = panel.box;
        if (near(p.x0, x0, 0.01f) && near(p.x1, x1, 0.01f) && near(p.y0, y0, 0.01f) && near(p.y1, y1, 0.01f)) {
            panel.seen = copy;
            return;
        }
    }
    if (sWindowPanels.size() < kWindowPanelLimit)
        sWindowPanels.push_back({box, right, copy});
}

// The side of the first anchored box, newest frame first, that passes.
template <typename Test>
int first_anchored_side(Test test)
{
    for (const std::vector<AnchoredBox>& list : sAnchored) {
        for (const AnchoredBox& a : list) {
            if (test(a))
                return side_of(a.right);
        }
    }
    return 0;
}

// Inside an anchored box, or inside a corner drawn by two anchored lines.
int contained_side(const Box& b)
{
    const int side = first_anchored_side([&](const AnchoredBox& a) {
        return b.x0 >= a.box.x0 - 0.02f && b.x1 <= a.box.x1 + 0.02f && b.y0 >= a.box.y0 - 0.02f &&
               b.y1 <= a.box.y1 + 0.02f;
    });
    if (side != 0)
        return side;
    // A corner asks less across than an anchored box does: just the centre must lie between its
    // sides, while the whole height must fit.
    const f32 cx = b.cx();
    for (const std::vector<AnchoredBox>& list : sCornerBoxes) {
        for (const AnchoredBox& c : list) {
            if (cx >= c.box.x0 - 0.03f && cx <= c.box.x1 + 0.03f && b.y0 >= c.box.y0 - 0.03f &&
                b.y1 <= c.box.y1 + 0.03f)
                return side_of(c.right);
        }
    }
    return 0;
}

bool stacked_on(const Box& b, const Box& a)
{
    return b.x0 >= a.x0 - 0.02f && b.x1 <= a.x1 + 0.02f && (near(b.y1, a.y0, 0.03f) || near(b.y0, a.y1, 0.03f));
}

// Stacked on top of or below an anchored box or a recent window panel.
int attached_side(const Box& b)
{
    const int side = first_anchored_side([&](const AnchoredBox& a) { return stacked_on(b, a.box); });
    if (side != 0)
        return side;
    const u32 copy = st().displayCopyCount;
    for (const WindowPanel& panel : sWindowPanels) {
        // Panels are remembered for 30 copies, longer than the three frames of anchored boxes, so
        // a part drawn now and then still finds its window.
        if (copy - panel.seen <= 30 && stacked_on(b, panel.box))
            return side_of(panel.right);
    }
    return 0;
}

// An item of a row inside a HUD window's anchored strip.
int row_side(const Box& b, int side)
{
    const GXState& s = st();
    if (b.width() > 0.5f)
        return 0;
    if (s.hudWindowOpening && ((side < 0 && b.x1 > 0.8f) || (side >= 0 && b.x0 < -0.8f)))
        return 0;
    const bool right = side > 0;
    const int found = first_anchored_side([&](const AnchoredBox& a) {
        // The strip must be 0.2 to 0.4 high and at most 0.5 wide, and the item at least 60% as
        // high: 0.18 for a strip of 0.3. Across, just the outer edge is checked, so a row may run
        // inward past the strip.
        const f32 h = a.box.height();
        if (a.right != right || h < 0.2f || h > 0.4f || a.box.width() > 0.5f)
            return false;
        if (b.height() < 0.6f * h || b.y0 < a.box.y0 - 0.03f || b.y1 > a.box.y1 + 0.03f)
            return false;
        return side < 0 ? b.x0 >= a.box.x0 : b.x1 <= a.box.x1;
    });
    return found != 0 ? side : 0;
}

// A character beside an anchored character of the same size follows it.
int chain_side(const Box& b)
{
    const f32 w = b.width();
    if (!(w > 0 && w <= 0.06f && b.height() <= 0.1f))
        return 0;
    // box_rules records a character found here, so the next one can follow it and a line of text
    // keeps its side along its length. The gap may be up to half a character.
    return first_anchored_side([&](const AnchoredBox& a) {
        return near(b.y0, a.box.y0, 0.004f) && near(b.y1, a.box.y1, 0.004f) && near(w, a.box.width(), 0.004f) &&
               b.x0 <= a.box.x1 + w / 2 && b.x1 >= a.box.x0 - w / 2;
    });
}

// The logical scissor in the viewport's NDC; false without a viewport.
bool scissor_ndc(f32& left, f32& right, f32& bottom, f32& top)
{
    const GXState& s = st();
    const webgpu::Viewport& v = s.logicalViewport;
    if (!(v.width > 0 && v.height > 0))
        return false;
    const gfx::ClipRect& r = s.logicalScissor;
    // Pixels to NDC: with a viewport 640 wide at 0, a scissor from 480 to 640 becomes 0.5 to 1. y
    // is turned over because pixels count downward.
    left = 2 * (f32(r.x) - v.left) / v.width - 1;
    right = 2 * (f32(r.x + r.width) - v.left) / v.width - 1;
    bottom = 1 - 2 * (f32(r.y + r.height) - v.top) / v.height;
    top = 1 - 2 * (f32(r.y) - v.top) / v.height;
    return true;
}

// A narrow scissor at one side clips a HUD element of that side.
int scissor_side()
{
    f32 l, r, b, t;
    if (!scissor_ndc(l, r, b, t) || r - l > 0.8f)
        return 0;
    const f32 mid = (l + r) / 2;
    if (l >= 0 && mid > 0.45f)
        return 1;
    if (r <= 0 && mid < -0.45f)
        return -1;
    return 0;
}

int line_end_side(f32 x, f32 y)
{
    if (x > 0.45f)
        return 1;
    if (x < -0.45f)
        return -1;
    // Between 0.4 and 0.45 the side is taken from an anchored line that has an end within 0.03, so
    // x = 0.43 follows the line it joins.
    if (std::fabs(x) <= 0.4f)
        return 0;
    for (const std::vector<AnchoredLine>& list : sAnchoredLines) {
        for (const AnchoredLine& l : list) {
            if ((near(l.ax, x, 0.03f) && near(l.ay, y, 0.03f)) || (near(l.bx, x, 0.03f) && near(l.by, y, 0.03f)))
                return side_of(l.right);
        }
    }
    return 0;
}

bool ends_meet(const AnchoredLine& a, f32 x, f32 y)
{
    return (near(a.ax, x, 0.03f) && near(a.ay, y, 0.03f)) || (near(a.bx, x, 0.03f) && near(a.by, y, 0.03f));
}

// Records an anchored line; a horizontal and a vertical one meeting at an
// end make a corner whose inside belongs to the same side.
void note_line(f32 ax, f32 ay, f32 bx, f32 by, bool right)
{
    std::vector<AnchoredLine>& lines = sAnchoredLines[0];
    if (lines.size() >= kLineLimit)
        return;
    const bool vertical = std::fabs(ax - bx) < 0.005f;
    const bool horizontal = std::fabs(ay - by) < 0.005f;
    // Slanted lines and mere points make no corner, but are still recorded for line_end_side.
    if (vertical != horizontal) {
        std::vector<AnchoredBox>& corners = sCornerBoxes[0];
        for (const AnchoredLine& other : lines) {
            if (other.right != right)
                continue;
            const bool otherVertical = std::fabs(other.ax - other.bx) < 0.005f;
            const bool otherHorizontal = std::fabs(other.ay - other.by) < 0.005f;
            if (otherVertical == otherHorizontal || otherVertical == vertical)
                continue;
            if (!ends_meet(other, ax, ay) && !ends_meet(other, bx, by))
                continue;
            const Box corner{std::min({ax, bx, other.ax, other.bx}), std::max({ax, bx, other.ax, other.bx}),
                             std::min({ay, by, other.ay, other.by}), std::max({ay, by, other.ay, other.by})};
            const bool known = std::any_of(corners.begin(), corners.end(), [&](const AnchoredBox& c) {
                return c.right == right && near(c.box.x0, corner.x0, 0.001f) && near(c.box.x1, corner.x1, 0.001f) &&
                       near(c.box.y0, corner.y0, 0.001f) && near(c.box.y1, corner.y1, 0.001f);
            });
            if (!known && corners.size() < kCornerLimit)
                corners.push_back({corner, right});
        }
    }
    lines.push_back({ax, ay, bx, by, right});
}

bool within_edge(f32 lo, f32 hi, f32 edge)
{
    return lo >= edge - 0.03f && hi <= edge + 0.03f;
}

// A thin frame line on the edge of a box kept centred stays with it.
bool border_of_kept(const Box& b)
{
    const bool thinX = b.width() <= 0.03f;
    const bool thinY = b.height() <= 0.03f;
    if (!thinX && !thinY)
        return false;
    // The previous frame's boxes are searched as well, so a border drawn before its box still
    // finds it from the second frame on.
    for (const std::vector<Box>& list : sKept) {
        for (const Box& k : list) {
            if (thinX && b.y0 >= k.y0 - 0.03f && b.y1 <= k.y1 + 0.03f &&
                (within_edge(b.x0, b.x1, k.x0) || within_edge(b.x0, b.x1, k.x1)))
                return true;
            if (thinY && b.x0 >= k.x0 - 0.03f && b.x1 <= k.x1 + 0.03f &&
                (within_edge(b.y0, b.y1, k.y0) || within_edge(b.y0, b.y1, k.y1)))
                return true;
        }
    }
    return false;
}

void note_kept(const Box& b)
{
    const f32 w = b.width();
    const f32 h = b.height();
    if (sKept[0].size() < kKeptLimit && std::max(w, h) > 0.3f && std::min(w, h) > 0.02f)
        sKept[0].push_back(b);
}

void note_kept_image(const void* image)
{
    if (!image)
        return;
    const u32 copy = st().displayCopyCount;
    for (KeptImage& kept : sKeptImages) {
        if (kept.image == image) {
            kept.copy = copy;
            return;
        }
    }
    sKeptImages[sKeptImageNext % kKeptImageCount] = {image, copy};
    ++sKeptImageNext;
}

bool kept_image_recently(const void* image)
{
    if (!image)
        return false;
    const u32 copy = st().displayCopyCount;
    for (const KeptImage& kept : sKeptImages) {
        if (kept.image == image && copy - kept.copy < 3)
            return true;
    }
    return false;
}

// --- 2D draws ----------------------------------------------------------------

Placement anchor(const Box& b, int side, bool noted, const Factors& f)
{
    if (noted)
        note_anchored(b.x0, b.x1, b.y0, b.y1, side > 0);
    return anchored(f, side);
}

Placement box_rules(const Box& b, const void* image, const Factors& f)
{
    const f32 w = b.width();
    const f32 cx = b.cx();
    // Tested first, since a thin line near a side would otherwise be anchored away from the box it
    // frames.
    if (border_of_kept(b))
        return centred(f);
    if (b.x0 >= 0 && cx > 0.45f)
        return anchor(b, 1, true, f);
    if (b.x1 <= 0 && cx < -0.45f)
        return anchor(b, -1, true, f);
    // Lets a box cross the centre a little: -0.05 to 0.8 has its centre at 0.375 and still goes
    // right.
    if (b.x0 > -0.1f && b.x1 > 0.75f && cx > 0.3f)
        return anchor(b, 1, true, f);
    if (b.x0 < -0.75f && b.x1 < 0.1f && cx < -0.3f)
        return anchor(b, -1, true, f);
    // Long flat bars starting at an edge may reach past the centre: -0.95 to 0.4 goes left.
    if (w > 0.2f && b.height() <= 0.1f) {
        if (b.x0 <= -0.9f && b.x1 <= 0.45f)
            return anchor(b, -1, true, f);
        if (b.x0 >= -0.45f && b.x1 >= 0.9f)
            return anchor(b, 1, true, f);
    }
    if (const int side = contained_side(b))
        return anchor(b, side, false, f);
    if (const int side = chain_side(b))
        return anchor(b, side, true, f);
    // What matches no rule stays centred and is remembered, so that its border lines and its image
    // can stay centred too.
    note_kept(b);
    note_kept_image(image);
    return centred(f);
}

bool two_vertex_line(const DrawCall& d)
{
    return (d.primitive == GX_LINES || d.primitive == GX_LINESTRIP) && d.vertexCount == 2;
}

// A two-vertex line takes its side from its ends; with both ends at
// opposite sides it is stretched so each end stays at its own edge.
bool line_rule(const DrawCall& d, const PosLayout& layout, const Factors& f, Placement& out)
{
    Ndc a;
    Ndc b;
    if (!vertex_ndc(d, layout, 0, a) || !vertex_ndc(d, layout, 1, b))
        return false;
    const int sa = line_end_side(a.x, a.y);
    const int sb = line_end_side(b.x, b.y);
    // Each end goes where its own edge's anchoring would put it: with invK 0.75, ends at -0.8 and
    // 0.8 land at -0.85 and 0.85, a scale of 1.0625. The minimum distance keeps the division from
    // blowing up.
    if (sa != 0 && sb != 0 && sa != sb && std::fabs(b.x - a.x) > 0.01f) {
        const auto edge = [&](int side) { return side > 0 ? 1 - f.invK : f.invK - 1; };
        const f32 ea = edge(sa) + a.x * f.invK;
        const f32 eb = edge(sb) + b.x * f.invK;
        out = {(eb - ea) / (b.x - a.x), f.invV, 1, 0, 0};
        out.offsetX = ea - a.x * out.scaleX;
        return true;
    }
    if (sa == 0 && sb == 0)
        return false;
    const int side = sa != 0 ? sa : sb;
    note_line(a.x, a.y, b.x, b.y, side > 0);
    out = anchored(f, side);
    return true;
}

Placement lines_and_box_rules(const DrawCall& d, const PosLayout& layout, const Box& b, const void* image,
                              const Factors& f)
{
    Placement p;
    if (two_vertex_line(d) && line_rule(d, layout, f, p))
        return p;
    return box_rules(b, image, f);
}

// Follows the 3D scene, as a marker over something in the world does.
Placement marker(const Box& b, const Factors& f)
{
    if (sMarkerPieces.size() < kMarkerLimit)
        sMarkerPieces.push_back(b);
    // A grouped piece uses the group's centre, so that the pieces of one marker shift by the same
    // amount and keep together.
    f32 cx = b.cx();
    const f32 cy = b.cy();
    for (const Box& g : sMarkerGroups) {
        if (cx >= g.x0 - 0.02f && cx <= g.x1 + 0.02f && cy >= g.y0 - 0.02f && cy <= g.y1 + 0.02f) {
            cx = g.cx();
            break;
        }
    }
    Placement p = centred(f);
    // Puts the centre at cx times the scene's scale while the size stays squeezed: with scene 1,
    // invK 0.75 and cx 0.4 the offset is 0.1 and the centre lands at 0.4.
    p.offsetX = (sScenePersp[0] - f.invK) * cx;
    return p;
}

// While the player aims in first person, 2D draws that move are markers
// over the scene, except the HUD's own lines and bars.
Placement aim_view(const DrawCall& d, const PosLayout& layout, const Box& b, const void* image, const Factors& f)
{
    const f32 w = b.width();
    const f32 h = b.height();
    const bool line = d.primitive == GX_LINES || d.primitive == GX_LINESTRIP;
    if (two_vertex_line(d)) {
        const f32 scene = sScenePersp[0];
        // A level line from the left HUD area to the middle: its outer end is anchored to the
        // edge, its inner end follows the scene. The ends lie on either side of -0.45, so w is
        // positive and the division holds.
        if (h < 0.005f && b.x0 < -0.45f && b.x1 > -0.45f && b.x1 < 0.45f) {
            const f32 e0 = b.x0 * f.invK + f.invK - 1;
            Placement p{(b.x1 * scene - e0) / w, f.invV, 1, 0, 0};
            p.offsetX = e0 - p.scaleX * b.x0;
            return p;
        }
        if (h < 0.005f && b.x0 > -0.45f && b.x0 < 0.45f && b.x1 > 0.45f) {
            const f32 e1 = b.x1 * f.invK + 1 - f.invK;
            Placement p{(e1 - scene * b.x0) / w, f.invV, 1, 0, 0};
            p.offsetX = scene * b.x0 - p.scaleX * b.x0;
            return p;
        }
        // Lines along an axis go by the HUD rules; slanted ones go on as markers.
        if (w <= 0.01f || h <= 0.01f)
            return lines_and_box_rules(d, layout, b, image, f);
        return marker(b, f);
    }
    if (line && d.vertexCount > 7)
        return h < 0.15f ? box_rules(b, image, f) : marker(b, f);
    if (d.primitive == GX_QUADS && d.vertexCount == 4 && w <= 0.03f)
        return h <= 0.04f ? marker(b, f) : box_rules(b, image, f);
    return lines_and_box_rules(d, layout, b, image, f);
}

// A 2D draw of the HUD: which screen edge, if any, it belongs to.
Placement classify(const DrawCall& d, const PosLayout& layout, const Box& b, const void* image, const Factors& f)
{
    const GXState& s = st();
    // Must come before the rules, as they read and add to this frame's records.
    anchored_frame();
    // Run for every classified draw, aiming or not, so that HUD places can already be known when
    // aim view starts.
    const bool known = x_place_known(b.x0, b.x1);
    const f32 w = b.width();

    // A plain colour reaching one edge keeps that edge and squeezes the other.
    if (w > 0.2f && w < 1.9f && d.vertexCount == 4 && solid_fill() && (b.x0 <= -0.95f || b.x1 >= 0.95f)) {
        // At invK 0.75 a fill from -1 to 0.2 gets scale 1.15 / 1.2 = 0.958 and offset -0.042: the
        // left end stays at -1 and the right one lands at 0.15, where centred content would have
        // it.
        Placement p = centred(f);
        if (b.x0 <= -0.95f) {
            p.scaleX = (b.x1 * f.invK + 1) / w;
            p.offsetX = -1 - p.scaleX * b.x0;
        } else {
            p.scaleX = (1 - b.x0 * f.invK) / w;
            p.offsetX = 1 - p.scaleX * b.x1;
        }
        return p;
    }

    if (s.hudWindowSide != sWindowPanelsSide) {
        sWindowPanelsSide = s.hudWindowSide;
        sWindowPanels.clear();
    }
    if (const int side = s.hudWindowSide) {
        // The ranges reach across the centre: with the window at the left a box may extend to 0.8
        // as long as it starts at or before -0.4.
        const bool onSide = side < 0 ? b.x0 <= -0.4f && b.x1 <= 0.8f : b.x0 >= -0.8f && b.x1 >= 0.4f;
        if (onSide)
            return anchor(b, side, true, f);
        // Inside a recorded box nothing new is recorded; attached and row items are, so that
        // others can build on them.
        if (contained_side(b) == side)
            return anchor(b, side, false, f);
        if (attached_side(b) == side || row_side(b, side) == side)
            return anchor(b, side, true, f);
    }

    if (const int side = scissor_side()) {
        // Just the visible part is recorded, since the scissor hides the rest. scissor_side has
        // already found the viewport valid, so the result of scissor_ndc needs no check.
        f32 l, r, bottom, top;
        scissor_ndc(l, r, bottom, top);
        note_anchored(std::max(b.x0, l), std::min(b.x1, r), std::max(b.y0, bottom), std::min(b.y1, top), side > 0);
        return anchored(f, side);
    }

    if (s.hudAimView && !known)
        return aim_view(d, layout, b, image, f);
    return lines_and_box_rules(d, layout, b, image, f);
}

Placement full_width_placement(const DrawCall& d, const Box& b, const void* image, const Factors& f)
{
    const GXState& s = st();
    // Looks at the 3D draws counted since the last display copy, so it relies on the scene being
    // drawn before its overlays.
    const bool fewScene = sPerspCopy != s.displayCopyCount || sPerspDraws < kScenePerspectiveDraws;
    if (d.vertexCount <= 4 && b.y0 <= -0.95f && b.y1 >= 0.95f && fewScene && !additive() &&
        whole_frame_picture(s.logicalViewport.width, s.logicalViewport.height, tev_stages())) {
        if (!sPictureLogged) {
            sPictureLogged = true;
            Log.info("whole-frame picture (a full-screen image): kept at its 4:3 shape");
        }
        return centred(f);
    }
    // An image centred in this copy or the last two stays centred on reaching full width, and
    // noting it again prolongs that for as long as it is drawn.
    if (kept_image_recently(image)) {
        note_kept_image(image);
        return centred(f);
    }
    return identity();
}

Placement ortho_placement(const DrawCall& d, bool identityQuad, const Factors& f)
{
    const GXState& s = st();
    if (s.drawKeepsStretched)
        return identity();
    if (s.drawKeepsCentred)
        return centred(f);
    const PosLayout layout = pos_layout(d.format);
    Box b;
    if (!measure(d, layout, 0, d.vertexCount, b))
        return centred(f);
    const void* image = draw_image(d);
    if (b.x0 <= -0.95f && b.x1 >= 0.95f)
        return full_width_placement(d, b, image, f);
    if (f.v > 1 && s.pixelFormat == kPixelFormatRgb565) {
        // The letterboxed picture itself, filled to the screen's height.
        const f32 g = f.k / f.v;
        if (g >= 1)
            return {1 / g, 1, 1, 0, 0};
        const webgpu::Viewport& v = s.logicalViewport;
        const f32 c = v.height > 0 ? 1 - 2 * (132 - v.top) / v.height : 0;
        return {1, g, 1, 0, (1 - g) * c};
    }
    if (identityQuad) {
        Placement p = centred(f);
        // The size is squeezed like other 2D draws but the centre follows the 3D scene, at cx
        // times its scale.
        p.offsetX = b.cx() * (sScenePersp[0] - f.invK);
        p.offsetY = b.cy() * (sScenePersp[1] - f.invV);
        return p;
    }
    if (!s.hudAnchoring) {
        note_kept_image(image);
        return centred(f);
    }
    return classify(d, layout, b, image, f);
}

// Stretches the placed draw to every screen edge it does not reach.
void fit_to_screen(const DrawCall& d, bool ortho, Placement& p)
{
    const GXState& s = st();
    // fitOffset under this placement's scale. It is taken out of the measured bounds, and stretch
    // puts it back unscaled.
    const f32 dx = (ortho ? 1 : p.shiftScaleX) * p.scaleX * s.fitOffset[0];
    const f32 dy = p.scaleY * s.fitOffset[1];
    const auto& m = s.projection;
    f32 placed[4][4] = {};
    for (u32 c = 0; c < 4; ++c) {
        // Rebuilds the projection as placed: shiftScaleX acts on the third column alone, and the
        // offsets are multiplied by row 3 so that they come out as plain NDC shifts after the
        // divide by w.
        const f32 row0 = c == 2 ? p.shiftScaleX * m[0][c] : m[0][c];
        placed[0][c] = p.scaleX * row0 + p.offsetX * m[3][c];
        placed[1][c] = p.scaleY * m[1][c] + p.offsetY * m[3][c];
        placed[3][c] = m[3][c];
    }
    const PosLayout layout = pos_layout(d.format);
    constexpr f32 kInf = std::numeric_limits<f32>::infinity();
    Box b{kInf, -kInf, kInf, -kInf};
    for (u32 i = 0; i < d.vertexCount; ++i) {
        Vec4f v;
        if (!vertex_mv_pos(layout, vertex_at(d, i), v))
            return;
        f32 clip[4] = {};
        for (u32 r : {0u, 1u, 3u})
            clip[r] = placed[r][0] * v[0] + placed[r][1] * v[1] + placed[r][2] * v[2] + placed[r][3] * v[3];
        // A vertex at or behind the eye has no usable screen position, so the placement is left as
        // it was.
        if (clip[3] <= 0.000001f)
            return;
        const f32 x = clip[0] / clip[3] - dx;
        const f32 y = clip[1] / clip[3] - dy;
        b = {std::min(b.x0, x), std::max(b.x1, x), std::min(b.y0, y), std::max(b.y1, y)};
    }
    // Stretches just draws at least half the screen wide and high that overlap it.
    if (b.width() < 1 || b.height() < 1 || b.x0 >= 1 || b.y0 >= 1 || b.x1 <= -1 || b.y1 <= -1)
        return;
    const auto stretch = [](f32 lo0, f32 hi0, f32 d, f32& scale, f32& offset) {
        const f32 lo = std::min(-1.0f, lo0);
        const f32 hi = std::max(1.0f, hi0);
        if (lo == lo0 && hi == hi0)
            return;
        // For bounds -0.9 to 1.1 and d = 0, lo becomes -1 and hi stays: a = 2.1 / 2 = 1.05, and a
        // placed x becomes 1.05 x - 0.055. So -0.9 lands on -1 and 1.1 stays where it was.
        const f32 a = (hi - lo) / (hi0 - lo0);
        scale *= a;
        offset = a * offset + lo - a * lo0 + d - a * d;
    };
    stretch(b.x0, b.x1, dx, p.scaleX, p.offsetX);
    stretch(b.y0, b.y1, dy, p.scaleY, p.offsetY);
}

Placement decide(const DrawCall& d, bool ortho, bool identityQuad, const Factors& f)
{
    Placement p;
    if (st().viewportPolicy == LUMEN_VIEWPORT_NATIVE || f.k == 1) {
        // Without a widescreen factor nothing is squeezed, so markers must not follow a scale left
        // from before.
        sScenePersp[0] = sScenePersp[1] = 1;
    } else if (!drawn_unscaled(f)) {
        p = ortho ? ortho_placement(d, identityQuad, f) : perspective_placement(f);
    }
    if (st().fitToScreen)
        fit_to_screen(d, ortho, p);
    return p;
}

// A squeezed 2D draw is clipped where its scissor lands after squeezing.
void place_render_scissor(const Placement& p, bool ortho, const Factors& f)
{
    GXState& s = st();
    const webgpu::Viewport& lv = s.logicalViewport;
    // The exact comparison works because centred and anchored copy invK unchanged; other scales,
    // such as that of a line stretched between both edges, fail it and keep the mapped logical
    // scissor.
    bool remap = s.viewportPolicy != LUMEN_VIEWPORT_NATIVE && f.k != 1 && ortho && !s.drawKeepsStretched &&
                 p.scaleX == f.invK && lv.width > 0 && lv.height > 0;
    f32 l = 0, r = 0, bottom = 0, top = 0;
    if (remap) {
        scissor_ndc(l, r, bottom, top);
        remap = !(l <= -0.99f && r >= 0.99f && bottom <= -0.99f && top >= 0.99f);
    }
    if (!remap) {
        // Restores the mapped logical scissor once, after a squeezed draw has replaced it.
        if (s.renderScissorOverridden) {
            s.renderScissorOverridden = 0;
            set_render_scissor(map_logical_scissor(s.logicalScissor));
        }
        return;
    }
    const webgpu::Viewport& rv = s.renderViewport;
    const Extent target = sink().render_target_size();
    const f32 width = f32(target.width);
    const f32 height = f32(target.height);
    // With scaleX 0.75, offsetX 0.25 and a viewport 1920 wide at 0, x = 0.5 goes to (0.375 + 0.25
    // + 1) / 2 * 1920 = 1560.
    const auto px = [&](f32 x) { return (p.scaleX * x + p.offsetX + 1) * 0.5f * rv.width + rv.left; };
    const auto py = [&](f32 y) { return (1 - (p.scaleY * y + p.offsetY)) * 0.5f * rv.height + rv.top; };
    const f32 x0 = std::clamp(std::floor(px(l)), 0.0f, width);
    const f32 y0 = std::clamp(std::floor(py(top)), 0.0f, height);
    const f32 x1 = std::clamp(std::ceil(px(r)), x0, width);
    const f32 y1 = std::clamp(std::ceil(py(bottom)), y0, height);
    const gfx::ClipRect rect{s32(x0), s32(y0), s32(x1 - x0), s32(y1 - y0)};
    if (!(s.renderScissorOverridden && rect == s.renderScissor))
        set_render_scissor(rect);
    s.renderScissorOverridden = 1;
}

}  // namespace

f32 widescreen_factor()
{
    const Extent target = sink().render_target_size();
    const Extent logical = logical_fb_size();
    FactorCache& c = sFactor;
    // Going offscreen can change both sizes, so the key holds both. While offscreen the two are
    // equal and the factor is 1.
    if (c.target == target && c.logical == logical)
        return c.k;
    c.target = target;
    c.logical = logical;
    c.k = 1;
    if (target.width == 0 || target.height == 0 || logical.width == 0 || logical.height == 0)
        return c.k;
    // In double from the integer sizes, so 16:9 over 4:3 gives the float
    // nearest 4/3, whose inverse is exactly 0.75.
    const f32 k = f32(f64(target.width) * logical.height / (f64(target.height) * logical.width));
    // Differences under 0.2% count as none, which lets decide test for exactly 1.
    if (std::fabs(k - 1) >= 0.002f)
        c.k = k;
    return c.k;
}

Placed place_draw(const DrawCall& d, u32 previousFormat)
{
    GXState& s = st();
    const bool ortho = s.projectionType == kOrthographic;
    if (ortho)
        log_2d_draw(d);
    // Dropped before any placement, so the bars leave no records and the stored placement is
    // untouched.
    if (s.noLetterbox && ortho && d.primitive == GX_QUADS && d.vertexCount == 8 && letterbox_bars(d)) {
        if (!sLetterboxLogged) {
            sLetterboxLogged = true;
            Log.info("letterbox bars left out");
        }
        return Placed::Drop;
    }
    const Factors f = factors();
    const bool identityQuad = additive_identity_quad(d);
    // A 3D draw with nothing changed since the last one reuses its placement. With HUD anchoring
    // 2D draws are decided each time, since their side depends on their vertices as well as on the
    // state.
    const bool unchanged = s.dirty == 0 && d.format == previousFormat && !s.fitToScreen && !s.scissorChanged &&
                           !identityQuad && (!ortho || !s.hudAnchoring);
    Placement p = s.placement;
    if (!unchanged) {
        s.scissorChanged = 0;
        p = decide(d, ortho, identityQuad, f);
    }
    place_render_scissor(p, ortho, f);
    // Uniforms are marked dirty just on a real change, so runs of equally placed draws do not ask
    // for new ones.
    if (!same_placement(p, s.placement)) {
        s.placement = p;
        s.dirty |= DirtyUniforms;
    }
    return Placed::Draw;
}

namespace detail {

// Puts the records, caches and counters back to their starting values, as if nothing had been
// drawn. The once-only messages can appear again, and QX_2D_LOG is read anew at the next 2D draw.
void reset_placement()
{
    sScenePersp[0] = sScenePersp[1] = 1;
    sPerspCopy = kNoCopy;
    sPerspDraws = 0;
    for (auto& list : sAnchored)
        list.clear();
    sWindowPanels.clear();
    sWindowPanelsSide = 0;
    for (auto& list : sKept)
        list.clear();
    std::fill(std::begin(sKeptImages), std::end(sKeptImages), KeptImage{});
    sKeptImageNext = 0;
    for (auto& list : sAnchoredLines)
        list.clear();
    for (auto& list : sCornerBoxes)
        list.clear();
    sMarkerPieces.clear();
    sMarkerGroups.clear();
    sXPlaces.clear();
    sXPlacesSwept = kNoCopy;
    sAnchoredFrame = 0;
    sFactor = {};
    sLoggedViewportCount = 0;
    sPictureLogged = false;
    sLetterboxLogged = false;
    s2dLog = {};
}

}  // namespace detail

}  // namespace lumen::gx::fifo
