// The text format of songs: a plain-text file a musician can read, edit and diff.
//
// It holds the header values, every channel's instrument one byte per line
// under readable names, its order list, and every pattern as tracker rows
// (row number, four notes with their velocity/length, effect command and
// value). What a text leaves out takes a default (derived header values, the
// default instrument or a named preset, empty rows and patterns); values may
// come in units, the tempo in beats per minute. Formatting a valid block and
// parsing the text back gives the very same bytes, whether every value is
// written or only those that differ from their defaults.
// docs/song-format.md describes the format for its readers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/song.h"
#include "song/header_fields.h"

// Every text song begins with this line; a file that does not is a raw block.
inline constexpr std::string_view SONG_TEXT_MAGIC = "mivo-song";
inline constexpr std::uint32_t SONG_TEXT_VERSION = 1;

bool isSongText(std::string_view contents);

// The largest text song that is read: 64 MiB, room for songs hundreds of
// times the size of the compiled-in one. Larger songs stay raw blocks.
inline constexpr std::uint64_t MAX_SONG_TEXT_SIZE = std::uint64_t{64} << 20;

// Note names: a letter A..G, an optional '#' (sharp) or 'b' (flat), and an
// octave (which may be negative). Note 144 is A4 (440 Hz), note 120 is A2
// (110 Hz); note values 1..255 run from A#-8 to C14. noteName writes the one
// spelling that dump uses (upper case, sharps); noteValueOfName also reads
// lower-case letters and flats (Bb3, eb4, Cb4 = B3, E#4 = F4).
std::string noteName(std::uint8_t note);
// The note value a name stands for, which may lie outside 1..255; nothing
// when the name is malformed.
std::optional<int> noteValueOfName(std::string_view name);

// A song's title and author, from optional lines of its [song] section;
// renders carry them as tags. Each is one line of at most MAX_TAG_BYTES.
struct SongTags {
    std::string title;
    std::string author;
};
inline constexpr std::size_t MAX_TAG_BYTES = 255;

// The writer's comments of a text song, kept so that dump writes them
// again, filed under the line they belong to ("[song]", "[channel 0]",
// "[channel 0] attack", "[channel 0] order 16:", "[channel 0 pattern 1] 4"
// for a row; "" for those after the last line): the whole-line comments
// above it, and the comment beside it.
struct LineComments {
    std::vector<std::string> above;
    std::string beside;  // from its '#'; dump writes its own beside a value that it describes
};
using TextComments = std::map<std::string, LineComments>;

// The rows of a beat where a [song] section gives `tempo` without `rows-per-beat`.
inline constexpr std::uint64_t DEFAULT_ROWS_PER_BEAT = 4;

// Line and column (both from 1) of a value in a text song; line 0 = nowhere.
struct TextPlace {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

struct TextProblem {
    TextPlace place;
    std::string message;
};

// A text that is not a song; `problems` lists everything found wrong, in
// the order of the text, and what() is the first of them.
class SongTextError : public std::runtime_error {
public:
    explicit SongTextError(std::vector<TextProblem> found)
        : std::runtime_error(found.front().message), problems(std::move(found)) {}
    std::vector<TextProblem> problems;
};

// Where the bytes of SongData were written in the text: one entry per value
// the text gives, so that it grows with the text, not with the header.
struct BytePlaces {
    std::vector<std::pair<std::uint32_t, TextPlace>> entries;  // by offset

    // Line 0 for a byte that the text leaves at its default.
    TextPlace of(std::uint32_t offset) const;
};

struct TextSong {
    HeaderValues header{};  // checked when there are no problems
    std::array<TextPlace, HEADER_FIELD_COUNT> headerPlaces{};
    std::vector<std::uint8_t> data;  // SongData, songDataSize bytes; empty when the [song] section makes no song
    BytePlaces dataPlaces;
    std::vector<TextProblem> problems;  // everything that is not the format, in the order of the text
    SongTags tags;
    TextComments comments;
};

// The value a [song] field left out takes, given the values before it in
// HEADER_FIELDS; fields that have no default (HeaderDefault::REQUIRED) give 0.
std::uint64_t headerDefault(HeaderField field, const HeaderValues& values);

// Reads a whole text song and lists every problem with the format: unknown
// names (with the closest known one), malformed notes, values out of
// 0..255, duplicate or missing sections and fields, header values that make
// no song. Reading goes on past a problem to the next value; only a [song]
// section that makes no song stops it, as the rest cannot be laid out. The
// bytes themselves are checked by checkSongData.
TextSong readSongText(std::string_view text);

// The same, throwing SongTextError with the problems when there are any.
TextSong parseSongText(std::string_view text);

// How much of a song formatSongText writes: every field and row, or only
// what differs from the defaults (fields left out, empty rows and patterns,
// trailing empty note columns). Both read back to the same bytes.
enum class TextDetail { ALL, CHANGES };

// Comments are written before the line they were filed under; those whose
// line is not written (a field at its default) come at the end of their
// section, and the rest at the end of the text.
std::string formatSongText(const SongHeader& song, const std::uint8_t* data, TextDetail detail = TextDetail::ALL,
                           const SongTags& tags = {}, const TextComments& comments = {});
