#!/usr/bin/env bash
# Golden digests: the SHA-256 of what mivo, mivosong render (with 1, 2 and 4
# worker threads) and mivoplay's streaming code make of the compiled-in song
# and of a small song with noise, pluck, reverb, echo and the fade; and
# what mivosong render makes of two songs whose notes sound over many rows
# (long notes that later commands reach, strums past the row, marks) or
# draw random numbers while others sound (noise, random walks, plucked
# chords, a command that turns a note to noise). The output is defined to
# the bit and the same on every run, so any change of a digest is a change
# of the sound.
#
# Usage: tests/programs/golden_digests.sh [--update] MIVO MIVOSONG MIVOPLAY_HELPER
# --update rewrites tests/programs/golden/digests.txt from what the programs make now.
set -euo pipefail
update=false
if [ "${1:-}" = --update ]; then
    update=true
    shift
fi
mivo=$(realpath "$1")
mivosong=$(realpath "$2")
helper=$(realpath "$3")
here=$(cd "$(dirname "$0")" && pwd)
digests="$here/golden/digests.txt"
small="$here/golden/small-song.txt"
row_songs="long-notes random-draws"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Each output is made under the name its digest is kept under.
(cd "$scratch" && "$mivo" && mv mivo_out.wav compiled-mivo.wav)
"$helper" image compiled "$scratch/compiled-mivoplay.wav"
"$helper" image "$small" "$scratch/small-mivoplay.wav"
for workers in 1 2 4; do
    "$mivosong" render "$here/../../assets/song.txt" --workers "$workers" -o "$scratch/compiled-$workers-workers.wav"
    "$mivosong" render "$small" --workers "$workers" -o "$scratch/small-$workers-workers.wav"
    for song in $row_songs; do
        "$mivosong" render "$here/golden/$song.txt" --workers "$workers" -o "$scratch/$song-$workers-workers.wav"
    done
done

# The renders with different worker counts share the digest of their song.
actual() {
    (cd "$scratch" && sha256sum compiled-mivo.wav compiled-mivoplay.wav small-mivoplay.wav small-4-workers.wav \
        long-notes-4-workers.wav random-draws-4-workers.wav)
}
if $update; then
    actual >"$digests"
    echo "golden_digests: wrote $digests" >&2
    exit 0
fi

status=0
while read -r digest name; do
    case $name in
        compiled-mivo.wav) outputs="compiled-mivo.wav compiled-1-workers.wav compiled-2-workers.wav compiled-4-workers.wav" ;;
        *-4-workers.wav) outputs="${name%-4-workers.wav}-1-workers.wav ${name%-4-workers.wav}-2-workers.wav $name" ;;
        *) outputs=$name ;;
    esac
    for output in $outputs; do
        got=$(sha256sum "$scratch/$output" | cut -d' ' -f1)
        if [ "$got" != "$digest" ]; then
            echo "golden_digests: $output has SHA-256 $got, the committed digest is $digest" >&2
            status=1
        fi
    done
done <"$digests"
if [ $status -ne 0 ]; then
    cat >&2 <<'MESSAGE'
The rendered sound changed. A digest changes only by a deliberate, reviewed
update: if the change is intended, run
    tests/programs/golden_digests.sh --update build/bin/mivo build/bin/mivosong build/tests/player/mivoplay_helper
and commit tests/programs/golden/digests.txt with a message that says why the sound changed.
MESSAGE
fi
exit $status
