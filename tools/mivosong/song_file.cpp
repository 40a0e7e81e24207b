// Song files: reading, recognising the format, checking, and placing problems.
#include "song_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "filter_stability.h"
#include "instrument.h"
#include "song_bytes.h"
#include "song_text.h"

namespace {

// More problems than this are summed up in one last line.
constexpr std::size_t REPORTED_PROBLEMS = 20;

// Joins the lines with newlines and adds none at the end. An empty list gives an empty string.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

// The whole file, or its beginning when it is larger than a song can be: a
// block is no larger than `blockLimit`, a text song no larger than
// MAX_SONG_TEXT_SIZE.
SongBytes readWholeFile(const std::string& path, std::uint64_t blockLimit) {
    // O_CLOEXEC keeps the descriptor out of child processes. The message reads errno straight
    // after the failed open.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw SongFileError({"cannot read " + path + ": " + std::strerror(errno)});
    // Closer closes the descriptor on every way out, including a throw from readSongBytes.
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    return readSongBytes(descriptor, path, MAX_SONG_TEXT_SIZE, blockLimit);
}

// The block size under the header options; 0 when they make no header, as
// then the block is never looked at.
std::uint64_t blockSizeOf(const HeaderOptions& options, const SongHeader& blockDefaults) {
    const HeaderValues values = headerValuesForBlock(options, blockDefaults);
    // A usable header is one for which checkHeaderValues finds no problem. The size it gives
    // becomes the limit of the read.
    return checkHeaderValues(values).empty() ? songHeaderFrom(values).songDataSize : 0;
}

std::string textPlace(const std::string& path, TextPlace place) {
    return path + ":" + std::to_string(place.line) + ":" + std::to_string(place.column);
}

// The listed problems' messages, and a last line for those not listed.
std::vector<std::string> withUnlisted(std::vector<std::string> messages, const SongProblems& problems,
                                      const std::string& path) {
    // count can exceed listed.size() because checkSongData lists at most REPORTED_PROBLEMS. For
    // example, 27 problems with 20 listed add the line "and 7 more problems".
    if (problems.count > problems.listed.size()) {
        messages.push_back(path + ": and " + std::to_string(problems.count - problems.listed.size()) + " more problems");
    }
    return messages;
}

std::string blockHeaderPlace(const std::string& path, std::uint32_t field, const HeaderOptions& options) {
    const std::string name = HEADER_FIELD_NAMES[field];
    // Tells whether the bad value came from an option or from the compiled-in header.
    return path + ": header value " + name + (options[field] ? " (option --" + name + ")" : " (compiled-in default)");
}

std::string blockBytePlace(const std::string& path, const SongHeader& song, std::uint32_t offset) {
    return path + ": byte " + std::to_string(offset) + " (" + songByteName(song, offset) + ")";
}

bool anyHeaderOption(const HeaderOptions& options) {
    for (const auto& option : options) {
        if (option) return true;
    }
    return false;
}

// Refuses a cut-short read and any header option, then parses the text and checks the data bytes.
// Each problem's byte index is mapped back to a line and column through dataPlaces. Only a song
// with no problems is searched for unstable filters.
SongFile loadTextSong(const std::string& path, const SongBytes& contents, const HeaderOptions& options) {
    if (!contents.complete) {
        const std::string limit = std::to_string(MAX_SONG_TEXT_SIZE);
        // When the size is unknown, the message says only "more" than the limit.
        throw SongFileError({path + ": " + (contents.size ? std::to_string(*contents.size) + " bytes, more" : "more") +
                             " than the " + limit + " bytes a text song may have"});
    }
    if (anyHeaderOption(options)) {
        throw SongFileError({path + ": header options describe a raw song block; this text song has its own [song] section"});
    }
    TextSong text;
    try {
        text = parseSongText(contents.bytes);
    } catch (const SongTextError& error) {
        throw SongFileError({textPlace(path, error.place) + ": " + error.what()});
    }
    // The second field marks the song as text, and warnings start empty and are filled below.
    SongFile song{path, true, songHeaderFrom(text.header), std::move(text.data), {}};
    const SongProblems problems = checkSongData(song.header, song.data.data(), song.data.size(), REPORTED_PROBLEMS);
    std::vector<std::string> messages;
    for (const SongProblem& problem : problems.listed) {
        messages.push_back(textPlace(path, text.dataPlaces.of(problem.index)) + ": " +
                           songByteName(song.header, problem.index) + ": " + problem.message);
    }
    if (!messages.empty()) throw SongFileError(withUnlisted(messages, problems, path));
    for (const SongWarning& warning : findUnstableFilters(song.header, song.data.data())) {
        // A filter warning is placed at the channel's RESONANCE byte, which for channel 2 is byte
        // 2·channelBlockSize + RESONANCE. A line of 0 means that byte has no place in the text,
        // and the message then names only the path.
        const TextPlace place = text.dataPlaces.of(warning.channel * song.header.channelBlockSize + RESONANCE);
        song.warnings.push_back((place.line == 0 ? path : textPlace(path, place)) + ": warning: channel " +
                                std::to_string(warning.channel) + ": " + warning.message);
    }
    return song;
}

// The options that set the block's layout, as given: " with --channels 255 --rows 9".
std::string layoutOptions(const HeaderOptions& options) {
    std::string given;
    // The four layout fields are listed in this fixed order, whatever order they were given in.
    for (const HeaderField field : {HEADER_CHANNELS, HEADER_ORDER_LENGTH, HEADER_PATTERNS, HEADER_ROWS}) {
        if (options[field]) given += std::string(" --") + HEADER_FIELD_NAMES[field] + " " + std::to_string(*options[field]);
    }
    return given.empty() ? "" : " with" + given;
}

// A block of the wrong size; a file that starts like a text song without
// its first line gets a hint.
std::string blockSizeLine(const std::string& path, const std::string& message, const std::string& start,
                          const HeaderOptions& options) {
    // A first character of # or [ marks a text song that lacks its first line.
    const bool looksLikeText = !start.empty() && (start[0] == '#' || start[0] == '[');
    return path + ": size of the song block: " + message + layoutOptions(options) +
           (looksLikeText ? "; a text song must begin with the line \"mivo-song 1\"" : "");
}

SongFile loadBlock(const std::string& path, SongBytes contents, const HeaderOptions& options,
                   const SongHeader& blockDefaults) {
    // The header values are checked first, then the exact size, then the bytes. Each stage throws
    // with all of its messages before the next one runs.
    const HeaderValues values = headerValuesForBlock(options, blockDefaults);
    std::vector<std::string> messages;
    for (const SongProblem& problem : checkHeaderValues(values)) {
        messages.push_back(blockHeaderPlace(path, problem.index, options) + ": " + problem.message);
    }
    if (!messages.empty()) throw SongFileError(messages);

    const SongHeader header = songHeaderFrom(values);
    // The block must have been read whole and be exactly songDataSize bytes long.
    if (!contents.complete || contents.bytes.size() != header.songDataSize) {
        // The size is known unless the input went on past the block.
        const std::string found = contents.size ? std::to_string(*contents.size)
                                                : "more than " + std::to_string(header.songDataSize);
        throw SongFileError({blockSizeLine(path, blockSizeMessage(header, found), contents.bytes, options)});
    }
    SongFile song{path, false, header, std::vector<std::uint8_t>(contents.bytes.begin(), contents.bytes.end()), {}};
    // The bytes now live in song.data. Emptying the read copy keeps the file from being held twice
    // while it is checked.
    contents.bytes = std::string();
    const SongProblems problems = checkSongData(song.header, song.data.data(), song.data.size(), REPORTED_PROBLEMS);
    for (const SongProblem& problem : problems.listed) {
        messages.push_back(blockBytePlace(path, song.header, problem.index) + ": " + problem.message);
    }
    if (!messages.empty()) throw SongFileError(withUnlisted(messages, problems, path));
    for (const SongWarning& warning : findUnstableFilters(song.header, song.data.data())) {
        song.warnings.push_back(path + ": warning: channel " + std::to_string(warning.channel) + ": " + warning.message);
    }
    return song;
}

}  // namespace

