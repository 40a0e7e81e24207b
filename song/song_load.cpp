// Songs from bytes: recognising the format, checking, and placing problems.
#include "song/song_load.h"

#include <algorithm>
#include <functional>
#include <variant>

#include "engine/instrument.h"
#include "song/binary_song.h"
#include "song/filter_stability.h"
#include "song/song_text.h"

namespace {

// More problems than this are summed up in one last line.
constexpr std::size_t REPORTED_PROBLEMS = 20;

// Lines are joined with a newline between them and none after the last, so a vector with one
// message becomes exactly that message.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}


// Places a text problem in the form "path:line:column", for example "song.txt:12:5", with line and
// column both counted from 1.
std::string textPlace(const std::string& path, TextPlace place) {
    return path + ":" + std::to_string(place.line) + ":" + std::to_string(place.column);
}

// The listed problems' messages, and a last line for those not listed.
std::vector<std::string> withUnlisted(std::vector<std::string> messages, const SongProblems& problems,
                                      const std::string& path) {
    // This only adds a line when problems were counted past the listed ones: with a count of 27
    // and 20 listed, it appends "path: and 7 more problems".
    if (problems.count > problems.listed.size()) {
        messages.push_back(path + ": and " + std::to_string(problems.count - problems.listed.size()) + " more problems");
    }
    return messages;
}

// Where a header value comes from, for the messages about it: the option
// that set it, or else where the song's own header (or the default) gives it.
using HeaderValuePlace = std::function<std::string(HeaderField)>;

// An option that set the field takes precedence over the song's own place, because the value being
// checked is the one the option gave.
std::string headerValuePlace(const std::string& path, HeaderField field, const HeaderOptions& options,
                             const HeaderValuePlace& ownPlace) {
    const std::string name = HEADER_FIELDS[field].name;
    if (options[field]) return path + ": header value " + name + " (option --" + name + ")";
    return ownPlace(field);
}

// Every header problem is gathered first and then thrown as one SongFileError, so all bad fields
// are reported together. The problem's index is a HeaderField here.
void throwHeaderProblems(const std::string& path, const HeaderValues& values, const HeaderOptions& options,
                         const HeaderValuePlace& ownPlace) {
    std::vector<std::string> messages;
    for (const SongProblem& problem : checkHeaderValues(values)) {
        const auto field = static_cast<HeaderField>(problem.index);
        messages.push_back(headerValuePlace(path, field, options, ownPlace) + ": " + problem.message);
    }
    if (!messages.empty()) throw SongFileError(messages);
}

// The offset is given in bytes from the start of SongData, together with its name in the layout,
// as in "song.bin: byte 2060 (NAME)".
std::string blockBytePlace(const std::string& path, const SongHeader& song, std::uint32_t offset) {
    return path + ": byte " + std::to_string(offset) + " (" + songByteName(song, offset) + ")";
}

// A song's own header under header options: the options that choose what
// is played override it; once one of them moves the rows, the frames follow
// the rows unless --frames is given too.
SongHeader ownHeaderUnderOptions(const std::string& path, const HeaderValues& own, const HeaderOptions& options,
                                 const HeaderValuePlace& ownPlace) {
    // Layout options are refused before anything else is merged, because a song with its own
    // header has data laid out by that header; a different layout would misread every byte.
    for (std::uint32_t field = 0; field < HEADER_FIELD_COUNT; ++field) {
        if (options[field] && isLayoutField(static_cast<HeaderField>(field))) {
            throw SongFileError({path + ": option --" + HEADER_FIELDS[field].name +
                                 " applies to raw song blocks only; this song's layout comes with its own header"});
        }
    }
    HeaderValues values = own;
    for (std::uint32_t field = 0; field < HEADER_FIELD_COUNT; ++field) {
        if (options[field]) values[field] = *options[field];
    }
    // When any option moves the rows, frames are recomputed from the merged values unless --frames
    // was given too. Otherwise the song's own frame count would no longer match the rows being
    // played.
    const bool rowsMoved = options[HEADER_START_ORDER] || options[HEADER_END_ORDER] || options[HEADER_SAMPLES_PER_ROW];
    if (rowsMoved && !options[HEADER_FRAMES]) values[HEADER_FRAMES] = framesCoveredByRows(values);
    // The check runs on the merged values, so a bad value is reported at the option that gave it
    // rather than at the song's own header.
    throwHeaderProblems(path, values, options, ownPlace);
    return songHeaderFrom(values);
}

// The problems of a song's bytes, placed in the file by `place`, and its
// warnings, placed by `warningPlace`.
using BytePlace = std::function<std::string(std::uint32_t)>;

// Byte problems throw before warnings are looked for, so a song that carries warnings always has
// valid data.
void checkBytes(LoadedSong& song, const BytePlace& place, const BytePlace& warningPlace) {
    const SongProblems problems = checkSongData(song.header, song.data.data(), song.data.size(), REPORTED_PROBLEMS);
    std::vector<std::string> messages;
    for (const SongProblem& problem : problems.listed) messages.push_back(place(problem.index) + ": " + problem.message);
    if (!messages.empty()) throw SongFileError(withUnlisted(messages, problems, song.path));
    // Each warning is placed at the RESONANCE byte of its channel's instrument block, the offset
    // of the channel's block plus RESONANCE.
    for (const SongWarning& warning : findUnstableFilters(song.header, song.data.data())) {
        song.warnings.push_back(warningPlace(channelBlockOffset(song.header, warning.channel) + RESONANCE) +
                                ": warning: channel " + std::to_string(warning.channel) + ": " + warning.message);
    }
}

// A text's problems with the format, and, where it could be laid out, the
// problems of the bytes it gave: all of them at once, in the order of the
// text.
[[noreturn]] void throwTextProblems(const std::string& path, const TextSong& text) {
    // text.data stays empty unless the parser managed to lay out a valid header, so byte problems
    // are only added to the format problems when there are bytes to check.
    std::vector<TextProblem> found = text.problems;
    if (!text.data.empty()) {
        const SongHeader header = songHeaderFrom(text.header);
        const SongProblems bytes = checkSongData(header, text.data.data(), text.data.size(), REPORTED_PROBLEMS);
        for (const SongProblem& problem : bytes.listed) {
            found.push_back({text.dataPlaces.of(problem.index), songByteName(header, problem.index) + ": " + problem.message});
        }
        // The sort is stable and compares only line numbers, so problems on the same line keep the
        // order in which they were found.
        std::stable_sort(found.begin(), found.end(),
                         [](const TextProblem& a, const TextProblem& b) { return a.place.line < b.place.line; });
    }
    std::vector<std::string> messages;
    for (const TextProblem& problem : found) {
        // Once 20 messages are written, one more line counts the rest. For example, 25 problems
        // give 20 lines and then "and 5 more problems".
        if (messages.size() == REPORTED_PROBLEMS) {
            messages.push_back(path + ": and " + std::to_string(found.size() - REPORTED_PROBLEMS) + " more problems");
            break;
        }
        messages.push_back(textPlace(path, problem.place) + ": " + problem.message);
    }
    throw SongFileError(messages);
}

LoadedSong loadTextSong(const std::string& path, const SongBytes& contents, const HeaderOptions& options) {
    // An incomplete read means the input passed the text limit. The message quotes the size when
    // it is known, and otherwise says only "more".
    if (!contents.complete) {
        const std::string limit = std::to_string(MAX_SONG_TEXT_SIZE);
        throw SongFileError({path + ": " + (contents.size ? std::to_string(*contents.size) + " bytes, more" : "more") +
                             " than the " + limit + " bytes a text song may have"});
    }
    TextSong text = readSongText(contents.bytes);
    // Format problems end the load here; throwTextProblems also checks whatever bytes the parser
    // could still lay out.
    if (!text.problems.empty()) throwTextProblems(path, text);
    const SongHeader header = ownHeaderUnderOptions(path, text.header, options, [&](HeaderField field) {
        return textPlace(path, text.headerPlaces[field]) + ": " + HEADER_FIELDS[field].name;
    });
    // The parsed data is moved into the song, not copied. After this line, only text.dataPlaces
    // and text.headerPlaces are still read from text.
    LoadedSong song{path, true, header, std::move(text.data), {}, std::move(text.tags), std::move(text.comments)};
    checkBytes(
        song,
        [&](std::uint32_t offset) {
            return textPlace(path, text.dataPlaces.of(offset)) + ": " + songByteName(song.header, offset);
        },
        [&](std::uint32_t offset) {
            const TextPlace place = text.dataPlaces.of(offset);
            return place.line == 0 ? path : textPlace(path, place);
        });
    return song;
}

LoadedSong loadBinarySong(const std::string& path, const SongBytes& contents, const HeaderOptions& options) {
    if (!contents.complete) {
        throw SongFileError({path + ": " + (contents.size ? std::to_string(*contents.size) + " bytes, more" : "more") +
                             " than the " + std::to_string(MAX_BINARY_SONG_SIZE) + " bytes a song file may have"});
    }
    // readBinarySong yields either a message string or a BinarySong. The string case becomes the
    // only line of the error.
    const auto read = readBinarySong(contents.bytes);
    if (const auto* message = std::get_if<std::string>(&read)) throw SongFileError({path + ": " + *message});
    const BinarySong& file = std::get<BinarySong>(read);
    const SongHeader header = ownHeaderUnderOptions(path, file.header, options, [&](HeaderField field) {
        return path + ": header value " + HEADER_FIELDS[field].name;
    });
    // Layout options are refused above, so songDataSize still follows the file's own layout. A
    // mismatch means the data part is not the length the file's header states.
    if (file.data.size() != header.songDataSize) {
        throw SongFileError({path + ": a song file of mivosong build whose header describes " +
                             std::to_string(header.songDataSize) + " bytes of song data; it holds " +
                             std::to_string(file.data.size()) + " (the file is cut short or was changed)"});
    }
    LoadedSong song{path, false, header, std::vector<std::uint8_t>(file.data.begin(), file.data.end()), {}, file.tags, {}};
    checkBytes(
        song, [&](std::uint32_t offset) { return blockBytePlace(path, song.header, offset); },
        [&](std::uint32_t) { return path; });
    return song;
}

// The options that set the block's layout, as given: " with --channels 255 --rows 9".
std::string layoutOptions(const HeaderOptions& options) {
    std::string given;
    for (const HeaderFieldInfo& row : HEADER_FIELDS) {
        if (isLayoutField(row.field) && options[row.field]) {
            given += std::string(" --") + row.name + " " + std::to_string(*options[row.field]);
        }
    }
    return given.empty() ? "" : " with" + given;
}

// A block of the wrong size under the options that describe it.
std::string blockSizeLine(const std::string& path, const std::string& message, const HeaderOptions& options) {
    return path + ": size of the song block: " + message + layoutOptions(options);
}

// A file that is no text song, no song file and, without header options,
// not the size of the compiled-in song's block: what would make it a song.
std::string notASongLine(const std::string& path, const std::string& found, const SongHeader& blockDefaults) {
    return path + ": not a song file: a text song begins with the line \"" + std::string(SONG_TEXT_MAGIC) + " " +
           std::to_string(SONG_TEXT_VERSION) + "\", a song file of mivosong build with \"" +
           std::string(BINARY_SONG_MAGIC) + "\"; a raw song block needs the header options of its layout " +
           "(--channels, --order-length, --patterns, --rows), or has the compiled-in layout's " +
           std::to_string(blockDefaults.songDataSize) + " bytes. This file has " + found + " bytes";
}

LoadedSong loadBlock(const std::string& path, SongBytes contents, const HeaderOptions& options,
                   const SongHeader& blockDefaults) {
    // The header is checked before the size. A field that no option set is named "compiled-in
    // default", because for a raw block that default is where the value came from.
    const HeaderValues values = headerValuesForBlock(options, blockDefaults);
    throwHeaderProblems(path, values, options, [&](HeaderField field) {
        return path + ": header value " + HEADER_FIELDS[field].name + " (compiled-in default)";
    });

    const SongHeader header = songHeaderFrom(values);
    // A block is accepted only when it was read to its end and has exactly the size that the
    // header describes.
    if (!contents.complete || contents.bytes.size() != header.songDataSize) {
        // The size is known unless the input went on past the block.
        const std::string found = contents.size ? std::to_string(*contents.size)
                                                : "more than " + std::to_string(header.songDataSize);
        // Without any header option, a file of the wrong size is more likely not a song at all.
        // The message then explains all three formats rather than the block layout.
        if (!anyHeaderOption(options)) throw SongFileError({notASongLine(path, found, blockDefaults)});
        throw SongFileError({blockSizeLine(path, blockSizeMessage(header, found), options)});
    }
    LoadedSong song{path, false, header, std::vector<std::uint8_t>(contents.bytes.begin(), contents.bytes.end()), {}, {}, {}};
    // The bytes are already copied into song.data. Clearing the string, which is owned here by
    // value, frees that memory before the check runs.
    contents.bytes = std::string();
    checkBytes(
        song, [&](std::uint32_t offset) { return blockBytePlace(path, song.header, offset); },
        [&](std::uint32_t) { return path; });
    return song;
}

}  // namespace

