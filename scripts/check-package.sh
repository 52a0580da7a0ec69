#!/usr/bin/env bash
# Builds the Debian package and checks it as a user of this machine gets it:
# lintian finds no error, the desktop entry and the AppStream metadata are
# valid, it installs with apt-get, the installed converter writes the bytes
# of the build's converter, the manual pages, the completion and the
# desktop program's --version work, the device picture type is known by
# name and by content and opens with the desktop entry, its thumbnailer
# writes a thumbnail of the size asked for, and purging it leaves nothing
# behind (the type unknown again).
# Changes the machine (installs and purges the package): for CI and
# throwaway machines, as root.
# Usage: scripts/check-package.sh BUILT-CONVERTER [PACKAGE]
#   BUILT-CONVERTER  a shadeport-convert built from the same tree, for the
#                    comparison of bytes
#   PACKAGE          a shadeport_*.deb scripts/package.sh made of this tree,
#                    checked instead of building one
set -euo pipefail
cd "$(dirname "$0")/.."

built_converter=$(realpath "$1")
work=$(mktemp -d)
dpkg_override=/etc/dpkg/dpkg.cfg.d/zz-shadeport-check
cleanup() {
    rm -rf "$work"
    rm -f "$dpkg_override"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

export DEBIAN_FRONTEND=noninteractive
scripts/deps.sh lintian appstream desktop-file-utils dpkg-dev debhelper fakeroot man-db bash-completion \
    shared-mime-info xdg-utils libfile-mimeinfo-perl file

if [ -n "${2:-}" ]; then
    deb=$(realpath "$2")
else
    echo "-- building the package"
    start=$SECONDS
    bash scripts/package.sh "$work/dist" >"$work/package.log" 2>&1 || { tail -50 "$work/package.log"; fail "the package did not build"; }
    deb=$(ls "$work"/dist/shadeport_*.deb)
    echo "built $(basename "$deb") in $((SECONDS - start)) s"
fi
version=$(sed -n 's/^project(shadeport VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not the project's $version"
dpkg-deb -c "$deb"

echo "-- lintian"
lintian --display-info --pedantic --fail-on error "$deb" || fail "lintian reports an error"

echo "-- desktop entry and AppStream metadata"
mkdir "$work/contents"
dpkg-deb -x "$deb" "$work/contents"
desktop-file-validate "$work/contents/usr/share/applications/shadeport.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$work"/contents/usr/share/metainfo/*.metainfo.xml || fail "appstreamcli validate"
grep -q "<release version=\"$version\"" "$work"/contents/usr/share/metainfo/*.metainfo.xml ||
    fail "the metainfo has no release $version"

# Minimal Debian images tell dpkg to leave out manual pages (path-exclude in
# /etc/dpkg/dpkg.cfg.d/); then an installed package has none, whatever it
# holds. The package's own are let in for this check, and the exclusion is
# named so that its effect is not mistaken for a missing page.
if grep -rqsE '^[[:space:]]*path-exclude[=[:space:]]+/usr/share/(man|doc)' /etc/dpkg/dpkg.cfg.d/; then
    echo "this machine's dpkg leaves out manual pages or documentation:"
    grep -rsE '^[[:space:]]*path-exclude[=[:space:]]+/usr/share/(man|doc)' /etc/dpkg/dpkg.cfg.d/
    printf '%s\n' 'path-include=/usr/share/man/man1/shadeport*' 'path-include=/usr/share/doc/shadeport/*' >"$dpkg_override"
    echo "let in for this check by $dpkg_override"
fi

echo "-- install"
apt-get install -y -qq "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt-get install"; }
dpkg -L shadeport | sort >"$work/installed-paths"
for path in /usr/bin/shadeport /usr/bin/shadeport-convert /usr/share/man/man1/shadeport.1.gz \
    /usr/share/man/man1/shadeport-convert.1.gz /usr/share/bash-completion/completions/shadeport-convert \
    /usr/share/applications/shadeport.desktop /usr/share/icons/hicolor/scalable/apps/shadeport.svg \
    /usr/share/metainfo/io.github.shadeport.Shadeport.metainfo.xml /usr/share/doc/shadeport/copyright \
    /usr/share/mime/packages/shadeport.xml /usr/share/thumbnailers/shadeport.thumbnailer; do
    [ -f "$path" ] || fail "$path is not installed"
done

echo "-- the installed converter writes the build's bytes"
pictures=(tests/data/photo/testorig-square.bmp tests/data/jpeg/testorig.jpg tests/data/pngsuite/basn2c08.png)
option_sets=("--fit crop" "--fit pad --dither atkinson --serpentine -t bmp" "--fit crop --no-dither -c 150 -b -20 --stretch area")
for picture in "${pictures[@]}"; do
    for options in "${option_sets[@]}"; do
        rm -rf "$work/installed" "$work/built"
        mkdir "$work/installed" "$work/built"
        # shellcheck disable=SC2086 # the options are words
        /usr/bin/shadeport-convert -q $options -o "$work/installed" "$picture"
        # shellcheck disable=SC2086
        "$built_converter" -q $options -o "$work/built" "$picture"
        diff -r "$work/installed" "$work/built" >/dev/null || fail "$picture $options: the installed converter differs"
        [ -n "$(ls "$work/installed")" ] || fail "$picture $options: nothing written"
    done
done
echo "${#pictures[@]} pictures x ${#option_sets[@]} option sets: the same bytes"
[ "$(/usr/bin/shadeport-convert --version)" = "shadeport-convert $version" ] || fail "shadeport-convert --version"

echo "-- manual pages"
man -w shadeport-convert || fail "man -w shadeport-convert finds no page"
man -w shadeport || fail "man -w shadeport finds no page"
MANWIDTH=80 man shadeport-convert 2>/dev/null | grep -q -- "--dither" || fail "man shadeport-convert does not show --dither"

echo "-- bash completion"
# As a user's shell has it: Debian's default ~/.bashrc loads bash-completion,
# which loads a command's completion when it is first completed.
home=$work/home
mkdir "$home"
cp /etc/skel/.bashrc "$home/"
completion=$(HOME=$home bash -ic '__load_completion shadeport-convert; complete -p shadeport-convert' 2>/dev/null)
echo "$completion"
grep -q "_shadeport_convert shadeport-convert" <<<"$completion" || fail "no completion for shadeport-convert"
fits=$(HOME=$home bash -ic '__load_completion shadeport-convert
COMP_WORDS=(shadeport-convert --fit ""); COMP_CWORD=2; _shadeport_convert; echo "${COMPREPLY[*]}"' 2>/dev/null)
[ "$fits" = "square crop pad chosen" ] || fail "--fit completes to '$fits'"

echo "-- the device picture type and its thumbnailer"
# xdg-mime outside a desktop session asks File::MimeInfo, which reads the
# shared-mime-info database the package's type is compiled into.
kgs_type=image/x-kelvora-kgs
/usr/bin/shadeport-convert -q --fit pad -o "$work/x.kgs" tests/data/jpeg/testorig.jpg
cp "$work/x.kgs" "$work/nameless"
for file in "$work/x.kgs" "$work/nameless"; do
    found=$(xdg-mime query filetype "$file")
    [ "$found" = "$kgs_type" ] || fail "xdg-mime query filetype $(basename "$file") gives '$found', not $kgs_type"
done
default=$(xdg-mime query default "$kgs_type")
[ "$default" = shadeport.desktop ] || fail "xdg-mime query default $kgs_type gives '$default', not shadeport.desktop"
command=$(sed -n 's/^Exec=//p' /usr/share/thumbnailers/shadeport.thumbnailer)
grep -q "^MimeType=$kgs_type;\$" /usr/share/thumbnailers/shadeport.thumbnailer || fail "the thumbnailer is not for $kgs_type"
for size in 128 256 512; do
    run=${command//%s/$size}
    run=${run//%i/$work/x.kgs}
    run=${run//%o/$work/thumbnail-$size.png}
    # shellcheck disable=SC2086 # the thumbnailer's command is words
    $run || fail "the thumbnailer's command failed: $run"
    described=$(file -b "$work/thumbnail-$size.png")
    longer=$(sed -n 's/^PNG image data, \([0-9]*\) x \([0-9]*\),.*/\1/p' <<<"$described")
    [ -n "$longer" ] && [ "$longer" -le "$size" ] && [ "$longer" -gt $((size / 2)) ] ||
        fail "the thumbnail of size $size is $described"
    echo "thumbnail $size: $described"
done
[ "$(file -b "$work/thumbnail-512.png" | cut -d, -f2)" = " 480 x 438" ] || fail "the 512 thumbnail is not 3 pixels a device pixel"

echo "-- the desktop program"
program_version=$(QT_QPA_PLATFORM=offscreen /usr/bin/shadeport --version 2>/dev/null)
echo "$program_version"
grep -q "$version" <<<"$program_version" || fail "shadeport --version does not say $version"

echo "-- purge"
apt-get purge -y -qq shadeport >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "apt-get purge"; }
if dpkg-query -W -f='${Status}' shadeport 2>/dev/null | grep -q installed; then
    fail "shadeport is still installed"
fi
left=0
while IFS= read -r path; do
    # A folder stays when other packages or files still use it.
    if [ -d "$path" ] && ! [ -L "$path" ]; then
        if dpkg-query -S "$path" >/dev/null 2>&1 || [ -n "$(ls -A "$path")" ]; then
            continue
        fi
        echo "left behind: the empty folder $path"
        left=1
    elif [ -e "$path" ] || [ -L "$path" ]; then
        echo "left behind: $path"
        left=1
    fi
done <"$work/installed-paths"
[ "$left" = 0 ] || fail "purging left files of the package"
found=$(xdg-mime query filetype "$work/x.kgs")
[ "$found" != "$kgs_type" ] || fail "after the purge $kgs_type is still known"
echo "purged: none of the $(wc -l <"$work/installed-paths") paths of the package is left"
