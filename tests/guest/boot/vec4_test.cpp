// The four-float vector helpers and the quaternion of a rotation matrix,
// against the same instruction sequences run under qemu-ppc -cpu 750cl
// (tests/guest/boot/ppc/vec4_reference.c).
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>

#include "guest/common/guest.h"
#include "tests/guest/boot/boot_fixture.h"

namespace {

using Vec = std::array<u32, 4>;

// qemu's default NaN; a NaN the arithmetic makes has the host's sign and
// payload instead, as everywhere in recompiled code.
constexpr u32 kDefaultNan = 0x7FC00000;

// Compares bit patterns instead of float values, since a float comparison would call +0 and -0
// equal and fail on two identical NaNs. An expected kDefaultNan accepts a NaN of whatever sign and
// payload. Another NaN, such as the 0x7FC00123 carried through from an operand, must match to the
// bit.
void expectSingles(const BootFixture& fx, u32 at, const Vec& expected)
{
    for (u32 i = 0; i < 4; ++i) {
        const u32 got = fx.r32(at + 4 * i);
        if (expected[i] == kDefaultNan)
            EXPECT_TRUE(std::isnan(std::bit_cast<float>(got))) << "element " << i << ": " << std::hex << got;
        else
            EXPECT_EQ(got, expected[i]) << "element " << i << ": " << std::hex << got;
    }
}

// Takes raw bits so that denormals and NaN payloads reach guest memory exactly as the case lists
// them.
u32 vector(BootFixture& fx, const Vec& v)
{
    const u32 at = fx.alloc(16, 16);
    for (u32 i = 0; i < 4; ++i)
        fx.w32(at + 4 * i, v[i]);
    return at;
}

// QuatFromMtx's constants as the boot program has them, the limit chosen.
void writeQuatConstants(BootFixture& fx, float limit)
{
    // The limit serves two comparisons in the cases below: the trace is held against it to pick
    // the branch, and in the other branch the root is held against it before dividing.
    fx.wf(0x8027E9A0, limit);
    fx.wf(0x8027E9B8, 1.0f);
    fx.wf(0x8027E9BC, 0.5f);
    fx.wd(0x8027E9A8, 0.5);
    fx.wd(0x8027E9B0, 3.0);
    // A successor table: entry i names the axis after i, so 0 leads to 1, 1 to 2, and 2 back to 0.
    fx.w32(0x80063088, 1);
    fx.w32(0x80063088 + 4, 2);
    fx.w32(0x80063088 + 8, 0);
}

}  // namespace

