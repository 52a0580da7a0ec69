#!/usr/bin/env bash
# The manual pages and the bash completion say what the programs' --help
# says: every option of --help is in the manual page and in the completion,
# every choice of a value is completed, and picture files (not others) are
# offered as inputs.
# Usage: docs_test.sh CONVERTER CONVERT-MAN COMPLETION [PROGRAM PROGRAM-MAN]
set -uo pipefail
export LC_ALL=C

converter=$1 convert_man=$2 completion=$3 program=${4:-} program_man=${5:-}
failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}
# An option as roff writes it: every hyphen a minus sign.
roff_option() {
    sed 's/-/\\-/g' <<<"$1"
}

help=$("$converter" --help) || fail "shadeport-convert --help"
# The option lines of --help: indented by 4 and starting with "-".
mapfile -t option_lines < <(sed -n '/^OPTIONS$/,/^[A-Z]/s/^    \(-.*\)$/\1/p' <<<"$help")
[ "${#option_lines[@]}" -ge 20 ] || fail "only ${#option_lines[@]} option lines found in --help"
flags=()
for line in "${option_lines[@]}"; do
    for word in $line; do
        word=${word%,}
        [[ $word == -* ]] && flags+=("$word")
    done
done

# The completion, loaded as bash loads it, asked as Tab asks it.
# shellcheck source=/dev/null
source "$completion"
complete_words() { # WORDS... (the last one is being completed)
    COMP_WORDS=(shadeport-convert "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _shadeport_convert
    [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

offered=$(complete_words -)
for flag in "${flags[@]}"; do
    grep -qF -- "\\fB$(roff_option "$flag")\\fR" "$convert_man" || fail "$flag is not in shadeport-convert(1)"
    [[ " $offered " == *" $flag "* ]] || fail "$flag is not completed"
done

# Each value with choices in --help ("--fit square|crop|pad") completes to them.
for line in "${option_lines[@]}"; do
    value=${line##* }
    [[ $value == *"|"* ]] || continue
    expected=$(tr '|' '\n' <<<"$value" | sort | tr '\n' ' ')
    for word in $line; do
        word=${word%,}
        [[ $word == -* ]] || continue
        got=$(complete_words "$word" "")
        [ "$got" = "$expected" ] || fail "$word completes to '$got', not '$expected'"
    done
done
[ "$(complete_words --dither b)" = "bayer4 bayer8 bluenoise burkes " ] || fail "--dither b completes to '$(complete_words --dither b)'"
[ "$(complete_words --contrast "")" = "" ] || fail "a number is completed with '$(complete_words --contrast "")'"

# Inputs: folders and the pictures the converter reads by their names, in
# any case; other files are left out.
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
touch "$folder/a.png" "$folder/b.JPG" "$folder/c.kgs" "$folder/d.dib" "$folder/notes.txt" "$folder/e.jpeg"
touch "$folder/with space.bmp"
mkdir "$folder/sub"
(
    cd "$folder" || exit 1
    got=$(complete_words -c 120 "")
    [ "$got" = "a.png b.JPG c.kgs d.dib e.jpeg sub with space.bmp " ] || { echo "FAILED: inputs complete to '$got'" >&2; exit 1; }
    got=$(complete_words --settings "no")
    [ "$got" = "notes.txt " ] || { echo "FAILED: --settings completes to '$got'" >&2; exit 1; }
) || failures=$((failures + 1))

# The exit statuses and examples are in the page too.
for text in "EXIT STATUS" "EXAMPLES" "SETTINGS FILE" "130"; do
    grep -qF -- "$text" "$convert_man" || fail "shadeport-convert(1) has no $text"
done

if [ -n "$program" ]; then
    program_help=$(QT_QPA_PLATFORM=offscreen "$program" --help 2>/dev/null) || fail "shadeport --help"
    program_flags=$(sed -n '/^Options:$/,/^$/p' <<<"$program_help" | grep -oE -- '--?[a-z][a-z-]*')
    [ -n "$program_flags" ] || fail "no options found in shadeport --help"
    for flag in $program_flags; do
        grep -qF -- "\\fB$(roff_option "$flag")\\fR" "$program_man" || fail "$flag is not in shadeport(1)"
    done
    picture_line=$(sed -n '/^Arguments:$/,$s/^  picture *//p' <<<"$program_help")
    grep -qF -- "$picture_line" "$program_man" || fail "shadeport(1) does not describe the picture as --help does"
fi

[ "$failures" = 0 ] && echo "manual pages and completion agree with --help: ${#flags[@]} converter options"
exit $((failures > 0))
