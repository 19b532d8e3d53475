// Four-float vector helpers of the boot program that the game module calls
// by the hundred: sum, difference and scaling on pairs of floats with the
// paired-single instructions, and the rotation of a matrix turned into a
// quaternion by the trace method.
#include "guest/boot/boot_data.h"
#include "guest/common/float.h"
#include "guest/common/frame.h"
#include "guest/common/guest.h"
#include "guest/common/paired_single.h"

namespace {

using guest::Pair;

// QuatFromMtx's frame: the axis successors copied from the boot program's
// data, then the x, y, z being built.
constexpr u32 kQuatFrame = 0x28;
constexpr u32 kQuatNext = 0x08;
constexpr u32 kQuatParts = 0x14;

// One pair of each vector at offset `at`, combined element by element and
// rounded to single precision.
template <typename Op>
void pairwise(rt::Ctx& ctx, u32 at, Op op)
{
    const u32 gqr = ctx.gqr[0];
    const Pair a = guest::psqLoad(ctx, 2, ctx.gpr[3] + at, gqr);
    const Pair b = guest::psqLoad(ctx, 3, ctx.gpr[4] + at, gqr);
    guest::psqStore(ctx, 4, ctx.gpr[5] + at, {roundSingle(op(a.ps0, b.ps0)), roundSingle(op(a.ps1, b.ps1))}, gqr);
}

double element(u32 matrix, u32 row, u32 column) { return ldfs(matrix + 16 * row + 4 * column); }

// √v by the reciprocal square-root estimate and three Newton steps in double
// precision; a v not above the limit comes back unchanged.
double root(double v, double limit)
{
    if (!(v > limit))
        return v;
    const double h = ldfd(boot::kRootStepFactor);
    const double t = ldfd(boot::kRootStepConstant);
    double y = frsqrte(v);
    for (int step = 0; step < 3; ++step)
        y = (y * h) * fnmsub(y * y, v, t);
    return roundSingle(v * y);
}

}  // namespace

// Vec4Add(a, b, result).
void rt::f_800261B4(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800261B4] && rt::fnEntry(ctx, 0x800261B4, idx::f_800261B4))
        return;
    pairwise(ctx, 0, [](double a, double b) { return a + b; });
    pairwise(ctx, 8, [](double a, double b) { return a + b; });
}

// Vec4Sub(a, b, result): a − b.
void rt::f_800261D8(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800261D8] && rt::fnEntry(ctx, 0x800261D8, idx::f_800261D8))
        return;
    pairwise(ctx, 0, [](double a, double b) { return a - b; });
    pairwise(ctx, 8, [](double a, double b) { return a - b; });
}

// Vec4Scale(source, result, f1 scale): both pairs are loaded before either
// is stored, so the result may be the source.
void rt::f_800261FC(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_800261FC] && rt::fnEntry(ctx, 0x800261FC, idx::f_800261FC))
        return;
    const u32 gqr = ctx.gqr[0];
    const double scale = ctx.ps0[1];
    const Pair low = guest::psqLoad(ctx, 2, ctx.gpr[3], gqr);
    const Pair high = guest::psqLoad(ctx, 3, ctx.gpr[3] + 8, gqr);
    guest::psqStore(ctx, 4, ctx.gpr[4], {roundSingle(low.ps0 * scale), roundSingle(low.ps1 * scale)}, gqr);
    guest::psqStore(ctx, 5, ctx.gpr[4] + 8, {roundSingle(high.ps0 * scale), roundSingle(high.ps1 * scale)}, gqr);
}

// QuatFromMtx(result, matrix): the quaternion (x, y, z, w) of the rotation
// in the matrix's upper 3×3. From the trace when it is positive; otherwise
// from the largest diagonal element, ties keeping the lower axis. Every
// step is rounded to single precision, and a NaN compares as neither greater
// nor equal, so a NaN trace takes the second way.
void rt::f_80026218(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80026218] && rt::fnEntry(ctx, 0x80026218, idx::f_80026218))
        return;
    guest::Frame frame(ctx, kQuatFrame, guest::SavesLr::kNo);
    const u32 q = ctx.gpr[3];
    const u32 m = ctx.gpr[4];
    const u32 next = frame.at(kQuatNext);
    for (u32 i = 0; i < 3; ++i)
        st32(next + 4 * i, ld32(boot::kAxisSuccessors + 4 * i));

    const double limit = ldfs(boot::kQuatLimit);
    const double addend = ldfs(boot::kQuatRootAddend);
    const double scale = ldfs(boot::kQuatRootScale);
    const double trace = roundSingle(roundSingle(element(m, 0, 0) + element(m, 1, 1)) + element(m, 2, 2));
    if (trace > limit) {
        double s = root(roundSingle(trace + addend), limit);
        stfs(q + 12, roundSingle(s * scale));
        s = roundSingle(scale / s);
        stfs(q + 0, roundSingle(s * roundSingle(element(m, 2, 1) - element(m, 1, 2))));
        stfs(q + 4, roundSingle(s * roundSingle(element(m, 0, 2) - element(m, 2, 0))));
        stfs(q + 8, roundSingle(s * roundSingle(element(m, 1, 0) - element(m, 0, 1))));
        return;
    }

    u32 i = 0;
    if (element(m, 1, 1) > element(m, 0, 0))
        i = 1;
    if (element(m, 2, 2) > element(m, i, i))
        i = 2;
    const u32 j = ld32(next + 4 * i);
    const u32 k = ld32(next + 4 * j);
    const u32 parts = frame.at(kQuatParts);
    const double diagonal = roundSingle(element(m, i, i) - roundSingle(element(m, j, j) + element(m, k, k)));
    double s = root(roundSingle(diagonal + addend), limit);
    stfs(parts + 4 * i, roundSingle(s * scale));
    if (s != limit)
        s = roundSingle(scale / s);
    stfs(q + 12, roundSingle(s * roundSingle(element(m, k, j) - element(m, j, k))));
    stfs(parts + 4 * j, roundSingle(s * roundSingle(element(m, i, j) + element(m, j, i))));
    stfs(parts + 4 * k, roundSingle(s * roundSingle(element(m, i, k) + element(m, k, i))));
    for (u32 axis = 0; axis < 3; ++axis)
        st32(q + 4 * axis, ld32(parts + 4 * axis));
}
