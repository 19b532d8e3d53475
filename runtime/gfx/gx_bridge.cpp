// The command path: register shadows, the rewrites of the scissor, viewport
// and projection that the box offset asks for, array bases as host
// pointers, and the draw path that sends what a draw reads first.
#include "runtime/gfx/gx_bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lumen/vi.h"
#include "runtime/events.h"
#include "runtime/gfx/bridge_state.h"
#include "runtime/gfx/draw_debug.h"
#include "runtime/gfx/fifo_writer.h"
#include "runtime/gfx/radio_picture.h"
#include "runtime/gfx/widescreen.h"
#include "runtime/host.h"
#include "runtime/log.h"
#include "runtime/mem.h"

namespace rt::gfx {
namespace bridge {

// Takes the guest's commands one at a time, records register writes in a shared shadow State and
// writes each command on to the renderer as it came, rewritten or not at all. onCommand picks the
// handler by opcode. Register handlers update the shadows, and onDraw later uses them to work out
// what a draw needs ahead of its own bytes. The box offset is taken out of its register and
// applied to scissor, viewport and projection instead. sendViewport has to run before
// sendProjection, because it leaves the shift that the projection then carries.
bool s_enabled = false;
bool s_gxThread = false;

namespace {

// bridgeResetForTest deletes and replaces this object, so a reference taken from st() must not be
// kept across a reset.
State* s_state = new State;
Switches s_switches;
bool s_switchesRead = false;

// For most of these variables it is enough to be set, whatever the value. QX_NO_XFB turns the XFB
// off even when it is "0", and the value 2 also presents at texture copies.
Switches readSwitches()
{
    Switches s;
    s.allowMerge = std::getenv("QX_NO_MERGE") == nullptr;
    if (const char* o = std::getenv("QX_GX_OVERRIDE")) {
        s.override = o;
        s.hasOverride = true;
    }
    const char* noXfb = std::getenv("QX_NO_XFB");
    s.xfb = noXfb == nullptr;
    s.presentAtTexCopy = noXfb && std::atoi(noXfb) == 2;
    s.copyLog = std::getenv("QX_COPY_LOG") != nullptr;
    s.texLog = std::getenv("QX_TEX_LOG") != nullptr;
    s.testClear = std::getenv("QX_GFX_TEST") != nullptr;
    return s;
}

u32 be32(const u8* p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
u16 be16(const u8* p) { return u16(p[0] << 8 | p[1]); }
f32 asFloat(u32 bits) { return std::bit_cast<f32>(bits); }
u32 asBits(f32 value) { return std::bit_cast<u32>(value); }

// A substring search, so one variable can hold several words with any separator between them.
bool overrideHas(const char* word) { return s_switches.override.find(word) != std::string::npos; }

// QX_GX_OVERRIDE: a debugging switch that forces culling, fog, depth or
// alpha tests off. False when the register is not one it changes.
bool overrideValue(u32 reg, u32& value)
{
    switch (reg) {
    case 0x00:
        if (!overrideHas("nocull"))
            return false;
        // Cull mode 3 rejects every triangle. It is kept, since clearing it would make geometry
        // appear that the game hides on purpose.
        if ((value >> 14 & 3) != 3)
            value &= ~(3u << 14);
        return true;
    case 0xF1:
        if (!overrideHas("nofog"))
            return false;
        // Fog type 0 is no fog; the other bits of the register stay as the game set them.
        value &= ~(7u << 21);
        return true;
    case 0x40:
        if (!overrideHas("zalways"))
            return false;
        // Depth function 7 is "always", in bits 1 to 3. The depth test enable and the write bit
        // are left alone.
        value |= 7u << 1;
        return true;
    case 0xF3:
        if (!overrideHas("aalways"))
            return false;
        // Both alpha compares become 7, "always", joined by operation 0, "and". The two reference
        // values in the low 16 bits survive.
        value = (value & ~0xFF0000u) | 0x3F0000u;
        return true;
    default: return false;
    }
}

void forwardBp(const u8* cmd, u32 len, u32 reg, u32 value)
{
    // An override sends the merged shadow value, cut to 24 bits, while the plain path repeats the
    // guest's own bytes.
    if (s_switches.hasOverride && overrideValue(reg, value))
        bpFull(reg << 24 | (value & 0xFFFFFF));
    else
        writeBytes(cmd, len);
    // Draw-done (0x45 with bit 1) and the two token registers mark points the guest can wait for,
    // so the FIFO is drained here. This comes after the write; a drain before it would not cover
    // the command itself.
    if (reg == 0x47 || reg == 0x48 || (reg == 0x45 && (value & 2)))
        gpSync();
}

// Registers from 0x80 belong to maps 0 to 3 and those from 0xA0 to maps 4 to 7, with the map in
// the low two bits: 0x89 gives 1, 0xA2 gives 6.
void markTextureSlot(u32 reg) { st().maps[(reg & 3) + (reg >= 0xA0 ? 4 : 0)].dirty = true; }

void onBp(const u8* cmd, u32 len)
{
    State& s = st();
    const u32 reg = cmd[1];
    const u32 v = u32(cmd[2]) << 16 | u32(cmd[3]) << 8 | cmd[4];
    // A recognised marker returns before the shadow is touched, so it neither reaches the renderer
    // nor uses up a pending write mask. Bit 0 opens or closes the window. Other values of 0x7E go
    // on as an ordinary write.
    if (reg == 0x7E) {
        // Markers the game integration puts around overlay drawing.
        const bool on = v & 1;
        switch (v & ~1u) {
        case 0x5C5200: s.screenSpaceWindow = on; return;
        case 0x5C5210: s.fillWindow = on; return;
        case 0x5C5220:
            s.screenSpaceAllWindow = on;
            if (!on)
                overlayWindowClosed(false);
            return;
        case 0x5C5230:
            s.dropWindow = on;
            if (!on)
                overlayWindowClosed(true);
            return;
        default: break;
        }
    }
    // The mask applies to the next register write alone. It is passed on as well, because the
    // renderer gets that next write with its bits unmerged.
    if (reg == 0xFE) {
        s.bpMask = v;
        writeBytes(cmd, len);
        return;
    }
    // Bits outside the mask keep their old value: with 0x123456 stored and mask 0x0000FF, writing
    // 0xABCDEF stores 0x1234EF. The mask then goes back to all ones.
    s.bp[reg] = (s.bp[reg] & ~s.bpMask) | (v & s.bpMask);
    s.bpMask = 0xFFFFFF;
    s.bpValid.set(reg);
    const u32 value = s.bp[reg];
    if ((reg >= 0x80 && reg <= 0x9B) || (reg >= 0xA0 && reg <= 0xBB)) {
        markTextureSlot(reg);
        forwardBp(cmd, len, reg, value);
        return;
    }
    switch (reg) {
    case 0x59: {
        const s32 offX = s32(value & 0x3FF) * 2 - 340;
        const s32 offY = s32(value >> 10 & 0x3FF) * 2 - 340;
        // A repeated offset costs nothing. boxBiasSent lets the very first write through even when
        // its offset equals the one already in the state.
        if (offX == s.boxOffX && offY == s.boxOffY && s.boxBiasSent)
            return;
        s.boxOffX = offX;
        s.boxOffY = offY;
        s.boxBiasSent = true;
        bpFull(0x59000000 | 0x0D5B56);
        // All three depend on the offset. The viewport goes before the projection because it
        // computes projShiftX and projShiftY.
        sendScissor();
        sendViewport();
        sendProjection(0, false, 0);
        return;
    }
    // The guest's corner is not forwarded; sendScissor builds both corners anew from the shadows
    // and the offset.
    case 0x20:
    case 0x21: sendScissor(); return;
    case 0x52: copyExecute(value); return;
    // Records the palette load under its 10-bit slot and sends nothing here. The source address
    // comes from register 0x64, which must be written first, in units of 32 bytes. The count field
    // is in units of 16, so 16 means 256 entries.
    case 0x65: {
        TlutLoad& load = s.tlutLoads[value & 0x3FF];
        load = {(s.bp[0x64] & 0x1FFFFF) * 32, (value >> 10 & 0x7FF) * 16, 0, false};
        return;
    }
    default: forwardBp(cmd, len, reg, value); return;
    }
}

void onCp(const u8* cmd, u32 len)
{
    State& s = st();
    const u32 reg = cmd[1];
    const u32 value = be32(cmd + 2);
    s.cpValid.set(reg);
    s.cp[reg] = value;
    if (reg >= 0xA0 && reg <= 0xAF) {
        // Array bases reach the renderer as host pointers, through sendArray.
        ArrayShadow& a = s.arrays[reg - 0xA0];
        const u32 base = value & 0x3FFFFFF;
        // Writing the same base again keeps the size already sent. A new base sets it to 0, so the
        // next draw or indexed load that uses the array sends it again.
        if (base != a.base) {
            a.base = base;
            a.sent = 0;
        }
        return;
    }
    // Strides, vertex descriptors and formats are both shadowed and forwarded: vertexLayout has to
    // read a draw's vertices exactly as the renderer will.
    if (reg >= 0xB0 && reg <= 0xBF)
        s.arrays[reg - 0xB0].stride = value & 0xFF;
    else if (reg == 0x60)
        s.vcdHi = value;
    else if (reg == 0x50)
        s.vcdLo = value;
    else if (reg >= 0x90 && reg <= 0x97)
        s.vatC[reg - 0x90] = value;
    else if (reg >= 0x80 && reg <= 0x87)
        s.vatB[reg - 0x80] = value;
    else if (reg >= 0x70 && reg <= 0x77)
        s.vatA[reg - 0x70] = value;
    else if (reg == 0x30)
        s.cpMtxA = value;
    writeBytes(cmd, len);
}

void onXf(const u8* cmd, u32 len)
{
    State& s = st();
    const u32 a = be16(cmd + 3);
    // The header is five bytes: opcode, count and address. The word count is taken from the
    // length, so 29 bytes hold 6 words.
    const u32 n = (len - 5) / 4;
    if (a < kXfWords)
        s.xfBlock[a] = u16(std::max<u32>(s.xfBlock[a], n));
    for (u32 k = 0; k < n && a + k < kXfWords; ++k) {
        const u32 at = a + k;
        const u32 word = be32(cmd + 5 + 4 * k);
        s.xfMem[at] = word;
        if (at < 0x100)
            s.xfMtx[at] = word;
        if (at >= 0x101A && at <= 0x101F) {
            s.xfVp[at - 0x101A] = word;
            // One bit per word written. sendViewport waits for all six (0x3F) and sendProjection
            // for all seven (0x7F), so neither sends a half-known block.
            s.viewportWords |= u8(1u << (at - 0x101A));
        }
        if (at >= 0x1020 && at <= 0x1026) {
            s.xfProj[at - 0x1020] = word;
            s.projectionWords |= u8(1u << (at - 0x1020));
        }
    }
    // Both tests ask whether the load, a up to but not including a + n, overlaps the block. A load
    // of 6 words at 0x101A ends at 0x1020: it touches the viewport and not the projection.
    const bool touchesViewport = a < 0x1020 && a + n >= 0x101B;
    const bool touchesProjection = a < 0x1027 && a + n >= 0x1021;
    const bool offsetActive = s.boxOffX != 0 || s.boxOffY != 0;
    // Kept from before sendViewport, which may change them, for the comparison below.
    const f32 shiftX = s.projShiftX, shiftY = s.projShiftY;
    // A load of exactly the viewport is left out when an offset is active, since sendViewport
    // writes all six words itself. A wider or partial load still goes out, as its other words are
    // needed, and the corrected viewport follows it.
    if (!(touchesViewport && offsetActive && n == 6 && a == 0x101A))
        writeBytes(cmd, len);
    if (touchesViewport && offsetActive)
        sendViewport();
    const bool shifted = s.projShiftX != 0 || s.projShiftY != 0;
    const bool completeProjection = a <= 0x1020 && a + n >= 0x1027;
    const bool shiftChanged = shiftX != s.projShiftX || shiftY != s.projShiftY;
    // The projection is sent again when the guest's raw one has just overwritten a shifted one,
    // when part of it changed under an active offset, or when the new viewport altered the shift.
    if ((touchesProjection && shifted) || (touchesProjection && !completeProjection && offsetActive) || shiftChanged)
        sendProjection(0, false, 0);
}

// Does the indexed load on the shadow, reading the words from guest memory, and passes the command
// on. Opcodes 0x20, 0x28, 0x30 and 0x38 use arrays 12 to 15. The fourth byte holds the count less
// one and the top of the address: 0xB0 0x00 loads 12 words at 0.
void onIndexedXf(const u8* cmd, u32 len)
{
    State& s = st();
    const u32 kind = (cmd[0] - 0x20) >> 3;
    const u32 array = 12 + kind;
    const u32 index = be16(cmd + 1);
    const u32 n = (cmd[3] >> 4) + 1;
    const u32 d = u32(cmd[3] & 0xF) << 8 | cmd[4];
    const u32 stride = s.arrays[array].stride ? s.arrays[array].stride : 4;
    const u32 source = s.arrays[array].base + stride * index;
    if (const u8* words = physPtr(source, n * 4)) {
        for (u32 k = 0; k < n && d + k < kXfWords; ++k) {
            const u32 word = be32(words + 4 * k);
            s.xfMem[d + k] = word;
            if (kind == 0 && d + k < 0x100)
                s.xfMtx[d + k] = word;
        }
        if (d < kXfWords)
            s.xfBlock[d] = u16(std::max<u32>(s.xfBlock[d], n));
    }
    // The array has to be sent before the command, which names just an index into it. The size
    // reaches to the end of this load.
    sendArray(array, stride * index + n * 4);
    writeBytes(cmd, len);
}

// Where a draw's vertices hold indices, for the attributes that use one.
struct IndexField {
    // Bytes from the start of the vertex.
    u32 offset;
    u32 size;   // 1 or 2 bytes
    u32 count;  // 3 for a normal, binormal and tangent indexed apart
    u32 array;
};

struct VertexLayout {
    u32 size = 0;
    u32 fieldCount = 0;
    // Twelve is the most there can be: position, normal, two colours and eight texture
    // coordinates.
    IndexField fields[12];
};

u32 componentBytes(u32 type) { return type == 0 || type == 1 ? 1 : type == 2 || type == 3 ? 2 : 4; }

// Adds up the attributes in the order they stand in the stream, so each field's offset is the size
// of all before it and the order here must not change. With an 8-bit position index, a 16-bit
// normal index and a direct 4-byte colour, the fields are at 0 and 1 and a vertex takes 7 bytes.
VertexLayout vertexLayout(u32 format)
{
    const State& s = st();
    const u32 vatA = s.vatA[format], vatB = s.vatB[format], vatC = s.vatC[format];
    VertexLayout layout;
    // Matrix indices come first, one direct byte for each bit set.
    if (s.vcdLo & 1)
        layout.size += 1;
    for (u32 t = 0; t < 8; ++t)
        if (s.vcdLo >> (1 + t) & 1)
            layout.size += 1;
    // Mode 0 is absent, 1 is data in the vertex itself, 2 an 8-bit index and 3 a 16-bit index.
    // Direct data adds to the size but needs no array.
    auto attribute = [&](u32 mode, u32 array, u32 directBytes, u32 indices) {
        if (mode == 0)
            return;
        if (mode == 1) {
            layout.size += directBytes;
            return;
        }
        const u32 size = mode == 2 ? 1 : 2;
        layout.fields[layout.fieldCount++] = {layout.size, size, indices, array};
        layout.size += size * indices;
    };
    attribute(s.vcdLo >> 9 & 3, 0, ((vatA & 1) ? 3 : 2) * componentBytes(vatA >> 1 & 7), 1);
    const bool nbt = vatA >> 9 & 1;
    // With binormal and tangent there are nine components instead of three. Bit 31 of the format
    // gives each vector its own index, so a 16-bit normal then takes 6 bytes.
    attribute(s.vcdLo >> 11 & 3, 1, (nbt ? 9 : 3) * componentBytes(vatA >> 10 & 7), nbt && (vatA >> 31) ? 3 : 1);
    static constexpr u32 kColourBytes[8] = {2, 3, 4, 2, 3, 4, 4, 4};
    attribute(s.vcdLo >> 13 & 3, 2, kColourBytes[vatA >> 14 & 7], 1);
    attribute(s.vcdLo >> 15 & 3, 3, kColourBytes[vatA >> 18 & 7], 1);
    // Texture coordinates: component count bit and type of each of the eight.
    const u32 texCount[8] = {vatA >> 21 & 1, vatB & 1, vatB >> 9 & 1, vatB >> 18 & 1,
                             vatB >> 27 & 1, vatC >> 5 & 1, vatC >> 14 & 1, vatC >> 23 & 1};
    const u32 texType[8] = {vatA >> 22 & 7, vatB >> 1 & 7, vatB >> 10 & 7, vatB >> 19 & 7,
                            vatB >> 28 & 7, vatC >> 6 & 7, vatC >> 15 & 7, vatC >> 24 & 7};
    for (u32 t = 0; t < 8; ++t)
        attribute(s.vcdHi >> (2 * t) & 3, 4 + t, (texCount[t] + 1) * componentBytes(texType[t]), 1);
    return layout;
}

// Sends every indexed array a draw reads, large enough for its largest index.
void sendIndexRanges(const u8* cmd, u32 len)
{
    const VertexLayout layout = vertexLayout(cmd[0] & 7);
    if (layout.fieldCount == 0 || layout.size == 0)
        return;
    const u32 count = be16(cmd + 1);
    const State& s = st();
    for (u32 f = 0; f < layout.fieldCount; ++f) {
        const IndexField& field = layout.fields[f];
        const ArrayShadow& a = s.arrays[field.array];
        if (a.base == 0)
            continue;
        const u32 stride = a.stride ? a.stride : 16;
        // If the array already covers the largest index this field can hold, the vertices need no
        // scan. An 8-bit index with stride 12 needs 12 * 256 + 16 = 3088 bytes.
        const u32 largestPossible = (field.size == 1 ? stride << 8 : stride << 16) + 16;
        if (a.sent != 0 && a.sent >= largestPossible)
            continue;
        u32 largest = 0;
        bool any = false;
        for (u32 v = 0; v < count; ++v) {
            for (u32 i = 0; i < field.count; ++i) {
                // The vertices follow three bytes of opcode and count. An index that would lie
                // beyond len is not read.
                const u64 at = 3 + u64(v) * layout.size + field.offset + i * field.size;
                if (at + field.size > len)
                    break;
                const u32 index = field.size == 1 ? cmd[at] : be16(cmd + at);
                largest = std::max(largest, index);
                any = true;
            }
        }
        // Counts whole elements plus 16 bytes: stride 12 and largest index 99 ask for 1216, which
        // sendArray rounds up to 2048 for a new array. A draw without a readable index sends
        // nothing.
        if (any)
            sendArray(field.array, stride * (largest + 1) + 16);
    }
}

// Arrays and textures go out before the vertex bytes that use them. The plan from
// widescreenBeforeDraw supplies the bytes written, while the index scan reads the guest's own
// command.
void onDraw(const u8* cmd, u32 len)
{
    State& s = st();
    if (host().cinematicSkip())
        return;
    // Counted before skipDraw, so a draw keeps its index in the frame when earlier ones are
    // skipped.
    const u64 index = s.frameDraws++;
    s.efbFresh = false;
    // A type word of 0 is a perspective projection, so orthographic draws are not counted as world
    // draws.
    if (s.projectionWords == 0x7F && s.xfProj[6] == 0)
        ++s.frameWorldDraws;
    if (skipDraw(cmd, len, index))
        return;
    const DrawPlan plan = widescreenBeforeDraw(cmd, len);
    if (plan.drop)
        return;
    sendIndexRanges(cmd, len);
    textureStep();
    // A palette load with a count of 0 goes between draws to keep them apart. It is left out while
    // a guest mask is pending, because this register write would use up the mask meant for the
    // guest's next one.
    if (!switches().allowMerge && s.bpMask == 0xFFFFFF) {
        static constexpr u8 kNoMerge[5] = {0x61, 0x65, 0x00, 0x03, 0xFF};
        writeBytes(kNoMerge, sizeof kNoMerge);
    }
    writeBytes(plan.bytes, plan.len);
    fifo::finish_draw();
    widescreenAfterDraw(plan.bytes, plan.len);
}

}  // namespace

State& st() { return *s_state; }

const Switches& switches()
{
    // The environment is read at the first call and kept; later changes to it count after
    // bridgeResetForTest.
    if (!s_switchesRead) {
        s_switches = readSwitches();
        s_switchesRead = true;
    }
    return s_switches;
}

void sendScissor()
{
    const State& s = st();
    for (u32 reg : {0x20u, 0x21u}) {
        // A corner the guest never wrote stays the renderer's own: sending
        // it as 0 would clip every draw to nothing.
        if (!s.bpValid.test(reg))
            continue;
        const u32 v = s.bp[reg];
        // The clamp to 11 bits keeps a negative or large result from spilling into the
        // neighbouring field: x 20 with an offset of 40 becomes 0, x 400 becomes 360. Bits outside
        // the two fields are kept.
        const s32 y = std::clamp(s32(v & 0x7FF) - s.boxOffY, 0, 2047);
        const s32 x = std::clamp(s32(v >> 12 & 0x7FF) - s.boxOffX, 0, 2047);
        bpFull(reg << 24 | (v & ~0x7FF7FFu & 0xFFFFFF) | u32(x) << 12 | u32(y));
    }
}

namespace {

// Moves a viewport origin back inside the frame buffer; what it moved is
// the projection's to carry. direct: the offset can only be carried whole.
f32 viewportShift(f32 scale, f32& origin, s32 offset, u32 size, bool direct)
{
    // A scale of 0 or a value that is not finite leaves the origin alone and returns no shift,
    // which also avoids the division by zero below.
    if (offset == 0 || !std::isfinite(origin - 340) || !std::isfinite(scale) || scale == 0)
        return 0;
    // A viewport larger than the frame buffer cannot be moved inside it, so the origin stays and
    // the projection carries it all: offset 100 at scale 320 gives -0.3125.
    if (direct || 2 * std::fabs(scale) > f32(size))
        return -f32(offset) / scale;
    // g is the centre wanted and c the nearest one that keeps the whole viewport inside. With size
    // 640, scale 100, origin 1040 and offset 100, g is 600 and c is 540: the origin becomes 880
    // and 0.6 is left for the projection. When g already fits, the result is 0.
    const f32 g = origin - 340 - f32(offset);
    const f32 c = std::min(f32(size) - std::fabs(scale), std::max(std::fabs(scale), g));
    origin = c + 340;
    return (g - c) / scale;
}

}  // namespace

void sendViewport()
{
    State& s = st();
    if (s.viewportWords != 0x3F)
        return;
    const lumen::Extent fb = lumen::vi::configured_fb_size();
    const u32 width = fb.width, height = fb.height;
    const f32 sx = asFloat(s.xfVp[0]), sy = asFloat(s.xfVp[1]);
    f32 ox = asFloat(s.xfVp[3]), oy = asFloat(s.xfVp[4]);
    // A usual viewport has a positive x scale and a negative y scale, hence the opposite tests. A
    // flipped one leaves its origin alone and hands the whole offset to the projection.
    s.projShiftX = viewportShift(sx, ox, s.boxOffX, width, sx < 0);
    s.projShiftY = viewportShift(sy, oy, s.boxOffY, height, sy > 0);
    xfWrite(0x101A, {s.xfVp[0], s.xfVp[1], s.xfVp[2], asBits(ox), asBits(oy), s.xfVp[5]});
}

// Works on a copy of the guest's projection, so repeated calls do not add up. addX, mirror and
// centre change orthographic projections and are ignored for perspective ones.
void sendProjection(f32 addX, bool mirror, f32 centre)
{
    const State& s = st();
    if (s.projectionWords != 0x7F)
        return;
    f32 p[6];
    for (u32 i = 0; i < 6; ++i)
        p[i] = asFloat(s.xfProj[i]);
    const bool orthographic = s.xfProj[6] != 0;
    if (orthographic) {
        if (addX != 0)
            p[1] += addX;
        if (mirror) {
            // Reflects x about centre: 2 * centre - (p0 * x + p1). With p0 0.5, p1 0.25 and centre
            // 0 this gives -0.5 and -0.25.
            p[0] = -p[0];
            p[1] = 2 * centre - p[1];
        }
    }
    if (s.projShiftX != 0 || s.projShiftY != 0) {
        // In a perspective projection p[1] and p[3] multiply z and the result is divided by -z, so
        // the sign is turned to get the same move on screen.
        const f32 sign = orthographic ? 1.0f : -1.0f;
        p[1] += sign * s.projShiftX;
        p[3] += sign * s.projShiftY;
    }
    xfWrite(0x1020, {asBits(p[0]), asBits(p[1]), asBits(p[2]), asBits(p[3]), asBits(p[4]), asBits(p[5]), s.xfProj[6]});
}

void sendArray(u32 array, u32 bytes)
{
    State& s = st();
    ArrayShadow& a = s.arrays[array];
    if (a.base == 0 || (a.sent != 0 && a.sent >= bytes))
        return;
    // Sizes double from the last one sent, or from 256, so an array whose indices creep upward is
    // not sent again at each draw: 1000 bytes needed after 256 sends 1024.
    u64 size = a.sent ? a.sent : 256;
    while (size < bytes)
        size *= 2;
    // The range stops at the end of main memory, which can make it smaller than what was asked
    // for.
    size = std::min<u64>(size, kMem1Size - (a.base & (kMem1Size - 1)));
    // The whole range is checked: the renderer reads all of it.
    const u8* data = physPtr(a.base, u32(size));
    if (!data)
        return;
    aur(u16(kExtArrayBase + array));
    writePointer(data);
    writeU32(u32(size));
    writeU8(0);  // big-endian guest data
    // Set after the address was resolved, so an array that had no host pointer is tried again next
    // time.
    a.sent = u32(size);
    ++s.arraySends;
    s.arrayBytes += size;
}

}  // namespace bridge

using namespace bridge;

void onCommand(const u8* cmd, u32 len)
{
    ensureFrame();
    dumpStep(cmd, len);
    const u8 op = cmd[0];
    if (op >= 0x80 && op <= 0xBF) {
        onDraw(cmd, len);
        return;
    }
    switch (op) {
    case 0x61: onBp(cmd, len); return;
    case 0x08: onCp(cmd, len); return;
    case 0x10: onXf(cmd, len); return;
    case 0x20:
    case 0x28:
    case 0x30:
    case 0x38: onIndexedXf(cmd, len); return;
    // A display-list call is consumed here and nothing is written for it.
    case 0x40: return;
    default: writeBytes(cmd, len); return;
    }
}

void gpSync()
{
    State& s = st();
    // Without a separate FIFO thread, or outside a frame, there is nothing to wait for. The time
    // spent in the drain is added up in time-base ticks.
    if (!s_gxThread || !s.inFrame)
        return;
    const u64 start = tbNow();
    fifo::drain();
    ++s.syncs;
    s.syncTb += tbNow() - start;
}

void gpuDrain() { gpSync(); }

void bridgeResetForTest()
{
    delete s_state;
    s_state = new State;
    s_switchesRead = false;
    s_enabled = false;
    drawDebugResetForTest();
    widescreenResetForTest();
    radioResetForTest();
}

}  // namespace rt::gfx
