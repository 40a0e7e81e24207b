// Harness input: header options from the first bytes, and what every harness shares.
#include "tests/fuzz/harness_input.h"

#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_harness.h"

namespace {

constexpr std::size_t FLAG_BYTES = 2;
constexpr std::size_t OPTION_BYTES = 4;
// A message names the file, a place, what was found and what is allowed;
// anything longer has let input through uncut.
constexpr std::size_t LONGEST_MESSAGE = 400;

}  // namespace

HarnessSong splitHeaderOptions(const std::uint8_t* data, std::size_t size) {
    HarnessSong song{};
    std::size_t at = 0;
    std::uint32_t flags = 0;
    for (; at < FLAG_BYTES && at < size; ++at) flags |= std::uint32_t{data[at]} << (8 * at);
    for (std::uint32_t field = 0; field < HEADER_FIELD_COUNT; ++field) {
        if ((flags >> field & 1) == 0 || field == HEADER_SPARE_BYTE) continue;
        if (size - at < OPTION_BYTES) break;
        std::uint64_t value = 0;
        for (std::size_t byte = 0; byte < OPTION_BYTES; ++byte) value |= std::uint64_t{data[at + byte]} << (8 * byte);
        song.options[field] = value;
        at += OPTION_BYTES;
    }
    song.file.bytes.assign(reinterpret_cast<const char*>(data) + at, size - at);
    song.file.complete = true;
    song.file.size = song.file.bytes.size();
    return song;
}

void fuzzFinding(const std::string& what) {
    std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
    std::abort();
}

void requireReadableMessages(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        fuzzRequire(!line.empty() && line.size() <= LONGEST_MESSAGE, "a message is one short line");
        for (const char c : line) fuzzRequire(c >= ' ' && c <= '~', "a message holds only printable ASCII");
    }
}
