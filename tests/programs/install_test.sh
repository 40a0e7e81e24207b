#!/usr/bin/env bash
# make install's rules: the three programs, their manual pages and the song
# format's land under the prefix, the installed programs run, and the pages
# are well-formed.
set -u
build_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
check() { if ! eval "$2"; then echo "FAIL: $1"; failures=$((failures + 1)); fi; }

cmake --install "$build_dir" --prefix "$scratch/usr" >"$scratch/log" 2>&1
check "cmake --install succeeds" '[ $? -eq 0 ]'
for program in mivo mivoplay mivosong; do
    check "$program installed and executable" '[ -x "$scratch/usr/bin/$program" ]'
    page="$scratch/usr/share/man/man1/$program.1"
    check "$program.1 installed" '[ -f "$page" ]'
    check "$program.1 renders without warnings" '[ -z "$(groff -man -Tutf8 -ww -z "$page" 2>&1)" ]'
    check "$program.1 names the program" 'MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "^ *$program - "'
done
format="$scratch/usr/share/man/man5/mivo-song.5"
check "mivo-song.5 installed" '[ -f "$format" ]'
check "mivo-song.5 renders without warnings" '[ -z "$(groff -man -Tutf8 -ww -z "$format" 2>&1)" ]'
check "installed mivosong runs" '"$scratch/usr/bin/mivosong" --help | grep -q "^Usage: mivosong"'

echo "$failures failed"
[ $failures -eq 0 ]