// what() returns every line joined with newlines. messages keeps the lines separate so that
// callers can print them one by one.
SongFileError::SongFileError(const std::vector<std::string>& lines)
    : std::runtime_error(joinLines(lines)), messages(lines) {}

// With no option at all, the defaults are returned unchanged, frames included. Once any option is
// given, frames follow the rows unless --frames is among them.
HeaderValues headerValuesForBlock(const HeaderOptions& options, const SongHeader& blockDefaults) {
    HeaderValues values = headerValuesOf(blockDefaults);
    if (!anyHeaderOption(options)) return values;
    for (std::uint32_t field = 0; field < HEADER_FIELD_COUNT; ++field) {
        if (options[field]) values[field] = *options[field];
    }
    if (!options[HEADER_FRAMES]) values[HEADER_FRAMES] = framesCoveredByRows(values);
    return values;
}

// data must hold header.songDataSize bytes. Layout options are refused, so chosen has the same
// layout and size as header.
LoadedSong songWithOwnHeader(const std::string& name, const SongHeader& header, const std::uint8_t* data,
                           const HeaderOptions& options) {
    const SongHeader chosen = ownHeaderUnderOptions(name, headerValuesOf(header), options, [&](HeaderField field) {
        return name + ": header value " + HEADER_FIELDS[field].name;
    });
    LoadedSong song{name, false, chosen, std::vector<std::uint8_t>(data, data + header.songDataSize), {}, {}, {}};
    checkBytes(
        song, [&](std::uint32_t offset) { return blockBytePlace(name, song.header, offset); },
        [&](std::uint32_t) { return name; });
    return song;
}

