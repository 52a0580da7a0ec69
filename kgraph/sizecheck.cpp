/*
 * Throws SizeRelationError, carrying both fractions, when a picture's width over height differs
 * from the required one.
 */
#include "kgraph/errors.h"
#include "kgraph/gsbitmap.h"
#include "ucl/math/fraction.h"

namespace kgraph {

void checkSizeRelation(const BITMAPINFOHEADER* header, int numerator, int denominator)
{
    const ucl::math::Fraction required(numerator, denominator);
    // Width comes first, so 3 and 4 ask for an upright picture; `header` must not be null.
    const ucl::math::Fraction given(header->biWidth, header->biHeight);
    if (required != given)
        throw SizeRelationError(required.numerator, required.denominator, given.numerator, given.denominator);
}

} // namespace kgraph
