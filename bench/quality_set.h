#ifndef BENCH_QUALITY_SET_H
#define BENCH_QUALITY_SET_H

// The pictures and the ways of converting them that the quality table and
// the quality sheet compare: the photos of tests/data (a face, a cat,
// a cup, grass, a night sky, handwriting, the IJG photo) and three drawn
// here (a gray ramp, fine lines, smooth shading), each fitted to the device
// as the program opens it; and the methods at their classic settings with
// the variants that change the picture most (linear light, area stretch).

#include "kgraph/dither.h"
#include "kgraph/gsbitmap.h"
#include "pipeline/pipeline.h"

#include <string>
#include <vector>

namespace qualityset {

struct Variant {
    std::string name;
    kgraph::ditheroptions_t options;
    pipeline::Stretch stretch = pipeline::Stretch::Bilinear;
};

// Every method with its defaults, then the others by the area stretch,
// then Floyd-Steinberg and the search in linear light, by the area
// stretch, and both.
std::vector<Variant> variants();

// The pictures come in three sets: the bench's own (photos and drawings),
// photographs from outside that set, and text in five styles, whose words
// are kept beside each picture (NAME.txt) for the legibility measure
// (tests/legibility.h).
enum class Set { Bench, Outside, Text };

struct Picture {
    std::string name;
    // A file under the test data folder; empty for a drawn picture.
    std::string file;
    void (*draw)(kgraph::GSBitmap& square);
    Set set = Set::Bench;
};
// Every picture of the three sets, the bench's own first.
std::vector<Picture> pictures();


// The picture fitted to 160 x 146 by `stretch`, in the colour form.
void open(const Picture& picture, const std::string& dataFolder, pipeline::Stretch stretch,
          kgraph::GSBitmap& fitted);

// The picture's reference (pipeline::openReference): the same square of the
// picture read whole, reduced to 160 x 146 in linear light.
void reference(const Picture& picture, const std::string& dataFolder, kgraph::GSBitmap& reduced);

// The picture reduced to 160 x 146 as picture viewers show it
// (kgraph::reduceAsViewersShow), from the same square: what every result
// is judged against.
void viewersReference(const Picture& picture, const std::string& dataFolder, kgraph::GSBitmap& reduced);

// A variant's result of a picture fitted as the variant says: the search
// measures against `reduced`, as the converter's search does.
void convert(const Variant& variant, const kgraph::GSBitmap& fitted, const kgraph::GSBitmap& reduced,
             kgraph::GSBitmap& result);

} // namespace qualityset

#endif
