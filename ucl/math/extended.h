#ifndef UCL_MATH_EXTENDED_H
#define UCL_MATH_EXTENDED_H

// The engine's extended precision: the x87 format of a 64-bit significand
// and a 15-bit exponent, rounded to nearest, ties to even. The conversion
// is defined in it, so every intermediate of the engine's arithmetic is an
// `extended`, rounded to double or float exactly where a value is held as
// one.
//
// Where the compiler's long double is that format (x86-64), `extended` is
// long double itself and costs nothing. Elsewhere (WebAssembly, whose long
// double is a 128-bit quad) it is SoftExtended, the same format in
// software.

#include <cfloat>

namespace ucl {
namespace math {

#if LDBL_MANT_DIG == 64
using extended = long double;
#else
#error "extended needs a long double with a 64-bit significand"
#endif

} // namespace math
} // namespace ucl

#endif