// The format is chosen by the leading bytes: the text magic first, then the binary magic. Anything
// else is treated as a raw block, whatever its content.
LoadedSong songFromBytes(const std::string& path, SongBytes contents, const HeaderOptions& options,
                         const SongHeader& blockDefaults) {
    if (isSongText(contents.bytes)) return loadTextSong(path, contents, options);
    if (isBinarySong(contents.bytes)) return loadBinarySong(path, contents, options);
    return loadBlock(path, std::move(contents), options, blockDefaults);
}

// This serves as the read limit for a raw block. It is 0 when the options make no valid header,
// because loadBlock then fails on the header before it looks at any byte.
std::uint64_t blockSizeOf(const HeaderOptions& options, const SongHeader& blockDefaults) {
    const HeaderValues values = headerValuesForBlock(options, blockDefaults);
    return checkHeaderValues(values).empty() ? songHeaderFrom(values).songDataSize : 0;
}

// Empty options leave the text's own header as it stands.
LoadedSong textSongFromBytes(const std::string& path, const SongBytes& contents) {
    if (!isSongText(contents.bytes)) {
        throw SongFileError({path + ": not a text song: it must begin with the line \"" + std::string(SONG_TEXT_MAGIC) +
                             " " + std::to_string(SONG_TEXT_VERSION) + "\""});
    }
    return loadTextSong(path, contents, HeaderOptions{});
}
