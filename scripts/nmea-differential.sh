#!/usr/bin/env bash
# scripts/nmea-differential.sh [REV [FILE...]]: shows that this tree's NMEA parser makes
# the same of every input as the one of git revision REV (default main): sentence
# records, NmeaInfo after each line, counters, framing, hook texts. The inputs default
# to the shared captures beside the clone. Builds both parsers in a temporary folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rev=${1:-main}
shift || true
files=("$@")
if ! git -C "$root" rev-parse --verify --quiet "$rev^{commit}" >/dev/null; then
    echo "nmea-differential: \"$rev\" names no revision of this clone (a branch, tag or commit)" >&2
    exit 2
fi
if [ ${#files[@]} -eq 0 ]; then
    files=("$root"/../shared/testdata/nmea/*.nmea)
    [ -e "${files[0]}" ] || { echo "nmea-differential: no inputs: no shared captures beside the clone; name the NMEA files to compare" >&2; exit 1; }
fi
work=$(mktemp -d)
trap 'git -C "$root" worktree remove --force "$work/tree" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
if ! out=$(git -C "$root" worktree add --detach "$work/tree" "$rev" 2>&1); then
    echo "$out" >&2
    echo "nmea-differential: could not check out $rev" >&2
    exit 2
fi

dump() {  # tree, output program
    local tree=$1 out=$2
    local sources=()
    for f in context.c tok.c info.c parse.c parser.c gmath.c; do sources+=("$tree/nmea/src/$f"); done
    mkdir -p "$work/obj-$out"
    (cd "$work/obj-$out" && gcc -O2 -std=gnu11 -I"$tree" -c "${sources[@]}")
    g++ -O2 -std=c++20 -I"$tree" "$root/scripts/nmea_record_dump.cpp" "$work/obj-$out"/*.o -lm -o "$work/$out"
}
dump "$work/tree" old
dump "$root" new
"$work/old" "${files[@]}" >"$work/old.txt"
"$work/new" "${files[@]}" >"$work/new.txt"
if cmp -s "$work/old.txt" "$work/new.txt"; then
    echo "nmea-differential: the same records as $rev ($(wc -l <"$work/new.txt") lines of dump, ${#files[@]} files)"
else
    diff "$work/old.txt" "$work/new.txt" | head -20
    echo "nmea-differential: DIFFERENT from $rev"
    exit 1
fi
