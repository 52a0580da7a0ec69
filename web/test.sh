#!/usr/bin/env bash
# Browser tests of the page (build-web/shadeport.html) in Debian's chromium,
# headless: the page's downloads against the native converter's files, byte
# for byte; then its served form (build-web/served/: manifest, service worker,
# offline). Builds the native converter when build/ has none, and installs
# the test driver (web/package-lock.json) with npm.
#
#   bash web/test.sh              # the page in build-web/
#   SHADEPORT_PAGE=x.html bash web/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v chromium >/dev/null || missing+=(chromium)
command -v npm >/dev/null || missing+=(npm)
command -v python3 >/dev/null || missing+=(python3)
command -v firefox-esr >/dev/null || missing+=(firefox-esr)
command -v jpegtran >/dev/null || missing+=(libjpeg-turbo-progs)
if ((${#missing[@]})); then
    apt-get install -y --no-install-recommends "${missing[@]}"
fi

page=${SHADEPORT_PAGE:-build-web/shadeport.html}
[[ -f $page ]] || { echo "$page is missing: build it with scripts/web.sh" >&2; exit 1; }

converter=${SHADEPORT_CONVERT:-}
if [[ -z $converter ]]; then
    if [[ -x build/cli/shadeport-convert ]]; then
        converter=build/cli/shadeport-convert
    else
        scripts/deps.sh
        cmake -S . -B build-web/native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHADEPORT_BUILD_APP=OFF \
            -DSHADEPORT_BUILD_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
        cmake --build build-web/native -j "$(nproc)" --target shadeport-convert
        converter=build-web/native/cli/shadeport-convert
    fi
fi

# The driver, at the versions the lock file pins; no browser is downloaded.
if [[ ! -d web/node_modules/puppeteer-core ]] || [[ web/package-lock.json -nt web/node_modules/.package-lock.json ]]; then
    (cd web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund)
fi

SHADEPORT_PAGE=$page SHADEPORT_CONVERT=$converter node web/test.mjs

# The served form beside the page (installable, offline), when it is there.
served=${SHADEPORT_SERVED:-$(dirname "$page")/served}
if [[ -f $served/index.html ]]; then
    SHADEPORT_PAGE=$page SHADEPORT_SERVED=$served SHADEPORT_CONVERT=$converter node web/served.test.mjs
fi
