// Wide-screen helpers of the command path. The game draws for 4:3; where
// the renderer's widening is not enough, the draws themselves say what they
// are (the overlay masks by their vertex colours, menu tiles by their
// texture and address run, cards by covering the whole view) and are
// rewritten or repeated here.
#include "runtime/gfx/widescreen.h"

#include <webgpu/webgpu_cpp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "lumen/gpu/frame.h"
#include "lumen/gpu/gpu.h"
#include "lumen/gpu/offscreen.h"
#include "lumen/gpu/recording.h"
#include "lumen/gx/viewport.h"
#include "runtime/gfx/bridge_state.h"
#include "runtime/gfx/fifo_writer.h"
#include "runtime/gfx/radio_picture.h"
#include "runtime/gfx/texture_identity.h"
#include "runtime/input/settings.h"
#include "runtime/log.h"
#include "runtime/mem.h"

namespace rt::gfx::bridge {
namespace {

// A scope pass is still "recent" for this many retraces.
constexpr u64 kScopeRecentRetraces = 7;
// An overlay window with at least this many ring-like quads stamps ringSeenAt when it closes; one
// with 1 to 15 of them is merely logged.
constexpr u32 kRingDrawsOfTheCrawlView = 16;
constexpr u32 kTileRunConfirmed = 8;
// In bytes of texture address. A longer step, or one that goes backwards, ends the run being
// learned.
constexpr u32 kTileRunGap = 65'536;
// Tested on frame numbers divisible by 64, so a key can outlive this by up to 64 frames.
constexpr u64 kTileForgetFrames = 120;
// Width of the blended strip as a fraction of the target height: 0.08 of 1080 lines is about 86
// pixels.
constexpr f32 kDefaultSeamBand = 0.08f;

enum DrawKind : u8 {
    kOrdinary = 0,
    kRing = 1,
    kScope = 2,
    kScopeWide = 3,  // drawn rewritten, its outer vertices moved outwards
};

struct TileTex {
    u64 frame = 0;
};

// Lifetimes differ: ringDraw and scopeDraw describe the current draw, ringDraws and scopeDraws
// count up to the close of an overlay window, the tile run lasts one frame, and tileTex and the
// wing offset stay across frames until tiling is switched.
struct Widescreen {
    bool ringDraw = false, scopeDraw = false;
    u32 ringDraws = 0, scopeDraws = 0;
    u64 ringSeenAt = 0, scopeSeenAt = 0;
    u32 ringLogs = 0, outerLogs = 0, scopeLogs = 0;
    // Last state written to the FIFO: 0 off, 1 on, 2 kept. It must follow what was sent, because
    // screenSpaceStep stays silent when the state is equal.
    u8 screenSpaceSent = 0;
    u32 screenSpaceLogs = 0;
    bool fillSent = false;
    f32 fillShiftX = 0, fillShiftY = 0;
    bool menuTiling = false;
    // Confirmed background tiles, keyed as tileDraw builds them: image0 in the high half, address
    // in the low half.
    std::unordered_map<u64, TileTex> tileTex;
    std::vector<u64> tileRun;
    u32 tileRunLast = 0;
    bool tileRunOk = false;
    bool seamPending = false;
    bool wingSeen = false;
    // wingOffset is the signed distance from the left element's centre to its partner's. It
    // survives the frame end, so the mirror line is known when the left element is drawn again.
    f32 wingCenter = 0, wingOffset = 0;
    bool wingOffsetKnown = false;
    // 0 means not yet registered with the renderer.
    u64 seamType = 0;
    // 3 command bytes and four vertices of 12 bytes. A DrawPlan may point here, so its bytes hold
    // until the next scope mask is rewritten.
    u8 rewritten[51];
    std::vector<u8> buf;
};

// widescreenResetForTest replaces the object, so fetch it through this pointer in each function
// and keep no reference across calls.
Widescreen* s_ws = new Widescreen;

u16 be16(const u8* p) { return u16(p[0] << 8 | p[1]); }
u32 be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
void putBe32(u8* p, u32 v)
{
    p[0] = u8(v >> 24);
    p[1] = u8(v >> 16);
    p[2] = u8(v >> 8);
    p[3] = u8(v);
}
f32 asFloat(u32 bits) { return std::bit_cast<f32>(bits); }

// The mask has one bit for each of the seven projection words, 0 to 6. Before all are set the draw
// counts as neither orthographic nor perspective.
bool projectionKnown() { return st().projectionWords == 0x7F; }
bool orthographic() { return projectionKnown() && st().xfProj[6] != 0; }
bool perspective() { return projectionKnown() && st().xfProj[6] == 0; }
f32 proj(u32 i) { return asFloat(st().xfProj[i]); }

bool scopeRecent()
{
    const Widescreen& w = *s_ws;
    return w.scopeSeenAt != 0 && st().vblanks - w.scopeSeenAt < kScopeRecentRetraces;
}

// 0 is reserved for "never seen" in ringSeenAt and scopeSeenAt, so an event at retrace 0 is
// stamped 1.
u64 retraceStamp()
{
    const u64 v = st().vblanks;
    return v ? v : 1;
}

// The overlay's vertices: x, y as s16, RGBA colour, texture coordinate.
struct OverlayVertex {
    s32 x, y;
    u32 rgb;
    u8 alpha;
};

OverlayVertex overlayVertex(const u8* v)
{
    return {s16(be16(v)), s16(be16(v + 2)), u32(v[4]) << 16 | u32(v[5]) << 8 | v[6], v[7]};
}

// Classifies by vertex format first, then by the alpha pattern of black vertices. It also raises
// the counters that overlayWindowClosed evaluates, so it must run once per draw and not as a mere
// query.
DrawKind recognise(const u8* cmd, u32 len)
{
    const State& s = st();
    Widescreen& w = *s_ws;
    if (!s.dropWindow && !s.screenSpaceAllWindow)
        return kOrdinary;
    const u32 vatA = s.vatA[cmd[0] & 7];
    // Position, colour 0 and texture coordinate 0 are all inline, with x and y as s16 and the
    // colour as RGBA8. Any other layout would make the fixed 12-byte vertex reads below wrong.
    if (s.vcdLo != 0x2200 || (s.vcdHi & 0xFFFF) != 1 || (vatA & 0xF) != 6 || (vatA >> 14 & 7) != 5)
        return kOrdinary;
    const u32 count = be16(cmd + 1);
    const u32 shift = vatA >> 4 & 0x1F;
    // Commands 0xA8 to 0xAF draw lines: 3 + 2 x 12 = 27 bytes. A black line of even alpha is too
    // common to prove a scope by itself, so it counts just after a recent scope pass.
    if (cmd[0] >= 0xA8 && cmd[0] <= 0xAF && count == 2 && len == 27) {
        const OverlayVertex a = overlayVertex(cmd + 3), b = overlayVertex(cmd + 15);
        if (scopeRecent() && a.rgb == 0 && b.rgb == 0 && a.alpha == b.alpha) {
            ++w.scopeDraws;
            return kScope;
        }
        return kOrdinary;
    }
    // A single quad: 3 + 4 x 12 = 51 bytes, the size that the rewritten array also relies on.
    if (cmd[0] > 0x87 || count != 4 || len != 51)
        return kOrdinary;
    OverlayVertex v[4];
    for (u32 i = 0; i < 4; ++i) {
        v[i] = overlayVertex(cmd + 3 + 12 * i);
        if (v[i].rgb != 0)
            return kOrdinary;
    }
    // The mask's gradients run from the edge of vertices 0 and 1 to the edge of vertices 2 and 3,
    // so alpha must be equal within both pairs.
    if (v[0].alpha != v[1].alpha || v[2].alpha != v[3].alpha)
        return kOrdinary;
    const u8 a01 = v[0].alpha, a23 = v[2].alpha;
    // The ring has two gradient bands, clear to 0xA0 and 0xA0 to opaque. A single gradient from
    // clear to opaque is the scope's.
    if ((a01 == 0x00 && a23 == 0xA0) || (a01 == 0xA0 && a23 == 0xFF)) {
        ++w.ringDraws;
        return kRing;
    }
    if (a01 == 0x00 && a23 == 0xFF) {
        ++w.scopeDraws;
        return kScope;
    }
    // From here the quad has one even alpha. An opaque one may start a scope pass; a translucent
    // one needs a scope pass seen shortly before.
    if (a01 != a23 || shift != 0 || (a01 != 0xFF && !scopeRecent()))
        return kOrdinary;
    bool inside = true;
    // The 8192 x 7168 screen with a margin of 256 units on all sides. A quad wholly within it is
    // taken as ordinary black; one vertex outside is enough to make it a mask.
    for (const OverlayVertex& p : v)
        inside &= p.x >= -256 && p.x <= 8448 && p.y >= -256 && p.y <= 7424;
    if (inside)
        return kOrdinary;
    ++w.scopeDraws;
    return a01 == 0xFF ? kScopeWide : kScope;
}

// The mask's outer vertices three times as far from the centre of the
// 4:3 screen (4096, 3584 in its 1/8-pixel units), so it covers a wider one.
void rewriteScopeWide(const u8* cmd)
{
    u8* out = s_ws->rewritten;
    std::memcpy(out, cmd, 51);
    for (u32 i = 0; i < 4; ++i) {
        u8* v = out + 3 + 12 * i;
        const s32 x = s16(be16(v)), y = s16(be16(v + 2));
        // Vertices within one and a half half-screens of the centre (6144 = 1.5 x 4096, 5376 = 1.5
        // x 3584) form the inner edge and must stay, or the opening would change shape.
        if (std::abs(x - 4096) <= 6144 && std::abs(y - 3584) <= 5376)
            continue;
        // The clamp keeps the sum within s16. For x = -8192 the distance -12288 becomes -36864 and
        // the result is exactly -32768; for x = 16384 the limit 28671 gives 32767.
        const s32 nx = std::clamp(3 * (x - 4096), -36864, 28671) + 4096;
        // The same scaling with the centre folded in: 3 x (y - 3584) + 3584 = 3y - 7168. For y =
        // -3584 this gives -17920, and the limits again map to -32768 and 32767.
        const s32 ny = std::clamp(3 * y, -25600, 39935) - 7168;
        v[0] = u8(u32(nx) >> 8);
        v[1] = u8(nx);
        v[2] = u8(u32(ny) >> 8);
        v[3] = u8(ny);
    }
}

bool drawsRadioSnapshot()
{
    const State& s = st();
    const RadioSnapshot& snap = radioSnapshot();
    // Needs a snapshot, a texture enabled in the first stage and at least one texture coordinate;
    // otherwise the texture registers may be left over from an earlier draw.
    if (snap.address == 0 || !(s.bp[0x28] >> 6 & 1) || (s.bp[0x00] & 0xF) == 0)
        return false;
    const u32 map = s.bp[0x28] & 7;
    // Maps 0-3 and 4-7 have separate register banks. Map 5 gives bank 0xA1, so its image0 is
    // register 0xA9 and its address register 0xB5.
    const u32 bank = map < 4 ? 0x80 + map : 0xA0 + map - 4;
    const u32 image0 = s.bp[bank + 8] & 0xFFFFFF;
    const u32 address = (s.bp[bank + 0x14] & 0x1FFFFF) * 32;
    // The cheap comparison comes first, so that the texture's identity is looked up for likely
    // matches and not for every orthographic draw.
    if (address != snap.address || image0 != snap.image0)
        return false;
    const u32 width = (image0 & 0x3FF) + 1, height = (image0 >> 10 & 0x3FF) + 1;
    u32 id = 0, revision = 0;
    textureIdentity(address, image0, false, 1, physPtr(address, levelBytes(4, width, height)), id, revision);
    // Address and size alone would still match after the memory was reused for another picture;
    // the revision changes with the bytes.
    return id == snap.id && revision == snap.revision;
}

void screenSpaceStep()
{
    const State& s = st();
    Widescreen& w = *s_ws;
    // Order decides: the radio snapshot comes before a scope mask, and the mask before the general
    // window. Perspective draws, and draws with an incomplete projection, give 0.
    u8 state = 0;
    if (orthographic()) {
        if (drawsRadioSnapshot())
            state = 1;
        else if (w.scopeDraw)
            state = 2;
        else if ((s.screenSpaceWindow && proj(0) != 1.0f) || w.ringDraw)
            state = 1;
    }
    if (state == w.screenSpaceSent)
        return;
    w.screenSpaceSent = state;
    aur(kExtScreenSpace2d);
    writeU8(state);
    if (switches().copyLog && w.screenSpaceLogs < 20) {
        ++w.screenSpaceLogs;
        static const char* kNames[3] = {"off", "on", "kept"};
        logf("gfx", "screen-space 2D %s (projection p0 %g)", kNames[state], double(proj(0)));
    }
}

void fillShiftStep()
{
    const State& s = st();
    Widescreen& w = *s_ws;
    // Outside the fill window the shift counts as 0, so changes of projShiftX and projShiftY there
    // send nothing.
    const f32 x = s.fillWindow ? s.projShiftX : 0, y = s.fillWindow ? s.projShiftY : 0;
    if (s.fillWindow == w.fillSent && x == w.fillShiftX && y == w.fillShiftY)
        return;
    w.fillSent = s.fillWindow;
    w.fillShiftX = x;
    w.fillShiftY = y;
    aur(kExtFillShift);
    writeU8(s.fillWindow ? 1 : 0);
    writeF32(x);
    writeF32(y);
}

// Sign-extends a 10-bit field: 0x1FF stays 511, 0x200 becomes -512 and 0x3FF becomes -1.
s32 signed10(u32 v) { return (v & 0x200) ? s32(v) - 0x400 : s32(v); }

// A background tile of a menu: an orthographic textured draw of a CMPR
// texture of 16 x 16 or more.
bool tileDraw(u64& key)
{
    const State& s = st();
    if (!s_ws->menuTiling || !orthographic() || (s.vcdHi & 3) == 0 || (s.bp[0x00] & 0xF) == 0)
        return false;
    const u32 image0 = s.bp[0x88];
    // The fields hold size minus one, so 15 means 16 texels. A size above 512 reads as negative
    // through signed10 and is refused too.
    if ((image0 >> 20 & 0xF) != 14 || signed10(image0 & 0x3FF) < 15 || signed10(image0 >> 10 & 0x3FF) < 15)
        return false;
    const u32 address = (s.bp[0x94] & 0x1FFFFF) * 32;
    // menuTiling recovers the address by truncating the key to 32 bits, so the address must stay
    // in the low half.
    key = u64(image0 & 0xEFFFFF) << 32 | address;
    return true;
}

// A fixed aspect from the settings wins; otherwise the render size is measured. A height of 0
// falls back to 4:3, for which tileCopies asks for no repeats.
f32 displayAspect()
{
    const f32 aspect = settings::aspectValue(settings::get().aspect);
    if (aspect > 0)
        return aspect;
    int width = 0, height = 0;
    LumenGetRenderSize(&width, &height);
    return height == 0 ? 4.0f / 3.0f : f32(width) / f32(height);
}

void redraw(const u8* cmd, u32 len)
{
    writeBytes(cmd, len);
    fifo::finish_draw();
}

// Learns which textures are background tiles from their rising addresses, then repeats known ones
// on both sides. The first seven tiles of a new run are drawn without repeats, unless their keys
// are known from an earlier frame.
void menuTiling(const u8* cmd, u32 len, u64 key)
{
    Widescreen& w = *s_ws;
    const u32 a = u32(key);
    // Drawing the same address again neither extends nor breaks the run, so one texture used many
    // times cannot confirm itself.
    if (w.tileRun.empty() || a != w.tileRunLast) {
        if (w.tileRun.empty())
            w.tileRunOk = false;
        if (a <= w.tileRunLast || a - w.tileRunLast > kTileRunGap) {
            w.tileRun.clear();
            w.tileRunOk = false;
        }
        if (w.tileRunOk) {
            // The run is already confirmed, so the lookup inserts the key at once without counting
            // again.
            w.tileTex[key];
        } else {
            w.tileRun.push_back(key);
            if (w.tileRun.size() >= kTileRunConfirmed) {
                // The eighth address confirms the run, and the seven before it are entered as
                // well, ready for their next draw.
                for (u64 k : w.tileRun)
                    w.tileTex[k];
                w.tileRunOk = true;
            }
        }
    }
    w.tileRunLast = a;
    const auto found = w.tileTex.find(key);
    if (found == w.tileTex.end())
        return;
    found->second.frame = st().frames;
    const TileCopies copies = tileCopies();
    if (copies.count == 0)
        return;
    // Clip space is 2 units wide, so an offset of 2k places a copy k whole screens away: k = 1
    // gives +2 and -2, directly beside the original.
    for (u32 k = 1; k <= copies.count; ++k) {
        sendProjection(f32(2 * k), false, 0);
        redraw(cmd, len);
        sendProjection(-f32(2 * k), false, 0);
        redraw(cmd, len);
    }
    // Back to the plain projection, or the draws that follow would land beside the screen.
    sendProjection(0, false, 0);
    // The blend waits until the tiles are finished: widescreenBeforeDraw runs it ahead of the
    // first draw that is not a known tile.
    w.seamPending = true;
}

u32 componentBytes(u32 type) { return type <= 1 ? 1 : type <= 3 ? 2 : 4; }

f32 component(const u8* p, u32 type, u32 shift)
{
    f32 v = 0;
    switch (type) {
    case 0: v = p[0]; break;
    case 1: v = s8(p[0]); break;
    case 2: v = be16(p); break;
    case 3: v = s16(be16(p)); break;
    default: return asFloat(be32(p));
    }
    // The shift counts fraction bits, so a raw 24 with shift 3 is 3.0. Floats have returned above,
    // since the shift does not apply to them.
    return std::ldexp(v, -s32(shift));
}

// Row `row` of the position matrix CP 0x30 selects, applied to (x, y, z, 1).
f32 matrixRow(u32 row, f32 x, f32 y, f32 z)
{
    const State& s = st();
    // The matrix index counts rows of four floats: index 3 with row 1 starts at float 16. The
    // check below keeps the read inside the 256 position matrix entries.
    const u32 base = (s.cpMtxA & 0x3F) * 4 + row * 4;
    if (base + 3 >= 256)
        return 0;
    return asFloat(s.xfMtx[base]) * x + asFloat(s.xfMtx[base + 1]) * y + asFloat(s.xfMtx[base + 2]) * z +
           asFloat(s.xfMtx[base + 3]);
}

// The x centre on screen of a draw's positions, orthographically projected.
bool screenCentreX(const u8* cmd, u32 len, f32& centre)
{
    const State& s = st();
    const u32 vatA = s.vatA[cmd[0] & 7];
    const u32 posMode = s.vcdLo >> 9 & 3;
    const u32 count = be16(cmd + 1);
    // A matrix index per vertex is refused because matrixRow uses the one matrix selected by CP
    // 0x30.
    if (count == 0 || (s.vcdLo & 1) || posMode == 0)
        return false;
    const u32 vertexSize = (len - 3) / count;
    // Texture matrix indices, one byte for each bit 1 to 8 of vcdLo, precede the position in the
    // vertex.
    const u32 offset = u32(__builtin_popcount(s.vcdLo & 0x1FE));
    const u32 type = vatA >> 1 & 7, shift = vatA >> 4 & 0x1F;
    const u32 components = (vatA & 1) ? 3 : 2;
    const u32 bytes = componentBytes(type);
    f32 lo = INFINITY, hi = -INFINITY;
    for (u32 v = 0; v < count; ++v) {
        const u8* vertex = cmd + 3 + v * vertexSize + offset;
        const u8* pos = vertex;
        if (posMode >= 2) {
            // Mode 2 is an 8-bit index into the position array and mode 3 a 16-bit one; mode 1 has
            // the position inline.
            const u32 index = posMode == 2 ? vertex[0] : be16(vertex);
            const ArrayShadow& a = s.arrays[0];
            pos = physPtr(a.base + a.stride * index, components * bytes);
            if (!pos)
                return false;
        }
        const f32 x = component(pos, type, shift), y = component(pos + bytes, type, shift);
        const f32 z = components == 3 ? component(pos + 2 * bytes, type, shift) : 0;
        const f32 screen = proj(0) * matrixRow(0, x, y, z) + proj(1);
        lo = std::min(lo, screen);
        hi = std::max(hi, screen);
    }
    // The middle of the extent, not the mean of the vertices, so uneven vertex spacing does not
    // move it.
    centre = (lo + hi) * 0.5f;
    return true;
}

// The decorative element at the left of a menu, drawn again mirrored on the
// right where a wide screen leaves room. Its partner element gives the
// distance of the mirror line from it.
void wingStep(const u8* cmd, u32 len)
{
    const State& s = st();
    Widescreen& w = *s_ws;
    if (!w.menuTiling || !orthographic())
        return;
    const u32 image0 = s.bp[0x88];
    const u32 shape = image0 & 0xFFFFF;
    // Both shapes are CMPR with sizes stored minus one: 0x27E2F is 560 x 160, the element to
    // mirror, and 0x3FCDF is 224 x 256, its partner.
    if ((image0 >> 20 & 0xF) != 14 || (shape != 0x27E2F && shape != 0x3FCDF))
        return;
    f32 centre = 0;
    if (!screenCentreX(cmd, len, centre))
        return;
    if (shape == 0x27E2F) {
        w.wingSeen = true;
        w.wingCenter = centre;
        // The partner is measured after this element, so the first appearance only records the
        // centre; the mirrored copy starts once an offset has been learned.
        if (!w.wingOffsetKnown || tileCopies().count == 0)
            return;
        const u32 genMode = s.bp[0x00];
        const u32 cull = genMode >> 14 & 3;
        // Mirroring reverses the winding, so culling front faces must become culling back faces.
        // XOR with 0xC000 turns 1 into 2 and 2 into 1; modes 0 and 3 do not depend on winding and
        // are left alone.
        const bool swapCull = cull == 1 || cull == 2;
        if (swapCull)
            bpFull(0x00u << 24 | ((genMode ^ 0xC000) & 0xFFFFFF));
        sendProjection(0, true, centre + w.wingOffset);
        redraw(cmd, len);
        sendProjection(0, false, 0);
        if (swapCull)
            bpFull(0x00u << 24 | (genMode & 0xFFFFFF));
        return;
    }
    // wingSeen is cleared at frame end, so a partner is never measured against a centre from an
    // earlier frame.
    if (w.wingSeen) {
        w.wingOffset = centre - w.wingCenter;
        w.wingOffsetKnown = true;
    }
}

// A full-screen card drawn in perspective: four copies beyond its edges
// carry its border colour out to the edges of a wider screen.
void cardFill(const u8* cmd, u32 len)
{
    const State& s = st();
    if (cmd[0] != 0x80 || be16(cmd + 1) != 4 || !perspective())
        return;
    const u32 vatA = s.vatA[0];
    // Requires inline x, y, z floats at the very start of the vertex, with no matrix indices
    // before them, because the positions are read and overwritten in place.
    if ((s.vcdLo & 0x1FF) != 0 || (s.vcdLo >> 9 & 3) != 1 || !(vatA & 1) || (vatA >> 1 & 7) != 4)
        return;
    for (u32 field = 9; field < 17; field += 2)
        if ((s.vcdLo >> field & 3) >= 2)
            return;
    for (u32 t = 0; t < 8; ++t)
        if ((s.vcdHi >> (2 * t) & 3) >= 2)
            return;
    const u32 vertexSize = (len - 3) / 4;
    if (vertexSize < 12)
        return;
    f32 obj[4][3], sx[4], sy[4];
    for (u32 i = 0; i < 4; ++i) {
        const u8* p = cmd + 3 + i * vertexSize;
        for (u32 c = 0; c < 3; ++c)
            obj[i][c] = asFloat(be32(p + 4 * c));
        const f32 vx = matrixRow(0, obj[i][0], obj[i][1], obj[i][2]);
        const f32 vy = matrixRow(1, obj[i][0], obj[i][1], obj[i][2]);
        const f32 vz = matrixRow(2, obj[i][0], obj[i][1], obj[i][2]);
        // Visible points have negative view z. Written as a negation so that NaN is refused too,
        // and the division below cannot be by zero.
        if (!(vz < 0))
            return;
        sx[i] = (proj(0) * vx + proj(1) * vz) / -vz;
        sy[i] = (proj(2) * vy + proj(3) * vz) / -vz;
    }
    const f32 minX = *std::min_element(sx, sx + 4), maxX = *std::max_element(sx, sx + 4);
    const f32 minY = *std::min_element(sy, sy + 4), maxY = *std::max_element(sy, sy + 4);
    // The quad must reach within 0.02 of all four view edges, or it is not a full-screen card.
    if (maxX < 0.98f || minX > -0.98f || maxY < 0.98f || minY > -0.98f)
        return;
    const f32 toleranceX = 0.02f * (maxX - minX), toleranceY = 0.02f * (maxY - minY);
    // corner[c] = the vertex at c: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
    int corner[4] = {-1, -1, -1, -1};
    // Sorts the vertices by screen position, since their order in the command is not fixed. One
    // that is off a corner, or a second one at the same corner, refuses the card; passing all four
    // therefore fills the whole table.
    for (u32 i = 0; i < 4; ++i) {
        const bool left = std::fabs(sx[i] - minX) <= toleranceX, right = std::fabs(sx[i] - maxX) <= toleranceX;
        const bool top = std::fabs(sy[i] - maxY) <= toleranceY, bottom = std::fabs(sy[i] - minY) <= toleranceY;
        if ((!left && !right) || (!top && !bottom))
            return;
        const u32 c = (top ? 0 : 2) + (left ? 0 : 1);
        if (corner[c] != -1)
            return;
        corner[c] = int(i);
    }
    // Each edge: its two vertices and their partners across the quad.
    struct Edge {
        u32 edge[2], far[2];
    };
    static constexpr Edge kEdges[4] = {{{0, 2}, {1, 3}}, {{1, 3}, {0, 2}}, {{0, 1}, {2, 3}}, {{2, 3}, {0, 1}}};
    std::vector<u8>& buf = s_ws->buf;
    for (const Edge& e : kEdges) {
        buf.assign(cmd, cmd + 3 + 4 * vertexSize);
        for (u32 k = 0; k < 2; ++k) {
            const u32 near = u32(corner[e.edge[k]]), far = u32(corner[e.far[k]]);
            u8* farOut = buf.data() + 3 + far * vertexSize;
            u8* nearOut = buf.data() + 3 + near * vertexSize;
            // The far vertex becomes a full copy of the near one, attributes included, so the new
            // quad begins at the card's edge and carries the edge's colour across.
            std::memcpy(farOut, cmd + 3 + near * vertexSize, vertexSize);
            for (u32 c = 0; c < 3; ++c) {
                // Moves the near vertex outwards by four card widths in object space. With near -1
                // and far 1 it lands at -1 + 4 x (-2) = -9, so the copy spans -9 to -1 and keeps
                // the original winding.
                const f32 moved = obj[near][c] + 4 * (obj[near][c] - obj[far][c]);
                putBe32(nearOut + 4 * c, std::bit_cast<u32>(moved));
            }
        }
        redraw(buf.data(), u32(buf.size()));
    }
}

// The seam blend, on the render worker: per target layout one pipeline.
struct SeamPayload {
    // A raw handle, because the payload travels as plain bytes; the reference it stands for must
    // be released by hand on every path.
    WGPUTextureView view;
    f32 band;
    u32 pad;
};
static_assert(sizeof(SeamPayload) == 16);

struct SeamPipeline {
    wgpu::RenderPipeline pipeline;
    wgpu::BindGroupLayout layout;
    wgpu::Buffer uniform;
    // The band last written to the uniform buffer; -1 differs from any band seamBlend passes, so
    // the first draw uploads it.
    f32 band = -1;
};

// The seams lie H x 2/3, half the width of a 4:3 picture, from the centre, less H/240. At 1920 x
// 1080 that is 715.5 pixels, so x = 244.5 and 1675.5. At a seam the pixel mirrored from inside
// shows fully, fading to the pixel's own colour at the band's outer edge.
constexpr const char* kSeamShader = R"(
@group(0) @binding(0) var snapshot: texture_2d<f32>;
@group(0) @binding(1) var<uniform> band: vec4f;

struct VertexOut {
    @builtin(position) position: vec4f,
};

// Two quads of full height, each from a seam outwards by H x band.
@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> VertexOut {
    let size = vec2f(textureDimensions(snapshot));
    let seamOffset = size.y * 2.0 / 3.0 - size.y / 240.0;
    let width = size.y * band.x;
    let quad = index / 6u;
    let corner = array<vec2f, 6>(vec2f(0.0, 0.0), vec2f(1.0, 0.0), vec2f(0.0, 1.0),
                                 vec2f(1.0, 0.0), vec2f(1.0, 1.0), vec2f(0.0, 1.0))[index % 6u];
    var x0: f32;
    var x1: f32;
    if (quad == 0u) {
        x1 = size.x * 0.5 - seamOffset;
        x0 = x1 - width;
    } else {
        x0 = size.x * 0.5 + seamOffset;
        x1 = x0 + width;
    }
    let x = mix(x0, x1, corner.x);
    var out: VertexOut;
    out.position = vec4f(x / size.x * 2.0 - 1.0, 1.0 - corner.y * 2.0, 0.0, 1.0);
    return out;
}

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4f {
    let size = vec2f(textureDimensions(snapshot));
    let seamOffset = size.y * 2.0 / 3.0 - size.y / 240.0;
    let left = size.x * 0.5 - seamOffset;
    let right = size.x * 0.5 + seamOffset;
    let x = in.position.x;
    let seam = select(right, left, abs(x - left) < abs(x - right));
    let limit = vec2i(textureDimensions(snapshot)) - vec2i(1);
    let y = clamp(i32(in.position.y), 0, limit.y);
    let mirrored = textureLoad(snapshot, vec2i(clamp(i32(2.0 * seam - x), 0, limit.x), y), 0);
    let own = textureLoad(snapshot, vec2i(clamp(i32(x), 0, limit.x), y), 0);
    let t = smoothstep(0.0, 1.0, abs(x - seam) / (size.y * band.x));
    return mix(mirrored, own, t);
}
)";

std::unordered_map<u64, SeamPipeline>& seamPipelines()
{
    // Allocated once and never freed, so no GPU object is released by static destruction at exit.
    static auto* pipelines = new std::unordered_map<u64, SeamPipeline>;
    return *pipelines;
}

SeamPipeline buildSeamPipeline(const lumen::gfx::DrawContext& context)
{
    SeamPipeline p;
    const wgpu::Device& device = context.device;
    const wgpu::ShaderModule module = lumen::webgpu::create_shader_module("menu seams", kSeamShader);
    wgpu::BindGroupLayoutEntry entries[2] = {};
    entries[0].binding = 0;
    entries[0].visibility = wgpu::ShaderStage::Vertex | wgpu::ShaderStage::Fragment;
    // The shader reads with textureLoad and no sampler, so no filterable format is needed.
    entries[0].texture.sampleType = wgpu::TextureSampleType::UnfilterableFloat;
    entries[0].texture.viewDimension = wgpu::TextureViewDimension::e2D;
    entries[1].binding = 1;
    entries[1].visibility = wgpu::ShaderStage::Vertex | wgpu::ShaderStage::Fragment;
    entries[1].buffer.type = wgpu::BufferBindingType::Uniform;
    entries[1].buffer.minBindingSize = 16;
    wgpu::BindGroupLayoutDescriptor bglDesc;
    bglDesc.label = "menu seams";
    bglDesc.entryCount = 2;
    bglDesc.entries = entries;
    p.layout = device.CreateBindGroupLayout(&bglDesc);
    wgpu::PipelineLayoutDescriptor layoutDesc;
    layoutDesc.label = "menu seams";
    layoutDesc.bindGroupLayoutCount = 1;
    layoutDesc.bindGroupLayouts = &p.layout;
    const wgpu::PipelineLayout pipelineLayout = device.CreatePipelineLayout(&layoutDesc);
    const lumen::gfx::RenderTargetLayout& rt = context.layout;
    wgpu::ColorTargetState targets[lumen::gfx::kMaxColorAttachments];
    const u32 count = std::min(rt.colorCount, lumen::gfx::kMaxColorAttachments);
    for (u32 i = 0; i < count; ++i) {
        targets[i].format = static_cast<wgpu::TextureFormat>(rt.colors[i].format);
        targets[i].writeMask = wgpu::ColorWriteMask::All;
    }
    wgpu::FragmentState fragment;
    fragment.module = module;
    fragment.entryPoint = "fs_main";
    fragment.targetCount = count;
    fragment.targets = targets;
    wgpu::DepthStencilState depth;
    // The pipeline must name the pass's depth format even though the blend neither tests nor
    // writes depth; without a depth attachment the state is left out below.
    depth.format = static_cast<wgpu::TextureFormat>(rt.depthFormat);
    depth.depthWriteEnabled = false;
    depth.depthCompare = wgpu::CompareFunction::Always;
    wgpu::RenderPipelineDescriptor desc;
    desc.label = "menu seams";
    desc.layout = pipelineLayout;
    desc.vertex.module = module;
    desc.vertex.entryPoint = "vs_main";
    desc.primitive.topology = wgpu::PrimitiveTopology::TriangleList;
    desc.multisample.count = std::max(rt.sampleCount, 1u);
    desc.fragment = &fragment;
    desc.depthStencil = rt.depthFormat != 0 ? &depth : nullptr;
    p.pipeline = device.CreateRenderPipeline(&desc);
    wgpu::BufferDescriptor bufferDesc;
    bufferDesc.label = "menu seams";
    bufferDesc.size = 16;
    bufferDesc.usage = wgpu::BufferUsage::Uniform | wgpu::BufferUsage::CopyDst;
    p.uniform = device.CreateBuffer(&bufferDesc);
    return p;
}

void seamDraw(const lumen::gfx::DrawContext& context, const wgpu::RenderPassEncoder& pass, const void* payload,
              size_t size, void*)
{
    if (size != sizeof(SeamPayload))
        return;
    SeamPayload p;
    std::memcpy(&p, payload, sizeof p);
    // The payload owns one reference to the view, released here.
    const wgpu::TextureView view = wgpu::TextureView::Acquire(p.view);
    if (!view || context.layout.colorCount == 0)
        return;
    auto& pipelines = seamPipelines();
    // A pipeline fits just the formats and sample count it was built for, hence one per layout
    // hash, built at first use.
    auto found = pipelines.find(context.layout.hash);
    if (found == pipelines.end())
        found = pipelines.emplace(context.layout.hash, buildSeamPipeline(context)).first;
    SeamPipeline& sp = found->second;
    if (sp.band != p.band) {
        const f32 uniform[4] = {p.band, 0, 0, 0};
        context.queue.WriteBuffer(sp.uniform, 0, uniform, sizeof uniform);
        sp.band = p.band;
    }
    wgpu::BindGroupEntry entries[2] = {};
    entries[0].binding = 0;
    entries[0].textureView = view;
    entries[1].binding = 1;
    entries[1].buffer = sp.uniform;
    entries[1].size = 16;
    wgpu::BindGroupDescriptor bgDesc;
    bgDesc.label = "menu seams";
    bgDesc.layout = sp.layout;
    bgDesc.entryCount = 2;
    bgDesc.entries = entries;
    const wgpu::BindGroup group = context.device.CreateBindGroup(&bgDesc);
    const u32 width = context.layout.colors[0].width, height = context.layout.colors[0].height;
    pass.SetPipeline(sp.pipeline);
    pass.SetBindGroup(0, group);
    // The shader computes positions from the whole target, so a viewport or scissor left by
    // earlier draws would displace or cut the strips.
    pass.SetViewport(0, 0, f32(width), f32(height), 0, 1);
    pass.SetScissorRect(0, 0, width, height);
    // Two quads of six vertices, generated from the vertex index without a vertex buffer.
    pass.Draw(12);
}

f32 seamBand()
{
    // Read once per process. A value of 0, or text that is not a number, yields 0 and seamBlend
    // then does nothing.
    static const f32 band = [] {
        const char* v = std::getenv("QX_SEAM_BAND");
        return v ? f32(std::strtod(v, nullptr)) : kDefaultSeamBand;
    }();
    return band;
}

// A snapshot of the current pass's colour for the seam blend; empty when
// the renderer cannot make one.
wgpu::TextureView passColourSnapshot()
{
    // The blend reads the colours it also draws over, and a pass cannot sample its own attachment,
    // so it needs a resolved copy.
    lumen::gfx::ResolveDesc desc;
    desc.color = true;
    lumen::gfx::ResolvedTargets out;
    if (!lumen::gfx::resolve_pass(desc, out))
        return {};
    return out.colorView;
}

void seamBlend()
{
    Widescreen& w = *s_ws;
    // Cleared before the early returns, so a blend that cannot be made is dropped and not tried
    // again at every draw.
    w.seamPending = false;
    if (lumen::gfx::is_offscreen())
        return;
    const f32 band = seamBand();
    if (band <= 0)
        return;
    wgpu::TextureView view = passColourSnapshot();
    if (view)
        pushSeamDraw(view.MoveToCHandle(), band);
}

}  // namespace

