#include "pipeline/pipeline.h"

#include "kgraph/areastretch.h"
#include "kgraph/panel.h"
#include "kgraph/reference.h"
#include "kgraph/bitmapreader.h"
#include "kgraph/errors.h"
#include "kgraph/limits.h"
#include "kpv/chartables.h"
#include "pipeline/codecs.h"
#include "pipeline/formats.h"
#include "pipeline/codecsupport.h"
#include "platform/errors.h"
#include "platform/fileread.h"
#include "platform/runtime.h"
#include "ucl/win/windowshandle.h"

#include <algorithm>
#include <malloc.h>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace pipeline {

void checkSquareSize(int /*userValue*/, const BITMAPINFOHEADER* header)
{
    kgraph::checkSizeRelation(header, 1, 1);
}

namespace {

// A window of side 0 or one that misses the picture entirely.
void refuseMissingWindow(const BITMAPINFOHEADER& info, const SquareWindow& window)
{
    const auto width = static_cast<long long>(info.biWidth);
    const auto height = static_cast<long long>(info.biHeight);
    if (window.side <= 0 || window.left >= width || window.top >= height || window.left + window.side <= 0
        || window.top + window.side <= 0)
        throw std::runtime_error("The square lies outside the picture!");
}

// Makes the picture the window of itself: the part of the picture inside
// the window is copied onto a white square of the window's side. Rows are
// stored bottom-up; the window's top counts rows from the top.
void placeOnSquare(kgraph::GSBitmap& picture, const SquareWindow& window)
{
    const BITMAPINFOHEADER& info = picture.bitmapInfo.get()->bmiHeader;
    const auto width = static_cast<long long>(info.biWidth);
    const auto height = static_cast<long long>(info.biHeight);
    const auto side = static_cast<std::size_t>(window.side);
    const std::size_t sourceStride = kgraph::rowStride(static_cast<std::size_t>(width), 24);
    const std::size_t targetStride = kgraph::rowStride(side, 24);
    if (targetStride > kgraph::maximumPictureBytes / side)
        throw kgraph::PictureTooLarge();

    const auto left = static_cast<std::size_t>(std::max(0LL, window.left));
    const auto top = static_cast<std::size_t>(std::max(0LL, window.top));
    const auto targetLeft = static_cast<std::size_t>(std::max(0LL, -window.left));
    const auto targetTop = static_cast<std::size_t>(std::max(0LL, -window.top));
    const std::size_t copyWidth = std::min(static_cast<std::size_t>(width) - left, side - targetLeft);
    const std::size_t copyHeight = std::min(static_cast<std::size_t>(height) - top, side - targetTop);
    ucl::stl::ArrayPtr<unsigned char> rows;
    rows.allocate(kgraph::allocationCount(targetStride * side + 4));
    std::memset(rows.get(), 0xFF, targetStride * side + 4);
    for (std::size_t y = 0; y < copyHeight; ++y) {
        const std::size_t sourceRow = static_cast<std::size_t>(height) - 1 - (top + y);
        const std::size_t targetRow = side - 1 - (targetTop + y);
        std::memcpy(rows.get() + targetRow * targetStride + targetLeft * 3,
                    picture.pixels.get() + sourceRow * sourceStride + left * 3, copyWidth * 3);
    }
    ucl::stl::ArrayPtr<tagBITMAPINFO> header;
    header.allocate(1);
    std::memcpy(header.get(), picture.bitmapInfo.get(), sizeof(tagBITMAPINFO));
    header.get()->bmiHeader.biWidth = static_cast<LONG>(side);
    header.get()->bmiHeader.biHeight = static_cast<LONG>(side);
    header.get()->bmiHeader.biSizeImage = static_cast<DWORD>(targetStride * side);
    picture.bitmapInfo = header;
    picture.pixels = rows;
}

} // namespace

namespace {

// The result pixels [first, end) along one axis of `length` pixels whose
// reads from a window of `side` pixels all lie in [pictureFirst, pictureEnd)
// of the window. Result pixel k is at k x side / length in the window: the
// bilinear stretch reads the pixel there and the next, the area stretch the
// pixels up to (k + 1) x side / length; one more on either side allows for
// the bilinear stretch's positions, accumulated by repeated addition. Reads
// beyond the window's own edges are of its edge pixels.
void pictureSpan(long long side, long long pictureFirst, long long pictureEnd, int length, int& first, int& end)
{
    first = length;
    end = length;
    for (int k = 0; k < length; ++k) {
        const long long low = std::max(0LL, k * side / length - 1);
        const long long high = std::min(side, ((k + 1) * side + length - 1) / length + 1);
        const bool inside = low >= pictureFirst && high <= pictureEnd;
        if (inside && first == length)
            first = k;
        if (!inside && first != length) {
            end = k;
            return;
        }
    }
}

} // namespace

