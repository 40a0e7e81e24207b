// Song files: reading a file (or standard input) into memory, then loading it.
#include "song/song_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "messages/shown_input.h"
#include "song/song_bytes.h"
#include "song/song_text.h"

namespace {

struct FileContents {
    SongBytes song;
    std::optional<FileIdentity> identity;
};

// The whole file, or standard input for "-", or its beginning when it is
// larger than a song can be: a block is no larger than `blockLimit`, a text
// song no larger than MAX_SONG_TEXT_SIZE. `name` is what messages call it.
FileContents readWholeFile(const std::string& path, const std::string& name, std::uint64_t blockLimit) {
    if (path == STANDARD_STREAM_NAME) {
        return {readSongBytes(STDIN_FILENO, name, MAX_SONG_TEXT_SIZE, blockLimit), regularFileIdentity(STDIN_FILENO)};
    }
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) throw SongFileError({"cannot read " + name + ": " + std::strerror(errno)});
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{descriptor};
    return {readSongBytes(descriptor, name, MAX_SONG_TEXT_SIZE, blockLimit), regularFileIdentity(descriptor)};
}

// What messages call the song: its name, escaped, or "standard input".
std::string songName(const std::string& path) {
    return path == STANDARD_STREAM_NAME ? STANDARD_INPUT_NAME : shownName(path);
}

}  // namespace

SongFile loadSongFile(const std::string& path, const HeaderOptions& options, const SongHeader& blockDefaults) {
    const std::string name = songName(path);
    FileContents contents = readWholeFile(path, name, blockSizeOf(options, blockDefaults));
    return {songFromBytes(name, std::move(contents.song), options, blockDefaults), contents.identity};
}

SongFile loadTextSongFile(const std::string& path) {
    const std::string name = songName(path);
    // Anything but a text song is refused unread.
    FileContents contents = readWholeFile(path, name, 0);
    return {textSongFromBytes(name, contents.song), contents.identity};
}
