#!/usr/bin/env bash
# Builds the libraries the engine reads pictures with (zlib, libspng,
# libjpeg-turbo's TurboJPEG, libexif, libwebp, libtiff, giflib) and the converter's Unicode case
# folding (utf8proc) for WebAssembly from their Debian
# source packages, into build-web/libraries/. A library already built there
# is kept, so a second run returns at once.
# Usage: scripts/web-libraries.sh BUILD_DIR   (called by scripts/web.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

build=$(realpath -m "${1:-build-web}")
root="$build/libraries"
prefix="$root/prefix"
sources="$root/sources"
mkdir -p "$prefix/include" "$prefix/lib" "$sources"

# apt-get source needs a deb-src line; it is made from the machine's own
# sources, so the sources come from the mirror the binaries come from.
source_list=/etc/apt/sources.list.d/shadeport-deb-src.sources
if ! apt-get source --print-uris zlib >/dev/null 2>&1; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$source_list"
    elif [ -f /etc/apt/sources.list ]; then
        grep -E '^deb ' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' \
            >/etc/apt/sources.list.d/shadeport-deb-src.list
    else
        echo "no apt sources found to make a deb-src line from" >&2
        exit 1
    fi
    apt-get update -qq
fi

# The security suite may carry a binary update without its source; then the
# main suite's version is taken.
fetch() {
    local package=$1 fallback=$2
    (cd "$sources" && { apt-get source -qq "$package" >/dev/null 2>&1 || apt-get source -qq "$package=$fallback"; })
}
unpacked() {
    find "$sources" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | sort | tail -n 1
}

export NODE_PATH=/usr/share/nodejs
jobs=$(nproc)
cmake_common=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF)

