#!/usr/bin/env bash
# Builds Shadeport for Debian's arm64 with Debian's cross toolchain and the
# arm64 libraries of a multiarch system, and proves it under qemu-user:
# - installs what it needs (dpkg --add-architecture arm64, the cross
#   compiler, qemu-user-static, the arm64 -dev packages);
# - builds everything once in build-arm64/ (cmake/aarch64-linux-gnu.cmake);
# - runs the engine's and the converter's tests
#   under qemu-user;
# - runs the x86-64 build's converter tests against the arm64 converter
#   (SHADEPORT_CONVERT_COMMAND, as scripts/web.sh does for WebAssembly):
#   their exactness table compares its files with the x86-64 converter's;
# - converts the test pictures (tests/data, tests/regressions) with every
#   method, every fit and the other settings that take their own road, with
#   the arm64 converter and with the x86-64 one, and compares the files, the
#   messages and the exit statuses byte for byte;
# - builds the arm64 Debian package (scripts/package.sh, dpkg-buildpackage
#   -a arm64), which lintian checks, and runs its converter.
# Usage: bash scripts/arm64.sh X86-64-BUILD   (as root on Debian 12, or with the packages installed)
#   X86-64-BUILD  a native build of the same tree with its tests (scripts/test.sh's build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

if [ $# -ne 1 ] || [ ! -x "$1/cli/shadeport-convert" ] || [ ! -x "$1/tests/cli/cli_tests" ]; then
    echo "usage: scripts/arm64.sh X86-64-BUILD (a build folder with cli/shadeport-convert and tests/cli/cli_tests)" >&2
    exit 2
fi
native_build=$(realpath "$1")
native_converter=$native_build/cli/shadeport-convert
jobs=$(nproc)

echo "-- packages"
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "the arm64 architecture is not enabled: run as root, or dpkg --add-architecture arm64" >&2
        exit 1
    fi
    dpkg --add-architecture arm64
    apt-get update -qq
fi
# The libraries' arm64 packages beside the machine's own (Multi-Arch: same;
# apt installs them at the machine's versions). The programs under qemu use
# the multiarch C library (libc6:arm64), never the cross toolchain's older
# copy in /usr/aarch64-linux-gnu: its loader with the newer libc hangs in
# the first thread's creation.
arm64_packages=(libspng-dev libjpeg62-turbo-dev libturbojpeg0-dev libexif-dev libwebp-dev libtiff-dev libgif-dev
                libutf8proc-dev zlib1g-dev libgtest-dev qt6-base-dev libgl-dev pkgconf libc6-dev)
scripts/deps.sh g++-aarch64-linux-gnu qemu-user-static dpkg-dev debhelper fakeroot lintian crossbuild-essential-arm64 \
    "${arm64_packages[@]/%/:arm64}"
qemu=$(command -v qemu-aarch64-static)

echo "-- build (build-arm64)"
start=$SECONDS
cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSHADEPORT_BUILD_APP=ON -DBUILD_TESTING=ON -DSHADEPORT_BUILD_BENCH=OFF >/dev/null
cmake --build build-arm64 -j "$jobs"
file build-arm64/cli/shadeport-convert | grep -q "ARM aarch64" || { echo "build-arm64 did not make arm64 programs" >&2; exit 1; }
echo "built in $((SECONDS - start)) s"

echo "-- the engine's and the converter's tests under qemu-user"
start=$SECONDS
# Four tests that compare two ways of opening in the same build (streamed
# against whole pictures, the document against the converter over random
# sequences) take minutes under emulation and say nothing about the
# architecture that the others and the comparison below do not; the paste
# into bash in a terminal waits for the converter as fast as a native one.
# They run in the x86-64 build only, and so do the 1,440 conversions of
# crafted bitmap headers, which hold a 32-bit size_t (WebAssembly's) to the
# 64-bit answer: arm64's size_t is x86-64's, and the bitmaps' bytes are
# compared below.
emulation_only_natively='Converter\.CraftedBitmapHeadersGiveTheNativeConvertersAnswerInEveryStretch'
# The desktop program's form tests stay on x86-64: under emulation the
# converters and shells they start for comparison outlast their waits, and
# what they compare is the engine's bytes, which the tests here and the
# comparison below prove on arm64.
ctest --test-dir build-arm64 --output-on-failure -j "$jobs" --timeout 900 -L 'engine|cli' \
    -E '^('"$emulation_only_natively"'|Document\.RandomSequencesSaveWhatTheConverterWrites|StreamedPng\.EveryPngSuiteFileOpensAsTheWholePictureDoes|StreamedPng\.EverySizeAndKindOpensAsTheWholePictureDoes|StreamedJpeg\.EverySizeSamplingScaleAndOrientationOpensAsTheWholePictureDoes|CopiedCommandLine\.PastedIntoBashRunsOnlyTheConverterWhichWritesTheNamedOutput)$'
echo "tests in $((SECONDS - start)) s"

echo "-- the x86-64 converter's tests against the arm64 converter"
start=$SECONDS
SHADEPORT_CONVERT_COMMAND="$qemu $root/build-arm64/cli/shadeport-convert" \
    ctest --test-dir "$native_build" --output-on-failure -j "$jobs" -L cli -E "^$emulation_only_natively\$"
echo "tests in $((SECONDS - start)) s"

echo "-- the arm64 converter's files against the x86-64 converter's"
start=$SECONDS
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Every picture once, named after its place so that no two outputs meet.
mkdir "$work/in"
while IFS= read -r -d '' file; do
    name=${file#tests/}
    cp "$file" "$work/in/${name//\//-}"
done < <(find tests/data tests/regressions -type f \( -iname '*.bmp' -o -iname '*.dib' -o -iname '*.png' \
             -o -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.kgs' -o -iname '*.webp' -o -iname '*.tif' -o -iname '*.tiff' \
             -o -iname '*.gif' \) -print0 | sort -z)
pictures=$(ls "$work/in" | wc -l)
# Every method; every fit with an error diffusion and a pattern; and the
# settings that take roads of their own.
variants=()
for method in fs atkinson jjn stucki burkes sierra sierra2 sierra-lite bayer4 bayer8 bluenoise dbs none; do
    variants+=("--dither $method --fit crop")
done
for fit in square pad "chosen --square 1,2,13"; do
    variants+=("--fit $fit" "--dither bluenoise --fit $fit")
done
variants+=("--fit crop --linear" "--fit pad --serpentine --strength 70" "--fit crop --stretch area"
           "--fit pad --preset best" "--fit crop --spread --gamma 1.35"
           "--fit crop --black 20 --white 230 --gamma 0.6 --dither atkinson"
           "--fit crop --contrast 175 --brightness -30 --factors 0.5,-0.25,0.75"
           "--fit pad --grays 0,30,70,110,150,190,225,255 --dither bayer8 --linear"
           "--fit crop --panel 2,4,5,7,9,11 -t bmp" "--fit pad -t bmp --no-dither" "--fit crop -t png")
# One variant's run by one machine's converter. The same input paths and
# output folder name in both runs, so that the messages are comparable too;
# they come as the pictures are done, so in order of their text.
convert_variant() {
    local index=$1 machine=$2 command status=0
    read -r -a options <<<"${variants[$index]}"
    if [ "$machine" = arm64 ]; then
        command=("$qemu" "$root/build-arm64/cli/shadeport-convert")
    else
        command=("$native_converter")
    fi
    mkdir -p "$work/$machine/$index/out"
    cd "$work/$machine/$index"
    "${command[@]}" -q -j 4 "${options[@]}" -o out/ "$work"/in/* >stdout 2>messages || status=$?
    echo "$status" >status
    LC_ALL=C sort messages >stderr
    rm messages
}
# The emulated converter keeps about two processors busy: several variants at once.
running=0
for index in "${!variants[@]}"; do
    for machine in x86-64 arm64; do
        (convert_variant "$index" "$machine") &
        running=$((running + 1))
        if [ "$running" -ge "$(( (jobs + 1) / 2 ))" ]; then
            wait -n || true
            running=$((running - 1))
        fi
    done
done
wait
compared=0
for index in "${!variants[@]}"; do
    if ! diff -r "$work/x86-64/$index" "$work/arm64/$index" >"$work/differences"; then
        head -20 "$work/differences" >&2
        echo "FAILED: the arm64 converter differs from the x86-64 one with ${variants[$index]}" >&2
        exit 1
    fi
    written=$(ls "$work/arm64/$index/out" | wc -l)
    [ "$written" -gt 0 ] || { echo "FAILED: nothing written with ${variants[$index]}" >&2; exit 1; }
    compared=$((compared + written))
done
# The calibration picture is made by the same arithmetic.
for kind in kgs bmp; do
    "$native_converter" --calibration-picture "$work/calibration-x86-64.$kind"
    "$qemu" build-arm64/cli/shadeport-convert --calibration-picture "$work/calibration-arm64.$kind"
    cmp "$work/calibration-x86-64.$kind" "$work/calibration-arm64.$kind"
    compared=$((compared + 1))
done
echo "$compared files of $pictures pictures and ${#variants[@]} settings equal byte for byte in $((SECONDS - start)) s"

echo "-- the arm64 Debian package"
start=$SECONDS
SHADEPORT_PACKAGE_ARCH=arm64 bash scripts/package.sh "$work/dist" >"$work/package.log" 2>&1 ||
    { tail -50 "$work/package.log"; echo "FAILED: the arm64 package did not build" >&2; exit 1; }
deb=$(ls "$work"/dist/shadeport_*_arm64.deb)
echo "built $(basename "$deb") in $((SECONDS - start)) s"
[ "$(dpkg-deb -f "$deb" Architecture)" = arm64 ] || { echo "FAILED: $deb is not for arm64" >&2; exit 1; }
dpkg-deb -c "$deb"
lintian --display-info --pedantic --fail-on error "$deb"
mkdir "$work/contents"
dpkg-deb -x "$deb" "$work/contents"
"$qemu" "$work/contents/usr/bin/shadeport-convert" -q --fit crop -o "$work/packaged.kgs" tests/data/jpeg/testorig.jpg
"$native_converter" -q --fit crop -o "$work/native.kgs" tests/data/jpeg/testorig.jpg
cmp "$work/packaged.kgs" "$work/native.kgs"
echo "the packaged arm64 converter writes the x86-64 converter's bytes"
