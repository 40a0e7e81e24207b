// The input of the block and render harnesses: header options, then a block.
//
// The first two bytes flag, bit f for header field f, which options are
// given; each flagged option then takes four bytes, little-endian, in field
// order (a value too large for its field is reported as a user's would be).
// The spare byte has no option, its flag is ignored. The rest of the input
// is the file: a raw block, or a text song when it begins like one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "song/song_file.h"

struct HarnessSong {
    HeaderOptions options;
    SongBytes file;
};

HarnessSong splitHeaderOptions(const std::uint8_t* data, std::size_t size);

// The name under which the harnesses hand songs to mivosong.
inline constexpr const char* HARNESS_SONG_NAME = "song";