PictureArea pictureAreaOf(std::size_t width, std::size_t height, const SquareWindow& window)
{
    PictureArea area;
    if (window.side <= 0)
        return PictureArea{0, 0, 0, 0};
    pictureSpan(window.side, -window.left, -window.left + static_cast<long long>(width), kpv::pictureWidth, area.left,
                area.right);
    pictureSpan(window.side, -window.top, -window.top + static_cast<long long>(height), kpv::pictureHeight, area.top,
                area.bottom);
    if (area.left >= area.right || area.top >= area.bottom)
        return PictureArea{0, 0, 0, 0};
    return area;
}

SquareWindow windowFor(std::size_t width, std::size_t height, Fit fit)
{
    const auto w = static_cast<long long>(width);
    const auto h = static_cast<long long>(height);
    if (fit == Fit::Pad) {
        const long long side = std::max(w, h);
        return SquareWindow{-((side - w) / 2), -((side - h) / 2), side};
    }
    const long long side = std::min(w, h);
    return SquareWindow{(w - side) / 2, (h - side) / 2, side};
}

void fitToSquare(kgraph::GSBitmap& picture, Fit fit)
{
    const BITMAPINFOHEADER* info = picture.header();
    if (!info || picture.pixels.empty())
        return;
    const auto width = static_cast<std::size_t>(info->biWidth);
    const auto height = static_cast<std::size_t>(info->biHeight);
    if (width != height && fit != Fit::Square)
        placeOnSquare(picture, windowFor(width, height, fit));
}

namespace {

kgraph::PictureWindow asPictureWindow(const SquareWindow& window)
{
    return kgraph::PictureWindow{window.left, window.top, window.side, window.side};
}

kgraph::PictureWindow windowOf(std::size_t width, std::size_t height, Fit fit)
{
    return codecs::windowOf(width, height, fit);
}

// `window` of a picture in memory stretched to the device size.
void stretchWindow(kgraph::GSBitmap& picture, const kgraph::PictureWindow& window, Stretch stretch)
{
    if (stretch == Stretch::Area)
        kgraph::resizeWindowByArea(picture, window, kpv::pictureWidth, kpv::pictureHeight);
    else
        picture.resizeWindow(window, kpv::pictureWidth, kpv::pictureHeight);
}

// `window` of the reader's picture stretched to the device size, and, when
// asked for, the window's reference made from the same reading.
void stretchWindow(kgraph::BitmapReader& reader, const kgraph::PictureWindow& window, Stretch stretch,
                   kgraph::GSBitmap& picture, kgraph::GSBitmap* reference = nullptr)
{
    // The reference is the area stretch of the window: the fit itself with
    // the area stretch; beside the bilinear one, which reads a few rows,
    // one more reading of every row of the window, in order.
    kgraph::GSBitmap fitted;
    kgraph::GSBitmap made;
    if (stretch == Stretch::Area) {
        reader.stretchByArea(window, kpv::pictureWidth, kpv::pictureHeight, fitted);
        if (reference)
            made.assign(fitted);
    } else {
        reader.stretch(window, kpv::pictureWidth, kpv::pictureHeight, fitted);
        if (reference)
            reader.stretchByArea(window, kpv::pictureWidth, kpv::pictureHeight, made);
    }
    if (reference) {
        reference->bitmapInfo = made.bitmapInfo;
        reference->pixels = made.pixels;
    }
    picture.bitmapInfo = fitted.bitmapInfo;
    picture.pixels = fitted.pixels;
}

// The picture area of a width x height picture stretched as `fit` says.
PictureArea areaOf(std::size_t width, std::size_t height, Fit fit)
{
    if (fit == Fit::Square || width == height)
        return PictureArea{};
    return pictureAreaOf(width, height, windowFor(width, height, fit));
}

// The size check an opened picture passes: only the square fit refuses.
kgraph::sizecheck_t checkFor(Fit fit)
{
    return fit == Fit::Square ? checkSquareSize : nullptr;
}

} // namespace

