// Floating-point instructions of recompiled code whose result the host's
// plain operators do not give: rounding to single precision and the fused
// multiply-adds, each rounded once as the console rounds them. The build
// forbids contracting a * b + c on its own, so only these fuse.
#pragma once

#include <cmath>

// frsp, under the round-to-nearest mode the program runs in. NaNs keep their
// sign and the top of their payload, as on the console.
inline double roundSingle(double x) { return double(float(x)); }

// The four fused forms with the console's operand order: a × c ± b.
inline double fmadd(double a, double c, double b) { return std::fma(a, c, b); }
inline double fmsub(double a, double c, double b) { return std::fma(a, c, -b); }
inline double fnmadd(double a, double c, double b) { return -std::fma(a, c, b); }
inline double fnmsub(double a, double c, double b) { return -std::fma(a, c, -b); }

// frsqrte: 1 / √x in double precision, not rounded to single; negative
// inputs give a NaN, −0 gives −∞.
// FIXME: forward to the processor operations' rt::frsqrte once they are in
// the runtime, so the estimate is defined in one place.
inline double frsqrte(double x) { return 1.0 / std::sqrt(x); }
