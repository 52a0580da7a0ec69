#include "kgraph/errors.h"
#include "kgraph/gsbitmap.h"
#include "ucl/math/fraction.h"

#include <cstdio>
#include <stdexcept>

namespace kgraph {

void checkSizeRelation(const BITMAPINFOHEADER* header, int numerator, int denominator)
{
    const ucl::math::Fraction required(numerator, denominator);
    const ucl::math::Fraction given(header->biWidth, header->biHeight);
    if (required != given) {
        char message[256];
        std::snprintf(message, sizeof message, "Wrong size relation (required: %d:%d, given: %d:%d)",
                      required.numerator, required.denominator, given.numerator, given.denominator);
        throw SizeRelationError(message, numerator, denominator);
    }
}

} // namespace kgraph
