// Projection, matrix loads and the viewport of the host GX API, and GXProject,
// which applies them on the CPU.
#include <algorithm>

#include "lumen/gx/api/gx_api.h"
#include "lumen/gx/api/gx_data.h"
#include "lumen/gx/command_stream.h"

using namespace lumen::gx;

namespace {

// The largest 24-bit depth value, 2^24 - 1, which a float still holds exactly.
constexpr f32 kDepthMax = 16777215.0f;
// The transform unit's screen coordinates start 340 pixels left of and above the EFB.
constexpr f32 kScreenOffset = 340.0f;

void write_projection()
{
    // The header announces seven words, so exactly six floats and the integer type must follow.
    write_xf_header(0x1020, 7);
    for (f32 value : __gx->projParams)
        fifo::write_f32(value);
    fifo::write_u32(__gx->projType);
}

void write_matrix_rows(const f32 (*m)[4], u32 rows, u32 columns)
{
    // Rows go out in order without padding. The caller's header must announce rows * columns
    // values; with three columns the translation is left out.
    for (u32 r = 0; r < rows; ++r) {
        for (u32 c = 0; c < columns; ++c)
            fifo::write_f32(m[r][c]);
    }
}

void write_indexed_load(u8 opcode, u16 index, u32 count, u32 address)
{
    fifo::write_u8(opcode);
    fifo::write_u16(index);
    // The length less one takes the top four bits and the address the low 12: nine values at 0x403
    // give 0x8403. The address must stay below 0x1000 or it would spill into the length.
    fifo::write_u16(static_cast<u16>((count - 1) << 12 | address));
}

void write_viewport()
{
    const GXData& gx = *__gx;
    // The names bind by position, so they must follow the order in which GXSetViewportJitter
    // stores the values.
    const auto [x, y, width, height, near, far] = gx.viewport;
    const f32 zNear = std::clamp(gx.zScale * near + gx.zOffset, 0.0f, kDepthMax);
    const f32 zFar = std::clamp(gx.zScale * far + gx.zOffset, 0.0f, kDepthMax);
    write_xf_header(0x101A, 6);
    // The half height is negative because screen y grows downwards. A 640 by 480 viewport at the
    // origin sends 320 and -240, with its centre at 660 and 580.
    for (f32 value : {width / 2, -height / 2, zFar - zNear, x + width / 2 + kScreenOffset,
                      y + height / 2 + kScreenOffset, zFar})
        fifo::write_f32(value);
}

}  // namespace

// Only the entries a perspective or orthographic matrix can have non-zero go out.
void GXSetProjection(const f32 m[4][4], GXProjectionType type)
{
    GXData& gx = *__gx;
    const bool orthographic = type == GX_ORTHOGRAPHIC;
    gx.projType = type;
    // The off-centre terms sit in column 3 for orthographic matrices and in column 2 for
    // perspective ones.
    const f32 params[6] = {m[0][0], orthographic ? m[0][3] : m[0][2], m[1][1], orthographic ? m[1][3] : m[1][2],
                           m[2][2], m[2][3]};
    std::copy(std::begin(params), std::end(params), gx.projParams);
    write_projection();
}

void GXSetProjectionv(const f32 v[7])
{
    // v[0] holds the type and v[1] to v[6] the parameters in the order GXSetProjection builds
    // them; GXProject reads the same layout.
    __gx->projType = v[0] != 0 ? GX_ORTHOGRAPHIC : GX_PERSPECTIVE;
    std::copy(v + 1, v + 7, __gx->projParams);
    write_projection();
}

void GXLoadPosMtxImm(const f32 m[3][4], u32 id)
{
    // Ids count rows of four floats, so a 3 by 4 matrix covers three ids: id 3 starts at address
    // 12.
    write_xf_header(static_cast<u16>(4 * id), 12);
    write_matrix_rows(m, 3, 4);
}

void GXLoadPosMtxIndx(u16 index, u32 id)
{
    // Only the index, length and destination are sent; the matrix values are not read here.
    write_indexed_load(kOpLoadIndexedA, index, 12, 4 * id);
}

