// The header fields of a song: one table, HEADER_FIELDS, that names each
// field, says which SongHeader member it fills and which values it may hold,
// what the header options do with it and how the programs describe it.
//
// The text format's [song] section, the checks of header values, the header
// options and their help, and the compiled-in song's generated source all
// follow the table; a field is one row of it and one name in HeaderField.
// The sizes (patternSize, channelBlockSize, songDataSize, songSamples) are no
// fields: they follow from the fields (deriveSongSizes).
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <limits>
#include <variant>

#include "engine/song.h"

// The fields, in the order of HEADER_FIELDS and of the text format's [song] section.
enum HeaderField : std::uint32_t {
    HEADER_CHANNELS,
    HEADER_ORDER_LENGTH,
    HEADER_PATTERNS,
    HEADER_SPARE_BYTE,
    HEADER_ROWS,
    HEADER_SAMPLES_PER_ROW,
    HEADER_START_ORDER,
    HEADER_END_ORDER,
    HEADER_FIRST_CHANNEL,
    HEADER_CHANNEL_END,
    HEADER_FRAMES,
    HEADER_FIELD_COUNT,
};

// Values as read, wider than the header's fields so that a value too large
// for its field can be reported rather than wrapped.
using HeaderValues = std::array<std::uint64_t, HEADER_FIELD_COUNT>;

// The SongHeader member a field fills; its type is the field's width.
using HeaderMember =
    std::variant<std::uint8_t SongHeader::*, std::uint16_t SongHeader::*, std::uint32_t SongHeader::*>;

// What the header options do with a field.
enum class HeaderFieldUse {
    LAYOUT,  // shapes the song's bytes: set for a raw block, refused for a song with a header of its own
    CHOICE,  // chooses what is played: overrides the header of any song
    NONE,    // carries no meaning: no option sets it
};

// The value a text song's [song] section leaves out takes: none for the
// fields that shape the song, which it must give.
enum class HeaderDefault {
    REQUIRED,
    ZERO,
    ORDER_LENGTH,     // the whole order list is rendered
    CHANNELS,         // every channel is rendered
    FRAMES_OF_ROWS,   // the frames the rendered rows cover
};

// What the comment beside the value in a text song gives of a field that
// counts frames: its comment is then a printf format for that time.
enum class CommentTime { NONE, MILLISECONDS, SECONDS };

struct HeaderFieldInfo {
    HeaderField field;     // the row's own place, which the static_assert below holds it to
    const char* name;      // "samples-per-row": in text songs and, with "--" in front, as an option
    HeaderMember member;
    std::uint64_t lowest;  // the smallest value allowed; the member's width gives the largest
    HeaderFieldUse use;
    const char* help;      // the option's line in --help; "" without an option
    CommentTime commentTime;
    const char* comment;   // beside the value in a text song; "" for none
    HeaderDefault fallback;
};

inline constexpr HeaderFieldInfo HEADER_FIELDS[] = {
    {HEADER_CHANNELS, "channels", &SongHeader::channelCount, 0, HeaderFieldUse::LAYOUT, "channels in the block",
     CommentTime::NONE, "", HeaderDefault::REQUIRED},
    {HEADER_ORDER_LENGTH, "order-length", &SongHeader::orderLength, 0, HeaderFieldUse::LAYOUT,
     "entries in each order list", CommentTime::NONE, "", HeaderDefault::REQUIRED},
    {HEADER_PATTERNS, "patterns", &SongHeader::patternsPerChannel, 0, HeaderFieldUse::LAYOUT, "patterns per channel",
     CommentTime::NONE, "patterns per channel", HeaderDefault::REQUIRED},
    {HEADER_SPARE_BYTE, "spare-byte", &SongHeader::spareByte, 0, HeaderFieldUse::NONE, "", CommentTime::NONE,
     "carries no meaning", HeaderDefault::ZERO},
    {HEADER_ROWS, "rows", &SongHeader::rowsPerPattern, 1, HeaderFieldUse::LAYOUT, "rows per pattern",
     CommentTime::NONE, "rows per pattern", HeaderDefault::REQUIRED},
    {HEADER_SAMPLES_PER_ROW, "samples-per-row", &SongHeader::samplesPerRow, 1, HeaderFieldUse::CHOICE,
     "frames per row", CommentTime::MILLISECONDS, "frames per row, %.1f ms", HeaderDefault::REQUIRED},
    {HEADER_START_ORDER, "start-order", &SongHeader::startOrder, 0, HeaderFieldUse::CHOICE,
     "first order position rendered", CommentTime::NONE, "first order position rendered", HeaderDefault::ZERO},
    {HEADER_END_ORDER, "end-order", &SongHeader::endOrder, 0, HeaderFieldUse::CHOICE,
     "order position where rendering stops (exclusive)", CommentTime::NONE, "rendering stops before this position", HeaderDefault::ORDER_LENGTH},
    {HEADER_FIRST_CHANNEL, "first-channel", &SongHeader::firstChannel, 0, HeaderFieldUse::CHOICE,
     "first channel rendered", CommentTime::NONE, "channels first-channel .. channel-end - 1 are rendered", HeaderDefault::ZERO},
    {HEADER_CHANNEL_END, "channel-end", &SongHeader::channelEnd, 0, HeaderFieldUse::CHOICE,
     "channels below this are rendered", CommentTime::NONE, "", HeaderDefault::CHANNELS},
    {HEADER_FRAMES, "frames", &SongHeader::songFrames, 0, HeaderFieldUse::CHOICE, "frames of output",
     CommentTime::SECONDS, "%.3f s of output", HeaderDefault::FRAMES_OF_ROWS},
};

// Whether every HeaderField has its row, in its place, with every fact: a
// fact left out of a row leaves at least its comment null. A field has a
// line of help exactly when an option sets it.
constexpr bool headerFieldsComplete() {
    if (std::size(HEADER_FIELDS) != HEADER_FIELD_COUNT) return false;
    for (std::uint32_t field = 0; field < HEADER_FIELD_COUNT; ++field) {
        const HeaderFieldInfo& row = HEADER_FIELDS[field];
        const bool hasMember = std::visit([](auto member) { return member != nullptr; }, row.member);
        if (row.field != field || !hasMember || row.name == nullptr || row.help == nullptr || row.comment == nullptr) {
            return false;
        }
        if ((row.use == HeaderFieldUse::NONE) != (row.help[0] == '\0')) return false;
    }
    return true;
}
static_assert(headerFieldsComplete(), "one complete row per HeaderField, in its order");

// The largest value a field can hold.
constexpr std::uint64_t headerFieldLimit(HeaderField field) {
    const auto widest = []<typename Value>(Value SongHeader::*) -> std::uint64_t {
        return std::numeric_limits<Value>::max();
    };
    return std::visit(widest, HEADER_FIELDS[field].member);
}

constexpr HeaderValues headerValuesOf(const SongHeader& song) {
    HeaderValues values{};
    for (const HeaderFieldInfo& row : HEADER_FIELDS) {
        values[row.field] = std::visit([&](auto member) -> std::uint64_t { return song.*member; }, row.member);
    }
    return values;
}

// The header of checked values, with the sizes derived and songData null.
constexpr SongHeader songHeaderFrom(const HeaderValues& values) {
    SongHeader song{};
    for (const HeaderFieldInfo& row : HEADER_FIELDS) {
        const auto fill = [&]<typename Value>(Value SongHeader::*member) {
            song.*member = static_cast<Value>(values[row.field]);
        };
        std::visit(fill, row.member);
    }
    deriveSongSizes(song);
    return song;
}
