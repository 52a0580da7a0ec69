// The calibration picture and the grays read off it (panel.h).

#include "kgraph/panel.h"

#include "kgraph/dither.h"
#include "kgraph/quality.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace kgraph {

// Each level's mixes cover the light it has on an evenly driven panel (an
// even share of white) and the light of the default grays, with room on
// both sides.
const unsigned char panelMixes[panelLevels][panelMixCount] = {
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
    {4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26},
    {8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30},
    {16, 19, 22, 25, 28, 31, 34, 37, 40, 43, 46, 49},
    {26, 29, 32, 35, 38, 41, 44, 47, 50, 53, 56, 59},
    {40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62},
};

namespace {

constexpr int width = 160;
constexpr int height = 146;
constexpr unsigned char black = 0;
constexpr unsigned char white = 7;

// 3 x 5 digits, a row of three bits per line, the leftmost bit first.
constexpr unsigned char digitRows[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 3, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 2, 2}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

struct Canvas {
    std::vector<unsigned char> levels = std::vector<unsigned char>(width * height, white);
    void set(int x, int y, unsigned char level) { levels[static_cast<std::size_t>(y * width + x)] = level; }

    // A number centred on column `middle`, its top at row `top`.
    void number(int value, int middle, int top)
    {
        const std::string text = std::to_string(value);
        const int textWidth = 4 * static_cast<int>(text.size()) - 1;
        int left = middle - textWidth / 2;
        for (char digit : text) {
            for (int row = 0; row < 5; ++row)
                for (int column = 0; column < 3; ++column)
                    if (digitRows[digit - '0'][row] & (4 >> column))
                        set(left + column, top + row, black);
            left += 4;
        }
    }
};

} // namespace

void drawCalibrationPicture(GSBitmap& picture)
{
    const thresholdtile_t tile = thresholdTile(DitherMethod::Bayer8);
    Canvas canvas;
    for (int band = 0; band < panelLevels; ++band) {
        const int top = panelTop + band * panelBandHeight;
        const auto level = static_cast<unsigned char>(band + 1);
        for (int y = 0; y < panelPatchHeight; ++y)
            for (int x = 0; x < panelSolidWidth; ++x)
                canvas.set(panelSolidLeft + x, top + y, level);
        canvas.number(band + 1, panelSolidLeft + panelSolidWidth / 2, top + panelPatchHeight + panelDigitGap);
        for (int mix = 0; mix < panelMixCount; ++mix) {
            const int left = panelMixLeft + mix * panelMixPitch;
            // The pattern starts afresh at each patch's corner, so every
            // 8 x 8 block of it holds exactly its share of white.
            for (int y = 0; y < panelPatchHeight; ++y)
                for (int x = 0; x < panelMixWidth; ++x) {
                    const unsigned rank = tile.ranks[(y % 8) * 8 + x % 8];
                    canvas.set(left + x, top + y, rank < panelMixes[band][mix] ? white : black);
                }
            canvas.number(mix + 1, left + panelMixWidth / 2, top + panelPatchHeight + panelDigitGap);
        }
    }
    // The levels as the default grays, converted without dithering: each
    // gray is its own level's.
    auto table = resetColortable(createColortable(8));
    const RGBQUAD* entries = colortableEntries(*table.get());
    const std::size_t stride = rowStride(width, 24);
    std::vector<unsigned char> rows(stride * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows are stored bottom-up.
            unsigned char* pixel = rows.data() + static_cast<std::size_t>(height - 1 - y) * stride + 3 * x;
            pixel[0] = pixel[1] = pixel[2] = entries[canvas.levels[static_cast<std::size_t>(y * width + x)]].rgbBlue;
        }
    const BITMAPINFOHEADER header = infoHeader(width, height, 24);
    GSBitmap drawn;
    drawn.loadFromMemory(&header, sizeof header, rows.data(), rows.size(), nullptr, 0);
    ditheroptions_t none;
    none.method = DitherMethod::None;
    convertToGrayscale(drawn, *table.get(), grayfactors_t{}, adjustment_t{}, none);
    picture.assign(drawn);
}

void panelGrays(const int numbers[panelLevels], unsigned char grays[8])
{
    unsigned char made[8] = {0, 0, 0, 0, 0, 0, 0, 255};
    for (int level = 0; level < panelLevels; ++level) {
        if (numbers[level] < 1 || numbers[level] > panelMixCount)
            throw std::invalid_argument("panelGrays: a number is out of range");
        const double light = panelMixes[level][numbers[level] - 1] / 64.0;
        made[level + 1] = static_cast<unsigned char>(viewing::encodedFromLinear(light) + 0.5);
    }
    for (int i = 0; i < 8; ++i)
        grays[i] = made[i];
}

void panelNumbersNearest(const unsigned char grays[8], int numbers[panelLevels])
{
    for (int level = 0; level < panelLevels; ++level) {
        int best = 1;
        int bestDistance = 256;
        for (int n = 1; n <= panelMixCount; ++n) {
            int chosen[panelLevels] = {1, 1, 1, 1, 1, 1};
            chosen[level] = n;
            unsigned char made[8];
            panelGrays(chosen, made);
            const int distance = std::abs(made[level + 1] - grays[level + 1]);
            if (distance < bestDistance) {
                best = n;
                bestDistance = distance;
            }
        }
        numbers[level] = best;
    }
}

} // namespace kgraph
