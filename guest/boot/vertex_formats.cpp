// The program-wide vertex formats 1-7, set once by the init sequence; the
// boot screen draws with format 4 and the game module relies on the others.
#include <iterator>

#include "guest/common/frame.h"
#include "guest/common/guest.h"

namespace {

// Vertex attributes and component types of the graphics library.
constexpr u32 kPosition = 9;
constexpr u32 kNormal = 10;
constexpr u32 kColour0 = 11;
constexpr u32 kTexCoord0 = 13;
constexpr u32 kTexCoord1 = 14;
constexpr u32 kNormalBinormalTangent = 25;
constexpr u32 kS8 = 1;
constexpr u32 kU16 = 2;
constexpr u32 kS16 = 3;
constexpr u32 kFloat = 4;
constexpr u32 kRgba8 = 5;
// Component counts.
constexpr u32 kXy = 0;
constexpr u32 kXyz = 1;
// The meaning of a count depends on the attribute it goes with: 1 is XYZ for a position, RGBA for
// a colour and ST for a texture coordinate, while a plain normal takes 0.
constexpr u32 kNormalXyz = 0;
constexpr u32 kThreeVectors = 2;
constexpr u32 kRgba = 1;
constexpr u32 kSt = 1;

// One call's arguments, in the order they go into r3 to r7. The fraction is the number of bits
// below the binary point: with 12, a stored 4096 reads as 1.0 and an s16 spans -8 to just under 8;
// with 6, an s8 of 64 reads as 1.0.
struct Attr {
    u32 format, attribute, count, type, fraction;
};

constexpr Attr kAttrs[] = {
    {1, kPosition, kXyz, kS16, 0},
    {1, kNormal, kNormalXyz, kS8, 6},
    {1, kColour0, kRgba, kRgba8, 0},
    {1, kTexCoord0, kSt, kS16, 12},
    {1, kTexCoord1, kSt, kS16, 12},
    {2, kPosition, kXyz, kFloat, 0},
    {2, kNormal, kNormalXyz, kFloat, 0},
    {2, kColour0, kRgba, kRgba8, 0},
    {2, kTexCoord0, kSt, kFloat, 0},
    {2, kTexCoord1, kSt, kFloat, 0},
    {3, kPosition, kXyz, kS16, 0},
    {3, kNormalBinormalTangent, kThreeVectors, kS8, 6},
    {3, kColour0, kRgba, kRgba8, 0},
    {3, kTexCoord0, kSt, kS16, 12},
    {3, kTexCoord1, kSt, kS16, 12},
    {4, kPosition, kXy, kS16, 0},
    {4, kColour0, kRgba, kRgba8, 0},
    {4, kTexCoord0, kSt, kS16, 12},
    {5, kPosition, kXyz, kFloat, 0},
    {5, kColour0, kRgba, kRgba8, 0},
    {5, kTexCoord0, kSt, kS16, 12},
    {6, kPosition, kXyz, kFloat, 0},
    {6, kColour0, kRgba, kRgba8, 0},
    {6, kTexCoord0, kSt, kU16, 12},
    {7, kPosition, kXyz, kS16, 0},
    {7, kTexCoord0, kSt, kFloat, 0},
};
static_assert(std::size(kAttrs) == 26);

// The 26 calls are straight-line code, six instructions each.
constexpr u32 kFirstReturn = 0x80005A40;
// In bytes: six instructions of four bytes make 24.
constexpr u32 kCallSpacing = 0x18;

}  // namespace

// BootSetupVertexFormats.
void rt::f_80005A18(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80005A18] && rt::fnEntry(ctx, 0x80005A18, idx::f_80005A18))
        return;
    guest::Frame frame(ctx, 0x10);
    for (u32 i = 0; i < std::size(kAttrs); ++i) {
        const Attr& a = kAttrs[i];
        // The argument registers are volatile across calls, so all five are loaded again for each
        // row.
        ctx.gpr[3] = a.format;
        ctx.gpr[4] = a.attribute;
        ctx.gpr[5] = a.count;
        ctx.gpr[6] = a.type;
        ctx.gpr[7] = a.fraction;
        // The return address follows from the row's index, so the order of the table matters: row
        // 0 gives 0x80005A40 and row 25 gives 0x80005C98.
        ctx.lr = kFirstReturn + i * kCallSpacing;
        rt::f_80041C0C(ctx);  // GfxSetVtxFmtAttr
    }
}
