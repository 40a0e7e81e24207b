#!/usr/bin/env bash
# The installed library as its users meet it: cmake --install into a scratch
# prefix, then examples/render_song.c built against it by pkg-config alone
# and by a CMake project's find_package(mivo), each rendering assets/song.txt
# to the very bytes mivo writes; a static link through pkg-config --static
# renders a small song as the shared one does. The shared library exports
# the mivo_ functions only, under its SONAME.
# Usage: library_install_test.sh SOURCE_DIR BUILD_DIR MIVO
set -u
source_dir=$1
build_dir=$2
mivo=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
check() { if ! eval "$2"; then echo "FAIL: $1"; failures=$((failures + 1)); fi; }

prefix=$scratch/usr
example=$source_dir/examples/render_song.c
song=$source_dir/assets/song.txt
small_song=$source_dir/tests/programs/golden/small-song.txt
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig

cmake --install "$build_dir" --prefix "$prefix" >"$scratch/install.log" 2>&1
check "cmake --install succeeds" '[ $? -eq 0 ]'
check "the header lands under include/mivo" '[ -f "$prefix/include/mivo/mivo.h" ]'
library=$prefix/lib/libmivo.so.0
check "libmivo.so.0 exports mivo_ functions only" \
    '[ -n "$(nm -D --defined-only "$library" | grep " mivo_")" ] &&
     [ -z "$(nm -D --defined-only "$library" | grep -v " mivo_")" ]'
check "libmivo.so.0 has its SONAME" 'objdump -p "$library" | grep -q "SONAME *libmivo.so.0$"'

(cd "$scratch" && "$mivo")
expected=$(sha256sum <"$scratch/mivo_out.wav")

cc -std=c99 -Wall -Wextra -Wpedantic -Werror -o "$scratch/by_pkg_config" "$example" \
    $(pkg-config --cflags --libs mivo) 2>"$scratch/cc.log"
check "the example builds with pkg-config --cflags --libs mivo" '[ $? -eq 0 ] || { cat "$scratch/cc.log"; false; }'
LD_LIBRARY_PATH=$prefix/lib "$scratch/by_pkg_config" "$song" "$scratch/by_pkg_config.wav"
check "the pkg-config build renders mivo_out.wav to the byte" \
    '[ "$(sha256sum <"$scratch/by_pkg_config.wav")" = "$expected" ]'

# libmivo.a in place of the shared library, with what Libs.private adds.
cc -o "$scratch/static" "$example" $(pkg-config --cflags mivo) \
    $(pkg-config --static --libs mivo | sed 's/-lmivo /-l:libmivo.a /') 2>"$scratch/cc.log"
check "the example links statically with pkg-config --static" '[ $? -eq 0 ] || { cat "$scratch/cc.log"; false; }'
check "the static build needs no libmivo.so" '! ldd "$scratch/static" | grep -q libmivo'
"$scratch/static" "$small_song" "$scratch/static.wav"
LD_LIBRARY_PATH=$prefix/lib "$scratch/by_pkg_config" "$small_song" "$scratch/shared.wav"
check "the static build renders as the shared one" 'cmp -s "$scratch/static.wav" "$scratch/shared.wav"'

mkdir "$scratch/project"
cat >"$scratch/project/CMakeLists.txt" <<END
cmake_minimum_required(VERSION 3.22)
project(render_song C)
find_package(mivo 0.1 REQUIRED)
add_executable(render_song "$example")
target_link_libraries(render_song PRIVATE mivo::mivo)
END
{ cmake -S "$scratch/project" -B "$scratch/project/build" -DCMAKE_PREFIX_PATH="$prefix" &&
  cmake --build "$scratch/project/build"; } >"$scratch/cmake.log" 2>&1
check "the example builds with find_package(mivo) and mivo::mivo" '[ $? -eq 0 ] || { cat "$scratch/cmake.log"; false; }'
"$scratch/project/build/render_song" "$song" "$scratch/by_cmake.wav"
check "the CMake build renders mivo_out.wav to the byte" '[ "$(sha256sum <"$scratch/by_cmake.wav")" = "$expected" ]'

echo "$failures failed"
[ $failures -eq 0 ]