void reduceToDevice(const kgraph::GSBitmap& whole, const SquareWindow& window, kgraph::GSBitmap& reference)
{
    const BITMAPINFOHEADER* info = whole.header();
    if (!info || whole.pixels.empty() || info->biBitCount != 24 || info->biWidth <= 0 || info->biHeight <= 0)
        throw std::invalid_argument("reduceToDevice: the picture is not in the colour form");
    const auto width = static_cast<std::size_t>(info->biWidth);
    const auto height = static_cast<std::size_t>(info->biHeight);
    const std::size_t stride = kgraph::rowStride(width, 24);
    if (stride * height > static_cast<std::size_t>(whole.pixels.size()))
        throw std::invalid_argument("reduceToDevice: the picture's rows are missing");
    const unsigned char* pixels = whole.pixels.get();
    const auto rows = kgraph::stretchWindowByArea(
        [pixels, stride](std::size_t row, unsigned char*) { return pixels + row * stride; }, width, height, 3,
        asPictureWindow(window), kpv::pictureWidth, kpv::pictureHeight);
    const BITMAPINFOHEADER header = kgraph::infoHeader(kpv::pictureWidth, kpv::pictureHeight, 24);
    reference.loadFromMemory(&header, sizeof header, rows.get(),
                             kgraph::rowStride(kpv::pictureWidth, 24) * kpv::pictureHeight, nullptr, 0);
}

void fitToDevice(kgraph::GSBitmap& picture, Fit fit, Stretch stretch)
{
    const BITMAPINFOHEADER* info = picture.header();
    if (!info || picture.pixels.empty())
        return;
    if (info->biWidth <= 0 || info->biHeight <= 0)
        throw std::runtime_error("GSBitmap: Picture is damaged!");
    stretchWindow(picture,
                  windowOf(static_cast<std::size_t>(info->biWidth), static_cast<std::size_t>(info->biHeight), fit),
                  stretch);
}

void fitToDevice(kgraph::GSBitmap& picture, const SquareWindow& window, Stretch stretch, PictureArea* area)
{
    const BITMAPINFOHEADER* info = picture.header();
    if (!info || picture.pixels.empty())
        return;
    refuseMissingWindow(*info, window);
    const PictureArea shown = pictureAreaOf(static_cast<std::size_t>(info->biWidth),
                                            static_cast<std::size_t>(info->biHeight), window);
    stretchWindow(picture, asPictureWindow(window), stretch);
    if (area)
        *area = shown;
}

void openBitmap(const std::string& fileName, kgraph::GSBitmap& picture, Fit fit, Stretch stretch, PictureArea* area,
                kgraph::GSBitmap* reference)
{
    kgraph::BitmapReader reader(fileName.c_str(), checkFor(fit), 0);
    if (area)
        *area = areaOf(reader.width(), reader.height(), fit);
    stretchWindow(reader, windowOf(reader.width(), reader.height(), fit), stretch, picture, reference);
}

void openFromMemory(const BITMAPINFOHEADER* header, std::size_t headerLength, const unsigned char* rows,
                    std::size_t rowLength, kgraph::GSBitmap& picture, Fit fit, Stretch stretch)
{
    if (!header || !rows)
        return;
    kgraph::BitmapReader reader(header, headerLength, rows, rowLength, checkFor(fit), 0);
    stretchWindow(reader, windowOf(reader.width(), reader.height(), fit), stretch, picture);
}

std::string openDevicePicture(const std::string& fileName, kpv::KGSFile& file, kgraph::GSBitmap& picture)
{
    ucl::stl::ArrayPtr<tagBITMAPINFOHEADER> info;
    ucl::stl::ArrayPtr<unsigned char> pixels;
    file.loadFromFile(fileName.c_str());
    file.getPicture(info, pixels);
    if (info.empty() || pixels.empty())
        throw std::runtime_error("File holds no picture!");
    picture.loadFromMemory(info.get(), static_cast<std::size_t>(info.size()) * sizeof(tagBITMAPINFOHEADER),
                           pixels.get(), static_cast<std::size_t>(pixels.size()), nullptr, 0);
    return platform::NameWithoutExtension(file.getName());
}

