#ifndef TESTS_JPEGRECIPE_H
#define TESTS_JPEGRECIPE_H

// JPEGs made to order by libjpeg's compressor: gray or colour, sampled
// 4:2:0 or not, Huffman or arithmetic coding, sequential or progressive,
// and quantisation tables chosen entry by entry. The tables written into
// the file may differ from those the coefficients were quantised with,
// so that a decoder meets products of coefficients and steps far beyond a
// photo's, in files that are valid all the same.

#include "support.h"

#include <functional>

namespace testsupport {

struct JpegRecipe {
    unsigned width = 64;
    unsigned height = 64;
    bool colour = true;
    bool subsampled = true; // colour at half the resolution both ways
    bool arithmetic = false;
    bool progressive = false;
    // The step every coefficient is quantised with.
    unsigned codingStep = 1;
    // The steps written into the file, table 0 (luminance) or 1, entry 0
    // to 63 in the file's (zigzag) order; none: the coding steps.
    std::function<unsigned(int table, int entry)> writtenStep;
    // Tables written with 16-bit entries (as a quality below 25 without
    // baseline tables writes them); otherwise 8-bit ones, and a written
    // step above 255 keeps its low byte.
    bool sixteenBitTables = false;
    // Red, green and blue (channels 0 to 2), or gray (0), of pixel x, y.
    std::function<unsigned char(unsigned x, unsigned y, int channel)> pixel;
};

Bytes makeJpeg(const JpegRecipe& recipe);

} // namespace testsupport

#endif
