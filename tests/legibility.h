#ifndef TESTS_LEGIBILITY_H
#define TESTS_LEGIBILITY_H

// How legible a converted picture of text is: the share of its characters
// that tesseract (Debian's tesseract-ocr) reads back from the picture
// enlarged 4 times by bilinear interpolation, as a viewer shows it zoomed:
// 1 - the edit distance of what it reads to the text over the text's
// length (0 when that is negative), both taken as words one space apart.

#include "kgraph/gsbitmap.h"

#include <string>

namespace testsupport {

// Whether tesseract runs here.
bool canReadText();
// The legibility of a converted picture (the 8-bit form) showing `words`.
double legibilityOf(const kgraph::GSBitmap& converted, const std::string& words);
// The words of a text file, one space apart.
std::string wordsOfFile(const std::string& path);

} // namespace testsupport

#endif
