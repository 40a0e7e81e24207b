#!/usr/bin/env bash
# Renders the compiled-in song with mivo several times and prints the median
# wall time, CPU time (user + system), peak memory and real-time factor.
# Given several builds, it runs them in turn, round after round, so that
# they share the machine's load alike, and prints each one's medians and
# its CPU and wall time as ratios to the first one's. CPUS=0 pins every run
# to core 0 (any taskset CPU list works).
# Usage: [CPUS=LIST] bench/render_song.sh [RUNS] [MIVO...]   (defaults: 5, build/bin/mivo)
set -euo pipefail
source "$(dirname "$0")/median.sh"
runs=${1:-5}
shift $(($# > 0 ? 1 : 0))
programs=("$@")
[ ${#programs[@]} -eq 0 ] && programs=(build/bin/mivo)
pin=()
[ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")
song_seconds=240
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for ((i = 1; i <= runs; i++)); do
    for b in "${!programs[@]}"; do
        mivo=$(realpath "${programs[$b]}")
        (cd "$scratch" && /usr/bin/time -f '%e %U %S %M' -o "$scratch/time" "${pin[@]}" "$mivo")
        read -r wall user system peak <"$scratch/time"
        cpu=$(awk -v u="$user" -v s="$system" 'BEGIN {print u + s}')
        echo "run $i, ${programs[$b]}: wall ${wall}s cpu ${cpu}s peak ${peak} KiB" >&2
        echo "$wall $cpu $peak" >>"$scratch/all.$b"
    done
done

echo "runs:             $runs${CPUS:+, pinned to CPUs $CPUS}"
for b in "${!programs[@]}"; do
    wall=$(median 1 "$scratch/all.$b")
    cpu=$(median 2 "$scratch/all.$b")
    peak=$(median 3 "$scratch/all.$b")
    [ "$b" -eq 0 ] && first_wall=$wall first_cpu=$cpu
    echo "${programs[$b]}:"
    echo "  median wall:      ${wall} s ($(awk -v a="$wall" -v b="$first_wall" 'BEGIN {printf "%.3f", a / b}') of the first)"
    echo "  median cpu:       ${cpu} s ($(awk -v a="$cpu" -v b="$first_cpu" 'BEGIN {printf "%.3f", a / b}') of the first)"
    echo "  median peak rss:  $((peak / 1024)) MiB"
    echo "  real-time factor: $(awk -v s="$song_seconds" -v w="$wall" 'BEGIN {printf "%.2f", s / w}')x"
done
