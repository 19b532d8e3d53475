// FloatSqrt, the most used maths routine of the game: √|x| in single
// precision from the reciprocal square-root estimate and Newton-Raphson
// steps on the boot program's constants.
#include "guest/boot/boot_data.h"
#include "guest/common/float.h"
#include "guest/common/guest.h"

namespace {

// One refinement of y ≈ 1/√a: (y × c) × (d − a × y²), with c = 0.5 and d = 3
// on the disc; y² is a rounded product, the subtraction a fused one.
double refine(double a, double y, double c, double d) { return (y * c) * fnmsub(a, y * y, d); }

}  // namespace

// FloatSqrt(f1 x) -> f1 = √|x|, exactly a single. Values not above the
// threshold (0.0 on the disc), NaNs among them, come back as |x|.
void rt::f_80006668(rt::Ctx& ctx)
{
    if (rt::g_fnFlags[idx::f_80006668] && rt::fnEntry(ctx, 0x80006668, idx::f_80006668))
        return;
    // The sign goes through the 32-bit pattern, as the guest clears it in memory.
    const double a = rt::s2d(rt::d2s(roundSingle(ctx.ps0[1])) & 0x7FFFFFFFu);
    if (!(a > ldfs(boot::kSqrtThreshold))) {
        ctx.ps0[1] = a;
        return;
    }
    const double c = ldfd(boot::kSqrtHalf);
    const double d = ldfd(boot::kSqrtHalf + 8);
    const double y1 = refine(a, frsqrte(a), c, d);
    const double y2 = refine(a, y1, c, d);
    ctx.ps0[1] = roundSingle(a * refine(a, y2, c, d));
}
