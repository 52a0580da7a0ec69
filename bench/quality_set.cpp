/*
 * Supplies the material for the quality tables: the list of pictures, the list of dithering and
 * stretch choices, and the steps that turn one of each into a result. A picture comes either from
 * a file or from a drawing function, and the functions that load it branch on whether it has a
 * file name. For each pair, open makes the fitted picture and convert dithers it with the reduced
 * picture from reference at hand. The picture that results are judged against comes from
 * viewersReference instead, so the aim of the search and the yardstick are made separately. No
 * function keeps changing state between calls, and bench/quality.cpp runs open and convert from
 * several threads.
 */
#include "quality_set.h"

#include "kgraph/reference.h"
#include "kpv/kgsfile.h"
#include "pipeline/options.h"


#include <cmath>
#include <vector>

namespace qualityset {

namespace {

constexpr int drawnSide = 512;

// A drawn square picture: gray(x, y) for x, y in 0..1 from the top left,
// each pixel the mean of 4 x 4 samples so lines are smooth.
template <typename Gray>
void drawSquare(kgraph::GSBitmap& square, Gray gray)
{
    const std::size_t stride = kgraph::rowStride(drawnSide, 24);
    std::vector<unsigned char> rows(stride * drawnSide);
    for (int y = 0; y < drawnSide; ++y)
        for (int x = 0; x < drawnSide; ++x) {
            // Samples lie at 0.125, 0.375, 0.625 and 0.875 of a pixel, so gray never gets exactly
            // 0 or 1. A pixel with 4 black and 12 white samples becomes 12 * 255 / 16 = 191.25,
            // stored as 191.
            double sum = 0.0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    sum += gray((x + (sx + 0.5) / 4) / drawnSide, (y + (sy + 0.5) / 4) / drawnSide);
            // Clamping comes before the cast, since a mean outside 0..255 would otherwise wrap to
            // an unrelated shade.
            const auto value = static_cast<unsigned char>(std::lround(std::fmin(255.0, std::fmax(0.0, sum / 16))));
            // Rows are stored bottom-up.
            unsigned char* pixel = rows.data() + static_cast<std::size_t>(drawnSide - 1 - y) * stride + 3 * x;
            pixel[0] = pixel[1] = pixel[2] = value;
        }
    const BITMAPINFOHEADER header = kgraph::infoHeader(drawnSide, drawnSide, 24);
    square.loadFromMemory(&header, sizeof header, rows.data(), rows.size(), nullptr, 0);
}

void drawRamp(kgraph::GSBitmap& square)
{
    // The pixel means run from 0.25 at the left edge to 254.75 at the right, which round to 0 and
    // 255, so the ramp covers the full range.
    drawSquare(square, [](double x, double) { return 255.0 * x; });
}

// Black lines on white: a fan of thin rays and rings of falling spacing.
void drawLines(kgraph::GSBitmap& square)
{
    drawSquare(square, [](double x, double y) {
        const double pi = 3.14159265358979323846;
        const double dx = x - 0.5;
        const double dy = y - 0.5;
        const double radius = std::sqrt(dx * dx + dy * dy);
        const double angle = std::atan2(dy, dx);
        if (radius < 0.3) {
            // The remainder is the distance to the nearest of 36 rays, 10 degrees apart, as a
            // share of their spacing; multiplying by the arc between two rays turns it into a
            // length. The rays therefore keep one width, about 0.004 of the side or 2 pixels, and
            // merge into a black disc within about 0.023 of the centre.
            const double ray = std::fabs(std::remainder(angle * 36 / (2 * pi), 1.0)) * 2 * pi * radius / 36;
            return ray < 0.002 ? 0.0 : 255.0;
        }
        // Rings lie where 80 * radius^2 is a whole number, so they crowd together outwards: the
        // 8th is at 0.316 and the 9th at 0.335, while the 39th and 40th, in the corners, are only
        // 0.009 apart. Black takes 24% of each step.
        const double ring = std::fabs(std::remainder(radius * radius * 80, 1.0));
        return ring < 0.12 ? 0.0 : 255.0;
    });
}

// Soft light and shade: three overlapping glows on a dark field.
void drawShading(kgraph::GSBitmap& square)
{
    drawSquare(square, [](double x, double y) {
        auto glow = [&](double cx, double cy, double width) {
            return std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * width * width));
        };
        // Each glow is 1 at its own centre. Near the brightest one the sum is about 20 + 200 + 20
        // = 240, so the shading is not flattened by the clamp in drawSquare.
        return 20.0 + 200.0 * glow(0.3, 0.35, 0.18) + 120.0 * glow(0.7, 0.6, 0.25) + 60.0 * glow(0.5, 0.9, 0.1);
    });
}

kgraph::ditheroptions_t optionsOf(kgraph::DitherMethod method, bool linear)
{
    kgraph::ditheroptions_t options;
    options.method = method;
    options.linear = linear;
    return options;
}

} // namespace

