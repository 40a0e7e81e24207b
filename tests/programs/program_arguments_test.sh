#!/usr/bin/env bash
# --help and --version of every program, and mivo's refusal of any other
# argument: usage on stderr, exit 2, nothing rendered or written.
# Usage: program_arguments_test.sh MIVO MIVOPLAY MIVOSONG VERSION
set -u
mivo=$1
mivoplay=$2
mivosong=$3
version=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
check() { if ! eval "$2"; then echo "FAIL: $1"; failures=$((failures + 1)); fi; }

# program, its name: --help and --version answer on stdout without doing anything else.
for program in "$mivo" "$mivoplay" "$mivosong"; do
    name=$(basename "$program")
    (cd "$scratch" && SDL_AUDIODRIVER=missing exec "$program" --help) >"$scratch/out" 2>"$scratch/err" </dev/null
    check "$name --help: exit 0, usage on stdout only" \
        '[ $? -eq 0 ] && grep -q "^Usage: $name" "$scratch/out" && [ ! -s "$scratch/err" ]'
    (cd "$scratch" && SDL_AUDIODRIVER=missing exec "$program" --version) >"$scratch/out" 2>"$scratch/err" </dev/null
    check "$name --version: exit 0, '$name $version' on stdout" \
        '[ $? -eq 0 ] && [ "$(cat "$scratch/out")" = "$name $version" ] && [ ! -s "$scratch/err" ]'
done

# mivo with anything else: usage on stderr, exit 2, no render, no file.
for args in "song.txt" "--output x.wav" "-v" "--help --version"; do
    (cd "$scratch" && exec "$mivo" $args) >"$scratch/out" 2>"$scratch/err"
    check "mivo $args: exit 2, usage on stderr, nothing written" \
        '[ $? -eq 2 ] && grep -q "^mivo: unexpected argument" "$scratch/err" && grep -q "^Usage: mivo" "$scratch/err" \
         && [ ! -s "$scratch/out" ] && [ -z "$(ls -A "$scratch" | grep -v -e ^out$ -e ^err$)" ]'
done

echo "$failures failed"
[ $failures -eq 0 ]
