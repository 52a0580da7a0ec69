// Renders one picture converted by every dithering method, side by side at
// twice the device size, with the method's name above each:
//
//     contact_sheet PICTURE.bmp SHEET.png
//
// The picture goes through the pipeline as the program opens and converts
// it; Qt only draws the captions and writes the PNG.

#include "kgraph/dither.h"
#include "kpv/kgsfile.h"
#include "pipeline/pipeline.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

// Opens one picture, converts it once for each tile in a list of captioned option sets and paints
// the results into a grid on one sheet. main builds the list and then walks it once: tile 0 shows
// the opened 24-bit picture through colourImage, and each later tile converts the same original
// into a new bitmap with one shared gray table and shows it through levelImage. The sheet's height
// follows from the length of the list, so a new tile needs only a new entry. The original must
// stay first in the list, because the paint loop knows it by its index.
constexpr int scale = 2;
constexpr int columns = 4;
constexpr int margin = 10;
constexpr int caption = 24;
// Images are painted at their own size and not fitted to the tile, so the grid holds only for
// pictures of exactly this device size.
constexpr int tileWidth = kpv::pictureWidth * scale;
constexpr int tileHeight = kpv::pictureHeight * scale;

// The caption is a borrowed pointer: its text must outlive the list of tiles.
struct sheettile_t {
    const char* caption;
    kgraph::ditheroptions_t options;
};

// Fields not set here, such as the strength, keep their defaults.
kgraph::ditheroptions_t options(kgraph::DitherMethod method, bool serpentine = false, bool linear = false)
{
    kgraph::ditheroptions_t result;
    result.method = method;
    result.serpentine = serpentine;
    result.linear = linear;
    return result;
}

// A picture in the colour form, at `scale`.
QImage colourImage(const kgraph::GSBitmap& picture)
{
    const BITMAPINFOHEADER* header = picture.header();
    QImage image(header->biWidth * scale, header->biHeight * scale, QImage::Format_RGB32);
    // Bitmap rows are padded to four bytes, so the step is not simply 3 * width: 7 pixels fill 21
    // bytes of a 24-byte row.
    const std::size_t stride = kgraph::rowStride(static_cast<std::size_t>(header->biWidth), 24);
    for (int y = 0; y < header->biHeight; ++y) {
        // Rows are stored bottom-up.
        const unsigned char* row = picture.pixels.get() + static_cast<std::size_t>(header->biHeight - 1 - y) * stride;
        for (int x = 0; x < header->biWidth; ++x) {
            // The bytes lie in the order blue, green, red, hence the indices counting down.
            const QRgb colour = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                    image.setPixel(x * scale + dx, y * scale + dy, colour);
        }
    }
    return image;
}

// A converted picture at `scale`: each level index in its palette gray.
QImage levelImage(const kgraph::GSBitmap& picture)
{
    const BITMAPINFOHEADER* header = picture.header();
    QImage image(header->biWidth * scale, header->biHeight * scale, QImage::Format_RGB32);
    const RGBQUAD* palette = picture.palette();
    const std::size_t stride = kgraph::rowStride(static_cast<std::size_t>(header->biWidth), 8);
    for (int y = 0; y < header->biHeight; ++y) {
        const unsigned char* row = picture.pixels.get() + static_cast<std::size_t>(header->biHeight - 1 - y) * stride;
        for (int x = 0; x < header->biWidth; ++x) {
            // The byte is used as an index without a check, so it must lie within the palette.
            const RGBQUAD& entry = palette[row[x]];
            const QRgb gray = qRgb(entry.rgbRed, entry.rgbGreen, entry.rgbBlue);
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                    image.setPixel(x * scale + dx, y * scale + dy, gray);
        }
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    // Built before the arguments are counted, because Qt takes its own options, such as -platform,
    // out of argc and argv.
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: contact_sheet PICTURE.bmp SHEET.png\n");
        return 2;
    }
    try {
        kgraph::GSBitmap original;
        pipeline::openBitmap(argv[1], original);
        auto table = kgraph::resetColortable(kgraph::createColortable(8));

        using kgraph::DitherMethod;
        std::vector<sheettile_t> tiles = {
            {"Original", {}},
            {"None", options(DitherMethod::None)},
            {"Floyd-Steinberg (default)", options(DitherMethod::FloydSteinberg)},
            {"Floyd-Steinberg, serpentine", options(DitherMethod::FloydSteinberg, true)},
            {"Floyd-Steinberg, linear light", options(DitherMethod::FloydSteinberg, false, true)},
        };
        // None and Floyd-Steinberg already have tiles above; this adds the remaining methods in
        // the order of the list.
        for (DitherMethod method : kgraph::ditherMethods)
            if (method != DitherMethod::None && method != DitherMethod::FloydSteinberg)
                tiles.push_back({kgraph::ditherMethodTitle(method), options(method)});
        tiles.push_back({"Blue noise, linear light", options(DitherMethod::BlueNoise, false, true)});
        tiles.push_back({"Direct binary search, linear", options(DitherMethod::DirectBinarySearch, false, true)});

        // Rounds up so that a part-filled last row gets its space: 18 tiles give (18 + 3) / 4 = 5
        // rows.
        const int rows = (static_cast<int>(tiles.size()) + columns - 1) / columns;
        QImage sheet(margin + columns * (tileWidth + margin), margin + rows * (caption + tileHeight + margin),
                     QImage::Format_RGB32);
        sheet.fill(Qt::white);
        QPainter painter(&sheet);
        QFont font = painter.font();
        font.setPixelSize(15);
        painter.setFont(font);
        painter.setPen(QColor(32, 32, 32));
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            const int left = margin + static_cast<int>(i % columns) * (tileWidth + margin);
            const int top = margin + static_cast<int>(i / columns) * (caption + tileHeight + margin);
            painter.drawText(QRect(left, top, tileWidth, caption), Qt::AlignLeft | Qt::AlignVCenter,
                             QString::fromUtf8(tiles[i].caption));
            if (i == 0) {
                painter.drawImage(left, top + caption, colourImage(original));
                continue;
            }
            // A new bitmap for each tile, converted from the untouched original, so no tile builds
            // on the one before.
            kgraph::GSBitmap working;
            pipeline::convertCopy(original, working, *table.get(), {}, {}, tiles[i].options);
            painter.drawImage(left, top + caption, levelImage(working));
        }
        // The painter would otherwise live to the end of the try block and still be active on the
        // sheet while it is saved.
        painter.end();
        // A failed save is reported by the return value and not by an exception, so the handler
        // below would miss it.
        if (!sheet.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
            std::fprintf(stderr, "contact_sheet: cannot write %s\n", argv[2]);
            return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "contact_sheet: %s: %s\n", argv[1], error.what());
        return 1;
    }
    return 0;
}