bool pushSeamDraw(WGPUTextureView snapshot, f32 band)
{
    Widescreen& w = *s_ws;
    if (w.seamType == 0) {
        lumen::gfx::DrawTypeDescriptor desc;
        desc.name = "menu seams";
        desc.draw = seamDraw;
        w.seamType = lumen::gfx::register_draw_type(desc);
    }
    const SeamPayload payload{snapshot, band, 0};
    if (lumen::gfx::push_custom_draw(w.seamType, &payload, sizeof payload))
        return true;
    // The draw was not queued, so seamDraw will not run to release the reference.
    wgpuTextureViewRelease(snapshot);
    return false;
}

TileCopies tileCopies()
{
    const f32 ratio = displayAspect() / (4.0f / 3.0f);
    if (ratio < 1.01f)
        return {0, ratio};
    // Half the extra width per side, in 4:3 screens, truncated plus one. 16:9 has ratio 1.333:
    // 0.167 truncates to 0, giving one copy; ratio 3 gives two. Below 1.01 no copies are made.
    return {u32((ratio - 1) * 0.5f) + 1, ratio};
}

DrawPlan widescreenBeforeDraw(const u8* cmd, u32 len)
{
    Widescreen& w = *s_ws;
    const State& s = st();
    const DrawKind kind = recognise(cmd, len);
    w.ringDraw = kind == kRing;
    w.scopeDraw = kind == kScope || kind == kScopeWide;
    DrawPlan plan{false, cmd, len};
    // A dropped ring returns before any command is written, so it neither triggers the seam blend
    // nor changes the renderer's state.
    if (kind == kRing && s.dropWindow)
        return {true, nullptr, 0};
    if (kind == kScopeWide) {
        rewriteScopeWide(cmd);
        plan = {false, w.rewritten, 51};
    }
    u64 key = 0;
    // Any draw but a known tile ends the background, so the seams are blended now, beneath what
    // the menu draws on top.
    if (w.seamPending && !(tileDraw(key) && w.tileTex.count(key)))
        seamBlend();
    screenSpaceStep();
    fillShiftStep();
    return plan;
}

