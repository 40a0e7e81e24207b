// Fuzzing harnesses: one function per kind of input that mivosong takes
// from strangers, each fed arbitrary bytes.
//
// A harness drives mivosong's own code and checks what must hold for every
// input; where it does not, fuzzFinding prints what failed and aborts, so
// that libFuzzer keeps the input (and a replayed corpus file fails its
// test). The same functions run under libFuzzer (fuzz_target.cpp, make
// fuzz) and in every test run over the seed corpus (corpus_replay_test.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A text song, as a file: it parses or is refused with readable messages;
// a song that checks reads back the same from the text that dump writes.
void fuzzSongText(const std::uint8_t* data, std::size_t size);

// A raw block behind header options (see splitHeaderOptions): checked as
// `mivosong check FILE OPTIONS` checks it, refused with readable messages.
void fuzzSongBlock(const std::uint8_t* data, std::size_t size);

// The same input as fuzzSongBlock: every song that the check accepts
// renders, shortened, without a sanitizer report or an exception, to a
// whole image; without a warning every channel's output is finite.
void fuzzRender(const std::uint8_t* data, std::size_t size);

// mivosong's command line, the arguments separated by NUL bytes, run in a
// scratch directory that holds a small text song and its block.
void fuzzCommandLine(const std::uint8_t* data, std::size_t size);

[[noreturn]] void fuzzFinding(const std::string& what);

inline void fuzzRequire(bool holds, const char* what) {
    if (!holds) fuzzFinding(what);
}

// Messages that a hostile file can bring about are short lines of
// printable ASCII: escaped, cut, never a flood.
void requireReadableMessages(const std::vector<std::string>& lines);