# Each library is compiled from its own source files by emcc, as its build
# files would (their configure scripts run a compiler test per check, which
# takes minutes with emcc), and archived; a library once built is kept.
# libwebp, libtiff and giflib are compiled for size (-Oz): they decode a
# picture once, and the page is one file to load.
archive() {
    local name=$1
    shift
    mkdir -p "$root/build-$name"
    (cd "$root/build-$name" && emcc -O2 -w "$@" && emar rcs "$prefix/lib/lib$name.a" ./*.o)
}

if [ ! -f "$prefix/lib/libz.a" ]; then
    echo "== zlib for WebAssembly =="
    # zlib's security update has no source; the main suite's version is asked for.
    [ -n "$(unpacked zlib)" ] || (cd "$sources" && apt-get source -qq zlib=1:1.2.13.dfsg-1)
    zlib=$(unpacked zlib)
    archive z -c -D_LARGEFILE64_SOURCE=1 -I"$zlib" \
        "$zlib"/{adler32,compress,crc32,deflate,gzclose,gzlib,gzread,gzwrite,infback,inffast,inflate,inftrees,trees,uncompr,zutil}.c
    cp "$zlib/zlib.h" "$zlib/zconf.h" "$prefix/include/"
fi

if [ ! -f "$prefix/lib/libspng.a" ]; then
    echo "== libspng for WebAssembly =="
    [ -n "$(unpacked libspng)" ] || fetch libspng 0.7.3-3
    spng=$(unpacked libspng)
    archive spng -c -DSPNG_STATIC -I"$prefix/include" "$spng/spng/spng.c"
    cp "$spng/spng/spng.h" "$prefix/include/"
fi

if [ ! -f "$prefix/lib/libexif.a" ]; then
    echo "== libexif for WebAssembly =="
    [ -n "$(unpacked libexif)" ] || fetch libexif 0.6.24-1
    exif=$(unpacked libexif)
    # What its configure would find here: no translations.
    mkdir -p "$root/build-exif"
    mkdir -p "$root/build-exif/libexif"
    echo '#define GETTEXT_PACKAGE "libexif-12"' >"$root/build-exif/config.h"
    echo '#include <stdint.h>' >"$root/build-exif/libexif/_stdint.h"
    archive exif -c -I"$root/build-exif" -I"$exif" -I"$exif/libexif" "$exif"/libexif/*.c "$exif"/libexif/*/*.c
    mkdir -p "$prefix/include/libexif"
    cp "$exif"/libexif/*.h "$root/build-exif/libexif/_stdint.h" "$prefix/include/libexif/"
fi

# The decoder computes as the native library does: JLONG, a long (64 bits
# on the 64-bit processors, 32 in WebAssembly), made 64 bits, and the
# quantisation steps held in a short, as a build with SIMD holds them. With
# 32 bits the inverse DCT's sums of extreme coefficients (16-bit tables,
# extreme 8-bit ones at 1/4 scale) wrap elsewhere, and an int keeps steps
# above 32767 that a short turns negative: other pixels than natively.
if [ ! -f "$prefix/lib/libturbojpeg.a" ] || [ ! -f "$prefix/lib/libjpeg.a" ] \
    || ! grep -q '^typedef long long JLONG;' "$prefix/include/jpegint.h" 2>/dev/null; then
    echo "== libjpeg-turbo for WebAssembly =="
    [ -n "$(unpacked libjpeg-turbo)" ] || fetch libjpeg-turbo 1:2.1.5-2
    jpeg=$(unpacked libjpeg-turbo)
    sed -i -e 's/^typedef long JLONG;/typedef long long JLONG;/' \
        -e 's/((JLONG)((unsigned long)(a) << (b)))/((JLONG)((unsigned long long)(a) << (b)))/' "$jpeg/jpegint.h"
    rm -rf "$root/build-jpeg"
    emcmake cmake -S "$jpeg" -B "$root/build-jpeg" "${cmake_common[@]}" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
        -DWITH_TURBOJPEG=ON -DWITH_JAVA=OFF -DWITH_SIMD=0 -DHAVE_SIZE_T=1 -DSIZE_T=4 \
        -DCMAKE_C_FLAGS="-DMULTIPLIER=short" >/dev/null
    cmake --build "$root/build-jpeg" -j "$jobs" --target turbojpeg-static jpeg-static >/dev/null
    cp "$jpeg"/{turbojpeg.h,jpeglib.h,jmorecfg.h,jerror.h,jpegint.h} "$root/build-jpeg/jconfig.h" "$prefix/include/"
    cp "$root/build-jpeg/libturbojpeg.a" "$root/build-jpeg/libjpeg.a" "$prefix/lib/"
fi


if [ ! -f "$prefix/lib/libwebp.a" ]; then
    echo "== libwebp for WebAssembly =="
    [ -n "$(unpacked libwebp)" ] || fetch libwebp 1.2.4-0.2+deb12u1
    webp=$(unpacked libwebp)
    # The decoder and what it uses; no SIMD here, whose code libwebp keeps
    # bit-exact with its plain C.
    archive webp -c -Oz -I"$webp" -I"$webp/src" "$webp"/src/dec/*.c "$webp"/src/dsp/*.c "$webp"/src/utils/*.c
    mkdir -p "$prefix/include/webp"
    cp "$webp"/src/webp/{decode.h,types.h} "$prefix/include/webp/"
fi

if [ ! -f "$prefix/lib/libgif.a" ]; then
    echo "== giflib for WebAssembly =="
    [ -n "$(unpacked giflib)" ] || fetch giflib 5.2.1-2.5+deb12u1
    gif=$(unpacked giflib)
    archive gif -c -Oz -I"$gif" "$gif"/{dgif_lib,gif_err,gifalloc,gif_hash,openbsd-reallocarray}.c
    cp "$gif/gif_lib.h" "$prefix/include/"
fi

if [ ! -f "$prefix/lib/libtiff.a" ]; then
    echo "== libtiff for WebAssembly =="
    # The security suite's update has no source; the main suite's version is asked for.
    [ -n "$(unpacked tiff)" ] || fetch tiff 4.5.0-6+deb12u4
    tiff=$(unpacked tiff)
    # What Debian's build configures, with the codecs the engine reads
    # (none, CCITT, LZW, JPEG through the libjpeg built above, PackBits,
    # Deflate through zlib) and no others.
    mkdir -p "$root/build-tiff"
    cat >"$root/build-tiff/tiffconf.h" <<'CONF'
#ifndef _TIFFCONF_
#define _TIFFCONF_
#include <stdint.h>
#include <inttypes.h>
#define TIFF_INT16_T int16_t
#define TIFF_INT32_T int32_t
#define TIFF_INT64_T int64_t
#define TIFF_INT8_T int8_t
#define TIFF_UINT16_T uint16_t
#define TIFF_UINT32_T uint32_t
#define TIFF_UINT64_T uint64_t
#define TIFF_UINT8_T uint8_t
#define TIFF_SSIZE_T int32_t
#define HAVE_IEEEFP 1
#define HOST_FILLORDER FILLORDER_LSB2MSB
#define HOST_BIGENDIAN 0
#define CCITT_SUPPORT 1
#define JPEG_SUPPORT 1
#define LZW_SUPPORT 1
#define PACKBITS_SUPPORT 1
#define ZIP_SUPPORT 1
#define STRIPCHOP_DEFAULT TIFF_STRIPCHOP
#define SUBIFD_SUPPORT 1
#define DEFAULT_EXTRASAMPLE_AS_ALPHA 1
#define CHECK_JPEG_YCBCR_SUBSAMPLING 1
#define MDI_SUPPORT 1
#define COLORIMETRY_SUPPORT
#define YCBCR_SUPPORT
#define CMYK_SUPPORT
#define ICC_SUPPORT
#define PHOTOSHOP_SUPPORT
#define IPTC_SUPPORT
#endif
CONF
    cat >"$root/build-tiff/tif_config.h" <<'CONF'
#include "tiffconf.h"
#define CHECK_JPEG_YCBCR_SUBSAMPLING 1
#define HAVE_ASSERT_H 1
#define HAVE_FCNTL_H 1
#define HAVE_FSEEKO 1
#define HAVE_MMAP 1
#define HAVE_STRINGS_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_UNISTD_H 1
#define PACKAGE "LibTIFF Software"
#define PACKAGE_NAME "LibTIFF Software"
#define PACKAGE_VERSION "4.5.0"
#define VERSION "4.5.0"
#define SIZEOF_SIZE_T 4
#define STRIP_SIZE_DEFAULT 8192
#define TIFF_MAX_DIR_COUNT 1048576
#define TIFF_SIZE_FORMAT "zu"
#define TIFF_SSIZE_FORMAT PRId32
CONF
    archive tiff -c -Oz -I"$root/build-tiff" -I"$tiff/libtiff" -I"$prefix/include" \
        "$tiff"/libtiff/tif_{aux,close,codec,color,compress,dir,dirinfo,dirread,dirwrite,dumpmode,error,extension,fax3,fax3sm,flush,getimage,hash_set,jpeg,lzw,open,packbits,predict,print,read,strip,swab,tile,unix,version,warning,write,zip}.c
    cp "$tiff"/libtiff/{tiff.h,tiffio.h,tiffvers.h} "$root/build-tiff/tiffconf.h" "$prefix/include/"
fi

if [ ! -f "$prefix/lib/libutf8proc.a" ]; then
    echo "== utf8proc for WebAssembly =="
    [ -n "$(unpacked utf8proc)" ] || fetch utf8proc 2.8.0-1
    utf8proc=$(unpacked utf8proc)
    # utf8proc.c takes its Unicode tables in from utf8proc_data.c.
    archive utf8proc -c -DUTF8PROC_STATIC -I"$utf8proc" "$utf8proc/utf8proc.c"
    cp "$utf8proc/utf8proc.h" "$prefix/include/"
fi
