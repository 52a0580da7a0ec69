#!/usr/bin/env bash
# Builds Shadeport for WebAssembly in build-web/ and runs the web tests:
# - the libraries from their Debian source packages (scripts/web-libraries.sh,
#   kept in build-web/libraries/ for the next run);
# - the engine and the converter with emscripten: build-web/shadeport-convert.js,
#   run as `node build-web/shadeport-convert.js ARGS`, and the page
#   (web/CMakeLists.txt) when it is there;
# - the converter's tests against the WebAssembly converter, which must give
#   the native converter's bytes (the native tests are built in
#   build-web/native/, or taken from SHADEPORT_NATIVE_BUILD, e.g. build);
# - the page's browser tests (web/test.sh) when they are there.
# Usage: bash scripts/web.sh   (as root on Debian 12, or with the packages installed)
set -euo pipefail
cd "$(dirname "$0")/.."

extra=(emscripten dpkg-dev nodejs)
if [ -f web/test.sh ]; then
    extra+=(chromium)
fi
scripts/deps.sh "${extra[@]}"

# Debian's emcc runs its JavaScript optimiser with the machine's node only
# with Debian's node modules on the path.
export NODE_PATH=/usr/share/nodejs
jobs=$(nproc)

echo "== libraries for WebAssembly =="
bash scripts/web-libraries.sh build-web

echo "== engine and converter for WebAssembly =="
emcmake cmake -S . -B build-web -DSHADEPORT_WEB=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-web -j "$jobs"

echo "== the converter's tests against node build-web/shadeport-convert.js =="
# A native build with the tests made already (scripts/test.sh's build/) is
# used as it is; otherwise one is made in build-web/native/.
native=${SHADEPORT_NATIVE_BUILD:-build-web/native}
if [ ! -f "$native/CMakeCache.txt" ]; then
    cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHADEPORT_BUILD_APP=OFF \
        -DSHADEPORT_BUILD_BENCH=OFF -DBUILD_TESTING=ON >/dev/null
fi
cmake --build "$native" -j "$jobs" --target cli_tests shadeport-convert
SHADEPORT_CONVERT_COMMAND="node $PWD/build-web/shadeport-convert.js" \
    ctest --test-dir "$native" --output-on-failure -j "$jobs" -L cli

if [ -f web/test.sh ]; then
    echo "== the page in the browser =="
    SHADEPORT_CONVERT="$native/cli/shadeport-convert" bash web/test.sh
fi
