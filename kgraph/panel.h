#ifndef KGRAPH_PANEL_H
#define KGRAPH_PANEL_H

// Calibration of the gray of each level to the panel it is shown on. The
// PV's eight levels are not evenly bright on every screen; the owner finds
// out how bright each is from a picture shown on the device itself:
//
// - for each level 1 to 6, one band of the calibration picture: a solid
//   patch of that level on the left, beside a row of 12 numbered patches
//   that mix level 0 (black) and level 7 (white) in an 8 x 8 ordered
//   pattern, fraction k / 64 of the pixels white (panelMixes);
// - the owner notes, for each level, the number of the mix that looks as
//   bright as its patch at arm's length;
// - the gray of that level is the light of the mix: fraction k / 64 of
//   level 7's light (level 0 black), encoded as an sRGB gray and rounded.
//   Levels 0 and 7 stay black and white.
//
// The picture is 160 x 146 pixels in the converted form, its palette the
// default grays; the numbers are 3 x 5 pixel digits in level 0 on a level 7
// ground, under their patches, and the level of each band stands under its
// solid patch.

#include "kgraph/gsbitmap.h"

namespace kgraph {

constexpr int panelLevels = 6;
constexpr int panelMixCount = 12;
// The number of white pixels in 64 of mix n (1 to 12, index n - 1) of
// level l (1 to 6, index l - 1).
extern const unsigned char panelMixes[panelLevels][panelMixCount];

// Where the patches lie, from the top-left corner: band l (index) starts
// at row panelTop + l x panelBandHeight; its patches panelPatchHeight rows
// high; the solid patch spans columns panelSolidLeft .. + panelSolidWidth,
// mix n (index) columns panelMixLeft + n x panelMixPitch .. + 8. The
// digits are 5 rows high, panelDigitGap rows under the patches.
constexpr int panelTop = 2;
constexpr int panelBandHeight = 24;
constexpr int panelPatchHeight = 16;
constexpr int panelDigitGap = 1;
constexpr int panelSolidLeft = 2;
constexpr int panelSolidWidth = 30;
constexpr int panelMixLeft = 38;
constexpr int panelMixPitch = 10;
constexpr int panelMixWidth = 8;

// The calibration picture, in the converted form with the default grays as
// palette (a bitmap shows it as the default preview does).
void drawCalibrationPicture(GSBitmap& picture);

// The grays of the eight levels from the six numbers read off the device
// (each 1 to panelMixCount): 0, the light of each level's mix, 255.
// Throws std::invalid_argument for a number out of range.
void panelGrays(const int numbers[panelLevels], unsigned char grays[8]);
// For each level 1 to 6, the number whose gray lies nearest the level's gray
// in `grays` (the first of equals): where a form for the numbers starts.
void panelNumbersNearest(const unsigned char grays[8], int numbers[panelLevels]);

} // namespace kgraph

#endif
