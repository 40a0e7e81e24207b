#!/usr/bin/env bash
# Peak memory against song length: renders a text song with mivosong render,
# and the same song with its order lists repeated to POSITIONS order positions
# (about four times as long for the compiled-in song at 255), and prints both
# peaks and their ratio. Memory that does not grow with the song keeps the
# ratio near 1.
# Usage: bench/memory_growth.sh [SONG.txt] [POSITIONS] [MIVOSONG]
#        (defaults: assets/song.txt, 255, build/bin/mivosong)
set -euo pipefail
song=$(realpath "${1:-assets/song.txt}")
positions=${2:-255}
mivosong=$(realpath "${3:-build/bin/mivosong}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

python3 "$(dirname "$0")/long_song.py" "$song" "$positions" "$scratch/long.txt"
peak() {
    /usr/bin/time -f '%M %e' -o "$scratch/time" "$mivosong" render "$1" -o "$scratch/out.wav"
    cat "$scratch/time"
}
read -r short_peak short_wall < <(peak "$song")
read -r long_peak long_wall < <(peak "$scratch/long.txt")
echo "song:            peak $((short_peak / 1024)) MiB, wall ${short_wall} s"
echo "$positions positions:   peak $((long_peak / 1024)) MiB, wall ${long_wall} s"
echo "peak ratio:      $(awk -v a="$long_peak" -v b="$short_peak" 'BEGIN {printf "%.3f", a / b}')"