namespace {

// The format that decodes a file's bytes: the one its first bytes announce,
// or else the one its extension names, so that a damaged file is refused
// for its damage.
const PictureFormat& decodingFormat(platform::ByteSource& bytes, const std::string& fileName)
{
    unsigned char first[signatureBytes];
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof first, bytes.size()));
    if (!bytes.copy(0, count, first))
        throw std::runtime_error("Unable to read file!");
    if (const PictureFormat* format = formatOfSignature(first, count))
        return *format;
    const PictureFormat* format = formatOfName(fileName);
    if (!format || !format->decode)
        throw platform::UnknownFileType();
    return *format;
}

BITMAPINFOHEADER headerOf(const DecodedPicture& decoded)
{
    return kgraph::infoHeader(static_cast<LONG>(decoded.width), static_cast<LONG>(decoded.height), 24);
}

// Returns the picture area of the result.
PictureArea openEncoded(platform::ByteSource& bytes, const std::string& fileName, kgraph::GSBitmap& picture, Fit fit,
                        Stretch stretch, kgraph::GSBitmap* reference)
{
    kgraph::GSBitmap fitted;
    const PictureFormat& format = decodingFormat(bytes, fileName);
    const ShownSize shown = format.openStreamed(bytes, fit, stretch, fitted, nullptr, nullptr, reference);
    picture.bitmapInfo = fitted.bitmapInfo;
    picture.pixels = fitted.pixels;
    return areaOf(shown.width, shown.height, fit);
}

// A picture file opened to be read where it lies, as its decoder asks for
// its bytes: never copied whole, so what the picture does not use (bytes
// after its end, metadata passed over) costs nothing.
class EncodedFile {
public:
    explicit EncodedFile(const std::string& fileName)
    {
        file = CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        unsigned long long length = 0;
        if (file.get() == INVALID_HANDLE_VALUE || !platform::fileLength(file.get(), length))
            throw platform::CannotOpenFile("Unable to open file!");
        if (length > 0xFFFFFFFFull)
            throw std::runtime_error("File is too large!");
        source = std::make_unique<platform::FileBytes>(file.get());
    }
    platform::ByteSource& bytes() { return *source; }

private:
    ucl::win::FileHandle file;
    std::unique_ptr<platform::FileBytes> source;
};

} // namespace

std::string openPicture(const std::string& fileName, kgraph::GSBitmap& picture, Fit fit, Stretch stretch,
                        PictureArea* area, kgraph::GSBitmap* reference)
{
    const PictureFormat* format = formatOfName(fileName);
    PictureArea opened;
    std::string name;
    kgraph::GSBitmap made;
    kgraph::GSBitmap* madeReference = reference ? &made : nullptr;
    if (format && format->openFitted) {
        name = format->openFitted(fileName, picture, fit, stretch, opened, madeReference);
    } else {
        EncodedFile file(fileName);
        opened = openEncoded(file.bytes(), fileName, picture, fit, stretch, madeReference);
    }
    if (area)
        *area = opened;
    if (reference) {
        reference->bitmapInfo = made.bitmapInfo;
        reference->pixels = made.pixels;
    }
    return name;
}

