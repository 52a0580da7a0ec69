// WebP, TIFF and GIF: the sample files of each decode as the pictures they
// hold, pictures made by the libraries' own encoders give their exact
// pixels (transparency on white, a GIF's frame on its canvas, interlace),
// both roads give the same result, and cut, damaged and oversized files
// are refused for their cause.

#include "hostilephotos.h"
#include "pipeline/codecs.h"
#include "pipeline/pipeline.h"
#include "support.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

using namespace testsupport;

namespace {

using Decoder = void (*)(platform::ByteSource&, pipeline::DecodedPicture&);
using Opener = pipeline::ShownSize (*)(platform::ByteSource&, pipeline::Fit, pipeline::Stretch, kgraph::GSBitmap&,
                                       const pipeline::SquareWindow*, pipeline::PictureArea*, kgraph::GSBitmap*);

// Lets one set of tests run over all three formats. The decode function yields the whole picture,
// the open function yields the fitted result straight from the source, and the name is the word
// each refusal has to begin with.
struct Codec {
    const char* name;
    Decoder decode;
    Opener open;
};

const Codec webp{"WebP", &pipeline::decodeWebp, &pipeline::openWebp};
const Codec tiff{"TIFF", &pipeline::decodeTiff, &pipeline::openTiff};
const Codec gif{"GIF", &pipeline::decodeGif, &pipeline::openGif};

// Decodes from memory and lets any exception through, so a test that expects a picture fails with
// the decoder's own message.
pipeline::DecodedPicture decoded(const Codec& codec, const Bytes& bytes)
{
    platform::MemoryBytes source(bytes.data(), bytes.size());
    pipeline::DecodedPicture picture;
    codec.decode(source, picture);
    return picture;
}

// Turns a refusal into its text, and a successful decode into an empty one. Only
// std::runtime_error is caught: any other exception escapes and fails the test, so decoders must
// report bad files in that type.
std::string refusal(const Codec& codec, const Bytes& bytes)
{
    try {
        decoded(codec, bytes);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

using Rgb = std::array<unsigned, 3>;

Rgb at(const pipeline::DecodedPicture& picture, std::size_t x, std::size_t y)
{
    // Rows are stored from the bottom up and padded to a multiple of four bytes, while y counts
    // from the top. In a picture 3 wide and 2 high, the top row is storage row 1 and starts at
    // byte 12, not 9.
    const unsigned char* p =
        picture.rows.data() + (picture.height - 1 - y) * kgraph::rowStride(picture.width, 24) + 3 * x;
    // Stored as blue, green, red and returned as red, green, blue, the order in which the tests
    // write their expected colours.
    return {p[2], p[1], p[0]};
}

// The rows of the test photo, as the 24-bit bitmap holds them.
Bytes photoRows()
{
    kgraph::GSBitmap photo;
    photo.loadFromFile(testdata("photo/testorig-square.bmp").c_str(), nullptr, 0);
    // Copies the bytes out because the picture ends with this function. A row of 149 pixels is 447
    // bytes, stored in 448.
    return Bytes(photo.pixels.get(), photo.pixels.get() + kgraph::rowStride(149, 24) * 149);
}

// One sample file with the size it must decode to, known beforehand and not taken from the
// decoder.
struct Sample {
    const char* file;
    const Codec* codec;
    std::size_t width;
    std::size_t height;
    // The bytes up to the picture's end, where more follow; 0 for all.
    std::size_t pictureBytes = 0;
};

class Samples : public ::testing::TestWithParam<Sample> {};

} // namespace

// Compares two ways to the same result: decoding everything and then fitting the rows, and letting
// the codec fit while it reads. They have to agree byte for byte, for both fits and both
// stretches.
TEST_P(Samples, DecodeAtTheirSizeAndFitAlikeOnBothRoads)
{
    const Sample& sample = GetParam();
    const Bytes bytes = readFile(testdata(sample.file));
    const pipeline::DecodedPicture picture = decoded(*sample.codec, bytes);
    EXPECT_EQ(picture.width, sample.width);
    EXPECT_EQ(picture.height, sample.height);
    // An ASSERT, because the code below hands these rows on with a header that promises this many
    // bytes.
    ASSERT_EQ(picture.rows.size(), kgraph::rowStride(sample.width, 24) * sample.height);
    const BITMAPINFOHEADER header = kgraph::infoHeader(static_cast<LONG>(picture.width), static_cast<LONG>(picture.height), 24);
    for (const pipeline::Fit fit : {pipeline::Fit::Pad, pipeline::Fit::Crop})
        for (const pipeline::Stretch stretch : {pipeline::Stretch::Bilinear, pipeline::Stretch::Area}) {
            kgraph::GSBitmap whole;
            pipeline::openFromMemory(&header, sizeof header, picture.rows.data(), picture.rows.size(), whole, fit,
                                     stretch);
            kgraph::GSBitmap streamed;
            // Opening reads the source through, so each round needs a new one that starts at the
            // first byte.
            platform::MemoryBytes source(bytes.data(), bytes.size());
            kgraph::GSBitmap reference;
            // The two null pointers leave out a chosen square and the picture area; the last
            // argument asks for the reference picture as a by-product of the same reading.
            const pipeline::ShownSize shown =
                sample.codec->open(source, fit, stretch, streamed, nullptr, nullptr, &reference);
            EXPECT_EQ(shown.width, sample.width);
            // std::equal reads as many bytes from the second picture as the first one has, so the
            // sizes must be known to match first.
            ASSERT_EQ(streamed.pixels.size(), whole.pixels.size());
            EXPECT_TRUE(std::equal(streamed.pixels.get(), streamed.pixels.get() + streamed.pixels.size(),
                                   whole.pixels.get()))
                << static_cast<int>(fit) << " " << static_cast<int>(stretch);
            // The reference made from the same rows is the whole picture's.
            kgraph::GSBitmap wholePicture, expected;
            wholePicture.loadFromMemory(&header, sizeof header, picture.rows.data(), picture.rows.size(), nullptr, 0);
            // The reference is checked against the slow way: load the whole picture, then reduce
            // it through the window that the fit stands for.
            pipeline::reduceToDevice(wholePicture, pipeline::windowFor(sample.width, sample.height, fit), expected);
            ASSERT_EQ(reference.pixels.size(), expected.pixels.size());
            EXPECT_TRUE(std::equal(reference.pixels.get(), reference.pixels.get() + reference.pixels.size(),
                                   expected.pixels.get()))
                << static_cast<int>(fit) << " " << static_cast<int>(stretch);
        }
}

// (What lies after the picture is not cut: a TIFF's last bytes are values
// of fields the picture does not need, a GIF's the frames after its first.)
TEST_P(Samples, CutAnywhereAreRefusedForTheirFormat)
{
    const Sample& sample = GetParam();
    const Bytes bytes = readFile(testdata(sample.file));
    const std::size_t picture = sample.pictureBytes ? sample.pictureBytes : bytes.size();
    // The short lengths end inside the signature or the headers, the long ones inside the picture
    // data. A sample file must be longer than 40 bytes, or the copy below would run past its end.
    for (const std::size_t length : {std::size_t{0}, std::size_t{5}, std::size_t{16}, std::size_t{40},
                                     picture / 3, picture / 2}) {
        const std::string message = refusal(*sample.codec, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)));
        // rfind with position 0 looks only at the start, so this asks whether the message begins
        // with the format's name and a blank.
        EXPECT_EQ(message.rfind(std::string(sample.codec->name) + " ", 0), 0u) << length << ": " << message;
    }
}

