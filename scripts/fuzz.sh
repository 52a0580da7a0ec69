#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target...]
# Fails on any finding; the input that failed is kept in fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_bitmap fuzz_kgs fuzz_chartables fuzz_png fuzz_jpeg fuzz_webp fuzz_tiff fuzz_gif)

scripts/deps.sh clang libclang-rt-dev
# The fuzz option alone, the others at their defaults: every target is built
# with the fuzzers' instrumentation, which shows that they all still link.
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSHADEPORT_BUILD_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)"

mkdir -p fuzz/findings
for target in "${targets[@]}"; do
    work="fuzz/corpus-work/$target"
    mkdir -p "$work"
    seeds=()
    case "$target" in
        fuzz_bitmap) seeds=(tests/data/bmpsuite/g tests/data/bmpsuite/q tests/data/bmpsuite/b tests/regressions/bmp) ;;
        fuzz_kgs) seeds=(fuzz/corpus/kgs tests/regressions/kgs) ;;
        fuzz_chartables) seeds=() ;;
        fuzz_png) seeds=(tests/data/pngsuite tests/regressions/png) ;;
        fuzz_jpeg) seeds=(tests/data/jpeg tests/regressions/jpeg) ;;
        fuzz_webp) seeds=(tests/data/webp) ;;
        fuzz_tiff) seeds=(tests/data/tiff) ;;
        fuzz_gif) seeds=(tests/data/gif) ;;
    esac
    for seed in "${seeds[@]}"; do
        [ -d "$seed" ] || { echo "seed folder $seed is missing" >&2; exit 1; }
    done
    echo "== $target for ${seconds}s =="
    log="build-fuzz/$target.log"
    status=0
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "build-fuzz/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 \
        -print_final_stats=1 -artifact_prefix="fuzz/findings/$target-" "$work" "${seeds[@]}" \
        >"$log" 2>&1 || status=$?
    grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==ERROR|SUMMARY|Test unit written)' "$log" || true
    echo "corpus: $(ls "$work" | wc -l) inputs"
    if [ "$status" -ne 0 ]; then
        tail -40 "$log" >&2
        echo "$target found a failing input (exit $status); see fuzz/findings/" >&2
        exit 1
    fi
done
