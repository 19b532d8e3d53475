/*
 * Turns GX draw calls into vertex and index data in the frame's buffers and into draw commands. A
 * call that brings its own indices is pushed as it stands; the others are placed, feed the latched
 * Z-freeze and binormal state, and are then appended to the previous draw where possible or pushed
 * as a new one. The latching has to precede the merge decision, because it can mark the uniforms
 * dirty or advance a generation that the decision reads. Room is checked before anything is
 * pushed, so a draw that does not fit is dropped whole.
 */
#include "lumen/draw/primitive.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lumen/draw/draw_data.h"
#include "lumen/draw/draw_submission.h"
#include "lumen/gpu/recording.h"
#include "lumen/gx/gx_state.h"
#include "lumen/gx/vertex_format.h"
#include "lumen/gx/widescreen.h"
#include "lumen/log.h"

namespace lumen::gx::fifo {
namespace {

constexpr Module Log{"lumen::gx::fifo"};

// Three vertices of up to 256 bytes each.
constexpr u32 kReferenceBytes = 768;
// Slack the room check asks for beyond the draw's own bytes.
constexpr size_t kRoomSlack = 65536;
constexpr size_t kArraySlack = 256;
// An upper bound for the 16-bit indices of a draw. Strips and fans need fewer than 6 bytes a
// vertex and quads about 3, but a single point already takes a six-index quad, which is 12 bytes.
constexpr size_t kIndexBytesPerVertex = 12;
// Indices are 16-bit, so a merged draw addresses at most this many vertices.
constexpr u32 kMaxMergedVertices = 65536;
constexpr u16 kLineQuad[6] = {0, 1, 3, 3, 2, 0};
constexpr u32 kComponentSizes[] = {1, 1, 2, 2, 4};

// Three vertices of the last triangle draw made without Z-freeze, from which
// the next frozen draw takes its depth plane.
struct ZReference {
    // Set by record_reference and cleared once a plane has been tried from it. The matrices,
    // projection and viewport are copies, since the registers may change before the frozen draw
    // arrives.
    bool valid = false;
    PosLayout layout;
    u32 vtxSize = 0;
    u8 vertices[kReferenceBytes] = {};
    Mat3x4f matrices[3] = {};
    f32 proj[4][4] = {};
    f64 farComplement = 0;
    f64 depthRange = 0;
    webgpu::Viewport viewport;
};

ZReference sZRef;
// Scratch space for indices, emptied after each push so that the next draw starts from nothing.
ByteBuffer sMergedIndices;
ByteBuffer sUnmergedIndices;

GXState& st()
{
    return g_gxState;
}

// Stores the low 16 bits, low byte first. The vertex limit on merging keeps the highest merged
// index at 65535.
void put_index(ByteBuffer& buffer, u32 index)
{
    const u8 bytes[2] = {static_cast<u8>(index), static_cast<u8>(index >> 8)};
    buffer.append(bytes, 2);
}

bool is_triangle_primitive(GXPrimitive primitive)
{
    return primitive == GX_QUADS || primitive == GX_TRIANGLES || primitive == GX_TRIANGLESTRIP ||
           primitive == GX_TRIANGLEFAN;
}

bool is_line_or_point(GXPrimitive primitive)
{
    return primitive == GX_LINES || primitive == GX_LINESTRIP || primitive == GX_POINTS;
}

// The projection with the wide-screen placement folded in as the uniform
// builder folds it, depth row negated.
void placed_projection(const GXState& s, f32 out[4][4])
{
    std::memcpy(out, s.projection, sizeof s.projection);
    const Placement& p = s.placement;
    if (p.scaleX != 1 || p.shiftScaleX != 1) {
        out[0][0] *= p.scaleX;
        out[0][1] *= p.scaleX;
        out[0][3] *= p.scaleX;
        out[0][2] *= p.shiftScaleX * p.scaleX;
    }
    // Adding a multiple of the w row moves x by offsetX * w, which after the divide by w is a
    // constant shift of offsetX. It follows the scaling, so the offset itself is not scaled.
    if (p.offsetX != 0) {
        for (u32 c = 0; c < 4; ++c)
            out[0][c] += p.offsetX * out[3][c];
    }
    if (p.scaleY != 1) {
        for (u32 c = 0; c < 4; ++c)
            out[1][c] *= p.scaleY;
    }
    if (p.offsetY != 0) {
        for (u32 c = 0; c < 4; ++c)
            out[1][c] += p.offsetY * out[3][c];
    }
    // GX clip depth runs from -w to 0; negated it runs from 0 to w, the range
    // project_reference_vertex tests for.
    for (u32 c = 0; c < 4; ++c)
        out[2][c] = -out[2][c];
}

void record_reference(GXVtxFmt format, u16 vtxCount, u32 vtxSize, const u8* vertices)
{
    const GXState& s = st();
    ZReference& ref = sZRef;
    ref.layout = pos_layout(format);
    // Without a position, or with vertices too large for the store, there is no reference at all.
    // The earlier one is dropped too, since it no longer belongs to the last unfrozen draw.
    if (!ref.layout.hasPosition || 3 * vtxSize > kReferenceBytes) {
        ref.valid = false;
        return;
    }
    // The draw must have at least three vertices. With seven, the copy starts at vertex 4.
    const u8* first = vertices + size_t(vtxCount - 3) * vtxSize;
    std::memcpy(ref.vertices, first, 3 * vtxSize);
    ref.vtxSize = vtxSize;
    for (u32 k = 0; k < 3; ++k) {
        // A matrix index in the vertex counts rows and each position matrix has three, so 6
        // selects matrix 2. Vertices without one use the current matrix.
        const u32 index = ref.layout.matrixIndexOffset >= 0
                              ? ref.vertices[k * vtxSize + u32(ref.layout.matrixIndexOffset)] / 3u
                              : s.currentPnMtx;
        ref.matrices[k] = position_matrix(index);
    }
    placed_projection(s, ref.proj);
    ref.farComplement = 1.0 - f64(s.logicalViewport.far);
    ref.depthRange = f64(s.logicalViewport.far - s.logicalViewport.near);
    ref.viewport = s.renderViewport;
    ref.valid = true;
}

struct ScreenPoint {
    f64 x, y, z;
};

bool project_reference_vertex(const ZReference& ref, u32 k, ScreenPoint& out)
{
    Vec4f p;
    if (!layout_position(ref.layout, ref.vertices + k * ref.vtxSize, p))
        return false;
    f32 v[3];
    for (u32 r = 0; r < 3; ++r)
        v[r] = ref.matrices[k][r][0] * p[0] + ref.matrices[k][r][1] * p[1] + ref.matrices[k][r][2] * p[2] +
               ref.matrices[k][r][3] * p[3];
    f64 clip[4];
    for (u32 r = 0; r < 4; ++r)
        clip[r] = f64(ref.proj[r][0]) * v[0] + f64(ref.proj[r][1]) * v[1] + f64(ref.proj[r][2]) * v[2] +
                  f64(ref.proj[r][3]);
    f64 cz = clip[2];
    const f64 cw = clip[3];
    // Maps depth into the viewport's range, reversed: with near 0 and far 0.5, 0 to w becomes 0.5w
    // to w. Depth outside the clip range is left as it is.
    if (cz >= 0 && cz <= cw)
        cz = std::clamp(cw * ref.farComplement + cz * ref.depthRange, 0.0, cw);
    if (cw == 0)
        return false;
    const f64 i = 1.0 / cw;
    const webgpu::Viewport& vp = ref.viewport;
    // Divides by w and goes from -1..1 to target pixels. With width 640 and left 0, x = 0 lands on
    // 320; y is flipped because pixel rows count downwards.
    out = {(clip[0] * i + 1) * 0.5 * vp.width + vp.left, (1 - clip[1] * i) * 0.5 * vp.height + vp.top, i * cz};
    return true;
}

// One reference gives one plane: depth = a*x + b*y + c over target pixels.
void compute_depth_plane()
{
    ZReference& ref = sZRef;
    // Cleared before the work, so a reference is tried once even if it fails. Each early return
    // leaves the previous plane and its generation in force.
    ref.valid = false;
    ScreenPoint p[3];
    for (u32 k = 0; k < 3; ++k) {
        if (!project_reference_vertex(ref, k, p[k]))
            return;
    }
    const ScreenPoint d1{p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z};
    const ScreenPoint d2{p[2].x - p[0].x, p[2].y - p[0].y, p[2].z - p[0].z};
    // Twice the signed area of the triangle in pixels. At zero the three points lie on one line
    // and fix no plane.
    const f64 det = d1.x * d2.y - d1.y * d2.x;
    if (det == 0 || !std::isfinite(det))
        return;
    // Solves the two edge equations for the slopes. Points (0,0) at 0.1, (10,0) at 0.2 and (0,10)
    // at 0.4 give det = 100, a = 0.01, b = 0.03 and c = 0.1.
    const f64 a = (d1.z * d2.y - d2.z * d1.y) / det;
    const f64 b = (d1.x * d2.z - d2.x * d1.z) / det;
    const f64 c = p[0].z - a * p[0].x - b * p[0].y;
    GXState& s = st();
    s.depthPlane[0] = f32(a);
    s.depthPlane[1] = f32(b);
    s.depthPlane[2] = f32(c);
    s.depthPlane[3] = 0;
    ++s.depthPlaneGeneration;
}

void z_freeze(GXPrimitive primitive, GXVtxFmt format, u16 vtxCount, u32 vtxSize, const u8* vertices)
{
    GXState& s = st();
    // Unfrozen triangle draws only record; the plane is computed when a frozen draw needs it.
    // Lines and points leave the reference alone.
    if (!s.zFreeze) {
        if (is_triangle_primitive(primitive))
            record_reference(format, vtxCount, vtxSize, vertices);
        return;
    }
    if (sZRef.valid)
        compute_depth_plane();
    // The uniforms were built with another plane. The dirty bit also stops merge_target from
    // appending this draw to one that uses the old plane.
    if (draw_cache().uniformDepthPlaneGeneration != s.depthPlaneGeneration)
        s.dirty |= DirtyUniforms;
}

template <typename T>
T load(const u8* p, bool littleEndian)
{
    // Data in the console's big-endian order goes through the byte reader; the other path copies
    // the bytes unchanged, and memcpy permits any alignment.
    if (!littleEndian)
        return ByteReader::load<T>(p);
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

void read_vector(const u8* at, u32 type, u32 size, u8 frac, bool littleEndian, f32 out[4])
{
    out[0] = out[1] = out[2] = out[3] = 0;
    if (type > GX_F32)
        return;
    // The value is divided by 2^frac: an S8 of 64 with frac 6 reads as 1.0. Floats ignore frac,
    // and the fourth component stays 0.
    const f32 scale = std::ldexp(1.0f, -frac);
    for (u32 c = 0; c < 3; ++c) {
        const u8* p = at + c * size;
        switch (type) {
        case GX_U8: out[c] = f32(*p) * scale; break;
        case GX_S8: out[c] = f32(static_cast<s8>(*p)) * scale; break;
        case GX_U16: out[c] = f32(load<u16>(p, littleEndian)) * scale; break;
        case GX_S16: out[c] = f32(load<s16>(p, littleEndian)) * scale; break;
        default: out[c] = load<f32>(p, littleEndian); break;
        }
    }
}

// The normal follows the matrix indices and the position, so its offset is the sum of their sizes
// in this format.
u32 normal_offset(GXVtxFmt format)
{
    const GXState& s = st();
    u32 offset = 0;
    for (u32 a = GX_VA_PNMTXIDX; a < GX_VA_NRM; ++a)
        offset += attribute_size(static_cast<GXAttr>(a), s.vtxFmts[format][a], s.vtxDesc[a]);
    return offset;
}

// Draws without binormals whose texture generation needs them use the pair
// of the last vertex that had them.
void note_nbt(GXVtxFmt format, u16 vtxCount, u32 vtxSize, const u8* vertices)
{
    GXState& s = st();
    const u32 descriptor = s.vtxDesc[GX_VA_NRM];
    const VertexAttrFormat& nrm = s.vtxFmts[format][GX_VA_NRM];
    if (descriptor == GX_NONE || nrm.cnt == GX_NRM_XYZ)
        return;
    const u8* at = vertices + size_t(vtxCount - 1) * vtxSize + normal_offset(format);
    const u32 cs = nrm.type <= GX_F32 ? kComponentSizes[nrm.type] : 0;
    f32 binormal[4];
    f32 tangent[4];
    // A direct normal holds nine components in a row: normal, binormal, tangent. With S16 the
    // binormal starts at byte 6 and the tangent at byte 12.
    if (descriptor == GX_DIRECT) {
        read_vector(at + 3 * cs, nrm.type, cs, nrm.frac, false, binormal);
        read_vector(at + 6 * cs, nrm.type, cs, nrm.frac, false, tangent);
    } else {
        const ArrayState& array = s.arrays[GX_VA_NRM];
        u64 offsets[2];
        const bool wide = descriptor == GX_INDEX16;
        // NBT3 gives the binormal and tangent their own indices, the second and third. Otherwise
        // one index finds an element holding all nine components, and the pair lies 3 and 6
        // components into it.
        if (nrm.cnt == GX_NRM_NBT3) {
            const u32 b = wide ? ByteReader::load<u16>(at + 2) : at[1];
            const u32 t = wide ? ByteReader::load<u16>(at + 4) : at[2];
            offsets[0] = u64(b) * array.stride;
            offsets[1] = u64(t) * array.stride;
        } else {
            const u32 i = wide ? ByteReader::load<u16>(at) : at[0];
            offsets[0] = u64(i) * array.stride + 3 * cs;
            offsets[1] = u64(i) * array.stride + 6 * cs;
        }
        if (!array.data)
            return;
        for (const u64 o : offsets) {
            // Subtracting from the size, after checking that the offset is within it, avoids an
            // overflowing sum. A vector that would run past the array leaves the old pair in
            // place.
            if (o > array.size || array.size - o < 3 * cs)
                return;
        }
        read_vector(array.data + offsets[0], nrm.type, cs, nrm.frac, array.littleEndian, binormal);
        read_vector(array.data + offsets[1], nrm.type, cs, nrm.frac, array.littleEndian, tangent);
    }
    // The generation advances only when the pair really changes; otherwise draws that depend on it
    // would rebuild uniforms and lose merging for nothing.
    if (std::memcmp(binormal, s.nbtBinormal, sizeof binormal) == 0 &&
        std::memcmp(tangent, s.nbtTangent, sizeof tangent) == 0)
        return;
    std::memcpy(s.nbtBinormal, binormal, sizeof binormal);
    std::memcpy(s.nbtTangent, tangent, sizeof tangent);
    ++s.nbtGeneration;
}

bool carries_binormals(GXVtxFmt format)
{
    const GXState& s = st();
    return s.vtxDesc[GX_VA_NRM] != GX_NONE && s.vtxFmts[format][GX_VA_NRM].cnt != GX_NRM_XYZ;
}

bool needs_binormals()
{
    const GXState& s = st();
    for (u32 i = 0; i < std::min<u32>(s.numTexGens, 8); ++i) {
        const TexGen& gen = s.texGens[i];
        // Types 2 to 9 are the bump generators, and sources 2 and 3 are the binormal and the
        // tangent.
        if ((gen.type >= 2 && gen.type <= 9) || gen.src == 2 || gen.src == 3)
            return true;
    }
    return false;
}

// The previous draw this one can be appended to, or null.
DrawData* merge_target(GXPrimitive primitive, GXVtxFmt format, u16 vtxCount)
{
    GXState& s = st();
    const DrawCache& cache = draw_cache();
    // This draw would read the latched pair, but the uniforms hold an older one, so it needs new
    // uniforms and a draw of its own.
    if (cache.uniformNbtGeneration != s.nbtGeneration && !carries_binormals(format) && needs_binormals()) {
        s.dirty |= DirtyUniforms;
        return nullptr;
    }
    // Dirty state means the last draw's pipeline or uniforms may not fit this one. Lines and
    // points are excluded because their six indices describe one quad and not their vertices.
    if (s.dirty != 0 || is_line_or_point(primitive))
        return nullptr;
    if (format != cache.lastDrawFmt || cache.configKind != PrimitiveTriangles)
        return nullptr;
    DrawData* last = gfx::get_last_draw_command<DrawData>();
    if (!last || last->instanceCount != 1)
        return nullptr;
    if (last->vtxCount + vtxCount > kMaxMergedVertices)
        return nullptr;
    // Vertices without a matrix index take the one their draw recorded.
    if (last->immediate.current_pnmtx != s.currentPnMtx)
        return nullptr;
    return last;
}

size_t storage_needed()
{
    const GXState& s = st();
    size_t bytes = kRoomSlack;
    for (u32 a = GX_VA_POS; a <= GX_VA_TEX7; ++a) {
        const u32 d = s.vtxDesc[a];
        // An indexed array whose range is still empty may have to be uploaded for this draw, so
        // its full size is counted.
        if ((d == GX_INDEX8 || d == GX_INDEX16) && s.arrays[a].range.size == 0)
            bytes += s.arrays[a].size + kArraySlack;
    }
    return bytes;
}

void merge_into(DrawData& last, GXPrimitive primitive, u16 vtxCount, gfx::Range vertices)
{
    const bool hasIdx = last.idxRange.size != 0 || last.idxCount != 0;
    // Triangles after triangles need no indices while the earlier ones are whole.
    const bool needIdx = primitive != GX_TRIANGLES || hasIdx || last.vtxCount % 3 != 0;
    const u16 base = static_cast<u16>(last.vtxCount);
    u32 count = 0;
    gfx::Range indices;
    // The earlier draw was not indexed, so its own vertices get indices first. After 6 triangle
    // vertices, a quad of 4 adds 0 to 5 and then 6, 7, 8, 8, 9, 6: 12 indices in all. After 7
    // vertices the stray one gets no index, and the new ones start at 7.
    if (!hasIdx && needIdx)
        last.idxCount = prepare_idx_buffer(sMergedIndices, GX_TRIANGLES, 0, base);
    if (needIdx) {
        count = prepare_idx_buffer(sMergedIndices, primitive, base, vtxCount);
        // The first block is aligned to 4. Later ones ask for no alignment, because the range is
        // merely lengthened below and padding would be read as indices.
        indices = gfx::push_indices(sMergedIndices.data(), sMergedIndices.size(), last.idxRange.size == 0 ? 4 : 0);
        sMergedIndices.clear();
    }
    last.vertRange.size += vertices.size;
    if (last.idxRange.size != 0)
        last.idxRange.size += indices.size;
    else
        last.idxRange = indices;
    last.vtxCount += vtxCount;
    last.idxCount += count;
    gfx::detail::increment_merged_draw_count();
}

void submit_indexed(const DrawCall& call)
{
    if (!gfx::frame_has_room(call.vertices.size() + kRoomSlack, call.indices.size() + kRoomSlack, kRoomSlack,
                             storage_needed())) {
        gfx::note_dropped_draw();
        return;
    }
    const gfx::Range indices = gfx::push_indices(call.indices.data(), call.indices.size(), 4);
    const gfx::Range vertices = gfx::push_verts(call.vertices.data(), call.vertices.size(), 4);
    push_gx_draw(GX_TRIANGLES, call.format, call.vertexCount, vertices, indices, call.indexCount);
}

}  // namespace

// Appends to the buffer without clearing it, which lets merge_into write two runs in a row, and
// returns the number of indices added.
u32 prepare_idx_buffer(ByteBuffer& buffer, GXPrimitive primitive, u16 baseVertex, u16 vtxCount)
{
    const u32 b = baseVertex;
    const u32 n = vtxCount;
    switch (primitive) {
    case GX_TRIANGLES: {
        const u32 count = n / 3 * 3;
        buffer.reserve_extra(2 * count);
        for (u32 i = 0; i < count; ++i)
            put_index(buffer, b + i);
        return count;
    }
    case GX_QUADS: {
        const u32 quads = n / 4;
        // Three vertices left over still make a triangle, while one or two are ignored. Seven
        // vertices give 6 + 3 = 9 indices.
        const bool tail = n % 4 == 3;
        buffer.reserve_extra(quads * 12 + (tail ? 6 : 0));
        for (u32 q = 0; q < quads; ++q) {
            const u32 a = b + 4 * q;
            for (u32 index : {a, a + 1, a + 2, a + 2, a + 3, a})
                put_index(buffer, index);
        }
        if (tail) {
            const u32 c = b + 4 * quads;
            for (u32 index : {c, c + 1, c + 2})
                put_index(buffer, index);
        }
        return 6 * quads + (tail ? 3 : 0);
    }
    case GX_TRIANGLESTRIP:
    case GX_TRIANGLEFAN: {
        // Fewer than three vertices make no triangle, and the size computed below would wrap
        // around.
        if (n <= 2)
            return 0;
        buffer.reserve_extra(6 * n - 12);
        for (u32 index : {b, b + 1, b + 2})
            put_index(buffer, index);
        for (u32 i = 3; i < n; ++i) {
            if (primitive == GX_TRIANGLEFAN) {
                for (u32 index : {b, b + i - 1, b + i})
                    put_index(buffer, index);
            } else if (i % 2 == 1) {
                // Every other strip triangle has its first two corners swapped to keep the
                // winding: vertices 0 to 4 give 0 1 2, 2 1 3 and 2 3 4. Without the swap, culling
                // would remove half the strip.
                for (u32 index : {b + i - 1, b + i - 2, b + i})
                    put_index(buffer, index);
            } else {
                for (u32 index : {b + i - 2, b + i - 1, b + i})
                    put_index(buffer, index);
            }
        }
        return 3 * (n - 2);
    }
    case GX_LINES:
    case GX_LINESTRIP:
    case GX_POINTS:
        // One quad over corners 0 to 3 is written whatever the base and vertex count.
        for (u16 index : kLineQuad)
            put_index(buffer, index);
        return 6;
    }
    Log.fatal("unsupported primitive type {}", u32(primitive));
}

void submit_draw(const DrawCall& call)
{
    if (call.indexCount != 0) {
        submit_indexed(call);
        return;
    }
    const GXPrimitive primitive = call.primitive;
    const u16 vtxCount = call.vertexCount;
    const u8* bytes = call.vertices.data();
    if (place_draw(call, draw_cache().lastDrawFmt) == Placed::Drop)
        return;
    z_freeze(primitive, call.format, vtxCount, call.vertexSize, bytes);
    note_nbt(call.format, vtxCount, call.vertexSize, bytes);

    DrawData* last = merge_target(primitive, call.format, vtxCount);
    // The last term covers the indices merge_into may have to write for the vertices of an earlier
    // draw that had none, at 2 bytes each.
    const size_t indexBytes =
        size_t(vtxCount) * kIndexBytesPerVertex + kRoomSlack + (last ? size_t(last->vtxCount) * 2 : 0);
    if (!gfx::frame_has_room(call.vertices.size() + kRoomSlack, indexBytes, kRoomSlack, storage_needed())) {
        gfx::note_dropped_draw();
        return;
    }
    // Merged vertices are pushed without alignment so that they directly follow those of the draw
    // they extend.
    const gfx::Range vertices = gfx::push_verts(bytes, call.vertices.size(), last ? 0 : 4);
    if (last) {
        merge_into(*last, primitive, vtxCount, vertices);
        return;
    }
    // Separate triangles already lie in list order and are drawn without indices; merge_into adds
    // them later if a merge calls for it.
    if (primitive == GX_TRIANGLES) {
        push_gx_draw(primitive, call.format, vtxCount, vertices, {}, 0);
        return;
    }
    const u32 count = prepare_idx_buffer(sUnmergedIndices, primitive, 0, vtxCount);
    const gfx::Range indices = gfx::push_indices(sUnmergedIndices.data(), sUnmergedIndices.size(), 4);
    sUnmergedIndices.clear();
    push_gx_draw(primitive, call.format, vtxCount, vertices, indices, count);
}

}  // namespace lumen::gx::fifo