void keepFreedMemoryForNextPicture()
{
    // Every picture allocates and frees the same few blocks, up to
    // megabytes. By default glibc maps a large block afresh for each
    // allocation, or gives the free top of the main arena back to the
    // system, so the next picture faults every page in again; one job then
    // spends more time in page faults than in converting. Blocks up to
    // 32 MiB (glibc's largest threshold; a 3000 x 3000 picture) stay in the
    // heap and free memory is kept for the next picture. The peak is
    // unchanged.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

void openWhole(const std::string& fileName, kgraph::GSBitmap& picture, WholeSize* size)
{
    kgraph::GSBitmap loaded;
    WholeSize read;
    const PictureFormat* format = formatOfName(fileName);
    if (format && format->openWhole) {
        format->openWhole(fileName, loaded);
        read.width = static_cast<std::size_t>(loaded.header()->biWidth);
        read.height = static_cast<std::size_t>(loaded.header()->biHeight);
    } else {
        EncodedFile file(fileName);
        DecodedPicture decoded;
        decodingFormat(file.bytes(), fileName).decode(file.bytes(), Fit::Pad, decoded);
        const BITMAPINFOHEADER header = headerOf(decoded);
        loaded.loadFromMemory(&header, sizeof header, decoded.rows.data(), decoded.rows.size(), nullptr, 0);
        read = WholeSize{decoded.fullWidth, decoded.fullHeight, decoded.scale};
    }
    picture.bitmapInfo = loaded.bitmapInfo;
    picture.pixels = loaded.pixels;
    if (size)
        *size = read;
}

bool squareInside(const SquareWindow& square, std::size_t width, std::size_t height)
{
    return square.side >= 1 && square.left >= 0 && square.top >= 0
        && square.left + square.side <= static_cast<long long>(width)
        && square.top + square.side <= static_cast<long long>(height);
}

void checkSquareInside(const SquareWindow& square, const WholeSize& size)
{
    if (!squareInside(square, size.width, size.height))
        throw SquareOutside("The square " + std::to_string(square.left) + "," + std::to_string(square.top) + ","
                                 + std::to_string(square.side) + " does not lie inside the picture of "
                                 + std::to_string(size.width) + " x " + std::to_string(size.height) + " pixels",
                            size);
}

SquareWindow windowOnWhole(const SquareWindow& square, const WholeSize& size, std::size_t readWidth,
                           std::size_t readHeight)
{
    const auto scale = static_cast<long long>(size.scale);
    const auto width = static_cast<long long>(readWidth);
    const auto height = static_cast<long long>(readHeight);
    SquareWindow window;
    window.left = std::min((square.left + scale / 2) / scale, width - 1);
    window.top = std::min((square.top + scale / 2) / scale, height - 1);
    window.side = std::max(1LL, std::min({(square.side + scale - 1) / scale, width - window.left, height - window.top}));
    return window;
}

SquareWindow squareOfWindow(const SquareWindow& window, const WholeSize& size)
{
    const auto scale = static_cast<long long>(size.scale);
    SquareWindow square{window.left * scale, window.top * scale, window.side * scale};
    // The last pixel read may stand for fewer pixels than the scale.
    square.side = std::min({square.side, static_cast<long long>(size.width) - square.left,
                            static_cast<long long>(size.height) - square.top});
    return square;
}

std::string openPicture(const std::string& fileName, kgraph::GSBitmap& picture, const SquareWindow& square,
                        Stretch stretch, PictureArea* area, kgraph::GSBitmap* reference)
{
    // What openWhole reads, cut to the square by fitToDevice, without the
    // whole picture: a bitmap's rows and columns are read where they lie, a
    // PNG's or JPEG's decoded one by one and only the pixels the stretch
    // reads kept. A square that does not lie inside is refused after the
    // picture has been read as openWhole reads it, so damage is refused
    // first.
    const PictureFormat* format = formatOfName(fileName);
    if (format && format->format == Format::DevicePicture)
        return openPicture(fileName, picture, Fit::Square, stretch, area, reference);
    kgraph::GSBitmap fitted;
    kgraph::GSBitmap made;
    kgraph::GSBitmap* madeReference = reference ? &made : nullptr;
    PictureArea shown;
    if (format && format->format == Format::Bitmap) {
        kgraph::BitmapReader reader(fileName.c_str(), nullptr, 0);
        const WholeSize size{reader.width(), reader.height(), 1};
        if (!squareInside(square, size.width, size.height)) {
            stretchWindow(reader, windowOf(size.width, size.height, Fit::Pad), stretch, fitted);
            checkSquareInside(square, size);
        }
        shown = pictureAreaOf(size.width, size.height, square);
        stretchWindow(reader, asPictureWindow(square), stretch, fitted, madeReference);
    } else {
        EncodedFile file(fileName);
        decodingFormat(file.bytes(), fileName)
            .openStreamed(file.bytes(), Fit::Pad, stretch, fitted, &square, &shown, madeReference);
    }
    picture.bitmapInfo = fitted.bitmapInfo;
    picture.pixels = fitted.pixels;
    if (area)
        *area = shown;
    if (reference) {
        reference->bitmapInfo = made.bitmapInfo;
        reference->pixels = made.pixels;
    }
    return std::string();
}

void openPreview(const std::string& fileName, unsigned longestSide, kgraph::GSBitmap& picture, WholeSize* size)
{
    if (longestSide == 0)
        throw std::runtime_error("GSBitmap: Cannot resize to a width or height of 0!");
    unsigned width = 0;
    unsigned height = 0;
    // A bitmap is stretched as it is read, a PNG or a JPEG as its rows are
    // decoded; only a picture no larger than the preview is read whole.
    const PictureFormat* format = formatOfName(fileName);
    if (format == &pictureFormat(Format::Bitmap)) {
        kgraph::BitmapReader reader(fileName.c_str(), nullptr, 0);
        if (codecs::previewSize(reader.width(), reader.height(), longestSide, width, height))
            reader.stretch(kgraph::PictureWindow{0, 0, static_cast<long long>(reader.width()),
                                                 static_cast<long long>(reader.height())},
                           width, height, picture);
        else
            reader.decode(picture);
        if (size)
            *size = WholeSize{reader.width(), reader.height(), 1};
        return;
    }
    if (!format || format->format != Format::DevicePicture) {
        EncodedFile file(fileName);
        const PictureFormat& decoding = decodingFormat(file.bytes(), fileName);
        kgraph::GSBitmap shown;
        WholeSize read;
        if (decoding.preview && decoding.preview(file.bytes(), longestSide, shown, read)) {
            picture.bitmapInfo = shown.bitmapInfo;
            picture.pixels = shown.pixels;
            if (size)
                *size = read;
            return;
        }
    }
    kgraph::GSBitmap whole;
    openWhole(fileName, whole, size);
    const BITMAPINFOHEADER* header = whole.header();
    if (header && !whole.pixels.empty() && header->biWidth > 0 && header->biHeight > 0
        && codecs::previewSize(static_cast<std::size_t>(header->biWidth), static_cast<std::size_t>(header->biHeight),
                               longestSide, width, height))
        whole.resize(width, height);
    picture.bitmapInfo = whole.bitmapInfo;
    picture.pixels = whole.pixels;
}

void convertCopy(const kgraph::GSBitmap& original, kgraph::GSBitmap& working, const kgraph::colortable_t& table,
                 const kgraph::grayfactors_t& factors, const kgraph::adjustment_t& adjustment,
                 const kgraph::ditheroptions_t& dithering, const kgraph::tones_t& tones, const kgraph::GSBitmap* target)
{
    working.assign(original);
    kgraph::convertToGrayscale(working, table, factors, adjustment, dithering, tones, target);
}

void convertCopy(const kgraph::GSBitmap& original, kgraph::GSBitmap& working, const kgraph::colortable_t& table,
                 const kgraph::grayfactors_t& factors, const kgraph::adjustment_t& adjustment, bool dithering)
{
    kgraph::ditheroptions_t options;
    if (!dithering)
        options.method = kgraph::DitherMethod::None;
    convertCopy(original, working, table, factors, adjustment, options);
}

void saveCalibrationPicture(const std::string& fileName, SaveKind kind, platform::ReadOnly readOnly)
{
    kgraph::GSBitmap picture;
    kgraph::drawCalibrationPicture(picture);
    if (kind == SaveKind::Bitmap) {
        saveBitmap(picture, fileName, readOnly);
        return;
    }
    if (kind == SaveKind::Png) {
        savePng(picture, fileName, readOnly);
        return;
    }
    kpv::KGSFile file;
    saveDevicePicture(picture, "calibration", file, fileName, readOnly);
}

std::string withSaveExtension(const std::string& fileName, SaveKind kind)
{
    const PictureFormat& format = pictureFormat(kind == SaveKind::Bitmap ? Format::Bitmap
                                                : kind == SaveKind::Png      ? Format::Png
                                                                             : Format::DevicePicture);
    return formatOfName(fileName) == &format ? fileName : fileName + format.extensions.front();
}

namespace {

// The characters of Windows-1252 codes 0x80 to 0x9F; 0 where the code page
// has none (the other codes are those of Latin-1).
constexpr char32_t windows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The Windows-1252 code of a character; -1 when the code page lacks it.
int windows1252Code(char32_t character)
{
    if (character < 0x80 || (character >= 0xA0 && character <= 0xFF))
        return static_cast<int>(character);
    for (int i = 0; i < 32; ++i)
        if (windows1252High[i] != 0 && windows1252High[i] == character)
            return 0x80 + i;
    return -1;
}

char32_t characterOfWindows1252(unsigned char code)
{
    if (code >= 0x80 && code < 0xA0 && windows1252High[code - 0x80] != 0)
        return windows1252High[code - 0x80];
    return code;
}

void appendUtf8(std::string& text, char32_t character)
{
    if (character < 0x80) {
        text += static_cast<char>(character);
    } else if (character < 0x800) {
        text += static_cast<char>(0xC0 | (character >> 6));
        text += static_cast<char>(0x80 | (character & 0x3F));
    } else if (character < 0x10000) {
        text += static_cast<char>(0xE0 | (character >> 12));
        text += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (character & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (character >> 18));
        text += static_cast<char>(0x80 | ((character >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (character & 0x3F));
    }
}

// "U+0009 (a control character)", "U+03A9 'Ω'".
std::string describe(char32_t character)
{
    std::string text = platform::Format("U+%04X", static_cast<unsigned>(character));
    if (character < 0x20 || character == 0x7F || (character >= 0x80 && character < 0xA0)) {
        text += " (a control character)";
    } else {
        text += " '";
        appendUtf8(text, character);
        text += "'";
    }
    return text;
}

// One character of UTF-8 text at `i`, moving `i` past it; false (moving
// past one byte) where the text is not UTF-8: a stray or missing
// continuation byte, an overlong form, a surrogate or a code beyond U+10FFFF.
bool nextCharacter(const std::string& text, std::size_t& i, char32_t& character)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    const unsigned length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
        ++i;
        return false;
    }
    char32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1Fu) : length == 3 ? (lead & 0x0Fu) : (lead & 0x07u);
    for (unsigned k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return false;
        }
        code = (code << 6) | (next & 0x3Fu);
    }
    constexpr char32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
        ++i;
        return false;
    }
    i += length;
    character = code;
    return true;
}

} // namespace

