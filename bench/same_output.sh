#!/usr/bin/env bash
# Checks that two builds of mivosong render a song to the same bits. Each
# channel is rendered alone, so that a difference is pinned to its channel;
# its stem (the channel's own output in 64-bit float, which shows even a
# changed sign of zero) and its mastered WAV are compared by checksum.
# Prints one line per channel and ends with status 1 on any difference.
# Usage: bench/same_output.sh OLD_MIVOSONG NEW_MIVOSONG [SONG [CHANNELS [header options...]]]
#   (defaults: build/assets/song.bin, 15 channels)
set -euo pipefail
if [ $# -lt 2 ]; then
    echo "usage: $0 OLD_MIVOSONG NEW_MIVOSONG [SONG [CHANNELS [header options...]]]" >&2
    exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
song=$(realpath "${3:-build/assets/song.bin}")
channels=${4:-15}
shift $(($# < 4 ? $# : 4))
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

render_digest() {  # PROGRAM CHANNEL [header options...]
    local program=$1 channel=$2
    shift 2
    rm -rf "$scratch/stems" && mkdir "$scratch/stems"
    "$program" render "$song" "$@" --first-channel "$channel" --channel-end $((channel + 1)) \
        --stems "$scratch/stems" -o "$scratch/out.wav" 2>/dev/null
    cat "$scratch/stems"/* "$scratch/out.wav" | sha256sum | cut -c1-16
}

status=0
for ((channel = 0; channel < channels; channel++)); do
    a=$(render_digest "$old" "$channel" "$@")
    b=$(render_digest "$new" "$channel" "$@")
    if [ "$a" = "$b" ]; then
        echo "channel $channel: same ($a)"
    else
        echo "channel $channel: DIFFERENT ($a, $b)"
        status=1
    fi
done
exit $status