void widescreenAfterDraw(const u8* cmd, u32 len)
{
    u64 key = 0;
    if (tileDraw(key))
        menuTiling(cmd, len, key);
    wingStep(cmd, len);
    cardFill(cmd, len);
}

void overlayWindowClosed(bool drop)
{
    Widescreen& w = *s_ws;
    if (w.ringDraws >= 1 && w.ringDraws < kRingDrawsOfTheCrawlView && w.outerLogs < 3) {
        ++w.outerLogs;
        logf("gfx", "overlay pass: %u ring-like quads (not the crawl view's ring)", w.ringDraws);
    }
    if (w.ringDraws >= kRingDrawsOfTheCrawlView) {
        if (w.ringLogs < 3) {
            ++w.ringLogs;
            logf("gfx", "crawl view's ring: %u draws (%s)", w.ringDraws, drop ? "left out" : "one layer");
        }
        w.ringSeenAt = retraceStamp();
    }
    if (w.scopeDraws > 0) {
        if (w.scopeLogs < 3) {
            ++w.scopeLogs;
            logf("gfx", "scope mask: %u draws (kept round at 4:3)", w.scopeDraws);
        }
        w.scopeSeenAt = retraceStamp();
    }
    // The counts belong to one window; carried over, they could add up to a ring over several
    // windows.
    w.ringDraws = w.scopeDraws = 0;
}

