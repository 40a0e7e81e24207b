#!/usr/bin/env bash
# Instructions executed by one or more builds of a program on the same
# arguments, counted by callgrind: exact and repeatable on a busy machine,
# where timings are not. Prints each program's count and its ratio to the
# first one's.
# Usage: bench/instructions.sh PROGRAM [PROGRAM...] -- ARGUMENTS...
#   e.g. bench/instructions.sh old/mivosong build/bin/mivosong -- \
#            render build/assets/song.bin --start-order 8 --end-order 10 -o /tmp/instructions.wav
set -euo pipefail
programs=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    programs+=("$1")
    shift
done
if [ $# -eq 0 ] || [ ${#programs[@]} -eq 0 ]; then
    echo "usage: $0 PROGRAM [PROGRAM...] -- ARGUMENTS..." >&2
    exit 2
fi
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

first=""
for program in "${programs[@]}"; do
    valgrind --tool=callgrind --callgrind-out-file="$scratch/out" "$program" "$@" >/dev/null 2>"$scratch/log"
    count=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$scratch/log")
    first=${first:-$count}
    printf '%16d  %6.3f  %s\n' "$count" "$(awk -v c="$count" -v f="$first" 'BEGIN {print c / f}')" "$program"
done
