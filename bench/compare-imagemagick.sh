#!/usr/bin/env bash
# Times shadeport-convert against ImageMagick's convert doing the same job
# (stretch to 160 x 146, gray, Floyd-Steinberg onto the 8 default grays) on
# generated pictures: 2048 x 2048 and 8192 x 8192 24-bit bitmaps and a
# 6000 x 4000 JPEG (cropped to its centre square first, as --fit crop does).
# The two programs run alternately; the table gives the medians of the wall
# clock, the ratio of the medians, the peak memory of each (from
# /usr/bin/time -v) and the time of `cat FILE > /dev/null` on the same file.
#
# Usage: bench/compare-imagemagick.sh [runs per job, default 5]
# The inputs are made once in ${SHADEPORT_COMPARE_DIR:-/tmp/shadeport-compare}.
# ImageMagick and GNU time are installed when missing (they are needed by
# this script only).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
scripts/deps.sh imagemagick time
if [ ! -x build/cli/shadeport-convert ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build --target shadeport-convert >/dev/null
converter=$PWD/build/cli/shadeport-convert

work=${SHADEPORT_COMPARE_DIR:-/tmp/shadeport-compare}
mkdir -p "$work"
cd "$work"

# The inputs: smooth colour fields with some grain, made small and enlarged,
# which is quick.
[ -f bmp2048.bmp ] || convert -seed 3 -size 256x256 plasma:fractal -resize '2048x2048!' \
    -type TrueColor -define bmp:format=bmp3 bmp2048.bmp
[ -f bmp8192.bmp ] || convert -seed 5 -size 512x512 plasma:fractal -resize '8192x8192!' \
    -type TrueColor -define bmp:format=bmp3 bmp8192.bmp
[ -f photo6000x4000.jpg ] || convert -seed 7 -size 750x500 plasma:fractal -resize '6000x4000!' \
    -seed 7 -attenuate 0.3 +noise Gaussian -quality 92 photo6000x4000.jpg
# The converter's default grays: 0, 36, 73, 109, 146, 182, 219, 255.
[ -f grays.png ] || convert xc:'rgb(0,0,0)' xc:'rgb(36,36,36)' xc:'rgb(73,73,73)' xc:'rgb(109,109,109)' \
    xc:'rgb(146,146,146)' xc:'rgb(182,182,182)' xc:'rgb(219,219,219)' xc:'rgb(255,255,255)' +append grays.png

now() { echo "${EPOCHREALTIME/[.,]/}"; } # microseconds

# Runs a command once under /usr/bin/time -v; appends its wall time (s) to
# $1.times and its peak resident memory (MB) to $1.peak.
measure() {
    local name=$1
    shift
    local start end
    start=$(now)
    /usr/bin/time -v -o "$name.usage" "$@" >/dev/null 2>"$name.err" || {
        cat "$name.err" "$name.usage" >&2
        echo "failed: $*" >&2
        exit 1
    }
    end=$(now)
    awk -v start="$start" -v end="$end" 'BEGIN { printf "%.4f\n", (end - start) / 1000000 }' >>"$name.times"
    awk -F': ' '/Maximum resident set size/ { printf "%.1f\n", $2 / 1024 }' "$name.usage" >>"$name.peak"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
median() {
    sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

printf '%-26s %12s %10s %12s %10s %9s %10s %12s\n' job converter peak ImageMagick peak "IM/conv" cat "conv/cat"
# job LABEL INPUT FIT "OPTIONS BEFORE THE INPUT" "OPTIONS AFTER IT" (for ImageMagick)
job() {
    local label=$1 input=$2 fit=$3
    local -a before after
    read -r -a before <<<"$4"
    read -r -a after <<<"$5"
    rm -f conv.* magick.* cat.*
    for ((i = 0; i < runs; i++)); do
        measure conv "$converter" -q --fit "$fit" -o out.kgs "$input"
        measure magick convert "${before[@]}" "$input" "${after[@]}" -resize '160x146!' -colorspace Gray \
            -dither FloydSteinberg -remap grays.png BMP3:out.bmp
        measure cat sh -c "cat '$input' > /dev/null"
    done
    local conv magick cat
    conv=$(median conv.times)
    magick=$(median magick.times)
    cat=$(median cat.times)
    printf '%-26s %10.3f s %7s MB %10.3f s %7s MB %8.1fx %8.3f s %11.1fx\n' "$label" "$conv" "$(median conv.peak)" \
        "$magick" "$(median magick.peak)" "$(ratio "$magick" "$conv")" "$cat" "$(ratio "$conv" "$cat")"
}

job "2048 x 2048 BMP" bmp2048.bmp square "" ""
job "8192 x 8192 BMP" bmp8192.bmp square "" ""
job "6000 x 4000 JPEG, crop" photo6000x4000.jpg crop "" "-gravity center -crop 4000x4000+0+0 +repage"
# With the hint ImageMagick decodes at 1/8 as well, to 750 x 500.
job "  (IM with its size hint)" photo6000x4000.jpg crop "-define jpeg:size=320x320" \
    "-gravity center -crop 500x500+0+0 +repage"
echo "medians of $runs alternating runs; peak = maximum resident set size; cat = cat FILE > /dev/null (file cached)"
