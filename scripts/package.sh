#!/usr/bin/env bash
# Builds the Debian package shadeport_VERSION_ARCH.deb from a clean copy of
# the tree (the files git tracks or would add; nothing of a build or of the
# worktree's state comes along) with dpkg-buildpackage, and copies it into
# the output folder.
# Usage: scripts/package.sh [--check] [OUTPUT-FOLDER]   (default: dist/)
#   --check  also build and run the tests inside the package build
# SHADEPORT_PACKAGE_ARCH=arm64 cross-builds the package of another Debian
# architecture (dpkg-buildpackage -a; its -dev packages installed, as
# scripts/arm64.sh does).
# The version is CMake's project version; debian/changelog is written from
# it, so there is no second place to raise.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

check=no
if [ "${1:-}" = "--check" ]; then
    check=yes
    shift
fi
output=${1:-dist}

scripts/deps.sh dpkg-dev debhelper fakeroot
[ "$check" = yes ] && scripts/deps.sh libgtest-dev

version=$(sed -n 's/^project(shadeport VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
    echo "CMakeLists.txt names no project version" >&2
    exit 1
fi

# A fixed place (inside the ignored build folders) rather than a new
# temporary one each time: the compiler cache then knows the paths again.
stage=$root/build-package
source_dir=$stage/shadeport-$version
rm -rf "$stage"
mkdir -p "$source_dir"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
        tar --null --files-from=- -cf - | tar -xf - -C "$source_dir"
    when=$(git log -1 --format=%cD 2>/dev/null || date -R)
else
    tar --exclude='./build*' --exclude=./dist -cf - . | tar -xf - -C "$source_dir"
    when=$(date -R)
fi

cat >"$source_dir/debian/changelog" <<CHANGELOG
shadeport ($version) unstable; urgency=medium

  * Shadeport for PV $version: see /usr/share/doc/shadeport/CHANGELOG.md.gz
    for what it brings.

 -- Shadeport for PV developers <shadeport@users.noreply.github.com>  $when
CHANGELOG

options=${DEB_BUILD_OPTIONS:-}
[ "$check" = yes ] || options="nocheck $options"
architecture=()
if [ -n "${SHADEPORT_PACKAGE_ARCH:-}" ]; then
    architecture=(-a "$SHADEPORT_PACKAGE_ARCH")
    # The programs made during the build (the manual pages come from their
    # --help) run under qemu-user; the tests are not run in a cross build.
    options="nocheck $options"
fi
(cd "$source_dir" && DEB_BUILD_OPTIONS="$options parallel=$(nproc)" dpkg-buildpackage -b -us -uc "${architecture[@]}")

mkdir -p "$output"
cp "$stage"/shadeport_"$version"_*.deb "$output"/
cp "$stage"/shadeport-dbgsym_"$version"_*.*deb "$output"/ 2>/dev/null || true
ls -1 "$output"/shadeport_"$version"_*.deb
