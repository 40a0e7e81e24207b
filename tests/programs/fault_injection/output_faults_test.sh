#!/usr/bin/env bash
# The output path under failing system calls. A preloaded shim makes the
# n-th write, pwrite, fsync, close, rename or linkat of a command fail, for every n
# that the command makes. Whatever fails, the command either succeeds with
# all of its output, or exits non-zero with one line on stderr; it leaves no
# temporary file, and each file it writes holds either what it held before
# or the whole new output, never a part. The same holds where unnamed
# temporary files cannot be made and named ones stand in for them.
set -u
shim=$(realpath "$1")
mivosong=$(realpath "$2")
mivo=$(realpath "$3")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
runs=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
CALLS=(write pwrite fsync close rename linkat)

# A silent song of two channels and 40 rows, rendered in moments: three
# blocks of rows, so that the image is written in pieces.
head -c 940 /dev/zero >"$scratch/small.bin"
small_header=(--channels 2 --order-length 1 --patterns 1 --rows 40 --samples-per-row 100 --end-order 1 --channel-end 2)
"$mivosong" dump "$scratch/small.bin" "${small_header[@]}" -o "$scratch/small.txt" || fail "setting up the small song"

# The files a run may leave in its directory, with their contents.
snapshot() { (cd "$1" && find . -type f | sort | while read -r file; do echo "$file $(md5sum <"$file")"; done); }

# Runs a command in a fresh copy of the directory $template, with the shim
# set by the environment variables given before it.
run_in_copy() {
    local work=$1
    shift
    rm -rf "$work"
    cp -a "$template" "$work"
    (cd "$work" && env LD_PRELOAD="$shim" "$@") >"$scratch/out" 2>"$scratch/err"
}

# Each output file holds its earlier content or its whole new content.
every_file_old_or_new() {
    local work=$1
    while read -r file sum _; do
        local old new
        old=$(grep -F "$file " "$scratch/before" | cut -d' ' -f2)
        new=$(grep -F "$file " "$scratch/after" | cut -d' ' -f2)
        [ "$sum" = "$old" ] || [ "$sum" = "$new" ] || return 1
    done < <(snapshot "$work")
}

# check_faults NAME CALLS... -- COMMAND...: the command, run in a copy of
# $template, with each call of each of these functions failed in turn.
check_faults() {
    local name=$1 calls=() n
    shift
    while [ "$1" != -- ]; do calls+=("$1"); shift; done
    shift
    snapshot "$template" >"$scratch/before"
    run_in_copy "$scratch/reference" FAIL_COUNT_FILE="$scratch/counts" "$@" || { fail "$name: the command fails without faults"; return; }
    snapshot "$scratch/reference" >"$scratch/after"
    echo "$name: $(tr '\n' ' ' <"$scratch/counts")"
    for call in "${calls[@]}"; do
        local count
        count=$(grep "^$call " "$scratch/counts" | cut -d' ' -f2)
        for n in $(fault_points "$call" "$count"); do
            runs=$((runs + 1))
            run_in_copy "$scratch/work" FAIL_CALL="$call" FAIL_AT="$n" "$@"
            local status=$? what="$name: $call $n of $count"
            if [ $status -eq 0 ]; then
                [ "$(snapshot "$scratch/work")" = "$(cat "$scratch/after")" ] || fail "$what: success, but not the whole output"
            else
                [ "$(wc -l <"$scratch/err")" -eq 1 ] || fail "$what: not one line on stderr: $(cat "$scratch/err")"
                every_file_old_or_new "$scratch/work" || fail "$what: a file half written"
                [ -z "$(find "$scratch/work" -name '.*partial*')" ] || fail "$what: a temporary file is left"
            fi
        done
    done
}

# The calls of a function to fail: every one, 1 .. count, except for the
# function named in $sampled (see mivo below).
sampled=""
fault_points() {
    if [ "$1" = "$sampled" ]; then printf '%s\n' 1 2 $(($2 / 2)) "$2" | sort -un; else seq 1 "$2"; fi
}

template="$scratch/mivosong"
mkdir -p "$template/stems"
cp "$scratch/small.txt" "$template/song.txt"
cp "$scratch/small.bin" "$template/song.bin"
for file in out.bin out.txt out.wav out.flac stems/channel-00.wav stems/channel-01.wav; do echo "an earlier $file" >"$template/$file"; done

check_faults "build" "${CALLS[@]}" -- "$mivosong" build song.txt -o out.bin
check_faults "dump" "${CALLS[@]}" -- "$mivosong" dump song.bin "${small_header[@]}" -o out.txt
check_faults "render" "${CALLS[@]}" -- "$mivosong" render song.txt -o out.wav --stems stems
check_faults "render, FLAC" "${CALLS[@]}" -- "$mivosong" render song.txt -o out.flac
check_faults "render, named temporary files" "${CALLS[@]}" -- NO_UNNAMED_FILES=1 "$mivosong" render song.txt -o out.wav --stems stems

# mivo renders four minutes of song, and every write of the image follows
# the rendering of its rows: failing each of its hundred writes in turn
# would take most of an hour. They are the very writes that mivosong render
# makes, failed at every call above; here the first, the second, a middle
# and the last write fail, and every call of the other functions.
template="$scratch/mivo"
mkdir -p "$template"
echo "an earlier render" >"$template/mivo_out.wav"
sampled=write
check_faults "mivo" "${CALLS[@]}" -- "$mivo"

# A named temporary file is removed by a signal, and the earlier file kept.
work="$scratch/signal"
mkdir -p "$work"
echo "an earlier render" >"$work/mivo_out.wav"
(cd "$work" && exec env LD_PRELOAD="$shim" NO_UNNAMED_FILES=1 "$mivo") &
pid=$!
for _ in $(seq 100); do [ -n "$(find "$work" -name '.mivo-partial-*')" ] && break; sleep 0.1; done
[ -n "$(find "$work" -name '.mivo-partial-*')" ] || fail "named temporary file: none seen while rendering"
kill -TERM $pid
wait $pid
status=$?
[ $status -eq 143 ] || fail "named temporary file, SIGTERM: exit status $status"
[ "$(ls -A "$work")" = mivo_out.wav ] || fail "named temporary file, SIGTERM: left $(ls -A "$work")"
[ "$(cat "$work/mivo_out.wav")" = "an earlier render" ] || fail "named temporary file, SIGTERM: earlier file changed"

echo "$runs runs, $failures failed"
[ $failures -eq 0 ]
