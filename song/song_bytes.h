// Reading a song file's bytes, but never more than a song can have.
//
// A text song may have at most MAX_SONG_TEXT_SIZE bytes, a song file of
// mivosong build at most MAX_BINARY_SONG_SIZE, a raw block only as many as
// its header describes; the first bytes of the input tell which it is. A regular file larger than its limit is not read at all
// (its size says enough); any other input, such as a pipe or /dev/zero, is
// read up to one byte past the limit. A huge or endless input thus ends
// with an error at once, never with a hang or a huge allocation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "song/song_load.h"

// Reads `descriptor` to its end under the limits of a text song and of a
// raw block. Throws SongFileError naming `name` when reading fails.
SongBytes readSongBytes(int descriptor, const std::string& name, std::uint64_t textLimit, std::uint64_t blockLimit);