std::string printable(const std::string& text, std::size_t limit)
{
    std::string shown;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (characters++ == limit)
            return shown + "...";
        const std::size_t start = i;
        char32_t character = 0;
        if (!nextCharacter(text, i, character)) {
            shown += platform::Format("\\x%02X", static_cast<unsigned char>(text[start]));
            continue;
        }
        switch (character) {
        case '\n':
            shown += "\\n";
            break;
        case '\r':
            shown += "\\r";
            break;
        case '\t':
            shown += "\\t";
            break;
        default:
            if (character < 0x20 || character == 0x7F || (character >= 0x80 && character < 0xA0))
                shown += character < 0x80 ? platform::Format("\\x%02X", static_cast<unsigned>(character))
                                          : platform::Format("\\u%04X", static_cast<unsigned>(character));
            else
                shown.append(text, start, i - start);
        }
    }
    return shown;
}

bool deviceCanShow(unsigned char windowsCode)
{
    if (windowsCode == ' ')
        return true;
    // Control codes become 0x00 or a line end on the device, and the codes
    // it has no sign for become blanks.
    const unsigned char device = kpv::windowsToDevice(windowsCode);
    return device != 0x00 && device != 0x0D && device != ' ';
}

DeviceName deviceNameFromUtf8(const std::string& text)
{
    DeviceName name;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        char32_t character = 0;
        if (!nextCharacter(text, i, character)) {
            name.text += '_';
            name.unshowable.push_back(
                platform::Format("the byte 0x%02X, which is not UTF-8", static_cast<unsigned char>(text[start])));
            continue;
        }
        const int code = windows1252Code(character);
        if (code < 0 || !deviceCanShow(static_cast<unsigned char>(code))) {
            name.text += '_';
            name.unshowable.push_back(describe(character));
            continue;
        }
        name.text += static_cast<char>(code);
    }
    return name;
}

DeviceName deviceNameFromWindows1252(const std::string& text)
{
    DeviceName name;
    for (const char byte : text) {
        const auto code = static_cast<unsigned char>(byte);
        if (deviceCanShow(code)) {
            name.text += byte;
        } else {
            name.text += '_';
            name.unshowable.push_back(describe(characterOfWindows1252(code)));
        }
    }
    return name;
}

std::string utf8FromWindows1252(const std::string& text)
{
    std::string result;
    for (const char byte : text)
        appendUtf8(result, characterOfWindows1252(static_cast<unsigned char>(byte)));
    return result;
}

void saveBitmap(const kgraph::GSBitmap& working, const std::string& fileName, platform::ReadOnly readOnly)
{
    working.saveToFile(fileName.c_str(), readOnly);
}

void saveDevicePicture(const kgraph::GSBitmap& working, const std::string& pvFileName, kpv::KGSFile& file,
                       const std::string& fileName, platform::ReadOnly readOnly)
{
    if (working.bitmapInfo.empty() || working.pixels.empty())
        return;
    file.setPicture(working.header(), working.pixels.get(), pvFileName.c_str());
    file.saveToFile(fileName.c_str(), readOnly);
}

} // namespace pipeline
