#!/usr/bin/env bash
# Builds the desktop program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target shadeport
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: the desktop program needs one (set DISPLAY, or run it under xvfb-run)." >&2
    echo "Without a display, convert pictures with the batch converter:" >&2
    echo "  cmake --build build --target shadeport-convert && build/cli/shadeport-convert --help" >&2
    exit 1
fi
exec build/app/shadeport "$@"
