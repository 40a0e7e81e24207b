// Binary song files: what `mivosong build` writes, a song block with its
// header in front, so that it reads back without header options.
//
// Layout, integers little-endian:
//   8 bytes   BINARY_SONG_MAGIC, "MIVOSONG"
//   4 bytes   BINARY_SONG_VERSION
//   4 bytes   each header field's value, in the order of HEADER_FIELDS
//   4 bytes   the title's length, then the title (UTF-8, at most MAX_TAG_BYTES)
//   4 bytes   the author's length, then the author
//   the rest  the song block (SongData), songDataSize bytes
// No valid raw block begins with the magic: its first byte is osc1-wave,
// at most 26, and 'M' is 77.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "engine/song.h"
#include "song/header_fields.h"
#include "song/song_text.h"

inline constexpr std::string_view BINARY_SONG_MAGIC = "MIVOSONG";
inline constexpr std::uint32_t BINARY_SONG_VERSION = 1;
inline constexpr std::uint32_t BINARY_SONG_FIELD_BYTES = 4;
// The prefix without tags; each tag adds its length.
inline constexpr std::uint64_t BINARY_SONG_PREFIX_SIZE =
    BINARY_SONG_MAGIC.size() + BINARY_SONG_FIELD_BYTES * (1 + HEADER_FIELD_COUNT + 2);

// The largest binary song: the prefix, the longest tags and the largest
// block any header describes (255 channels of 255 patterns of 255 rows).
inline constexpr std::uint64_t MAX_BINARY_SONG_SIZE =
    BINARY_SONG_PREFIX_SIZE + 2 * MAX_TAG_BYTES +
    headerFieldLimit(HEADER_CHANNELS) *
        (INSTRUMENT_SIZE + headerFieldLimit(HEADER_ORDER_LENGTH) +
         headerFieldLimit(HEADER_PATTERNS) * PATTERN_COLUMNS * headerFieldLimit(HEADER_ROWS));

bool isBinarySong(std::string_view bytes);

// The file of a song: prefix and block.
std::string binarySongBytes(const SongHeader& song, const std::uint8_t* data, const SongTags& tags);

// A binary song's header values (unchecked) and its block as it stands in
// the file.
struct BinarySong {
    HeaderValues header;
    SongTags tags;
    std::string_view data;
};

// Reads the prefix of bytes that begin with the magic; a message says what
// is wrong with a prefix that is cut short or of another version.
std::variant<BinarySong, std::string> readBinarySong(std::string_view bytes);
