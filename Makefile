# Set-up and everyday commands; each one installs what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: deps configure build render play install test test-asan test-tsan fuzz web serve-web test-web clean

deps:
	scripts/install-deps

# Configures a build folder once; later builds let CMake see for itself
# whether anything changed.
configure: deps
	test -f $(BUILD_DIR)/CMakeCache.txt || cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Builds mivo alone, not the tests and benchmarks, then renders.
render: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target mivo
	$(BUILD_DIR)/bin/mivo

# Plays a song through the sound card while rendering it: SONG=path, or the
# compiled-in song; q stops it. More options in ARGS, for example
#   make play SONG=assets/song.txt ARGS="--start-order 16 --end-order 20 --loop --watch"
play: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target mivoplay
	$(BUILD_DIR)/bin/mivoplay $(if $(SONG),"$(SONG)") $(ARGS)

# Installs mivo, mivoplay and mivosong into $(PREFIX)/bin, their manual
# pages into $(PREFIX)/share/man/man1, and the C library: libmivo.so.0 and
# libmivo.a, with its pkg-config file and CMake package, into $(PREFIX)/lib
# and its header into $(PREFIX)/include/mivo (DESTDIR is honoured for
# packaging).
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The tests under AddressSanitizer with UndefinedBehaviorSanitizer (and the
# float-to-integer overflow check, which gcc leaves out of "undefined"), and
# under ThreadSanitizer, each in a build of its own.
test-asan: deps
	cmake -S . -B $(BUILD_DIR)-asan -DCMAKE_BUILD_TYPE=Debug -DMIVO_SANITIZE=address,undefined,float-cast-overflow
	cmake --build $(BUILD_DIR)-asan -j $(JOBS)
	ctest --test-dir $(BUILD_DIR)-asan --output-on-failure -j $(JOBS)

test-tsan: deps
	cmake -S . -B $(BUILD_DIR)-tsan -DCMAKE_BUILD_TYPE=Debug -DMIVO_SANITIZE=thread
	cmake --build $(BUILD_DIR)-tsan -j $(JOBS)
	ctest --test-dir $(BUILD_DIR)-tsan --output-on-failure -j $(JOBS)

# The fuzzing harnesses of tests/fuzz under libFuzzer, FUZZ_SECONDS each, in
# a clang build of their own; a finding fails with its input in
# $(BUILD_DIR)-fuzz/fuzz-findings/.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = fuzz_song_text fuzz_song_block fuzz_render fuzz_command_line

fuzz: deps
	cmake -S . -B $(BUILD_DIR)-fuzz -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMIVO_FUZZ=ON
	cmake --build $(BUILD_DIR)-fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	tests/fuzz/run_fuzzers $(BUILD_DIR)-fuzz $(FUZZ_SECONDS)

# The page of web/ with the library as a WebAssembly module (mivo.wasm),
# ready to serve from $(WEB_DIR)/ by any static file server (make serve-web).
# The native build's embed_song compiles the song into the module.
WEB_DIR ?= build-web
WEB_PORT ?= 8000

web: configure
	scripts/install-deps web
	cmake --build $(BUILD_DIR) -j $(JOBS) --target embed_song
	test -f $(WEB_DIR)/module/CMakeCache.txt || cmake -S . -B $(WEB_DIR)/module -DCMAKE_BUILD_TYPE=Release \
		-DMIVO_WASM=ON -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-wasi.cmake -DMIVO_EMBED_SONG=$(abspath $(BUILD_DIR))/tools/embed_song
	cmake --build $(WEB_DIR)/module -j $(JOBS) --target mivo_wasm
	cp web/*.html web/*.css web/*.js $(WEB_DIR)/module/mivo.wasm $(WEB_DIR)/

serve-web: web
	python3 -m http.server $(WEB_PORT) --bind 127.0.0.1 --directory $(WEB_DIR)

# The module and the page in headless Chromium (tests/web): the module's
# renders against the native programs', the worklet and Worker, playback,
# and the page's controls; playwright-core comes from package-lock.json.
test-web: web
	cmake --build $(BUILD_DIR) -j $(JOBS) --target mivo mivosong
	cmake --build $(WEB_DIR)/module -j $(JOBS) --target exception_runtime_test
	npm ci --no-audit --no-fund
	MIVO_BUILD=$(BUILD_DIR) MIVO_WEB=$(WEB_DIR) node --test tests/web/web.test.mjs

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-asan $(BUILD_DIR)-tsan $(BUILD_DIR)-fuzz $(WEB_DIR)
