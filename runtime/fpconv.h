// The console's rules for moving single-precision values between memory and
// the double-precision registers (lfs/stfs). They differ from the host's
// conversions for NaNs and for values outside the single range.
#pragma once

#include <bit>

#include "runtime/types.h"

namespace rt {

// lfs: exact for zeros, normals and denormals; infinities and NaNs are built
// bit for bit so a signalling NaN stays signalling with its payload.
inline double s2d(u32 bits)
{
    if ((bits & 0x7F800000u) != 0x7F800000u)
        return double(std::bit_cast<float>(bits));
    const u64 sign = u64(bits >> 31) << 63;
    const u64 expTop = u64((bits >> 30) & 1);
    const u64 d = sign | expTop << 62 | (expTop ? u64(7) << 59 : 0) | u64(bits & 0x3FFFFFFFu) << 29;
    return std::bit_cast<double>(d);
}

// stfs: selects bits without rounding; values in the single denormal range
// are shifted into a denormal, and values too large stay finite.
inline u32 d2s(double x)
{
    const u64 b = std::bit_cast<u64>(x);
    const u32 exponent = u32(b >> 52) & 0x7FF;
    if ((b << 1) != 0 && exponent >= 874 && exponent <= 896) {
        const u32 mantissa = 0x80000000u | u32((b >> 21) & 0x7FFFFFFFu);
        return u32(b >> 63) << 31 | mantissa >> ((137 - int(exponent)) & 31);
    }
    return u32((b >> 62) & 3) << 30 | u32((b >> 29) & 0x3FFFFFFFu);
}

// fneg; and the negation of fnmadd/fnmsub, which leaves a NaN as it is. The
// sign is flipped as bits: negating a fused result with the host's operators
// may be folded into a host instruction that gives +0 where the console
// gives -0.
inline double flipSign(double x) { return std::bit_cast<double>(std::bit_cast<u64>(x) ^ 0x8000000000000000ull); }
inline double negateUnlessNan(double x) { return x != x ? x : flipSign(x); }

}  // namespace rt
