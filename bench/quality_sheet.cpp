// The quality sheet of the manual (docs/quality.md): a few of the quality table's pictures
// (rows) as viewers show them at the device size (which every result is
// judged against), and converted by the classic default, diffusion in
// linear light by the area stretch, an ordered method and Best quality
// (columns), at the device size, each with its viewed error at reading
// distance and viewed similarity (SSIM):
//
//     quality_sheet SHEET.png
//
// The pictures go through the pipeline as the program opens and converts
// them; Qt only draws the captions and writes the PNG.

#include "quality_set.h"

#include "kgraph/intensity.h"
#include "kgraph/quality.h"
#include "kpv/kgsfile.h"
#include "pipeline/presets.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

// Layout in pixels. A row takes tileHeight + errorCaption + margin, with the error line directly
// below its tile, and a column takes tileWidth + margin. The first rowCaption pixels of each row
// hold the picture's name, and the top header pixels hold the column captions.
constexpr int margin = 8;
constexpr int header = 22;
constexpr int rowCaption = 100;
constexpr int errorCaption = 18;
constexpr int tileWidth = kpv::pictureWidth;
constexpr int tileHeight = kpv::pictureHeight;

struct Column {
    const char* caption;
    qualityset::Variant variant;
    // True for the column that shows the reference itself. Its variant is then never used, because
    // main draws the tile and moves on before it opens or converts anything.
    bool original;
};

// A converted picture: each level in its palette gray.
QImage levelImage(const kgraph::GSBitmap& picture)
{
    // Each pixel byte is an index into the palette, so the picture must be in the 8-bit form. Blue
    // alone gives the gray, which holds as long as a palette entry has equal red, green and blue.
    const BITMAPINFOHEADER* info = picture.header();
    QImage image(info->biWidth, info->biHeight, QImage::Format_Grayscale8);
    const std::size_t stride = kgraph::rowStride(static_cast<std::size_t>(info->biWidth), 8);
    for (int y = 0; y < info->biHeight; ++y) {
        // Rows are stored bottom-up.
        const unsigned char* row = picture.pixels.get() + static_cast<std::size_t>(info->biHeight - 1 - y) * stride;
        for (int x = 0; x < info->biWidth; ++x)
            image.scanLine(y)[x] = picture.palette()[row[x]].rgbBlue;
    }
    return image;
}

// The gray the results are measured against: the reference's adjusted intensity, rounded.
QImage referenceImage(const std::vector<float>& reference)
{
    QImage image(tileWidth, tileHeight, QImage::Format_Grayscale8);
    for (int y = 0; y < tileHeight; ++y)
        for (int x = 0; x < tileWidth; ++x) {
            // The intensities are stored bottom row first, like the bitmap's pixels, so image row
            // 0 reads from index 145 * 160 = 23200 when tiles are 160 x 146. The value is clamped
            // before the cast, since 256 would wrap to 0 in a uchar and turn white into black.
            const float value = reference[static_cast<std::size_t>((tileHeight - 1 - y) * tileWidth + x)];
            image.scanLine(y)[x] = static_cast<uchar>(std::lround(std::fmin(255.0f, std::fmax(0.0f, value))));
        }
    return image;
}

// The options not given here keep their defaults. The name stays empty, as the sheet takes its
// captions from Column.
qualityset::Variant variant(kgraph::DitherMethod method, bool linear, pipeline::Stretch stretch)
{
    qualityset::Variant v;
    v.options.method = method;
    v.options.linear = linear;
    v.stretch = stretch;
    return v;
}

} // namespace

