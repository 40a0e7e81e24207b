#!/usr/bin/env bash
# What an output name stands for decides how mivosong writes it: regular
# files through a temporary file and a rename, links through to their target,
# devices, FIFOs, sockets, standard output and the names of the program's own
# descriptors directly; the input, a folder and a missing folder are refused
# before anything is written. A signal during a render, SIGKILL included,
# leaves no temporary file. Runs the real programs; as root (as CI does) the
# permission case also runs as the user nobody.
set -u
mivosong=$1
mivo=$2
song_block=$3
scratch=$(mktemp -d)
chmod 755 "$scratch"
trap 'rm -rf "$scratch"' EXIT
failures=0
check() { if ! eval "$2"; then echo "FAIL: $1"; failures=$((failures + 1)); fi; }

cd "$scratch"
head -c 80 /dev/zero >tiny.bin
tiny_header="--channels 1 --order-length 1 --patterns 1 --rows 1 --samples-per-row 4410 --end-order 1 --channel-end 1"
wav_size=$((44 + 4 * 4410))
"$mivosong" render tiny.bin $tiny_header -o reference.wav || exit 1
"$mivosong" dump tiny.bin $tiny_header -o song.txt || exit 1
cp song.txt song.kept

same_wav() { cmp -s reference.wav "$1"; }
# A FIFO's reader finishes a moment after the writer.
same_wav_soon() { for _ in $(seq 20); do same_wav "$1" && return 0; sleep 0.1; done; return 1; }
# A Unix socket whose listener saves what it receives; returns once it listens.
listen_on_socket() {
    python3 -c 'import socket, sys
server = socket.socket(socket.AF_UNIX)
server.bind(sys.argv[1])
server.listen(1)
connection, _ = server.accept()
with open(sys.argv[2], "wb") as received:
    for chunk in iter(lambda: connection.recv(65536), b""):
        received.write(chunk)' "$1" "$2" &
    for _ in $(seq 50); do [ -S "$1" ] && return 0; sleep 0.1; done
    return 1
}
# Root can hand the old file to someone else; anyone else keeps it.
owner=$([ "$(id -u)" -eq 0 ] && echo nobody || id -un)
# The longest name a file may have: its temporary name must fit too.
longest_name=$(printf 'n%.0s' $(seq 251)).wav
# A log that the render is appended to: its first line, then the file.
appended_to_log() { [ "$(head -n 1 log)" = "log" ] && tail -c +5 log | cmp -s - reference.wav; }

# Each case: name @ set-up @ command @ exit status @ message on stderr @ what must hold afterwards.
cases=(
    "new file@:@render song.txt -o out.wav@0@@same_wav out.wav"
    "existing file, mode 0600@echo old >out.wav; chmod 600 out.wav; chown $owner out.wav@render song.txt -o out.wav@0@@same_wav out.wav && [ \"\$(stat -c %a:%U out.wav)\" = 600:$owner ]"
    "symbolic link@mkdir -p real; echo old >real/target.wav; ln -sfn real/target.wav link.wav@render song.txt -o link.wav@0@@[ -L link.wav ] && same_wav real/target.wav"
    "FIFO with a reader@mkfifo pipe.wav; (cat pipe.wav >from-fifo.wav &)@render song.txt -o pipe.wav@0@@[ -p pipe.wav ] && same_wav_soon from-fifo.wav"
    "a socket with a listener@listen_on_socket sock.wav from-socket.wav@render song.txt -o sock.wav@0@@[ -S sock.wav ] && same_wav_soon from-socket.wav"
    "/dev/null@:@render song.txt -o /dev/null@0@@[ -c /dev/null ]"
    "/dev/full@:@render song.txt -o /dev/full@2@mivosong: cannot write /dev/full: No space left on device@[ -c /dev/full ]"
    "/dev/full, encoded@:@render song.txt -o /dev/full --format flac@2@mivosong: cannot write /dev/full: No space left on device@:"
    "- into a pipe@:@render song.txt -o - | cat >piped.wav; exit \${PIPESTATUS[0]}@0@@same_wav piped.wav"
    "/dev/stdout into a pipe@:@render song.txt -o /dev/stdout | cat >piped.wav; exit \${PIPESTATUS[0]}@0@@same_wav piped.wav"
    "/dev/stdout appended to@echo log >log@render song.txt -o /dev/stdout >>log@0@@appended_to_log"
    "/proc/self/fd/1 appended to@echo log >log@render song.txt -o /proc/self/fd/1 >>log@0@@appended_to_log"
    "/dev/fd/7@:@render song.txt -o /dev/fd/7 7>fd7.wav@0@@same_wav fd7.wav"
    "a descriptor that is not open@:@render song.txt -o /dev/fd/9@2@mivosong: cannot write /dev/fd/9: Bad file descriptor@:"
    "the input through /dev/stdout@:@dump song.txt -o /dev/stdout >>song.txt@2@mivosong: cannot write /dev/stdout: it is the input file@cmp -s song.txt song.kept"
    "a name of 255 bytes@:@render song.txt -o $longest_name@0@@same_wav $longest_name"
    "the input itself@:@build song.txt -o song.txt@2@mivosong: cannot write song.txt: it is the input file@cmp -s song.txt song.kept"
    "the input through a link@ln -sfn song.txt alias.txt@dump song.txt -o alias.txt@2@mivosong: cannot write alias.txt: it is the input file@cmp -s song.txt song.kept"
    "an existing folder, before rendering@mkdir -p stems@render $song_block -o stems@2@mivosong: cannot write stems: it is a folder@[ -d stems ] && [ \$elapsed -lt 10 ]"
    "a missing folder, before rendering@:@render $song_block -o no/such/out.wav@2@mivosong: cannot write no/such/out.wav: the folder no/such/ does not exist@[ ! -e no ] && [ \$elapsed -lt 10 ]"
)
for entry in "${cases[@]}"; do
    IFS='@' read -r name setup command status message afterwards <<<"$entry"
    rm -rf work && mkdir work && cp song.txt song.kept reference.wav work/
    started=$SECONDS
    (cd work && eval "$setup" && eval "\"$mivosong\" $command" >/dev/null 2>err)
    got=$?
    elapsed=$((SECONDS - started))
    check "$name: exit status $got, expected $status" '[ $got -eq $status ]'
    check "$name: message '$(cat work/err)'" '[ "$(cat work/err)" = "$message" ]'
    check "$name: afterwards" '(cd work && eval "$afterwards")'
    check "$name: no temporary file" '[ -z "$(find work -name ".*partial*")" ]'
