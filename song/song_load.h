// Loading a song from bytes in memory: a text song or a raw block, checked.
//
// A text song carries its own header, which header options may override
// except for its layout. A raw SongData block takes its header from
// header options, with a default header (the compiled-in song's) for the
// rest; once any option is given, the frames default to those the rows
// cover. Problems come back as messages that name the song and the place:
// line and column in a text song; channel, byte offset and field in a block.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/song.h"
#include "song/header_options.h"
#include "song/song_check.h"
#include "song/song_text.h"

// A song's bytes as read: the whole input, or only its beginning when it is
// larger than a song can be.
struct SongBytes {
    std::string bytes;  // the whole input; when `complete` is false only its beginning
    bool complete;      // false: the input is larger than its limit
    // The input's size where it is known: always when complete, and for a
    // regular file; unknown for an input that goes on past its limit.
    std::optional<std::uint64_t> size;
};

struct LoadedSong {
    std::string path;  // what messages call the song
    bool isText = false;
    SongHeader header{};             // valid; songData stays null
    std::vector<std::uint8_t> data;  // SongData, header.songDataSize bytes, valid
    // What is valid but hardly meant (a filter that can go unstable), one
    // message per line, each beginning with the song's name.
    std::vector<std::string> warnings;
    SongTags tags;  // a text song's or song file's title and author; none for a raw block
    TextComments comments;  // a text song's own comments, for dump to keep
};

// Everything wrong with a song, one message per line, each beginning with
// the song's name.
class SongFileError : public std::runtime_error {
public:
    explicit SongFileError(const std::vector<std::string>& messages);
    std::vector<std::string> messages;
};

// Checks a song whose bytes are read already. `path` names the song in
// messages; `blockDefaults` is the header a raw block has where no option
// is given, named "compiled-in default" in problems. Throws SongFileError
// when the bytes hold no valid song.
LoadedSong songFromBytes(const std::string& path, SongBytes contents, const HeaderOptions& options,
                         const SongHeader& blockDefaults);

// A song already in memory with a header of its own (the compiled-in
// song), taken under header options as a text song takes them and checked
// the same way; `name` stands for the file in messages.
LoadedSong songWithOwnHeader(const std::string& name, const SongHeader& header, const std::uint8_t* data,
                             const HeaderOptions& options);

// The header of a raw block under the given options.
HeaderValues headerValuesForBlock(const HeaderOptions& options, const SongHeader& blockDefaults);

// The block size under the header options; 0 when they make no header, as
// then the block is never looked at.
std::uint64_t blockSizeOf(const HeaderOptions& options, const SongHeader& blockDefaults);

// The same as songFromBytes for bytes that must be a text song.
LoadedSong textSongFromBytes(const std::string& path, const SongBytes& contents);