TEST_P(Samples, DamagedBytesAreRefusedOrDecodedAtTheSize)
{
    const Sample& sample = GetParam();
    const Bytes bytes = readFile(testdata(sample.file));
    // Starts behind the first eight bytes and spreads at most 23 positions over the file whatever
    // its size. A file of 2300 bytes is damaged at 8, 109, 210 and so on, one byte per round.
    for (std::size_t at = 8; at < bytes.size(); at += bytes.size() / 23 + 1) {
        Bytes damaged = bytes;
        // An exclusive or with a value that is not zero changes the byte whatever it was, so no
        // round tests an undamaged file.
        damaged[at] ^= 0x5A;
        try {
            const pipeline::DecodedPicture picture = decoded(*sample.codec, damaged);
            // Damage may go unnoticed, or even alter the size, and that is accepted. What must
            // hold is that the rows fit the size the decoder reports, since callers compute their
            // offsets from it.
            EXPECT_EQ(picture.rows.size(), kgraph::rowStride(picture.width, 24) * picture.height) << at;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()).rfind(std::string(sample.codec->name) + " ", 0), 0u) << at << ": " << error.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Samples,
                         ::testing::Values(Sample{"webp/test.webp", &webp, 128, 128},
                                           Sample{"webp/photo-lossy.webp", &webp, 149, 149},
                                           Sample{"webp/photo-lossless-alpha.webp", &webp, 149, 149},
                                           Sample{"tiff/rgb-3c-8b.tiff", &tiff, 157, 151},
                                           Sample{"tiff/rgb-3c-16b.tiff", &tiff, 157, 151},
                                           Sample{"tiff/palette-1c-4b.tiff", &tiff, 157, 151},
                                           Sample{"tiff/minisblack-2c-8b-alpha.tiff", &tiff, 64, 64},
                                           Sample{"tiff/miniswhite-1c-1b.tiff", &tiff, 157, 151},
                                           Sample{"tiff/quad-tile.jpg.tiff", &tiff, 512, 384},
                                           Sample{"tiff/photo-deflate.tif", &tiff, 149, 149},
                                           Sample{"tiff/photo-two-pages.tif", &tiff, 149, 149},
                                           Sample{"gif/photo.gif", &gif, 149, 149},
                                           Sample{"gif/photo-interlaced.gif", &gif, 149, 149},
                                           Sample{"gif/frame-on-canvas.gif", &gif, 149, 149, 7000}),
                         [](const ::testing::TestParamInfo<Sample>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "gif/photo.gif" becomes "gif_photo_gif". The names must
                             // stay distinct after that. The cast matters because isalnum is
                             // undefined for a negative char.
                             std::string name;
                             for (const char* c = info.param.file; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(Tiff, ALosslessPhotoGivesTheBitmapsPixels)
{
    // The whole buffers are compared, so the order of the rows and the padding byte at the end of
    // each must match the bitmap too.
    EXPECT_EQ(decoded(tiff, readFile(testdata("tiff/photo-deflate.tif"))).rows, photoRows());
    // The first page only: the gray photo, not the half-size second page.
    const pipeline::DecodedPicture gray = decoded(tiff, readFile(testdata("tiff/photo-two-pages.tif")));
    ASSERT_EQ(gray.width, 149u);
    for (const auto& [x, y] : {std::pair{0, 0}, {75, 75}, {148, 148}, {10, 140}}) {
        // Equal channels mark the gray first page; the corners, the middle and one point near an
        // edge stand for the rest.
        const Rgb pixel = at(gray, x, y);
        EXPECT_TRUE(pixel[0] == pixel[1] && pixel[1] == pixel[2]) << x << "," << y;
    }
}

TEST(Tiff, FieldsGiveTheirPixelsAndUnknownSchemesAreRefusedByName)
{
    TiffSpec rgb;
    rgb.width = 2;
    rgb.height = 2;
    // Three bytes per pixel, top row first. The four colours all differ, so swapped channels,
    // columns or rows would each show up.
    rgb.data = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
    const pipeline::DecodedPicture picture = decoded(tiff, buildTiff(rgb));
    EXPECT_EQ(at(picture, 0, 0), (Rgb{255, 0, 0}));
    EXPECT_EQ(at(picture, 1, 0), (Rgb{0, 255, 0}));
    EXPECT_EQ(at(picture, 0, 1), (Rgb{0, 0, 255}));
    EXPECT_EQ(at(picture, 1, 1), (Rgb{10, 20, 30}));

    // Gray with unassociated alpha lies on white as a PNG's does.
    TiffSpec grayAlpha;
    grayAlpha.width = 3;
    grayAlpha.samples = 2;
    grayAlpha.photometric = 1;
    // Pairs of gray and alpha: opaque black, fully transparent black, and 100 at an alpha of 51,
    // which is one fifth.
    grayAlpha.data = {0, 255, 0, 0, 100, 51};
    Bytes withAlpha = buildTiff(grayAlpha);
    // ExtraSamples (338) = 2, unassociated, in place of PlanarConfiguration.
    for (std::size_t i = 0; i + 12 <= withAlpha.size(); i += 2)
        if (withAlpha[i] == 0x1C && withAlpha[i + 1] == 0x01 && withAlpha[i + 2] == 3) {
            // A directory entry is 12 bytes: tag, type, count, and the value at byte 8. With the
            // low byte first, tag 284 is 1C 01 and 338 is 52 01; the type, 3 for a short, and the
            // count stay as they were.
            withAlpha[i] = 0x52;
            withAlpha[i + 1] = 0x01;
            withAlpha[i + 8] = 2;
            break;
        }
    const pipeline::DecodedPicture laid = decoded(tiff, withAlpha);
    EXPECT_EQ(at(laid, 0, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(at(laid, 1, 0), (Rgb{255, 255, 255}));
    // (100 x 51 + 255 x 204) / 255 = 57120 / 255 = 224, with nothing left over, so here the result
    // can be compared exactly.
    const unsigned onWhite = (100 * 51 + 255 * (255 - 51)) / 255;
    EXPECT_EQ(at(laid, 2, 0), (Rgb{onWhite, onWhite, onWhite}));
    // RGB with unassociated alpha, which the reader premultiplies, alike.
    TiffSpec rgbAlpha;
    rgbAlpha.samples = 4;
    rgbAlpha.data = {100, 200, 0, 51};
    Bytes rgbWithAlpha = buildTiff(rgbAlpha);
    for (std::size_t i = 0; i + 12 <= rgbWithAlpha.size(); i += 2)
        if (rgbWithAlpha[i] == 0x1C && rgbWithAlpha[i + 1] == 0x01 && rgbWithAlpha[i + 2] == 3) {
            rgbWithAlpha[i] = 0x52;
            rgbWithAlpha[i + 1] = 0x01;
            rgbWithAlpha[i + 8] = 2;
            break;
        }
    const Rgb rgbLaid = at(decoded(tiff, rgbWithAlpha), 0, 0);
    // The expected channels are 224, 244 and 204. Premultiplying rounds each channel once before
    // the white is added, so a difference of one is allowed, unlike for the gray picture above.
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(rgbLaid[c], (rgbAlpha.data[c] * 51 + 255 * (255 - 51)) / 255, 1u) << c;

    // A copy of the good file with only the scheme changed, so the compression is the one thing
    // that can be refused. The message has to give the number, as the scheme has no name in the
    // list.
    TiffSpec jpeg2000 = rgb;
    jpeg2000.compression = 34712;
    EXPECT_EQ(refusal(tiff, buildTiff(jpeg2000)),
              "TIFF cannot be read: its compression (scheme 34712) is not one of none, CCITT, LZW, JPEG, PackBits or Deflate");
    // A Deflate strip that is no zlib stream.
    TiffSpec damaged = rgb;
    damaged.compression = 8;
    damaged.data = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(refusal(tiff, buildTiff(damaged)).rfind("TIFF is damaged: ", 0), 0u) << refusal(tiff, buildTiff(damaged));
}

TEST(Tiff, AnnouncingTooManyPixelsIsRefusedFromTheHeader)
{
    TiffSpec big;
    big.width = 100000;
    big.height = 100000;
    // Far too little data for the size announced. A refusal that speaks of the limit therefore
    // shows that the size is judged before the strip is read or memory is set aside for the
    // picture.
    big.data = {1, 2, 3};
    EXPECT_EQ(refusal(tiff, buildTiff(big)), "TIFF of 100000 x 100000 pixels is over the limit of 2^28 pixels");
    // 8193 x 8192 is 67117056, one column more than the 67108864 of 2^26. The first size, 10^10
    // pixels, is beyond both limits and is reported against the larger one.
    big.width = 8193;
    big.height = 8192;
    EXPECT_EQ(refusal(tiff, buildTiff(big)), "TIFF of 8193 x 8192 pixels is over the limit of 2^26 pixels");
    // At the limit the header passes and the missing strip is the refusal.
    big.width = 8192;
    // 8192 x 8192 is exactly 2^26, so the limit itself is still allowed.
    EXPECT_EQ(refusal(tiff, buildTiff(big)).rfind("TIFF is damaged: ", 0), 0u);
}

TEST(Webp, ALosslessPictureGivesItsPixelsOnWhite)
{
    // Opaque, transparent and half-transparent pixels of each channel.
    const Bytes rgba{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 10, 200, 90, 128, 40, 60, 250, 1, 0, 0, 255, 77};
    const pipeline::DecodedPicture picture = decoded(webp, buildWebp(3, 2, rgba));
    ASSERT_EQ(picture.width, 3u);
    ASSERT_EQ(picture.height, 2u);
    for (std::size_t i = 0; i < 6; ++i) {
        const unsigned char* p = &rgba[4 * i];
        // The division rounds down, and the decoder must do the same: 250 at alpha 1 is 65020 /
        // 255 = 254.98 and gives 254. Alpha 255 returns the channel unchanged, and alpha 0 gives
        // 255 whatever colour is stored.
        const auto onWhite = [&](unsigned c) { return (c * p[3] + 255u * (255u - p[3])) / 255u; };
        EXPECT_EQ(at(picture, i % 3, i / 3), (Rgb{onWhite(p[0]), onWhite(p[1]), onWhite(p[2])})) << i;
    }
}

TEST(Webp, AnnouncingTooManyPixelsIsRefusedFromTheHeader)
{
    // 16383 x 16383 is 268402689, just under 2^28, so of the two limits only the smaller one can
    // refuse it.
    EXPECT_EQ(refusal(webp, webpAnnouncing(16383, 16383)), "WebP of 16383 x 16383 pixels is over the limit of 2^26 pixels");
    EXPECT_EQ(refusal(webp, webpAnnouncing(8193, 8192)), "WebP of 8193 x 8192 pixels is over the limit of 2^26 pixels");
    // At the limit the header passes and the missing picture is the refusal.
    EXPECT_EQ(refusal(webp, webpAnnouncing(8192, 8192)).rfind("WebP is ", 0), 0u);
    // A proper RIFF header whose form is WAVE and not WEBP: the container alone must not be enough
    // to be taken as a picture.
    EXPECT_EQ(refusal(webp, Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}).rfind("WebP is damaged", 0), 0u);
}

TEST(Gif, TheFirstFrameLiesOnItsCanvasWithTransparencyOnWhite)
{
    // A 3 x 2 frame at 2, 1 on a 6 x 4 canvas; index 1 is transparent.
    GifSpec spec;
    spec.canvasWidth = 6;
    spec.canvasHeight = 4;
    spec.left = 2;
    spec.top = 1;
    spec.width = 3;
    spec.height = 2;
    spec.transparent = 1;
    // The transparent entry 1 is black in the table. A decoder that ignored transparency would
    // show black where white is expected.
    spec.palette = {10, 20, 30, 0, 0, 0, 200, 100, 50, 1, 2, 3};
    spec.indices = {0, 1, 2, 3, 2, 0};
    // The frame that follows must leave no trace, since only the first one is the picture.
    spec.secondFrame = true;
    // Two rows come in the same order with or without interlace, so this round shows only that the
    // flag does no harm. The order of the passes is tested with 19 rows further down.
    for (const bool interlaced : {false, true}) {
        spec.interlaced = interlaced;
        const pipeline::DecodedPicture picture = decoded(gif, buildGif(spec));
        ASSERT_EQ(picture.width, 6u);
        ASSERT_EQ(picture.height, 4u);
        for (std::size_t y = 0; y < 4; ++y)
            for (std::size_t x = 0; x < 6; ++x) {
                // White is the expected value for the canvas around the frame and for transparent
                // pixels alike; only an opaque pixel of the frame replaces it.
                Rgb expected{255, 255, 255};
                if (x >= 2 && x < 5 && y >= 1 && y < 3) {
                    // Canvas coordinates less the frame's place give the position in the frame,
                    // whose rows are 3 wide. Canvas pixel 3, 1 is index 1 of the list, the
                    // transparent one.
                    const unsigned index = spec.indices[(y - 1) * 3 + (x - 2)];
                    if (index != 1)
                        expected = {spec.palette[3 * index], spec.palette[3 * index + 1], spec.palette[3 * index + 2]};
                }
                EXPECT_EQ(at(picture, x, y), expected) << x << "," << y << (interlaced ? " interlaced" : "");
            }
    }
}

// The passes bring rows 0, 8, 16, then 4, 12, then 2, 6, 10, 14, 18, then the odd ones. A row put
// in the wrong place shows at once because no two have the same red.
TEST(Gif, InterlacedRowsComeToTheirPlaces)
{
    // 1 x 19: every pass of the interlace, each row its own colour.
    GifSpec spec;
    spec.canvasWidth = 1;
    spec.canvasHeight = 19;
    spec.height = 19;
    spec.palette.clear();
    // A GIF colour table holds a power of two entries, and 32 is the first that covers 19 rows.
    // The reds go up to 31 x 8 = 248 and still fit a byte.
    for (unsigned i = 0; i < 32; ++i)
        spec.palette.insert(spec.palette.end(), {static_cast<unsigned char>(i * 8), 0, 0});
    spec.indices.clear();
    for (unsigned row = 0; row < 19; ++row)
        spec.indices.push_back(static_cast<unsigned char>(row));
    spec.interlaced = true;
    const pipeline::DecodedPicture interlaced = decoded(gif, buildGif(spec));
    spec.interlaced = false;
    const pipeline::DecodedPicture plain = decoded(gif, buildGif(spec));
    EXPECT_EQ(interlaced.rows, plain.rows);
    // The plain picture is checked by itself as well, since two pictures that were wrong in the
    // same way would pass the comparison above.
    for (unsigned row = 0; row < 19; ++row)
        EXPECT_EQ(at(plain, 0, row)[0], row * 8);
}

TEST(Gif, DamagedAndOversizedFilesAreRefusedForTheirCause)
{
    GifSpec spec;
    spec.canvasWidth = 4;
    spec.canvasHeight = 4;
    spec.width = 4;
    spec.height = 4;
    spec.palette = {0, 0, 0, 255, 255, 255, 9, 9, 9, 7, 7, 7};
    spec.indices = {0, 1, 2, 3};
    Bytes file = buildGif(spec);
    // The file is good before it is altered, so the refusals below come from the alterations.
    EXPECT_EQ(refusal(gif, file), "");
    // The screen's colour table made smaller than the pixels need: the
    // table is 4 entries (size field 1); 2 entries leave indices 2 and 3
    // outside it.
    ASSERT_EQ(file[10] & 0x07, 1);
    Bytes outside = file;
    // The low three bits n stand for 2^(n + 1) entries, so going from 1 to 0 halves the table from
    // 4 to 2. The other bits of the byte are kept.
    outside[10] = static_cast<unsigned char>((outside[10] & ~0x07) | 0);
    // The header takes 13 bytes and each entry 3. Removing the last two entries along with the
    // size change keeps the frame right behind the table; otherwise the reader would take colour
    // bytes for a block.
    outside.erase(outside.begin() + 13 + 6, outside.begin() + 13 + 12);
    EXPECT_EQ(refusal(gif, outside), "GIF is damaged: a pixel's colour is not in its colour table");

    // Header and full colour table followed at once by the trailer byte 3B: a well-formed file
    // without a frame, so the message must not call it damaged.
    Bytes noFrame(file.begin(), file.begin() + 13 + 12);
    noFrame.push_back(0x3B);
    EXPECT_EQ(refusal(gif, noFrame), "GIF holds no picture");

    spec.canvasWidth = 65535;
    spec.canvasHeight = 65535;
    EXPECT_EQ(refusal(gif, buildGif(spec)), "GIF of 65535 x 65535 pixels is over the limit of 2^28 pixels");
    // The canvas is only 4 x 4 here, so the frame's own size has to be checked as well as the
    // canvas.
    Bytes frameHeader = buildGif(GifSpec{4, 4, 0, 0, 1, 1});
    // The frame's size fields, after the header (13), the table (6) and the
    // image separator and its place (5).
    frameHeader[13 + 6 + 5] = 0xFF;
    // Width and height are two bytes each, low byte first, so four bytes of FF announce 65535 x
    // 65535.
    frameHeader[13 + 6 + 6] = 0xFF;
    frameHeader[13 + 6 + 7] = 0xFF;
    frameHeader[13 + 6 + 8] = 0xFF;
    EXPECT_EQ(refusal(gif, frameHeader), "GIF of 65535 x 65535 pixels is over the limit of 2^28 pixels");
}