TEST(Vec4AddSub, GiveTheSingleSumsAndDifferences)
{
    struct Case {
        const char* name;
        Vec a, b, sum, difference;
    };
    // In the rounding case 1 + 2^-24 lies halfway between two singles and goes to the even one,
    // 1.0, while 1 - 2^-24 is exact as 0x3F7FFFFF. Likewise 2^24 + 1 falls back to 2^24, but 2^24
    // - 1 is exact. The denormal case fails if results or operands are flushed to zero.
    const Case kCases[] = {
        {"plain values",
         {0x3F800000, 0x40000000, 0x40400000, 0x40800000},
         {0x3F000000, 0xC0000000, 0x3A83126F, 0x7149F2CA},
         {0x3FC00000, 0x00000000, 0x40401062, 0x7149F2CA},
         {0x3F000000, 0x40800000, 0x403FEF9E, 0xF149F2CA}},
        {"rounding ties to even, overflow",
         {0x3F800000, 0x4B800000, 0x3DCCCCCD, 0x7F7FFFFF},
         {0x33800000, 0x3F800000, 0x3E4CCCCD, 0x7F7FFFFF},
         {0x3F800000, 0x4B800000, 0x3E99999A, 0x7F800000},
         {0x3F7FFFFF, 0x4B7FFFFF, 0xBDCCCCCD, 0x00000000}},
        {"infinities, a quiet NaN and signed zeros",
         {0x7F800000, 0xFF800000, 0x7FC00123, 0x80000000},
         {0xFF800000, 0xFF800000, 0x3F800000, 0x00000000},
         {kDefaultNan, 0xFF800000, 0x7FC00123, 0x00000000},
         {0x7F800000, kDefaultNan, 0x7FC00123, 0x80000000}},
        {"denormals",
         {0x00000001, 0x00800000, 0x00000003, 0x80000002},
         {0x00000001, 0x80000001, 0x3F800000, 0x00400000},
         {0x00000002, 0x007FFFFF, 0x3F800000, 0x003FFFFE},
         {0x00000000, 0x00800001, 0xBF800000, 0x80400002}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        const u32 a = vector(fx, c.a);
        const u32 b = vector(fx, c.b);
        const u32 out = fx.alloc(16, 16);
        fx.call(rt::f_800261B4, {a, b, out});  // Vec4Add
        expectSingles(fx, out, c.sum);
        fx.call(rt::f_800261D8, {a, b, out});  // Vec4Sub
        expectSingles(fx, out, c.difference);
        // The operand must survive both calls, since out is a separate buffer.
        expectSingles(fx, a, c.a);
    }
}

TEST(Vec4Scale, MultipliesEachElementAlsoInPlace)
{
    struct Case {
        const char* name;
        Vec source;
        u32 scale;
        Vec result;
    };
    // The smallest normal number times a tenth is 838860.8 denormal steps, which rounds to 838861,
    // or 0x000CCCCD. Under a scale of minus zero, positive elements become -0 and the -0 element
    // becomes +0.
    const Case kCases[] = {
        {"by ten, overflow", {0x3F800000, 0xC0000000, 0x40600000, 0x7E967699}, 0x41200000,
         {0x41200000, 0xC1A00000, 0x420C0000, 0x7F800000}},
        {"by a tenth, into the denormals", {0x3DCCCCCD, 0x3F800000, 0x00800000, 0xFF800000}, 0x3DCCCCCD,
         {0x3C23D70B, 0x3DCCCCCD, 0x000CCCCD, 0xFF800000}},
        {"by minus zero, a NaN kept", {0x3F800000, 0x7FC00001, 0x80000000, 0x40490FDB}, 0x80000000,
         {0x80000000, 0x7FC00001, 0x00000000, 0x80000000}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Widened from the single's bits, because the literal 0.1 would be a different double. The
        // single tenth squared rounds to 0x3C23D70B, whereas a tenth in full double precision
        // would give 0x3C23D70A.
        const double scale = std::bit_cast<float>(c.scale);
        BootFixture fx;
        const u32 source = vector(fx, c.source);
        const u32 out = fx.alloc(16, 16);
        fx.call(rt::f_800261FC, {source, out}, {scale});
        expectSingles(fx, out, c.result);
        // With source and destination the same, an element stored before it was loaded would spoil
        // the result. This call also relies on the first one having left the source intact.
        fx.call(rt::f_800261FC, {source, source}, {scale});
        expectSingles(fx, source, c.result);
    }
}

TEST(Vec4Add, QuantisedPairsFollowTheQuantisationRegister)
{
    // GQR0 loading and storing unsigned bytes, scale 0: each pair is two
    // bytes, the second pair eight bytes on.
    BootFixture fx;
    fx.ctx.gqr[0] = 0x00040004;
    const u32 a = fx.alloc(16, 16);
    const u32 b = fx.alloc(16, 16);
    const u32 out = fx.alloc(16, 16);
    // The 0xEE filler marks the gap between the pairs: were it loaded as an element, it would show
    // up in the sums.
    const u8 aBytes[16] = {1, 2, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 3, 250};
    const u8 bBytes[16] = {10, 20, 0, 0, 0, 0, 0, 0, 30, 10};
    fx.write(a, aBytes, 16);
    fx.write(b, bBytes, 16);
    fx.call(rt::f_800261B4, {a, b, out});
    // 250 + 10 is 260, which saturates to 255 when stored as an unsigned byte instead of wrapping
    // to 4. The zeros between the pairs show that the store leaves the gap alone.
    EXPECT_EQ(fx.read(out, 10), (std::vector<u8>{11, 22, 0, 0, 0, 0, 0, 0, 33, 255}));
}

TEST(QuatFromMtx, MatchesTheConsolesInstructionSequence)
{
    struct Case {
        const char* name;
        float limit;
        std::array<std::array<u32, 3>, 3> m;
        // The scalar part comes last, so the identity gives {0, 0, 0, 1}.
        Vec q;
    };
    // In the diagonal branch the root is sqrt(trace + 1) and the scalar is half of it: the scaled
    // rotation has trace 6, so the scalar is sqrt(7) / 2, about 1.323. In the case with limit 1,
    // the diagonal 0.5, 0.25, 0.25 gives a root of exactly 1. Left undivided, it multiplies 0.25 +
    // 0.0625 into 0.3125, where 0.5 / root would have given 0.15625.
    const Case kCases[] = {
        {"identity", 0, {{{0x3F800000, 0, 0}, {0, 0x3F800000, 0}, {0, 0, 0x3F800000}}}, {0, 0, 0, 0x3F800000}},
        {"90 degrees about z", 0, {{{0, 0xBF800000, 0}, {0x3F800000, 0, 0}, {0, 0, 0x3F800000}}},
         {0, 0, 0x3F3504F3, 0x3F3504F3}},
        {"30 degrees about x", 0, {{{0x3F800000, 0, 0}, {0, 0x3F5DB3D7, 0xBF000000}, {0, 0x3F000000, 0x3F5DB3D7}}},
         {0x3E8483EE, 0, 0, 0x3F7746EA}},
        {"180 degrees about x", 0, {{{0x3F800000, 0, 0}, {0, 0xBF800000, 0}, {0, 0, 0xBF800000}}},
         {0x3F800000, 0, 0, 0}},
        {"180 degrees about y", 0, {{{0xBF800000, 0, 0}, {0, 0x3F800000, 0}, {0, 0, 0xBF800000}}},
         {0, 0x3F800000, 0, 0}},
        {"180 degrees about z", 0, {{{0xBF800000, 0, 0}, {0, 0xBF800000, 0}, {0, 0, 0x3F800000}}},
         {0, 0, 0x3F800000, 0}},
        {"trace equal to the limit takes the diagonal", 0,
         {{{0, 0, 0x3F800000}, {0x3F800000, 0, 0}, {0, 0x3F800000, 0}}},
         {0x3F000000, 0x3F000000, 0x3F000000, 0x3F000000}},
        {"NaN trace takes the diagonal", 0, {{{0x7FC00000, 0, 0}, {0, 0x3F800000, 0}, {0, 0, 0x3F800000}}},
         {0x7FC00000, 0x7FC00000, 0x7FC00000, 0x7FC00000}},
        {"equal diagonal keeps axis 0", 0,
         {{{0xBF000000, 0x3E800000, 0x3E000000}, {0x3D800000, 0xBF000000, 0x3D000000},
           {0x3C800000, 0x3C000000, 0xBF000000}}},
         {0x3F1CC471, 0x3E02A3B3, 0x3D6B26A8, 0xBC1CC470}},
        {"a root equal to the limit is not divided", 1,
         {{{0x3F000000, 0x3E800000, 0x3E000000}, {0x3D800000, 0x3E800000, 0x3D000000},
           {0x3C800000, 0x3C000000, 0x3E800000}}},
         {0x3F000000, 0x3EA00000, 0x3E100000, 0xBCC00000}},
        {"scaled rotation", 0, {{{0x40000000, 0x3F000000, 0}, {0xBF000000, 0x40000000, 0}, {0, 0, 0x40000000}}},
         {0, 0, 0xBE418490, 0x3FA953FD}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BootFixture fx;
        writeQuatConstants(fx, c.limit);
        const u32 m = fx.alloc(48, 16);
        for (u32 r = 0; r < 3; ++r) {
            for (u32 col = 0; col < 3; ++col)
                fx.w32(m + 16 * r + 4 * col, c.m[r][col]);
            // Rows are four floats apart. An infinity in the fourth column would turn up in the
            // quaternion if it entered the arithmetic.
            fx.w32(m + 16 * r + 12, 0x7F800000);  // the translation is not read
        }
        const u32 q = fx.alloc(16, 16);
        // Started after the inputs are in place, so that the check below concerns the routine's
        // own stores.
        fx.recordStores();
        fx.call(rt::f_80026218, {q, m});
        expectSingles(fx, q, c.q);
        // Besides the quaternion, just the 0x28 bytes of stack below the top may be written, so
        // the matrix and the constants must stay as they were.
        fx.expectWritesOnly({{q, 16}, {GuestFixture::kStackTop - 0x28, 0x28}});
    }
}
