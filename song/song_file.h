// Song files: reading a raw block or a text song, checked, into memory.
//
// A text song carries its own header, which header options may override
// except for its layout. A raw SongData block takes its header from
// command-line options, with a default header (in mivosong the compiled-in
// song's) for the rest; once any option is given, the frames default to
// those the rows cover.
// Problems come back as messages that name the file and the place: line
// and column in a text song; channel, byte offset and field in a block.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/song.h"
#include "output/output_file.h"
#include "song/header_options.h"
#include "song/song_bytes.h"
#include "song/song_check.h"

// The name that stands for standard input (as a song) and standard output.
inline constexpr const char* STANDARD_STREAM_NAME = "-";
inline constexpr const char* STANDARD_INPUT_NAME = "standard input";

struct SongFile {
    std::string path;
    bool isText = false;
    SongHeader header{};             // valid; songData stays null
    std::vector<std::uint8_t> data;  // SongData, header.songDataSize bytes, valid
    // What is valid but hardly meant (a filter that can go unstable), one
    // message per line, each beginning with the file's name.
    std::vector<std::string> warnings;
    std::optional<FileIdentity> identity;  // of a regular file, so that no output overwrites it
};

// Everything wrong with a song file, one message per line, each beginning
// with the file's name.
class SongFileError : public std::runtime_error {
public:
    explicit SongFileError(const std::vector<std::string>& messages);
    std::vector<std::string> messages;
};

// Reads and checks a song, a text song or a raw block, from standard input
// for "-"; `blockDefaults` is the header a raw block has where no option is
// given, named "compiled-in default" in problems. Throws SongFileError
// when the file cannot be read (with the system's reason) or holds no valid
// song.
SongFile loadSongFile(const std::string& path, const HeaderOptions& options, const SongHeader& blockDefaults);

// The same for a file that must be a text song.
SongFile loadTextSongFile(const std::string& path);

// Checks a song whose bytes are read already: loadSongFile after reading.
// `path` names the song in messages.
SongFile songFromBytes(const std::string& path, SongBytes contents, const HeaderOptions& options,
                       const SongHeader& blockDefaults);

// A song already in memory with a header of its own (the compiled-in
// song), taken under header options as a text song takes them and checked
// the same way; `name` stands for the file in messages.
SongFile songWithOwnHeader(const std::string& name, const SongHeader& header, const std::uint8_t* data,
                           const HeaderOptions& options);

// The header of a raw block under the given options.
HeaderValues headerValuesForBlock(const HeaderOptions& options, const SongHeader& blockDefaults);
