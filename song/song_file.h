// Song files: reading a raw block or a text song from a file, or from
// standard input, into memory, and loading it as song_load.h does.
#pragma once

#include <optional>
#include <string>

#include "output/output_file.h"
#include "song/song_load.h"

// The name that stands for standard input (as a song) and standard output.
inline constexpr const char* STANDARD_STREAM_NAME = "-";
inline constexpr const char* STANDARD_INPUT_NAME = "standard input";

// What a song is read from. A name given on the command line may be any
// file: a FIFO or a device is read as a pipe is (a FIFO that no program has
// open for writing holds nothing). A file read again while it is watched
// must be a regular file, so that reading it can never wait.
enum class SongInput { ANY_FILE, REGULAR_FILE };

// A song file that cannot be read at all (missing, unreadable, not a file):
// one message, "cannot read NAME: REASON", which the program puts its own
// name before, as before its other errors.
class SongReadError : public SongFileError {
public:
    using SongFileError::SongFileError;
};

struct SongFile : LoadedSong {
    std::optional<FileIdentity> identity;  // of a regular file, so that no output overwrites it
};

// Reads and checks a song, a text song or a raw block, from standard input
// for "-"; `blockDefaults` is the header a raw block has where no option is
// given. Throws SongFileError when the file cannot be read (with the
// system's reason) or holds no valid song. Messages, and the song's path,
// name the file as shownName (messages/shown_input.h) shows it.
SongFile loadSongFile(const std::string& path, const HeaderOptions& options, const SongHeader& blockDefaults,
                      SongInput accepted = SongInput::ANY_FILE);

// The same for a file that must be a text song.
SongFile loadTextSongFile(const std::string& path);
