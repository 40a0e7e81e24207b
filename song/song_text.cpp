// Text songs: formatting a song block as text and parsing it back.
#include "song/song_text.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <string>

#include "messages/shown_input.h"
#include "song/closest_name.h"
#include "song/field_units.h"
#include "song/instrument_text.h"
#include "song/presets.h"
#include "song/real_number.h"
#include "song/song_check.h"

namespace {

// ---- Note names -------------------------------------------------------------

constexpr const char* PITCH_NAMES[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
constexpr int SEMITONES_PER_OCTAVE = 12;
// Note value of C-1: note 144 is A4, 57 semitones above C-1.
constexpr int NOTE_OF_C_MINUS_1 = 144 - 57 - SEMITONES_PER_OCTAVE;
// A note value of 0 is an empty cell, written "---", so the lowest note that can be played is 1.
constexpr std::uint8_t LOWEST_NOTE = 1;
constexpr std::uint8_t HIGHEST_NOTE = 255;

// This rounds toward negative infinity, where "/" rounds toward zero. For example, -1 and 12 give
// -1, not 0; -74 and 12 give -7. divisor must be positive.
int floorDivide(int value, int divisor) {
    return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

// ---- Cells of a pattern row ---------------------------------------------------

constexpr std::string_view NO_NOTE = "---";
// The empty command is written the same way as an empty note, and both read back as byte 0.
constexpr std::string_view NO_COMMAND = "---";
constexpr std::string_view MARK_NAME = "mark";
constexpr std::string_view EMPTY_VELOCITY_LENGTH = "..";
// A full row is its number, then a note and a velocity/length for each note column, then the
// effect and its value. With four note columns that is 1 + 8 + 2 = 11 words.
constexpr std::uint32_t ROW_TOKENS = 1 + 2 * NOTE_COLUMNS + 2;
// Order lists are written 16 entries to a line, with an extra space before every fourth entry. A
// new "order N:" line then starts at positions 16, 32 and so on.
constexpr std::uint32_t ORDER_ENTRIES_PER_LINE = 16;
constexpr std::uint32_t ORDER_GROUP = 4;

// The shortest headings of a channel's sections, "[channel 0]" and
// "[channel 0 pattern 1]": the least text that a header's sections take.
// A block up to MAX_BLOCK_WITHOUT_SECTIONS may leave its patterns out.
constexpr std::uint64_t SHORTEST_CHANNEL_HEADING = 11;
// "[channel 0 pattern 1]" is 21 characters long and "[channel 0]" is 11. roomForBlock multiplies
// these lengths by the section counts.
constexpr std::uint64_t SHORTEST_PATTERN_HEADING = 21;
// This is 16 << 20, or 16,777,216 bytes.
constexpr std::uint64_t MAX_BLOCK_WITHOUT_SECTIONS = std::uint64_t{16} << 20;

constexpr std::uint64_t BYTE_MAX = 255;
// Any 19-digit number fits in 64 bits, so parseDecimal cannot overflow. The cost is that a
// 20-digit number is refused even when it would fit.
constexpr std::size_t LONGEST_NUMBER = 19;  // digits that fit in 64 bits

// The value is written as two uppercase hex digits; the buffer holds the two digits and the
// terminating zero. For example, 10 gives "0A".
std::string hexByte(std::uint8_t value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

// Exactly two hex digits are accepted, in either case. "f", "0F0" and ".." are refused, and the
// callers handle ".." before calling this.
std::optional<std::uint8_t> parseHexByte(std::string_view text) {
    if (text.size() != 2) return std::nullopt;
    int value = 0;
    for (char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else return std::nullopt;
        value = value * 16 + digit;
    }
    return static_cast<std::uint8_t>(value);
}

// Only the digits 0 to 9 are accepted: no sign, no spaces and nothing empty. Leading zeros are
// allowed, so "007" gives 7.
std::optional<std::uint64_t> parseDecimal(std::string_view text) {
    if (text.empty() || text.size() > LONGEST_NUMBER) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Words of a [song] section that are no header field: the tempo in beats
// per minute, which gives samples-per-row, the rows of a beat, and the tags.
constexpr std::string_view TEMPO_NAME = "tempo";
constexpr std::string_view TEMPO_UNIT = "bpm";
constexpr std::string_view ROWS_PER_BEAT_NAME = "rows-per-beat";
constexpr std::string_view TITLE_NAME = "title";
constexpr std::string_view AUTHOR_NAME = "author";
constexpr double SECONDS_PER_MINUTE = 60.0;

// Words of a [channel N] section that are no instrument field.
constexpr std::string_view ORDER_NAME = "order";
constexpr std::string_view PRESET_NAME = "preset";

// ---- Formatting ---------------------------------------------------------------

// The comment lines that dump writes itself, which reading does not keep.
constexpr std::string_view PATTERN_COLUMNS_LINE =
    "# row  note vl   note vl   note vl   note vl   effect             value";
// The reader recognises these lines, along with the two single lines around them, through
// isDumpsOwnComment, so that they are not kept as the writer's comments.
constexpr std::string_view BANNER_LINES[] = {
    "# A song for mivo (see docs/song-format.md); text from a '#' that begins a word is a comment.",
    "# Notes: C4 is middle C, A4 = 440 Hz (note value 144); vl = velocity step (0 loudest .. F silent)",
    "# and length index (0 = envelope, 1..F = 1 2 3 4 6 8 10 12 16 20 24 28 32 40 48 rows), in hex.",
};
constexpr std::string_view CHANGES_BANNER_LINE =
    "# Fields, rows and patterns left out take their defaults (mivosong dump --all writes them all).";

// The match must be exact after keepComments trims trailing blanks; a banner line that was edited
// in any way is kept as a writer's comment.
bool isDumpsOwnComment(std::string_view line) {
    return line == PATTERN_COLUMNS_LINE || line == CHANGES_BANNER_LINE ||
           std::find(std::begin(BANNER_LINES), std::end(BANNER_LINES), line) != std::end(BANNER_LINES);
}

// The writer's comments still to be written, taken out as they are. The
// comments above a line that is not written (a value at its default) come
// where it would have stood.
class CommentWriter {
public:
    // The comments are copied into pending_, an ordered map from line key to comments. Every entry
    // is erased once it is written, so each comment appears only once.
    explicit CommentWriter(const TextComments& comments) : pending_(comments) {}

    // The comment lines above the line filed under `key`; its comment beside it, if any.
    std::string above(const std::string& key, std::string& out) {
        // A key with no comments writes nothing and returns an empty string. Otherwise the
        // above-lines are appended to out at once, and the beside comment is returned for the
        // caller to place.
        const auto found = pending_.find(key);
        if (found == pending_.end()) return "";
        for (const std::string& line : found->second.above) out += line + '\n';
        const std::string beside = found->second.beside;
        pending_.erase(found);
        return beside;
    }

    // A line with the writer's comment beside it.
    void line(const std::string& key, const std::string& text, std::string& out) {
        const std::string beside = above(key, out);
        out += text + (beside.empty() ? "" : "  " + beside) + '\n';
    }

    // Those of a section's lines that no other line took: at its end.
    void endOfSection(const std::string& title, std::string& out) {
        // The prefix "[channel 2] " matches the keys of lines inside that section, such as
        // "[channel 2] attack". It does not match "[channel 20] ..." or the pattern sections of
        // channel 2. Only the above-lines are written, because the line their beside comment
        // belonged to is not there.
        const std::string prefix = title + " ";
        for (auto at = pending_.lower_bound(prefix); at != pending_.end() && at->first.starts_with(prefix);) {
            for (const std::string& line : at->second.above) out += line + '\n';
            at = pending_.erase(at);
        }
    }

    // The rest: those after the last line and in sections not written.
    void rest(std::string& out) {
        // Whatever is left is written in key order, above-lines only.
        for (const auto& [key, comments] : pending_) {
            for (const std::string& line : comments.above) out += line + '\n';
        }
        pending_.clear();
    }

private:
    TextComments pending_;
};

std::string channelTitle(std::uint32_t channel) {
    return "[channel " + std::to_string(channel) + "]";
}

std::string patternTitle(std::uint32_t channel, std::uint32_t pattern) {
    return "[channel " + std::to_string(channel) + " pattern " + std::to_string(pattern) + "]";
}

// Column widths that keep values, comments and row cells aligned.
constexpr std::size_t FIELD_NAME_WIDTH = 18;  // the longest name, and a space
// Generated comments start at this column, so their '#' signs line up down a section.
constexpr std::size_t COMMENT_COLUMN = 28;
constexpr std::size_t NOTE_WIDTH = 5;         // "A#-8" and a space
constexpr std::size_t EFFECT_WIDTH = 17;

// A text shorter than COMMENT_COLUMN is padded out to it; a longer text gets no padding. For
// example, a text of 20 characters gets 8 spaces and then "  # comment".
void appendLine(std::string& out, const std::string& text, const std::string& comment) {
    out += text;
    if (!comment.empty()) {
        if (text.size() < COMMENT_COLUMN) out.append(COMMENT_COLUMN - text.size(), ' ');
        out += "  # " + comment;
    }
    out += '\n';
}

// The text is never cut short, only padded with spaces up to width.
std::string padded(std::string_view text, std::size_t width) {
    std::string result(text);
    if (result.size() < width) result.append(width - result.size(), ' ');
    return result;
}

// A field's comment, with the time its frames take where it counts frames.
std::string headerComment(const HeaderFieldInfo& row, std::uint64_t value) {
    // When commentTime is not NONE, row.comment is a printf format that takes a double: the frames
    // turned into milliseconds, value × 1000 / SAMPLE_RATE, or into seconds. A result longer than
    // 79 characters is cut off at the buffer.
    char text[80];
    switch (row.commentTime) {
    case CommentTime::NONE:
        return row.comment;
    case CommentTime::MILLISECONDS:
        std::snprintf(text, sizeof text, row.comment, value * 1000.0 / SAMPLE_RATE);
        return text;
    case CommentTime::SECONDS:
        std::snprintf(text, sizeof text, row.comment, static_cast<double>(value) / SAMPLE_RATE);
        return text;
    }
    return "";
}

// "[song] rows": where the comments of a line of [song] are filed.
std::string songKey(std::string_view name) {
    // These keys must match those that TextParser::lineKey builds for lines in [song], so that
    // read comments come back beside the same field.
    return "[song] " + std::string(name);
}

void formatHeader(const SongHeader& song, TextDetail detail, const SongTags& tags, CommentWriter& notes,
                  std::string& out) {
    const HeaderValues values = headerValuesOf(song);
    notes.line("[song]", "[song]", out);
    // A title or author is written only when it is not empty.
    if (!tags.title.empty()) notes.line(songKey(TITLE_NAME), padded(TITLE_NAME, FIELD_NAME_WIDTH) + tags.title, out);
    if (!tags.author.empty()) notes.line(songKey(AUTHOR_NAME), padded(AUTHOR_NAME, FIELD_NAME_WIDTH) + tags.author, out);
    for (const HeaderFieldInfo& row : HEADER_FIELDS) {
        const std::uint64_t value = values[row.field];
        // A required field is always written. Any other field is left out when it equals the
        // default computed from the other values, for example frames that equal what the rows
        // cover.
        const bool leftOut = row.fallback != HeaderDefault::REQUIRED && value == headerDefault(row.field, values);
        // The tempo gives samples-per-row; its comments stay with it.
        const std::string tempoComment = row.field == HEADER_SAMPLES_PER_ROW
                                             ? notes.above(songKey(TEMPO_NAME), out) + notes.above(songKey(ROWS_PER_BEAT_NAME), out)
                                             : "";
        // The comments are taken even for a field that is then skipped. Its above-lines therefore
        // stand where the field would have stood, not at the section's end.
        const std::string beside = notes.above(songKey(row.name), out);
        if (detail == TextDetail::CHANGES && leftOut) continue;
        const std::string own = headerComment(row, value);
        // A comment the writer put beside the field itself wins over the tempo's.
        const std::string writers = beside.empty() ? tempoComment : beside;
        const std::string text = padded(row.name, FIELD_NAME_WIDTH) + std::to_string(value);
        // When the field has a generated comment, that comment takes the place beside the value
        // and the writer's beside comment is not written. Otherwise the writer's comment follows
        // after two spaces, without alignment.
        if (own.empty() && !writers.empty()) out += text + "  " + writers + '\n';
        else appendLine(out, text, own);
    }
    notes.endOfSection("[song]", out);
}

void formatInstrument(const SongHeader& song, const std::uint8_t* block, TextDetail detail, const std::string& title,
                      CommentWriter& notes, std::string& out) {
    // The preset's own line is never written; only bytes that differ from the default instrument
    // show in CHANGES mode. The preset line's above-lines therefore go at the top of the fields.
    constexpr InstrumentBlock DEFAULTS = defaultInstrument();
    notes.above(title + " " + std::string(PRESET_NAME), out);
    for (std::uint32_t offset = 0; offset < INSTRUMENT_SIZE; ++offset) {
        // As in formatHeader, the comments are taken before the skip, so a field left out keeps
        // its above-lines in place.
        const std::string beside = notes.above(title + " " + INSTRUMENT_BYTES[offset].name, out);
        if (detail == TextDetail::CHANGES && block[offset] == DEFAULTS[offset]) continue;
        // The row length is passed in because some fields' descriptions depend on it.
        const std::string own = describeInstrumentByte(offset, block[offset], song.samplesPerRow);
        if (own.empty() && !beside.empty()) {
            out += padded(INSTRUMENT_BYTES[offset].name, FIELD_NAME_WIDTH) + std::to_string(block[offset]) + "  " + beside + '\n';
            continue;
        }
        appendLine(out, padded(INSTRUMENT_BYTES[offset].name, FIELD_NAME_WIDTH) + std::to_string(block[offset]), own);
    }
}

void formatOrderList(const SongHeader& song, const std::uint8_t* block, const std::string& title, CommentWriter& notes,
                     std::string& out) {
    for (std::uint32_t position = 0; position < song.orderLength; ++position) {
        if (position % ORDER_ENTRIES_PER_LINE == 0) {
            // Each new order line first ends the one before it. The last line is ended after the
            // loop, and only when at least one entry was written.
            if (position > 0) out += '\n';
            // The key ends in "N:" because lineKey files an order line under its second word, for
            // example "[channel 0] order 16:".
            notes.above(title + " " + std::string(ORDER_NAME) + " " + std::to_string(position) + ":", out);
            char start[16];
            std::snprintf(start, sizeof start, "order %3u:", position);
            out += start;
        } else if (position % ORDER_GROUP == 0) {
            out += ' ';
        }
        out += ' ' + std::to_string(block[orderOffset(position)]);
    }
    if (song.orderLength > 0) out += '\n';
}

std::string commandName(std::uint8_t command) {
    // This is the inverse of TextParser::command: 0 is no command, MARK_COMMAND is "mark", and any
    // other value N names instrument byte N - 1.
    if (command == 0) return std::string(NO_COMMAND);
    if (command == MARK_COMMAND) return std::string(MARK_NAME);
    return INSTRUMENT_BYTES[command - 1].name;
}

// The note columns a row needs: all of them when it has an effect command
// or value, else up to its last note column that is not empty.
std::uint32_t writtenNoteColumns(const std::function<std::uint8_t(std::uint32_t)>& cell) {
    if (cell(COMMAND_COLUMN) != 0 || cell(COMMAND_VALUE_COLUMN) != 0) return NOTE_COLUMNS;
    std::uint32_t columns = NOTE_COLUMNS;
    while (columns > 0 && cell(columns - 1) == 0 && cell(VELOCITY_LENGTH_COLUMN + columns - 1) == 0) --columns;
    return columns;
}

bool patternIsEmpty(const SongHeader& song, const std::uint8_t* block, std::uint32_t pattern) {
    // The patternSize bytes that start at column 0, row 0 are tested together.
    const std::uint8_t* start = block + patternOffset(song, pattern, 0, 0);
    return std::all_of(start, start + song.patternSize, [](std::uint8_t byte) { return byte == 0; });
}

void formatPattern(const SongHeader& song, const std::uint8_t* block, std::uint32_t pattern, TextDetail detail,
                   const std::string& title, CommentWriter& notes, std::string& out) {
    // The column header is always written. isDumpsOwnComment drops it again on reading, so it
    // never builds up.
    out += std::string(PATTERN_COLUMNS_LINE) + '\n';
    for (std::uint32_t row = 0; row < song.rowsPerPattern; ++row) {
        const auto cell = [&](std::uint32_t column) { return block[patternOffset(song, pattern, column, row)]; };
        // In ALL mode every note column of every row is written, so no row is skipped.
        const std::uint32_t columns = detail == TextDetail::ALL ? NOTE_COLUMNS : writtenNoteColumns(cell);
        // The comments are taken before the skip, so a row that is not written keeps its
        // above-lines at its place.
        const std::string beside = notes.above(title + " " + std::to_string(row), out);
        if (columns == 0) continue;
        char number[8];
        std::snprintf(number, sizeof number, "%5u", row);
        std::string line = number;
        line += "  ";
        for (std::uint32_t column = 0; column < columns; ++column) {
            const std::uint8_t note = cell(column);
            const std::uint8_t velocityLength = cell(VELOCITY_LENGTH_COLUMN + column);
            line += padded(note == 0 ? NO_NOTE : noteName(note), NOTE_WIDTH);
            // Only a cell whose note and velocity/length are both 0 is written ".."; a nonzero
            // byte is always written in hex, even under "---". This keeps the velocity/length byte
            // intact through a dump and a re-read.
            line += note == 0 && velocityLength == 0 ? std::string(EMPTY_VELOCITY_LENGTH) : hexByte(velocityLength);
            line += "   ";
        }
        // The effect and its value are written only when all four note columns are;
        // writtenNoteColumns guarantees this for any row with an effect.
        if (columns == NOTE_COLUMNS) {
            char value[8];
            std::snprintf(value, sizeof value, "%5u", cell(COMMAND_VALUE_COLUMN));
            line += padded(commandName(cell(COMMAND_COLUMN)), EFFECT_WIDTH) + value;
        }
        while (line.back() == ' ') line.pop_back();
        out += line + (beside.empty() ? "" : "  " + beside) + '\n';
    }
    notes.endOfSection(title, out);
}

// ---- Parsing ------------------------------------------------------------------

struct Token {
    std::string_view text;
    // The column is counted from 1 and points at the token's first character.
    std::uint32_t column;
};

// The words of a line up to a comment: a '#' that begins a word starts one
// (a '#' inside a word belongs to a note name such as C#4).
std::vector<Token> wordsOf(std::string_view line) {
    std::vector<Token> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
        if (at >= line.size() || line[at] == '#') break;
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') ++at;
        words.push_back({line.substr(start, at - start), static_cast<std::uint32_t>(start + 1)});
    }
    return words;
}

// SKIPPED marks lines that are read but ignored. This covers lines after a heading that failed or
// a duplicate section, and the moment between finishing one section and opening the next.
enum class SectionKind { NONE, SONG, CHANNEL, PATTERN, SKIPPED };

struct Section {
    SectionKind kind = SectionKind::NONE;
    std::uint32_t channel = 0;
    std::uint32_t pattern = 0;  // 1-based
    std::uint32_t line = 0;     // of its heading
};

// This is only called for SONG, CHANNEL and PATTERN; the default branch serves PATTERN.
std::string sectionTitle(const Section& section) {
    switch (section.kind) {
    case SectionKind::SONG:
        return "[song]";
    case SectionKind::CHANNEL:
        return "[channel " + std::to_string(section.channel) + "]";
    default:
        return "[channel " + std::to_string(section.channel) + " pattern " + std::to_string(section.pattern) + "]";
    }
}



// These are the candidates that didYouMean gets for an unknown word in [song], including the words
// that are not header fields.
std::vector<std::string_view> headerWords() {
    std::vector<std::string_view> names;
    for (const HeaderFieldInfo& row : HEADER_FIELDS) names.emplace_back(row.name);
    names.push_back(TEMPO_NAME);
    names.push_back(ROWS_PER_BEAT_NAME);
    names.push_back(TITLE_NAME);
    names.push_back(AUTHOR_NAME);
    return names;
}

std::vector<std::string_view> channelWords() {
    std::vector<std::string_view> names = instrumentFieldNames();
    names.push_back(ORDER_NAME);
    names.push_back(PRESET_NAME);
    return names;
}

std::vector<std::string_view> effectWords() {
    std::vector<std::string_view> names = instrumentFieldNames();
    names.push_back(NO_COMMAND);
    names.push_back(MARK_NAME);
    return names;
}

// What a malformed note most likely meant: B for the German H, else the
// closest name, preferring notes near middle C.
std::string noteSuggestion(std::string_view text) {
    std::string fixed(text);
    if (!fixed.empty() && (fixed[0] == 'H' || fixed[0] == 'h')) fixed[0] = 'B';
    const auto value = noteValueOfName(fixed);
    if (value && *value >= LOWEST_NOTE && *value <= HIGHEST_NOTE) {
        return "; did you mean " + noteName(static_cast<std::uint8_t>(*value)) + "?";
    }
    // With C4 as middle C, noteValueOfName gives 75 + 5 × 12 = 135.
    constexpr int MIDDLE_C = 135;
    std::vector<int> notes;
    for (int note = LOWEST_NOTE; note <= HIGHEST_NOTE; ++note) notes.push_back(note);
    // The stable sort orders the candidates by distance from middle C. Notes at the same distance
    // keep their rising order, and "---" comes last.
    std::stable_sort(notes.begin(), notes.end(),
                     [](int a, int b) { return std::abs(a - MIDDLE_C) < std::abs(b - MIDDLE_C); });
    std::vector<std::string> names;
    for (const int note : notes) names.push_back(noteName(static_cast<std::uint8_t>(note)));
    names.emplace_back(NO_NOTE);
    return didYouMean(text, std::vector<std::string_view>(names.begin(), names.end()));
}

// A problem within one line: where in the line, and what.
struct LineFault {
    std::uint32_t column;
    std::string message;
};

// The parser reads the text line by line in one pass. A fault on a line is recorded as a problem
// and the reading goes on, until stopped_ ends it. The byte block exists only after a valid [song]
// section.
class TextParser {
public:
    explicit TextParser(std::string_view text) : text_(text) {}

    TextSong parse() {
        std::size_t at = 0;
        // The loop runs while at <= size, so a last line without a newline is still read. An empty
        // last line after a trailing newline is read as well.
        while (at <= text_.size() && !stopped_) {
            const std::size_t end = std::min(text_.find('\n', at), text_.size());
            ++line_;
            const std::string_view line = text_.substr(at, end - at);
            const std::vector<Token> words = wordsOf(line);
            attempt([&] { parseLine(words); });
            // The magic line's comments are not kept, because formatSongText always writes that
            // line afresh.
            if (line_ > 1) keepComments(line, words);
            at = end + 1;
        }
        // Whole-line comments after the last line with words are filed under the empty key.
        if (!commentsAbove_.empty()) song_.comments[""].above = std::move(commentsAbove_);
        // When the reading stopped, the rest of the text was never read, so closing the open
        // section and reporting missing sections would only add misleading problems.
        if (!stopped_) {
            finishSection();
            requireAllSections();
        }
        // BytePlaces::of searches the entries by binary search, which needs them sorted by offset.
        std::sort(song_.dataPlaces.entries.begin(), song_.dataPlaces.entries.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        // Problems reported when a section closes carry earlier lines, such as the heading's. The
        // stable sort puts every problem in line order while keeping same-line problems in the
        // order they were found.
        std::stable_sort(song_.problems.begin(), song_.problems.end(),
                         [](const TextProblem& a, const TextProblem& b) { return a.place.line < b.place.line; });
        return std::move(song_);
    }

private:
    // The writer's comments: whole-line ones wait for the line they stand
    // above; one beside a line is filed with it. Comments that dump writes
    // itself are not kept, so that they do not pile up.
    void keepComments(std::string_view line, const std::vector<Token>& words) {
        // A blank line files nothing and leaves the waiting whole-line comments waiting, so a
        // blank line does not detach them from the line below.
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) return;
        // On a line without words, the comment is the whole line from its first non-blank
        // character. On a line with words, it starts at the first '#' after the last word.
        std::string_view comment = line.substr(std::min(line.size(), words.empty() ? start : commentStart(line, words)));
        while (!comment.empty() && (comment.back() == '\r' || comment.back() == ' ' || comment.back() == '\t')) {
            comment.remove_suffix(1);
        }
        if (words.empty()) {
            if (!isDumpsOwnComment(comment)) commentsAbove_.emplace_back(comment);
            return;
        }
        // A line with words but no comment, and nothing waiting above it, adds no entry.
        if (commentsAbove_.empty() && comment.empty()) return;
        LineComments& kept = song_.comments[lineKey(words)];
        for (std::string& above : commentsAbove_) kept.above.push_back(std::move(above));
        commentsAbove_.clear();
        kept.beside = comment;
    }

    // Where the comment of a line with words begins: its '#' word, or the line's end.
    static std::size_t commentStart(std::string_view line, const std::vector<Token>& words) {
        const Token& last = words.back();
        // column - 1 turns the 1-based column into an index. For example, a last word "60" at
        // column 20 makes the search for '#' start at index 21.
        const std::size_t afterWords = last.column - 1 + last.text.size();
        const std::size_t hash = line.find('#', afterWords);
        return hash == std::string_view::npos ? line.size() : hash;
    }

    // What a line's comments are filed under (see TextComments).
    std::string lineKey(const std::vector<Token>& words) const {
        // This is called after the line has been parsed, so a heading files its comments under the
        // section it opened. A heading that failed leaves the section SKIPPED and gets the empty
        // key.
        if (section_.kind == SectionKind::SKIPPED || section_.kind == SectionKind::NONE) return "";
        const std::string title = sectionTitle(section_);
        if (words[0].text.front() == '[') return title;
        if (section_.kind == SectionKind::PATTERN) {
            // Row keys use the parsed number, so a row written "007" files under 7, the key that
            // formatPattern uses.
            const auto row = parseDecimal(words[0].text);
            return title + " " + (row ? std::to_string(*row) : std::string(words[0].text));
        }
        if (words[0].text == ORDER_NAME && words.size() > 1) return title + " " + std::string(ORDER_NAME) + " " + std::string(words[1].text);
        return title + " " + std::string(words[0].text);
    }

    // LineFault is caught by attempt, which turns it into a problem on the current line.
    [[noreturn]] void fail(std::uint32_t column, const std::string& message) const { throw LineFault{column, message}; }

    [[noreturn]] void fail(const Token& token, const std::string& message) const { fail(token.column, message); }

    void report(TextPlace place, const std::string& message) { song_.problems.push_back({place, message}); }

    // Runs one step of the reading; a fault in it becomes a problem on the
    // current line, and the reading goes on.
    template <typename Step>
    void attempt(const Step& step) {
        try {
            step();
        } catch (const LineFault& fault) {
            report({line_, fault.column}, fault.message);
        }
    }

    void parseLine(const std::vector<Token>& words) {
        if (line_ == 1) return parseMagic(words);
        if (words.empty()) return;
        if (words[0].text.front() == '[') return openSection(words);
        switch (section_.kind) {
        case SectionKind::NONE:
            fail(words[0], "expected the section [song] before " + quotedInput(words[0].text));
        case SectionKind::SONG:
            return parseHeaderField(words);
        case SectionKind::CHANNEL:
            return parseChannelLine(words);
        case SectionKind::PATTERN:
            return parseRow(words);
        case SectionKind::SKIPPED:
            return;
        }
    }

    void parseMagic(const std::vector<Token>& words) {
        if (words.size() != 2 || words[0].text != SONG_TEXT_MAGIC) {
            // stopped_ is set before fail throws, so nothing after a wrong first line is read.
            stopped_ = true;
            fail(1, "a text song begins with the line \"mivo-song " + std::to_string(SONG_TEXT_VERSION) + "\"");
        }
        if (words[1].text != std::to_string(SONG_TEXT_VERSION)) {
            stopped_ = true;
            fail(words[1], "unknown format version " + shownInput(words[1].text) + ", allowed " +
                               std::to_string(SONG_TEXT_VERSION));
        }
    }

    // ---- Sections ----

    Section sectionOfHeading(const std::vector<Token>& words) {
        // Brackets may stand on their own or touch a word. "[channel 0 pattern 3]" and "[ channel
        // 0 pattern 3 ]" both give channel, 0, pattern, 3 once empty parts are dropped. In the
        // one-word "[song]", the front and back are the same view, so both brackets come off it.
        const std::string_view last = words.back().text;
        // The column points just past the heading's last character.
        if (last.back() != ']') fail(words.back().column + static_cast<std::uint32_t>(last.size()), "expected ']'");
        std::vector<std::string_view> parts;
        for (const Token& word : words) parts.push_back(word.text);
        parts.front().remove_prefix(1);
        parts.back().remove_suffix(1);
        std::erase_if(parts, [](std::string_view part) { return part.empty(); });

        Section section;
        section.line = line_;
        if (parts.size() == 1 && parts[0] == "song") {
            section.kind = SectionKind::SONG;
            return section;
        }
        if ((parts.size() == 2 || parts.size() == 4) && parts[0] == "channel") {
            section.kind = parts.size() == 2 ? SectionKind::CHANNEL : SectionKind::PATTERN;
            // The channel and pattern counts come from the header. finishSection has closed [song]
            // before this heading is parsed.
            section.channel = sectionNumber(parts[1], words[0], 0, header(HEADER_CHANNELS), "channel");
            if (section.kind == SectionKind::CHANNEL) return section;
            if (parts[2] == "pattern") {
                section.pattern = sectionNumber(parts[3], words[0], 1, header(HEADER_PATTERNS), "pattern");
                return section;
            }
        }
        fail(words[0], "unknown section, expected [song], [channel N] or [channel N pattern P]");
    }

    // A channel or pattern number: one of the `count` numbers from `lowest`.
    std::uint32_t sectionNumber(std::string_view text, const Token& heading, std::uint64_t lowest, std::uint64_t count,
                                const char* what) {
        // Without [song] there are no counts to check the numbers against, so the reading stops
        // here.
        if (songLine_ == 0) {
            stopped_ = true;
            fail(heading, "the section [song] must come first");
        }
        const auto number = parseDecimal(text);
        if (!number) fail(heading, std::string("malformed ") + what + " number " + quotedInput(text));
        // For example, a lowest of 1 with a count of 8 allows 1..8. A count of 0 gives "allowed
        // none".
        if (*number < lowest || *number >= lowest + count) {
            fail(heading, "found " + std::string(what) + " " + std::string(text) + ", allowed " +
                              (count == 0 ? std::string("none") : std::to_string(lowest) + ".." + std::to_string(lowest + count - 1)));
        }
        return static_cast<std::uint32_t>(*number);
    }

    // The line on which the section was opened before, or 0; records this one.
    std::uint32_t recordSection() {
        // Only the first line on which a section was opened is recorded; any later one finds it
        // and is treated as a duplicate.
        std::uint32_t& seenOn = section_.kind == SectionKind::SONG      ? songLine_
                                : section_.kind == SectionKind::CHANNEL ? channelLines_[section_.channel]
                                                                        : patternLines_[patternIndex(section_)];
        const std::uint32_t before = seenOn;
        if (before == 0) seenOn = line_;
        return before;
    }

    void openSection(const std::vector<Token>& words) {
        // The previous section is finished before the heading is parsed. Its defaults and order
        // check therefore apply even when the new heading turns out to be bad.
        finishSection();
        // The section is SKIPPED until the heading has parsed, so a bad heading makes the lines
        // below it be ignored rather than read into the previous section.
        section_ = Section{SectionKind::SKIPPED, 0, 0, line_};
        const Section opened = sectionOfHeading(words);
        if (stopped_) return;
        section_ = opened;
        const std::uint32_t before = recordSection();
        if (before != 0) {
            const std::string title = sectionTitle(section_);
            // A duplicate section is set to SKIPPED before the fault is thrown, so its lines
            // neither overwrite nor add to the first occurrence.
            section_.kind = SectionKind::SKIPPED;
            fail(words[0], "section " + title + " appears twice (first on line " + std::to_string(before) + ")");
        }
        // fieldLines_ is sized for the new section's kind; a pattern section gets instrument size
        // and never uses it. All per-section state is reset for the new section.
        fieldLines_.assign(section_.kind == SectionKind::SONG ? HEADER_FIELD_COUNT : INSTRUMENT_SIZE, 0);
        orderCount_ = 0;
        nextRow_ = 0;
        preset_ = defaultInstrument();
        presetPlace_ = {};
        problemsBeforeSection_ = song_.problems.size();
    }

    void finishSection() {
        if (section_.kind == SectionKind::SONG) finishHeader();
        if (section_.kind == SectionKind::CHANNEL) finishChannel();
        section_.kind = SectionKind::SKIPPED;
    }

    // Patterns are counted channel-major and from 1. For example, with 8 patterns per channel,
    // channel 2 pattern 3 is 2 × 8 + 2 = 18.
    std::size_t patternIndex(const Section& section) const {
        return section.channel * header(HEADER_PATTERNS) + section.pattern - 1;
    }

    // Pattern sections may be left out, but every channel must have its section. A missing channel
    // is placed at the [song] heading.
    void requireAllSections() {
        if (songLine_ == 0) return report({1, 1}, "missing section [song]");
        for (std::uint32_t channel = 0; channel < channelLines_.size(); ++channel) {
            if (channelLines_[channel] == 0) report({songLine_, 1}, "missing section [channel " + std::to_string(channel) + "]");
        }
    }

    void noteField(std::uint32_t field, const Token& name) {
        // A second line for the same field is refused, and the message names the line that set it
        // first.
        if (fieldLines_[field] != 0) {
            fail(name, std::string(name.text) + " given twice in " + sectionTitle(section_) + " (first on line " +
                           std::to_string(fieldLines_[field]) + ")");
        }
        fieldLines_[field] = line_;
    }

    // ---- [song] ----

    std::uint64_t header(HeaderField field) const { return song_.header[field]; }

    void parseHeaderField(const std::vector<Token>& words) {
        if (words[0].text == TEMPO_NAME) return parseTempo(words);
        if (words[0].text == ROWS_PER_BEAT_NAME) return parseRowsPerBeat(words);
        if (words[0].text == TITLE_NAME) return parseTag(words, song_.tags.title);
        if (words[0].text == AUTHOR_NAME) return parseTag(words, song_.tags.author);
        std::uint32_t field = 0;
        while (field < HEADER_FIELD_COUNT && words[0].text != HEADER_FIELDS[field].name) ++field;
        if (field == HEADER_FIELD_COUNT) {
            fail(words[0], "unknown header field " + quotedInput(words[0].text) + didYouMean(words[0].text, headerWords()));
        }
        if (words.size() != 2) fail(words[0], "expected one value after " + std::string(words[0].text));
        noteField(field, words[0]);
        // The value is stored without a range check here. checkHeaderValues in finishHeader judges
        // it, and the place recorded below points at the value, not the name.
        song_.header[field] = decimalValue(words[1]);
        song_.headerPlaces[field] = {line_, words[1].column};
    }

    std::uint64_t decimalValue(const Token& token) const {
        const auto value = parseDecimal(token.text);
        if (!value) fail(token, "malformed number " + quotedInput(token.text));
        return *value;
    }

    // "title Night Shift": the words after the name, one space apart.
    void parseTag(const std::vector<Token>& words, std::string& tag) const {
        // Words are joined again with single spaces, so runs of blanks become one space. A word
        // that begins with '#' starts a comment and cannot be part of a tag.
        if (words.size() < 2) fail(words[0], "expected the " + std::string(words[0].text) + " after " + std::string(words[0].text));
        if (!tag.empty()) fail(words[0], std::string(words[0].text) + " given twice in [song]");
        std::string value(words[1].text);
        for (std::size_t word = 2; word < words.size(); ++word) value += " " + std::string(words[word].text);
        if (value.size() > MAX_TAG_BYTES) {
            fail(words[1], std::string(words[0].text) + " of " + std::to_string(value.size()) + " bytes, allowed at most " +
                               std::to_string(MAX_TAG_BYTES));
        }
        tag = value;
    }

    // "tempo 128 bpm": beats per minute, a number with a fraction if need be.
    void parseTempo(const std::vector<Token>& words) {
        if (words.size() < 2 || words.size() > 3 || (words.size() == 3 && words[2].text != TEMPO_UNIT)) {
            fail(words[0], "expected the beats per minute after tempo, as in \"tempo 128 bpm\"");
        }
        // The place is recorded before the number is parsed. A malformed tempo therefore still
        // counts as given, and applyTempo knows of it.
        if (tempoPlace_.line != 0) {
            fail(words[0], "tempo given twice in [song] (first on line " + std::to_string(tempoPlace_.line) + ")");
        }
        tempoPlace_ = {line_, words[1].column};
        double bpm = 0.0;
        const char* end = words[1].text.data() + words[1].text.size();
        const auto [stop, error] = realFromChars(words[1].text.data(), end, bpm);
        // The whole word must be the number. The negated test also refuses NaN, zero and negative
        // values.
        if (error != std::errc() || stop != end || !(bpm > 0.0)) {
            fail(words[1], "malformed tempo " + quotedInput(words[1].text) + ", expected beats per minute such as 128 or 92.5");
        }
        tempo_ = bpm;
    }

    void parseRowsPerBeat(const std::vector<Token>& words) {
        if (words.size() != 2) fail(words[0], "expected one value after " + std::string(words[0].text));
        if (rowsPerBeatLine_ != 0) {
            fail(words[0], "rows-per-beat given twice in [song] (first on line " + std::to_string(rowsPerBeatLine_) + ")");
        }
        const std::uint64_t rows = decimalValue(words[1]);
        // A value of 0 would divide by zero in applyTempo, and values above 255 are refused as
        // well.
        if (rows == 0 || rows > BYTE_MAX) fail(words[1], "found " + std::to_string(rows) + ", allowed 1..255 rows per beat");
        rowsPerBeat_ = rows;
        rowsPerBeatLine_ = line_;
    }

    // samples-per-row from the tempo: the frames of a beat over its rows,
    // to the nearest frame.
    void applyTempo() {
        if (tempoPlace_.line == 0) {
            // rows-per-beat on its own is reported, because only a tempo gives it a use.
            if (rowsPerBeatLine_ != 0) report({rowsPerBeatLine_, 1}, "rows-per-beat needs a tempo (such as \"tempo 128 bpm\")");
            return;
        }
        if (fieldLines_[HEADER_SAMPLES_PER_ROW] != 0) {
            return report(tempoPlace_, "tempo and samples-per-row (line " + std::to_string(fieldLines_[HEADER_SAMPLES_PER_ROW]) +
                                           ") both set the length of a row; give one of them");
        }
        // samples-per-row is marked as given before the check for a malformed tempo. finishHeader
        // then neither reports it missing nor fills in its default on top of the problem already
        // told.
        fieldLines_[HEADER_SAMPLES_PER_ROW] = tempoPlace_.line;
        if (tempo_ == 0.0) return;  // malformed, and told of already
        // This is the frames of one beat divided by the rows of a beat. At 120 bpm and 4 rows per
        // beat, a row is SAMPLE_RATE × 60 / 480, which is SAMPLE_RATE / 8 frames.
        const double frames = SAMPLE_RATE * SECONDS_PER_MINUTE / (tempo_ * static_cast<double>(rowsPerBeat_));
        // Past the widest row the header check reports the value; the cap keeps the rounding defined.
        const double capped = std::min(frames, static_cast<double>(headerFieldLimit(HEADER_SAMPLES_PER_ROW) + 1));
        song_.header[HEADER_SAMPLES_PER_ROW] = static_cast<std::uint64_t>(std::llround(capped));
        song_.headerPlaces[HEADER_SAMPLES_PER_ROW] = tempoPlace_;
    }

    void finishHeader() {
        applyTempo();
        for (const HeaderFieldInfo& row : HEADER_FIELDS) {
            // Fields left out take defaults computed from song_.header as it stands, in
            // HEADER_FIELDS order. A default that reads other fields therefore sees them as given
            // or as already defaulted.
            if (fieldLines_[row.field] != 0) continue;
            if (row.fallback == HeaderDefault::REQUIRED) {
                report({section_.line, 1}, std::string("[song] lacks the field ") + row.name +
                                               (row.field == HEADER_SAMPLES_PER_ROW ? " (or a tempo such as \"tempo 128 bpm\")" : ""));
            }
            song_.header[row.field] = headerDefault(row.field, song_.header);
            song_.headerPlaces[row.field] = {section_.line, 1};
        }
        // Any problem so far, from an earlier line of [song] or a missing required field, stops
        // the reading, because no layout can come from it.
        if (!song_.problems.empty()) {
            stopped_ = true;
            return;
        }
        for (const SongProblem& problem : checkHeaderValues(song_.header)) {
            report(song_.headerPlaces[problem.index], std::string(HEADER_FIELDS[problem.index].name) + ": " + problem.message);
        }
        if (!song_.problems.empty()) {
            stopped_ = true;
            return;
        }
        layout_ = songHeaderFrom(song_.header);
        if (!roomForBlock()) {
            stopped_ = true;
            return;
        }
        // The block starts as all zeros, so pattern rows and sections that the text leaves out
        // stay empty.
        song_.data.assign(layout_.songDataSize, 0);
        channelLines_.assign(layout_.channelCount, 0);
        patternLines_.assign(std::size_t{layout_.channelCount} * layout_.patternsPerChannel, 0);
    }

    // A few bytes of text must not describe a song of a hundred megabytes:
    // a block larger than MAX_BLOCK_WITHOUT_SECTIONS is read only from a text
    // long enough to hold the headings of all its sections.
    bool roomForBlock() {
        // For example, 16 channels of 255 patterns give headings of 16 × (11 + 255 × 21) = 85,856
        // bytes. A text shorter than that is refused when the block is over 16 MiB.
        const std::uint64_t headings =
            layout_.channelCount * (SHORTEST_CHANNEL_HEADING + layout_.patternsPerChannel * SHORTEST_PATTERN_HEADING);
        if (layout_.songDataSize <= MAX_BLOCK_WITHOUT_SECTIONS || headings <= text_.size()) return true;
        report(song_.headerPlaces[HEADER_CHANNELS],
               std::to_string(layout_.channelCount) + " channels of " + std::to_string(layout_.patternsPerChannel) +
                   " patterns make a block of " + std::to_string(layout_.songDataSize) + " bytes; past " +
                   std::to_string(MAX_BLOCK_WITHOUT_SECTIONS) + " bytes every section must be written, and their headings alone take " +
                   std::to_string(headings) + " bytes; the whole text has " + std::to_string(text_.size()));
        return false;
    }

    // ---- [channel N] ----

    void store(std::uint32_t offsetInBlock, std::uint8_t value, const Token& token) {
        // The field's offset within the channel's block is turned into an offset in SongData.
        // Recording the token's place lets a problem found later by checkSongData point at that
        // token.
        const std::uint32_t offset = channelBlockOffset(layout_, section_.channel) + offsetInBlock;
        song_.data[offset] = value;
        song_.dataPlaces.entries.emplace_back(offset, TextPlace{line_, token.column});
    }

    std::uint8_t byteValue(const Token& token) const {
        const std::uint64_t value = decimalValue(token);
        if (value > BYTE_MAX) fail(token, "found " + std::to_string(value) + ", allowed 0..255");
        return static_cast<std::uint8_t>(value);
    }

    void parseChannelLine(const std::vector<Token>& words) {
        if (words[0].text == ORDER_NAME) return parseOrderLine(words);
        if (words[0].text == PRESET_NAME) return parsePreset(words);
        // The field number is the byte's offset within the instrument block, as store takes it.
        const auto field = instrumentFieldByName(words[0].text);
        if (!field) {
            fail(words[0], "unknown instrument field " + quotedInput(words[0].text) + didYouMean(words[0].text, channelWords()));
        }
        if (words.size() != 2 && words.size() != 3) {
            fail(words[0], "expected a value after " + std::string(words[0].text) + ": a byte, or a number and its unit");
        }
        // The field is marked as given before its value is parsed. A second line for it is then
        // reported as a duplicate even when this value fails.
        noteField(*field, words[0]);
        store(*field, fieldValue(*field, words), words[1]);
    }

    // A byte ("attack 60"), or an amount in a unit of the field, apart
    // ("attack 0.33 s") or joined ("reverb-wet 40%").
    std::uint8_t fieldValue(std::uint32_t field, const std::vector<Token>& words) const {
        const std::string_view value = words[1].text;
        // A plain decimal on its own is a byte, which byteValue checks to be 0..255. A number with
        // a fraction, or followed by a unit, goes to byteForUnit.
        if (words.size() == 2 && parseDecimal(value)) return byteValue(words[1]);
        double amount = 0.0;
        const auto [stop, error] = realFromChars(value.data(), value.data() + value.size(), amount);
        if (error != std::errc() || !std::isfinite(amount)) fail(words[1], "malformed number " + quotedInput(value));
        // The unit may touch the number: "40%" parses as the amount 40 and the joined unit "%".
        const std::string_view joined = value.substr(static_cast<std::size_t>(stop - value.data()));
        // A unit cannot be given twice: "40% s" is refused as a malformed number.
        if (words.size() == 3 && !joined.empty()) fail(words[1], "malformed number " + quotedInput(value));
        const std::string_view unit = words.size() == 3 ? words[2].text : joined;
        // The layout's row length goes along, because some units depend on it.
        const auto converted = byteForUnit(field, amount, unit, layout_.samplesPerRow);
        if (const auto* message = std::get_if<std::string>(&converted)) fail(words[1], *message);
        return std::get<std::uint8_t>(converted);
    }

    void parseOrderLine(const std::vector<Token>& words) {
        // The position must equal the count of entries so far, so order lines come in order
        // without gaps. After 16 entries, the next line must begin "order 16:".
        const std::string expected = std::to_string(orderCount_) + ":";
        if (words.size() < 2 || words[1].text != expected) {
            fail(words.size() < 2 ? words[0] : words[1], "expected the order position '" + expected + "' after 'order'");
        }
        for (std::size_t word = 2; word < words.size(); ++word) {
            if (orderCount_ == layout_.orderLength) {
                // Running past the order length ends the whole line, because this fail is outside
                // attempt.
                fail(words[word], "more order entries than the order length " + std::to_string(layout_.orderLength));
            }
            // Each entry is stored in its own attempt, and the count goes up even for a bad entry.
            // The positions of the entries after it therefore stay right.
            attempt([&] { store(orderOffset(orderCount_), byteValue(words[word]), words[word]); });
            ++orderCount_;
        }
    }

    // "preset pad": the channel starts from that preset instead of the default instrument.
    void parsePreset(const std::vector<Token>& words) {
        if (words.size() != 2) fail(words[0], "expected a preset's name after preset (mivosong presets lists them)");
        if (presetPlace_.line != 0) {
            fail(words[0], "preset given twice in " + sectionTitle(section_) + " (first on line " +
                               std::to_string(presetPlace_.line) + ")");
        }
        const Preset* preset = presetNamed(words[1].text);
        if (!preset) {
            fail(words[1], "unknown preset " + quotedInput(words[1].text) + didYouMean(words[1].text, presetNames()) +
                               " (mivosong presets lists them)");
        }
        presetPlace_ = {line_, words[1].column};
        // The preset only changes what the fields left out will take. finishChannel applies it, so
        // it may come before or after the channel's fields.
        preset_ = preset->bytes;
    }

    // The fields left out take the preset's values, or the default instrument's.
    void finishChannel() {
        const std::uint32_t blockOffset = channelBlockOffset(layout_, section_.channel);
        for (std::uint32_t field = 0; field < INSTRUMENT_SIZE; ++field) {
            if (fieldLines_[field] != 0) continue;
            song_.data[blockOffset + field] = preset_[field];
            // A byte taken from a named preset is placed at the preset's name, so a problem in it
            // points there. A byte from the default instrument gets no place.
            if (presetPlace_.line != 0) song_.dataPlaces.entries.emplace_back(blockOffset + field, presetPlace_);
        }
        // An order line with a problem has told of it already.
        if (orderCount_ != layout_.orderLength && song_.problems.size() == problemsBeforeSection_) {
            report({section_.line, 1}, sectionTitle(section_) + " has " + std::to_string(orderCount_) +
                                           " order entries, the order length is " + std::to_string(layout_.orderLength));
        }
    }

    // ---- [channel N pattern P] ----

    std::uint8_t noteValue(const Token& token) const {
        // "---" is note 0. Any name must give a value in 1..255.
        if (token.text == NO_NOTE) return 0;
        const auto value = noteValueOfName(token.text);
        if (!value) {
            fail(token, "malformed note " + quotedInput(token.text) + ", expected a name such as C4, F#3, Bb2 or A#-1, or ---" +
                            noteSuggestion(token.text));
        }
        if (*value < LOWEST_NOTE || *value > HIGHEST_NOTE) {
            fail(token, "note " + std::string(token.text) + " is note value " + std::to_string(*value) + ", allowed " +
                            noteName(LOWEST_NOTE) + ".." + noteName(HIGHEST_NOTE) + " (1..255)");
        }
        return static_cast<std::uint8_t>(*value);
    }

    std::uint8_t velocityLength(const Token& token) const {
        // ".." reads as 0, the same byte that formatPattern writes as "..".
        if (token.text == EMPTY_VELOCITY_LENGTH) return 0;
        const auto value = parseHexByte(token.text);
        if (!value) fail(token, "malformed velocity/length " + quotedInput(token.text) + ", expected two hex digits or ..");
        return *value;
    }

    std::uint8_t command(const Token& token) const {
        if (token.text == NO_COMMAND) return 0;
        if (token.text == MARK_NAME) return MARK_COMMAND;
        const auto field = instrumentFieldByName(token.text);
        if (!field) {
            fail(token, "unknown effect " + quotedInput(token.text) + ", expected ---, mark or an instrument field" +
                            didYouMean(token.text, effectWords()));
        }
        // The effect is stored as the field + 1, so that 0 stays free for "no command".
        return static_cast<std::uint8_t>(*field + 1);
    }

    // A row gives its number and then one to four note columns; with an
    // effect, all four note columns and the effect and its value.
    static bool isRowLength(std::size_t words) {
        // With four note columns this accepts 3, 5, 7, 9 or 11 words: a row number, one to four
        // note pairs, and an effect only after all four.
        return words == ROW_TOKENS || (words >= 3 && words <= 1 + 2 * NOTE_COLUMNS && words % 2 == 1);
    }

    void parseRow(const std::vector<Token>& words) {
        if (!isRowLength(words.size())) {
            fail(words[0], "a row has the row number and 1 to 4 notes with their velocity/length, and after four notes "
                           "an effect and its value (" + std::to_string(ROW_TOKENS) + " words); found " +
                               std::to_string(words.size()) + " words");
        }
        const auto row = parseDecimal(words[0].text);
        if (!row) fail(words[0], "malformed row number " + quotedInput(words[0].text));
        // Rows must rise strictly, and rows that are not written stay zero. After the last row has
        // been given, no row is allowed.
        if (*row < nextRow_ || *row >= layout_.rowsPerPattern) {
            fail(words[0], "found row " + std::string(words[0].text) + ", allowed " +
                               (nextRow_ >= layout_.rowsPerPattern ? std::string("none: the pattern is full")
                                                                   : std::to_string(nextRow_) + ".." + std::to_string(layout_.rowsPerPattern - 1u) + " (rows in rising order)"));
        }
        // nextRow_ moves on before the cells are read, so even a row with bad cells blocks a later
        // line with the same number.
        nextRow_ = static_cast<std::uint32_t>(*row) + 1;
        const auto at = [this, &row](std::uint32_t column) {
            return patternOffset(layout_, section_.pattern, column, static_cast<std::uint32_t>(*row));
        };
        // Eleven words give (11 - 1) / 2 = 5 pairs, capped at four note columns; the last two
        // words are the effect.
        const auto columns = static_cast<std::uint32_t>(std::min<std::size_t>(NOTE_COLUMNS, (words.size() - 1) / 2));
        for (std::uint32_t column = 0; column < columns; ++column) {
            const Token& note = words[1 + 2 * column];
            const Token& velocity = words[2 + 2 * column];
            attempt([&] { store(at(column), noteValue(note), note); });
            attempt([&] { store(at(VELOCITY_LENGTH_COLUMN + column), velocityLength(velocity), velocity); });
        }
        if (words.size() != ROW_TOKENS) return;
        attempt([&] { store(at(COMMAND_COLUMN), command(words[ROW_TOKENS - 2]), words[ROW_TOKENS - 2]); });
        attempt([&] { store(at(COMMAND_VALUE_COLUMN), byteValue(words[ROW_TOKENS - 1]), words[ROW_TOKENS - 1]); });
    }

    // The parser does not own the text, so the text must stay alive until parse returns.
    std::string_view text_;
    std::uint32_t line_ = 0;
    // stopped_ ends the main loop and skips the final checks in parse.
    bool stopped_ = false;  // the rest of the text cannot be read
    TextSong song_;
    // layout_ is valid only after finishHeader has succeeded, and every sizing and store relies on
    // it.
    SongHeader layout_{};
    Section section_;
    // songLine_ is 0 until [song] is opened. sectionNumber and requireAllSections rely on that.
    std::uint32_t songLine_ = 0;
    std::vector<std::uint32_t> channelLines_;  // line of each channel's section, 0 = not yet
    // patternLines_ is indexed by patternIndex: the line of each pattern section, or 0 for one not
    // yet seen.
    std::vector<std::uint32_t> patternLines_;
    std::vector<std::uint32_t> fieldLines_;    // line of each field of the open section
    double tempo_ = 0.0;
    TextPlace tempoPlace_;
    std::uint64_t rowsPerBeat_ = DEFAULT_ROWS_PER_BEAT;
    std::uint32_t rowsPerBeatLine_ = 0;
    std::uint32_t orderCount_ = 0;
    std::uint32_t nextRow_ = 0;
    // The problem count when the open section began, which finishChannel compares against.
    std::size_t problemsBeforeSection_ = 0;
    std::vector<std::string> commentsAbove_;  // whole-line comments waiting for their line
    InstrumentBlock preset_ = defaultInstrument();  // what the open channel's fields left out take
    TextPlace presetPlace_;                          // of the open channel's preset, if it names one
};
}  // namespace

TextPlace BytePlaces::of(std::uint32_t offset) const {
    const auto at = std::lower_bound(entries.begin(), entries.end(), offset,
                                     [](const auto& entry, std::uint32_t wanted) { return entry.first < wanted; });
    return at != entries.end() && at->first == offset ? at->second : TextPlace{};
}

bool isSongText(std::string_view contents) {
    // Only the magic's bytes are compared here; the version that follows is checked by the parser.
    return contents.substr(0, SONG_TEXT_MAGIC.size()) == SONG_TEXT_MAGIC;
}

std::string noteName(std::uint8_t note) {
    // For example, note 144 gives fromC = 144 - 75 = 69, octave 5 and pitch 9, which is "A4". Note
    // 1 gives fromC = -74, octave -7 and pitch 10, which is "A#-8".
    const int fromC = note - NOTE_OF_C_MINUS_1;
    const int octave = floorDivide(fromC, SEMITONES_PER_OCTAVE);
    return std::string(PITCH_NAMES[fromC - octave * SEMITONES_PER_OCTAVE]) + std::to_string(octave - 1);
}

std::optional<int> noteValueOfName(std::string_view name) {
    constexpr int LETTER_SEMITONES[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G from C
    if (name.empty()) return std::nullopt;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    if (letter < 'A' || letter > 'G') return std::nullopt;
    // A sharp or flat may cross into the next octave's number: Cb4 is B3, B#3 is C4.
    int semitone = LETTER_SEMITONES[letter - 'A'];
    name.remove_prefix(1);
    // Only a lowercase 'b' is a flat, so "Bb2" parses while "BB2" does not.
    if (!name.empty() && (name[0] == '#' || name[0] == 'b')) {
        semitone += name[0] == '#' ? 1 : -1;
        name.remove_prefix(1);
    }
    const bool negative = !name.empty() && name[0] == '-';
    if (negative) name.remove_prefix(1);
    // The octave is one or two digits with no leading zero; "-0" is refused below. The value
    // returned may fall outside 1..255, and callers check it.
    if (name.empty() || name.size() > 2 || (name.size() == 2 && name[0] == '0')) return std::nullopt;
    const auto octave = parseDecimal(name);
    if (!octave || (negative && *octave == 0)) return std::nullopt;
    const int signedOctave = negative ? -static_cast<int>(*octave) : static_cast<int>(*octave);
    return NOTE_OF_C_MINUS_1 + (signedOctave + 1) * SEMITONES_PER_OCTAVE + semitone;
}

std::uint64_t headerDefault(HeaderField field, const HeaderValues& values) {
    // REQUIRED returns 0 like ZERO, but finishHeader reports a missing required field before this
    // value is used.
    switch (HEADER_FIELDS[field].fallback) {
    case HeaderDefault::REQUIRED:
    case HeaderDefault::ZERO:
        return 0;
    case HeaderDefault::ORDER_LENGTH:
        return values[HEADER_ORDER_LENGTH];
    case HeaderDefault::CHANNELS:
        return values[HEADER_CHANNELS];
    case HeaderDefault::FRAMES_OF_ROWS:
        return framesCoveredByRows(values);
    }
    return 0;
}

// Problems come back inside the TextSong rather than as an exception, so callers can check the
// bytes that were laid out.
TextSong readSongText(std::string_view text) {
    return TextParser(text).parse();
}

// This is the throwing form: any problem at all becomes a SongTextError that holds all of them.
TextSong parseSongText(std::string_view text) {
    TextSong song = readSongText(text);
    if (!song.problems.empty()) throw SongTextError(std::move(song.problems));
    return song;
}

std::string formatSongText(const SongHeader& song, const std::uint8_t* data, TextDetail detail, const SongTags& tags,
                           const TextComments& comments) {
    // The sections are written in the same order and under the same keys that the parser files
    // comments under, so comments read from a text come back at their lines.
    CommentWriter notes(comments);
    std::string out;
    out += std::string(SONG_TEXT_MAGIC) + " " + std::to_string(SONG_TEXT_VERSION) + "\n";
    for (const std::string_view line : BANNER_LINES) out += std::string(line) + '\n';
    if (detail == TextDetail::CHANGES) out += std::string(CHANGES_BANNER_LINE) + '\n';
    out += '\n';
    formatHeader(song, detail, tags, notes, out);
    for (std::uint32_t channel = 0; channel < song.channelCount; ++channel) {
        const std::uint8_t* block = data + channelBlockOffset(song, channel);
        const std::string title = channelTitle(channel);
        out += '\n';
        // The heading goes through notes.line so that the heading's own beside comment stays on
        // it.
        notes.line(title, title, out);
        formatInstrument(song, block, detail, title, notes, out);
        formatOrderList(song, block, title, notes, out);
        // The channel's leftover comments are written before its patterns, at the end of its own
        // section.
        notes.endOfSection(title, out);
        for (std::uint32_t pattern = 1; pattern <= song.patternsPerChannel; ++pattern) {
            const std::string heading = patternTitle(channel, pattern);
            // In CHANGES mode an all-zero pattern is not written. Its comments still appear where
            // its section would have stood.
            if (detail == TextDetail::CHANGES && patternIsEmpty(song, block, pattern)) {
                notes.above(heading, out);
                notes.endOfSection(heading, out);
                continue;
            }
            out += '\n';
            notes.line(heading, heading, out);
            formatPattern(song, block, pattern, detail, heading, notes, out);
        }
    }
    // Comments under keys that no written line took, including the empty key of the text's last
    // lines, come last.
    notes.rest(out);
    return out;
}