done

# A non-root user keeps the permission bits of the file it replaces.
if [ "$(id -u)" -eq 0 ]; then
    rm -rf work && mkdir work && cp song.txt work/ && echo old >work/out.wav && chmod 640 work/out.wav
    chown -R nobody work
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$mivosong" render work/song.txt -o work/out.wav
    check "as nobody: exit 0, bits 640 kept" '[ $? -eq 0 ] && [ "$(stat -c %a:%U work/out.wav)" = 640:nobody ]'
fi

# - as input, in every command that takes a song.
rm -rf work && mkdir work
"$mivosong" check - <song.txt
check "check -: exit 0" '[ $? -eq 0 ]'
"$mivosong" dump - <song.txt >work/dumped.txt
check "dump - gives the text back" 'cmp -s work/dumped.txt song.txt'
"$mivosong" build - -o - --raw <song.txt >work/built.bin
check "build - -o - --raw gives the block" 'cmp -s work/built.bin tiny.bin'
"$mivosong" render - -o work/from-stdin.wav <song.txt
check "render - gives the same WAV" 'same_wav work/from-stdin.wav'
printf 'mivo-song 1\n[song]\nrows 0\n' | "$mivosong" check - 2>work/err
check "a bad song on standard input is named so" '[ $? -eq 2 ] && grep -q "^standard input:2:1: \[song\] lacks the field channels$" work/err'

# An encoded render streams: the first bytes of the compiled-in song's FLAC
# reach a pipe at once, long before the whole render could be done (more
# than ten seconds), and a reader that has what it wants ends the render.
started=$SECONDS
"$mivosong" render "$song_block" -o - --format flac | head -c 4 >work/first
check "FLAC into a pipe: the first bytes come at once" \
    '[ "$(cat work/first)" = fLaC ] && [ $((SECONDS - started)) -lt 5 ]'

# A standard stream closed at the start is /dev/null to the program: the
# mix written to a closed standard output goes nowhere, and no file that
# the program opens takes the stream's place.
rm -rf work && mkdir work
"$mivosong" render song.txt -o work/mix.wav --stems work/expected || exit 1
"$mivosong" render song.txt -o - --stems work/stems >&-
check "closed standard output: exit 0" '[ $? -eq 0 ]'
check "closed standard output: the stem holds its channel, not the mix" \
    'cmp -s work/stems/channel-00.wav work/expected/channel-00.wav'

# A signal during a render (the compiled-in song takes long enough) leaves
# no temporary file, keeps the earlier file and ends with 128 + the signal.
# SIGKILL cannot be caught: the temporary files have no name to leave.
set -m  # background jobs keep SIGINT, as on a terminal
# A render is under way once it holds a temporary file open: an unnamed one
# shows among its descriptors as deleted.
writing() { ls -l "/proc/$1/fd" 2>/dev/null | grep -q -e ' (deleted)$' -e 'partial-'; }
signal_case() {
    local signal=$1 number=$2 program=$3
    rm -rf work && mkdir work && echo "an earlier render" >work/mivo_out.wav
    if [ "$program" = mivo ]; then
        (cd work && exec "$mivo") &
    else
        "$mivosong" render "$song_block" -o work/mivo_out.wav --stems work/stems &
    fi
    local pid=$! waited=0
    until writing $pid || [ $waited -ge 100 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    kill -s "$signal" $pid
    wait $pid 2>/dev/null
    local got=$?
    check "$program, SIG$signal: exit status $got" '[ $got -eq $((128 + number)) ]'
    check "$program, SIG$signal: no file but the earlier one" '[ -z "$(find work -type f ! -path work/mivo_out.wav)" ]'
    check "$program, SIG$signal: earlier file unchanged" '[ "$(cat work/mivo_out.wav)" = "an earlier render" ]'
}
signal_case INT 2 mivosong
signal_case TERM 15 mivosong
signal_case HUP 1 mivosong
signal_case INT 2 mivo
signal_case KILL 9 mivosong
signal_case KILL 9 mivo

echo "$failures failed"
[ $failures -eq 0 ]
