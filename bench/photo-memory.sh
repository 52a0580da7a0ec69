#!/usr/bin/env bash
# Peak memory and time of converting each hostile photo of the tests
# (tests/hostilephotos.cpp), one converter run per file as the classic
# conversion and one with --preset best, measured by /usr/bin/time; then the processor time of the 6000 x 4000 baseline JPEG
# with --fit crop against djpeg -scale 1/8 of the same file
# (libjpeg-turbo-progs).
# Usage: bench/photo-memory.sh [build folder, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/deps.sh time bc libjpeg-turbo-progs >/dev/null
cmake --build "$build" -j2 --target shadeport-convert make_hostile_photos >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out"
"$build/bench/make_hostile_photos" "$work"

printf '%-32s %-40s %10s %8s  %s\n' file options "peak (MB)" "time (s)" outcome
while IFS=$'\t' read -r name fitOptions what; do
  for preset in "" "--preset best"; do
    options="$fitOptions${preset:+ $preset}"
    status=0
    read -r -a words <<<"$options"
    /usr/bin/time -f '%M %e' -o "$work/time" "$build/cli/shadeport-convert" "${words[@]}" -o "$work/out/" \
        "$work/$name" >"$work/log" 2>&1 || status=$?
    # After "Command exited with non-zero status N" when it failed.
    read -r peak seconds < <(tail -n 1 "$work/time") || true
    outcome=converted
    [ "$status" -eq 0 ] || outcome="refused: $(grep -v '^Command exited' "$work/log" | head -1 | cut -c1-90)"
    printf '%-32s %-40s %10.1f %8s  %s\n' "$name" "$options" "$(echo "$peak / 1024" | bc -l)" "$seconds" "$outcome"
  done
done <"$work/list.tsv"

jpeg="$work/photo-6000x4000-crop.jpg"
# The processor time (user and system) of one run of the command, in
# seconds: the shortest of five rounds of ten runs each, so that other work
# on the machine waiting for a processor does not count.
best() {
    local shortest=""
    for _ in 1 2 3 4 5; do
        /usr/bin/time -f '%U %S' -o "$work/t" bash -c 'for _ in 1 2 3 4 5 6 7 8 9 10; do "$@" >/dev/null 2>&1; done' run "$@"
        local t; t=$(awk '{ printf "%.4f", ($1 + $2) / 10 }' "$work/t")
        if [ -z "$shortest" ] || (( $(echo "$t < $shortest" | bc) )); then shortest=$t; fi
    done
    echo "$shortest"
}
echo
echo "6000 x 4000 baseline JPEG, processor time of one run (shortest of 5 rounds of 10):"
echo "  shadeport-convert --fit crop: $(best "$build/cli/shadeport-convert" --fit crop -o "$work/out/" "$jpeg") s"
echo "  djpeg -scale 1/8:             $(best djpeg -scale 1/8 -outfile "$work/out/scaled.ppm" "$jpeg") s"