void seamBlendIfPending()
{
    if (s_ws->seamPending)
        seamBlend();
}

void widescreenFrameEnd()
{
    Widescreen& w = *s_ws;
    w.tileRun.clear();
    w.tileRunLast = 0;
    w.tileRunOk = false;
    // A request still open here is discarded, so seamBlendIfPending has to run before this in the
    // frame.
    w.seamPending = false;
    w.wingSeen = false;
    const u64 frame = st().frames;
    if (frame % 64 != 0)
        return;
    std::erase_if(w.tileTex, [frame](const auto& entry) { return frame - entry.second.frame > kTileForgetFrames; });
}

void widescreenResetForTest()
{
    const u64 seamType = s_ws->seamType;
    delete s_ws;
    s_ws = new Widescreen;
    s_ws->seamType = seamType;  // registered with the renderer, which outlives a test case
}

}  // namespace rt::gfx::bridge

namespace rt::gfx {

void setMenuTiling(bool on)
{
    bridge::Widescreen& w = *bridge::s_ws;
    if (w.menuTiling == on)
        return;
    w.menuTiling = on;
    // What was learned belongs to the previous mode; tiles and the wing offset are learned afresh
    // after a switch.
    w.tileTex.clear();
    w.tileRun.clear();
    w.tileRunOk = false;
    w.seamPending = false;
    w.wingOffsetKnown = false;
}

bool menuTiling() { return bridge::s_ws->menuTiling; }

u32 shadeRingSeenAt() { return u32(bridge::s_ws->ringSeenAt); }

}  // namespace rt::gfx
