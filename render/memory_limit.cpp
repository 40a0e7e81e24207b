// Memory limit: the default from the machine's memory, sizes read and
// shown in binary units, and the refusal of a song above the limit.
#include "render/memory_limit.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>

#include <unistd.h>

#include "messages/shown_input.h"
#include "render/renderer.h"
#include "song/header_options.h"

namespace {

constexpr std::uint64_t KILOBYTE = 1024;

// The units a size may be written in, each KILOBYTE times the one before.
constexpr std::array<char, 4> UNIT_LETTERS = {'K', 'M', 'G', 'T'};
constexpr std::array<const char*, 5> UNIT_NAMES = {"bytes", "KB", "MB", "GB", "TB"};

std::uint64_t physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // When sysconf cannot tell the memory, the largest value is returned, so the min in
    // defaultMemoryLimit picks DEFAULT_MEMORY_LIMIT.
    if (pages <= 0 || pageSize <= 0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

// The multiplier of a unit letter, or 0 for a character that is none.
std::uint64_t unitMultiplier(char letter) {
    std::uint64_t multiplier = 1;
    for (const char unit : UNIT_LETTERS) {
        // The multiplier grows before the comparison, so K is 1024, M 2^20, G 2^30 and T 2^40. A
        // lower-case letter matches as well.
        multiplier *= KILOBYTE;
        if (std::toupper(static_cast<unsigned char>(letter)) == unit) return multiplier;
    }
    return 0;
}

[[noreturn]] void badSize(const std::string& value, const std::string& reason) {
    throw CommandLineError(std::string(MEMORY_LIMIT_OPTION) + ": " + quotedInput(value) + " " + reason);
}

}  // namespace

std::uint64_t defaultMemoryLimit() {
    // The default is capped at half of physical memory; on an 8 GB machine it is at most 4 GB.
    return std::min(DEFAULT_MEMORY_LIMIT, physicalMemoryBytes() / 2);
}

std::uint64_t memoryLimitOption(const std::string& value) {
    const char* const end = value.data() + value.size();
    std::uint64_t number = 0;
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    std::uint64_t multiplier = 1;
    // Exactly one character after the digits is read as a unit. Two or more characters leave stop
    // short of end - 1, so the size is not well formed.
    if (stop + 1 == end) multiplier = unitMultiplier(*stop);
    // An empty value, a sign or leading space all give invalid_argument. An out-of-range number
    // still counts as well formed, so it is reported as too large.
    const bool wellFormed = error != std::errc::invalid_argument && multiplier != 0 && (stop == end || stop + 1 == end);
    if (!wellFormed) {
        badSize(value, "is not a size: give bytes, or a whole number followed by K, M, G or T, as 4G");
    }
    // The division guards the product below: with T, any number above 2^64/2^40 = 16777216 would
    // overflow.
    if (error == std::errc::result_out_of_range || number > std::numeric_limits<std::uint64_t>::max() / multiplier) {
        badSize(value, "is too large");
    }
    // Zero is refused whatever its unit, as in "0G".
    if (number == 0) badSize(value, "leaves no memory to render with");
    return number * multiplier;
}

std::string shownMemorySize(std::uint64_t bytes) {
    if (bytes < KILOBYTE) return std::to_string(bytes) + " " + UNIT_NAMES[0];
    std::size_t unit = 1;
    double size = static_cast<double>(bytes) / KILOBYTE;
    // Sizes stop at TB, so larger sizes show as big TB counts. For example, 1610612736 bytes gives
    // 1572864 KB, then 1536 MB, then "1.5 GB".
    while (size >= KILOBYTE && unit + 1 < UNIT_NAMES.size()) {
        size /= KILOBYTE;
        ++unit;
    }
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.1f %s", size, UNIT_NAMES[unit]);
    return shown;
}

void refuseAboveMemoryLimit(const LoadedSong& song, std::uint64_t limit) {
    // The estimate uses default RenderSettings; a need equal to the limit is accepted.
    const std::uint64_t needed = renderMemoryBytes(song.header, song.data.data(), RenderSettings{});
    if (needed <= limit) return;
    throw SongFileError({song.path + ": rendering needs about " + shownMemorySize(needed) +
                         " of memory, more than the limit of " + shownMemorySize(limit) + " (" +
                         MEMORY_LIMIT_OPTION + " raises it)"});
}
