#!/usr/bin/env bash
# Counts the C library's maths calls (sin, cos, pow, modf, fmod, fmin, tanh,
# sqrt, rand) that a program makes, by function and by call site, by running
# it once with build/bench/libmath_calls.so preloaded. Prints the totals per
# function, then every call site with its count and source line, most
# frequent first. Any song can be measured through mivosong, for example:
#   bench/count_math_calls.sh -- build/bin/mivosong render song.txt -o /tmp/out.wav
# Call sites name source lines when the program is built with -g (for
# example cmake -B build-lines -DCMAKE_CXX_FLAGS=-g); without it, functions.
# Usage: bench/count_math_calls.sh [-l LIBRARY] -- PROGRAM [ARGUMENTS...]
set -euo pipefail
library=build/bench/libmath_calls.so
while [ $# -gt 0 ]; do
    case $1 in
    -l) library=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
    esac
done
if [ $# -eq 0 ]; then
    echo "usage: $0 [-l LIBRARY] -- PROGRAM [ARGUMENTS...]" >&2
    exit 2
fi
library=$(realpath "$library")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

MATH_CALLS_OUT="$scratch/counts" LD_PRELOAD="$library" "$@" >&2

echo "calls by function:"
awk '{sum[$1] += $2; total += $2} END {for (f in sum) printf "%15.0f  %s\n", sum[f], f; printf "%15.0f  all\n", total}' \
    "$scratch/counts" | sort -rn

echo "calls by site:"
# One addr2line run per object file, its answers joined to the counts in order.
sort -k3,3 -k4,4 "$scratch/counts" >"$scratch/sorted"
cut -d' ' -f3 "$scratch/sorted" | uniq | while read -r object; do
    awk -v o="$object" '$3 == o' "$scratch/sorted" >"$scratch/object"
    if [ -f "$object" ]; then
        # -i lists inlined callers as further lines; keep the innermost two.
        cut -d' ' -f4 "$scratch/object" | while read -r offset; do
            addr2line -e "$object" -f -C -i -p "$offset" | head -2 | sed 's/ (inlined by) / < /' | paste -sd' '
        done >"$scratch/lines"
    else
        sed 's/.*/?/' "$scratch/object" >"$scratch/lines"
    fi
    paste -d' ' <(cut -d' ' -f1,2 "$scratch/object") "$scratch/lines"
done | sort -k2,2 -rn | sed "s|$PWD/||g" |
    awk '{printf "%15.0f  %-5s ", $2, $1; $1 = $2 = ""; sub(/^ +/, ""); print}'
