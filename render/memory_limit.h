// Memory limit: a song whose render would ask for more memory than the
// machine should give is refused before anything is allocated or written,
// with the estimate and the limit in the message, instead of ending in
// "out of memory" or at the hands of the system's OOM killer.
#pragma once

#include <cstdint>
#include <string>

#include "song/song_load.h"

// The limit when none is given, where the machine has the memory for it.
inline constexpr std::uint64_t DEFAULT_MEMORY_LIMIT = std::uint64_t{2} << 30;
inline constexpr const char* MEMORY_LIMIT_OPTION = "--memory-limit";

// The limit when none is given: DEFAULT_MEMORY_LIMIT, or half the machine's
// physical memory where that is less.
std::uint64_t defaultMemoryLimit();

// The value of --memory-limit: bytes, or a whole number followed by K, M, G
// or T (binary units, either case), as "4G". Throws CommandLineError for
// anything else, for 0 and for a size past 64 bits.
std::uint64_t memoryLimitOption(const std::string& value);

// "35.2 GB": the bytes in the largest binary unit they fill, to a tenth.
std::string shownMemorySize(std::uint64_t bytes);

// Throws SongFileError, naming the song, the estimate and the limit, when
// rendering the song as the programs do (renderMemoryBytes under the
// default RenderSettings) needs more than `limit` bytes.
void refuseAboveMemoryLimit(const LoadedSong& song, std::uint64_t limit);
