// Floating-point instructions of recompiled code whose result the host's
// plain operators do not give: rounding to single precision and the fused
// multiply-adds, each rounded once as the console rounds them. The build
// forbids contracting a * b + c on its own, so only these fuse.
#pragma once

#include <cmath>

#include "runtime/cpu_ops.h"
#include "runtime/fpconv.h"

// frsp, under the round-to-nearest mode the program runs in. NaNs keep their
// sign and the top of their payload, as on the console.
inline double roundSingle(double x) { return double(float(x)); }

// The four fused forms with the console's operand order: a × c ± b.
inline double fmadd(double a, double c, double b) { return std::fma(a, c, b); }
inline double fmsub(double a, double c, double b) { return std::fma(a, c, -b); }
inline double fnmadd(double a, double c, double b) { return rt::negateUnlessNan(std::fma(a, c, b)); }
inline double fnmsub(double a, double c, double b) { return rt::negateUnlessNan(std::fma(a, c, -b)); }

// frsqrte: 1 / √x in double precision, not rounded to single; negative
// inputs give a NaN, −0 gives −∞.
inline double frsqrte(double x) { return rt::frsqrte(x); }