std::vector<Variant> variants()
{
    std::vector<Variant> list;
    // Rows that name no stretch keep the default of Variant. The names become the row labels of
    // the tables.
    for (kgraph::DitherMethod method : kgraph::ditherMethods)
        list.push_back({kgraph::ditherMethodName(method), optionsOf(method, false)});
    // The two methods left out here get their area row in the loop below; without the test they
    // would be listed twice. A list of 10 methods including both would give 10 + 8 + 6 = 24 rows.
    for (kgraph::DitherMethod method : kgraph::ditherMethods)
        if (method != kgraph::DitherMethod::FloydSteinberg && method != kgraph::DitherMethod::DirectBinarySearch)
            list.push_back({std::string(kgraph::ditherMethodName(method)) + " --stretch area", optionsOf(method, false),
                            pipeline::Stretch::Area});
    for (kgraph::DitherMethod method : {kgraph::DitherMethod::FloydSteinberg, kgraph::DitherMethod::DirectBinarySearch}) {
        const std::string name = kgraph::ditherMethodName(method);
        list.push_back({name + " --linear", optionsOf(method, true)});
        list.push_back({name + " --stretch area", optionsOf(method, false), pipeline::Stretch::Area});
        list.push_back({name + " --linear --stretch area", optionsOf(method, true), pipeline::Stretch::Area});
    }
    return list;
}

// Every entry needs a file or a drawing function, because draw is called without a check when the
// file name is empty. Entries that name no set take the default of Picture. A text picture also
// needs its words beside it, as bench/quality.cpp looks for text/sans.txt next to text/sans.png.
std::vector<Picture> pictures()
{
    return {
        {"photo", "photo/testorig-square.bmp", nullptr},
        {"astronaut", "quality/astronaut.jpg", nullptr},
        {"chelsea", "quality/chelsea.jpg", nullptr},
        {"coffee", "quality/coffee.jpg", nullptr},
        {"grass", "quality/grass.jpg", nullptr},
        {"night sky", "quality/hubble-deep-field.jpg", nullptr},
        {"handwriting", "quality/text.png", nullptr},
        {"ramp", "", drawRamp},
        {"lines", "", drawLines},
        {"shading", "", drawShading},
        {"camera", "outside/camera.jpg", nullptr, Set::Outside},
        {"brick", "outside/brick.jpg", nullptr, Set::Outside},
        {"gravel", "outside/gravel.jpg", nullptr, Set::Outside},
        {"coins", "outside/coins.jpg", nullptr, Set::Outside},
        {"cell", "outside/cell.jpg", nullptr, Set::Outside},
        {"clock", "outside/clock.jpg", nullptr, Set::Outside},
        {"rocket", "outside/rocket.jpg", nullptr, Set::Outside},
        {"retina", "outside/retina.jpg", nullptr, Set::Outside},
        {"ihc", "outside/ihc.jpg", nullptr, Set::Outside},
        {"sans", "text/sans.png", nullptr, Set::Text},
        {"serif", "text/serif.png", nullptr, Set::Text},
        {"mono", "text/mono.png", nullptr, Set::Text},
        {"inverse", "text/inverse.png", nullptr, Set::Text},
        {"gray", "text/gray.png", nullptr, Set::Text},
    };
}

void open(const Picture& picture, const std::string& dataFolder, pipeline::Stretch stretch, kgraph::GSBitmap& fitted)
{
    if (!picture.file.empty()) {
        pipeline::openPicture(dataFolder + "/" + picture.file, fitted, pipeline::Fit::Crop, stretch);
        return;
    }
    picture.draw(fitted);
    // Drawn pictures are already square, so there is nothing to crop; the full 512 x 512 drawing
    // is reduced in place.
    pipeline::fitToDevice(fitted, pipeline::Fit::Square, stretch);
}

void reference(const Picture& picture, const std::string& dataFolder, kgraph::GSBitmap& reduced)
{
    if (!picture.file.empty()) {
        pipeline::ConversionSettings settings;
        // The same fit as in open, so that the reference and the fitted picture show the same part
        // of the file. With another fit the search would aim at shifted content.
        settings.fit = pipeline::Fit::Crop;
        pipeline::openReference(dataFolder + "/" + picture.file, settings, reduced);
        return;
    }
    kgraph::GSBitmap whole;
    picture.draw(whole);
    pipeline::reduceToDevice(whole, pipeline::SquareWindow{0, 0, drawnSide}, reduced);
}

void viewersReference(const Picture& picture, const std::string& dataFolder, kgraph::GSBitmap& reduced)
{
    kgraph::GSBitmap whole;
    // This window covers a whole drawing; for a file it is replaced by the crop window worked out
    // from the picture's own size.
    pipeline::SquareWindow window{0, 0, drawnSide};
    if (!picture.file.empty()) {
        pipeline::openWhole(dataFolder + "/" + picture.file, whole);
        const BITMAPINFOHEADER* info = whole.header();
        window = pipeline::windowFor(static_cast<std::size_t>(info->biWidth), static_cast<std::size_t>(info->biHeight),
                                     pipeline::Fit::Crop);
    } else {
        picture.draw(whole);
    }
    kgraph::reduceAsViewersShow(whole, kgraph::PictureWindow{window.left, window.top, window.side, window.side},
                                kpv::pictureWidth, kpv::pictureHeight, reduced);
}

void convert(const Variant& variant, const kgraph::GSBitmap& fitted, const kgraph::GSBitmap& reduced,
             kgraph::GSBitmap& result)
{
    // Each call makes its own colour table, so parallel calls share only what they read. The
    // reduced picture is handed on as the reference, and the fitted one stays unchanged.
    auto table = kgraph::resetColortable(kgraph::createColortable(8));
    pipeline::convertCopy(fitted, result, *table.get(), {}, {}, variant.options, {}, &reduced);
}

} // namespace qualityset