int main(int argc, char** argv)
{
    // Must exist before text is drawn, since Qt's fonts depend on it. It also removes the options
    // Qt knows from argc and argv, so the count below sees only the program's own arguments.
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: quality_sheet SHEET.png\n");
        return 2;
    }
    try {
        using kgraph::DitherMethod;
        using pipeline::Stretch;
        // Best quality takes both its dithering and its stretch from the preset, so the column
        // follows any change to it. The preset's name must exist, because the lookup's result is
        // dereferenced at once.
        const std::vector<Column> columns = {
            {"As viewers show it", variant(DitherMethod::None, false, Stretch::Bilinear), true},
            {"Floyd-Steinberg", variant(DitherMethod::FloydSteinberg, false, Stretch::Bilinear), false},
            {"FS, linear, area", variant(DitherMethod::FloydSteinberg, true, Stretch::Area), false},
            {"Blue noise", variant(DitherMethod::BlueNoise, false, Stretch::Bilinear), false},
            {"Best quality", qualityset::Variant{"best", pipeline::ditheringPreset("best")->dither,
                                                 pipeline::ditheringPreset("best")->stretch},
             false},
        };
        // Rows come in the order of pictures(), not of the names listed here. A name that matches
        // no picture adds no row, and the sheet gets shorter.
        std::vector<qualityset::Picture> shown;
        for (const qualityset::Picture& picture : qualityset::pictures())
            for (const char* name : {"astronaut", "grass", "camera", "brick", "handwriting", "sans", "gray", "lines"})
                if (picture.name == name)
                    shown.push_back(picture);

        // With five columns and 160-pixel tiles this is 100 + 5 * 168 + 8 = 948.
        const int width = rowCaption + static_cast<int>(columns.size()) * (tileWidth + margin) + margin;
        const int height = header + static_cast<int>(shown.size()) * (tileHeight + errorCaption + margin) + margin;
        QImage sheet(width, height, QImage::Format_Grayscale8);
        // A new QImage holds uninitialised memory, so the gaps between tiles need this fill.
        sheet.fill(Qt::white);
        QPainter painter(&sheet);
        QFont font = painter.font();
        // A size in pixels keeps the captions within their fixed strips whatever the screen's
        // resolution.
        font.setPixelSize(13);
        painter.setFont(font);
        painter.setPen(QColor(32, 32, 32));
        for (std::size_t c = 0; c < columns.size(); ++c)
            painter.drawText(QRect(rowCaption + static_cast<int>(c) * (tileWidth + margin), 0, tileWidth, header),
                             Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8(columns[c].caption));
        for (std::size_t r = 0; r < shown.size(); ++r) {
            const int top = header + static_cast<int>(r) * (tileHeight + errorCaption + margin);
            painter.drawText(QRect(margin, top, rowCaption - 2 * margin, tileHeight), Qt::AlignLeft | Qt::AlignVCenter,
                             QString::fromStdString(shown[r].name));
            for (std::size_t c = 0; c < columns.size(); ++c) {
                const int left = rowCaption + static_cast<int>(c) * (tileWidth + margin);
                kgraph::GSBitmap reduced;
                // Two references serve different ends: the search in convert measures against this
                // one, while the printed error and SSIM are measured against the viewers' one
                // below.
                qualityset::reference(shown[r], SHADEPORT_TESTDATA, reduced);
                kgraph::GSBitmap viewed;
                qualityset::viewersReference(shown[r], SHADEPORT_TESTDATA, viewed);
                const auto reference = kgraph::adjustedIntensities(viewed, {}, {});
                if (columns[c].original) {
                    painter.drawImage(left, top, referenceImage(reference));
                    continue;
                }
                kgraph::GSBitmap fitted;
                // Fitted anew for each column, because the stretch is part of the variant and
                // convert expects a picture fitted that way.
                qualityset::open(shown[r], SHADEPORT_TESTDATA, columns[c].variant.stretch, fitted);
                kgraph::GSBitmap result;
                qualityset::convert(columns[c].variant, fitted, reduced, result);
                painter.drawImage(left, top, levelImage(result));
                painter.drawText(QRect(left, top + tileHeight, tileWidth, errorCaption), Qt::AlignLeft | Qt::AlignVCenter,
                                 QStringLiteral("error %1, SSIM %2")
                                     .arg(kgraph::viewedError(result, reference), 0, 'f', 2)
                                     .arg(kgraph::viewedSimilarity(result, reference), 0, 'f', 3));
            }
        }
        // Painting has to be finished before the image it draws on is saved.
        painter.end();
        // For PNG, quality 0 asks Qt for the strongest compression; the format is lossless, so the
        // grays stay exact.
        if (!sheet.save(QString::fromLocal8Bit(argv[1]), "PNG", 0)) {
            std::fprintf(stderr, "quality_sheet: cannot write %s\n", argv[1]);
            return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quality_sheet: %s\n", error.what());
        return 1;
    }
    return 0;
}