// The normal matrix is the upper-left 3 x 3 of the position matrix.
void GXLoadNrmMtxImm(const f32 m[3][4], u32 id)
{
    // Normal rows have three floats, so the same id 3 lands at 0x409.
    write_xf_header(static_cast<u16>(0x400 + 3 * id), 9);
    write_matrix_rows(m, 3, 3);
}

void GXLoadNrmMtxIndx3x3(u16 index, u32 id)
{
    write_indexed_load(kOpLoadIndexedB, index, 9, 0x400 + 3 * id);
}

void GXSetCurrentMtx(u32 id)
{
    // Bits 0-5 hold this index. The fields above belong to texture coordinates and are kept.
    __gx->matrixIndexA = set_field(__gx->matrixIndexA, 0, 6, id);
    __GXSetMatrixIndex(GX_VA_PNMTXIDX);
}

void GXLoadTexMtxImm(const f32 m[][4], u32 id, GXTexMtxType type)
{
    // Ids from GX_PTTEXMTX0 up go to a separate area: id 64 lands at 0x500.
    const u32 address = id < GX_PTTEXMTX0 ? 4 * id : 0x400 + 4 * id;
    const u32 rows = type == GX_MTX2x4 ? 2 : 3;
    write_xf_header(static_cast<u16>(address), 4 * rows);
    write_matrix_rows(m, rows, 4);
}

void GXSetViewport(f32 x, f32 y, f32 width, f32 height, f32 near, f32 far)
{
    GXSetViewportJitter(x, y, width, height, near, far, 1);
}

void GXSetViewportJitter(f32 x, f32 y, f32 width, f32 height, f32 near, f32 far, u32 field)
{
    // Field 0 moves the viewport up half a line. The shifted y is what gets stored, so a later
    // GXSetZScaleOffset sends it again unchanged.
    if (field == 0)
        y -= 0.5f;
    const f32 viewport[6] = {x, y, width, height, near, far};
    std::copy(std::begin(viewport), std::end(viewport), __gx->viewport);
    write_viewport();
}

void GXSetZScaleOffset(f32 scale, f32 offset)
{
    // The viewport's depth values depend on the scale and offset, so it is sent again. With scale
    // 1, offset 0 and far 1 the product is 16777216, which write_viewport clamps to kDepthMax.
    __gx->zScale = scale * kDepthMax + 1;
    __gx->zOffset = offset * kDepthMax;
    write_viewport();
}

void GXProject(f32 x, f32 y, f32 z, const f32 m[3][4], const f32 projection[7], const f32 viewport[6], f32* screenX,
               f32* screenY, f32* screenZ)
{
    // The point is first moved into eye space by the 3 by 4 matrix.
    const f32 ex = m[0][0] * x + m[0][1] * y + m[0][2] * z + m[0][3];
    const f32 ey = m[1][0] * x + m[1][1] * y + m[1][2] * z + m[1][3];
    const f32 ez = m[2][0] * x + m[2][1] * y + m[2][2] * z + m[2][3];
    const f32* p = projection;
    f32 w, px, py;
    if (p[0] != 0) {
        w = 1;
        px = ex * p[1] + p[2];
        py = ey * p[3] + p[4];
    } else {
        // Perspective divides by the negated eye depth, since visible points have negative z; ez
        // must not be 0.
        w = -1 / ez;
        px = ex * p[1] + p[2] * ez;
        py = ey * p[3] + p[4] * ez;
    }
    const f32 pz = ez * p[5] + p[6];
    // A depth of -1 after the division maps to near and 0 to far. The results are plain viewport
    // positions, without kScreenOffset.
    const f32 left = viewport[0], top = viewport[1], width = viewport[2], height = viewport[3];
    const f32 near = viewport[4], far = viewport[5];
    *screenX = px * w * width / 2 + left + width / 2;
    *screenY = top - py * w * height / 2 + height / 2;
    *screenZ = pz * w * (far - near) + far;
}