// what() gets all the lines joined, while messages keeps them apart so that runMivosong can print
// one per line.
SongFileError::SongFileError(const std::vector<std::string>& lines)
    : std::runtime_error(joinLines(lines)), messages(lines) {}

// Without any option the defaults come back whole, frames included. With any option, each field
// not given keeps its default, and frames, unless given, is recomputed from the resulting rows.
HeaderValues headerValuesForBlock(const HeaderOptions& options, const SongHeader& blockDefaults) {
    HeaderValues values = headerValuesOf(blockDefaults);
    if (!anyHeaderOption(options)) return values;
    for (std::uint32_t field = 0; field < HEADER_FIELD_COUNT; ++field) {
        if (options[field]) values[field] = *options[field];
    }
    if (!options[HEADER_FRAMES]) values[HEADER_FRAMES] = framesCoveredByRows(values);
    return values;
}

SongFile songFromBytes(const std::string& path, SongBytes contents, const HeaderOptions& options,
                       const SongHeader& blockDefaults) {
    // The content decides the format, not the file name; anything that is not a text song is
    // treated as a block.
    if (isSongText(contents.bytes)) return loadTextSong(path, contents, options);
    return loadBlock(path, std::move(contents), options, blockDefaults);
}

SongFile loadSongFile(const std::string& path, const HeaderOptions& options, const SongHeader& blockDefaults) {
    // The expected block size is worked out first, so the read can stop at it.
    return songFromBytes(path, readWholeFile(path, blockSizeOf(options, blockDefaults)), options, blockDefaults);
}

SongFile loadTextSongFile(const std::string& path) {
    const SongBytes contents = readWholeFile(path, 0);  // anything but a text song is refused unread
    // This is checked here because loadTextSong itself does not test the format.
    if (!isSongText(contents.bytes)) {
        throw SongFileError({path + ": not a text song: it must begin with the line \"" + std::string(SONG_TEXT_MAGIC) +
                             " " + std::to_string(SONG_TEXT_VERSION) + "\""});
    }
    return loadTextSong(path, contents, HeaderOptions{});
}
