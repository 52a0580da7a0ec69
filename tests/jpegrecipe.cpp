/*
 * Compresses a picture computed pixel by pixel with libjpeg into memory and returns the bytes. If
 * the recipe names written steps, the quantisation tables are overwritten afterwards in the
 * finished file. The coefficients stay as they were coded, so a decoder multiplies them by steps
 * they were not divided by.
 */
#include "jpegrecipe.h"

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include <stdexcept>
#include <vector>

namespace testsupport {

namespace {

// Rewrites every table of the file's DQT segments with the written steps:
//
//   FF DB length (2, big-endian) | precision << 4 | table, 64 steps (1 or 2 bytes each, big-endian) | ...
void writeSteps(Bytes& jpeg, const JpegRecipe& recipe)
{
    // The walk starts after the two bytes of the start-of-image marker.
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const unsigned char marker = jpeg[at + 1];
        const std::size_t length = static_cast<std::size_t>(jpeg[at + 2] << 8 | jpeg[at + 3]);
        if (marker == 0xDA)
            return;
        if (marker == 0xDB) {
            std::size_t table = at + 4;
            // length counts its own two bytes but not the marker. With one 8-bit table it is 67,
            // and the table runs from at + 4 to at + 69.
            while (table < at + 2 + length) {
                const bool sixteen = (jpeg[table] >> 4) != 0;
                const int number = jpeg[table] & 0x0F;
                for (int entry = 0; entry < 64; ++entry) {
                    const unsigned step = recipe.writtenStep(number, entry);
                    if (sixteen) {
                        jpeg[table + 1 + 2 * static_cast<std::size_t>(entry)] = static_cast<unsigned char>(step >> 8);
                        jpeg[table + 2 + 2 * static_cast<std::size_t>(entry)] = static_cast<unsigned char>(step);
                    } else {
                        jpeg[table + 1 + static_cast<std::size_t>(entry)] = static_cast<unsigned char>(step);
                    }
                }
                table += 1 + (sixteen ? 128 : 64);
            }
        }
        at += 2 + length;
    }
    throw std::runtime_error("no scan after the tables");
}

} // namespace

Bytes makeJpeg(const JpegRecipe& recipe)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = recipe.width;
    info.image_height = recipe.height;
    info.input_components = recipe.colour ? 3 : 1;
    info.in_color_space = recipe.colour ? JCS_RGB : JCS_GRAYSCALE;
    // Derives components, sampling and tables from in_color_space, so it must follow that field
    // and precede the settings below, which it would overwrite.
    jpeg_set_defaults(&info);
    // One step above 255, in the last entry of each table, makes the
    // library write 16-bit tables.
    unsigned steps[64];
    for (unsigned& step : steps)
        step = recipe.codingStep;
    if (recipe.sixteenBitTables)
        steps[63] = 256;
    // Scale 100 leaves the steps unchanged, and FALSE keeps 256 from being clamped to 255.
    for (int table = 0; table < 2; ++table)
        jpeg_add_quant_table(&info, table, steps, 100, FALSE);
    // The defaults sample luminance 2 x 2 and the other two components 1 x 1; equal factors end
    // the subsampling.
    if (recipe.colour && !recipe.subsampled)
        info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    info.arith_code = recipe.arithmetic ? TRUE : FALSE;
    if (recipe.progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    const std::size_t channels = static_cast<std::size_t>(info.input_components);
    std::vector<unsigned char> row(recipe.width * channels);
    while (info.next_scanline < info.image_height) {
        for (unsigned x = 0; x < recipe.width; ++x)
            for (std::size_t c = 0; c < channels; ++c)
                row[x * channels + c] = recipe.pixel(x, info.next_scanline, static_cast<int>(c));
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    // libjpeg sets out and size when it finishes, and leaves the buffer it allocated for the
    // caller to free.
    Bytes bytes(out, out + size);
    std::free(out);
    jpeg_destroy_compress(&info);
    if (recipe.writtenStep)
        writeSteps(bytes, recipe);
    return bytes;
}

} // namespace testsupport
