// Renders the manual's picture of "Spread levels": a dull photo, its
// conversion as it is, and its conversion after the spread over the levels
// by the black and white points, each with the share of every level:
//
//     spread_example SHEET.png
//
// The dull photo is the test photo squeezed into 40 % to 60 % gray, made as
// the tests make it; it goes through the pipeline as the program opens and
// converts it. Qt only draws the captions and bars and writes the PNG.

#include "kgraph/dither.h"
#include "kpv/kgsfile.h"
#include "pipeline/levels.h"
#include "pipeline/pipeline.h"
#include "support.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace {

constexpr int scale = 2;
constexpr int margin = 12;
constexpr int caption = 24;
constexpr int barsHeight = 70;
constexpr int tileWidth = kpv::pictureWidth * scale;
constexpr int tileHeight = kpv::pictureHeight * scale;

// A picture of either form at `scale`, as the program draws it.
QImage scaledImage(const kgraph::GSBitmap& picture)
{
    const BITMAPINFOHEADER* header = picture.header();
    std::vector<std::uint32_t> plain(static_cast<std::size_t>(header->biWidth * header->biHeight), 0xFFFFFFFFu);
    DrawSurface surface{plain.data(), header->biWidth, header->biHeight, header->biWidth * 4};
    picture.draw(&surface, 0, 0);
    QImage image(reinterpret_cast<const uchar*>(plain.data()), header->biWidth, header->biHeight,
                 header->biWidth * 4, QImage::Format_RGB32);
    return image.scaled(tileWidth, tileHeight, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// The share of each level as bars in the level's gray, with the per cent below.
void drawLevels(QPainter& painter, const QRect& place, const kgraph::GSBitmap& converted)
{
    const std::vector<std::size_t> counts = pipeline::levelCounts(converted);
    std::size_t total = 0;
    for (std::size_t count : counts)
        total += count;
    const int slot = place.width() / static_cast<int>(counts.size());
    const int room = place.height() - 16;
    for (std::size_t level = 0; level < counts.size(); ++level) {
        const int gray = converted.palette()[level].rgbBlue;
        const double share = total ? static_cast<double>(counts[level]) / static_cast<double>(total) : 0.0;
        const int height = std::max(share > 0 ? 1 : 0, static_cast<int>(share * room + 0.5));
        const QRect bar(place.left() + static_cast<int>(level) * slot + 2, place.top() + room - height, slot - 4, height);
        painter.fillRect(bar, QColor(gray, gray, gray));
        painter.setPen(QColor(128, 128, 128));
        painter.drawRect(bar.adjusted(0, 0, -1, -1));
        painter.setPen(QColor(32, 32, 32));
        painter.drawText(QRect(place.left() + static_cast<int>(level) * slot, place.top() + room, slot, 16),
                         Qt::AlignCenter, QString::number(share * 100, 'f', 0) + "%");
    }
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: spread_example SHEET.png\n");
        return 2;
    }
    try {
        testsupport::TempDir dir;
        testsupport::writeDullPhoto(dir.path("dull.bmp"));
        kgraph::GSBitmap original;
        pipeline::PictureArea area;
        pipeline::openPicture(dir.path("dull.bmp"), original, pipeline::Fit::Square, pipeline::Stretch::Bilinear,
                              &area);
        auto table = kgraph::resetColortable(kgraph::createColortable(8));
        kgraph::GSBitmap before;
        pipeline::convertCopy(original, before, *table.get(), {}, {}, kgraph::ditheroptions_t{});
        const kgraph::tones_t spread = pipeline::spreadTones(original, {}, {}, area, {});
        kgraph::GSBitmap after;
        pipeline::convertCopy(original, after, *table.get(), {}, {}, kgraph::ditheroptions_t{}, spread);

        const QString captions[3] = {
            "Dull photo (tones 40 % to 60 %)", "Converted as it is",
            QString("Spread levels: black %1, white %2").arg(spread.black).arg(spread.white)};
        const kgraph::GSBitmap* pictures[3] = {&original, &before, &after};
        QImage sheet(margin + 3 * (tileWidth + margin), margin + caption + tileHeight + 8 + barsHeight + margin,
                     QImage::Format_RGB32);
        sheet.fill(Qt::white);
        QPainter painter(&sheet);
        QFont font = painter.font();
        font.setPixelSize(14);
        painter.setFont(font);
        for (int i = 0; i < 3; ++i) {
            const int left = margin + i * (tileWidth + margin);
            painter.setPen(QColor(32, 32, 32));
            painter.drawText(QRect(left, margin, tileWidth, caption), Qt::AlignLeft | Qt::AlignVCenter, captions[i]);
            painter.drawImage(left, margin + caption, scaledImage(*pictures[i]));
            if (i > 0)
                drawLevels(painter, QRect(left, margin + caption + tileHeight + 8, tileWidth, barsHeight), *pictures[i]);
        }
        painter.end();
        if (!sheet.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
            std::fprintf(stderr, "spread_example: cannot write %s\n", argv[1]);
            return 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "spread_example: %s\n", error.what());
        return 1;
    }
    return 0;
}
