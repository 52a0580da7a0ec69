#!/bin/sh
# Text pictures for the legibility measure: one per style, lines whose
# letters are 8 to 13 pixels tall (the font's size) once the 640 x 640
# picture is fitted to 160 x 146 (146/640 down), two lines of each size
# from 8 to 11 and one of 12 and 13.
set -eu
# Usage: scripts/make-text-pictures.sh tests/data/text
out=${1:-.}
draw() { # name font foreground background
    name=$1 font=$2 fg=$3 bg=$4
    set -- -size 640x640 "xc:$bg" -fill "$fg" -font "$font"
    y=8
    : > "$out/$name.txt"
    while read -r px text; do
        size=$(( (px * 640 + 73) / 146 ))
        y=$((y + size * 6 / 5))
        set -- "$@" -pointsize "$size" -annotate "+12+$y" "$text"
        printf '%s\n' "$text" >> "$out/$name.txt"
    done <<LINES
8 Lazy dogs nap at 1984 Elm
8 Grim jokes vex quiet bus 63
9 Quiet fox jumps 2357 km
9 Mild hawk beats cove 40
10 Brave elk vow 4160
10 Wry judge flips coins
11 Sixty zebras walk 58
11 Cheap velvet quilt
12 Pink wax gloves 72
13 Odd hymn box 9
LINES
    convert "$@" -colorspace Gray -strip "$out/$name.png"
}
draw sans DejaVu-Sans black white
draw serif DejaVu-Serif black white
draw mono DejaVu-Sans-Mono black white
draw inverse DejaVu-Sans white black
draw gray DejaVu-Sans 'gray(35%)' 'gray(70%)'
