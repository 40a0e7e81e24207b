// Song files: reading a file (or standard input) into memory, then loading it.
#include "song/song_file.h"

#include <fcntl.h>
#include <sys/stat.h>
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

[[noreturn]] void failReading(const std::string& name, const std::string& reason) {
    throw SongReadError({"cannot read " + name + ": " + reason});
}

// What a file other than a regular one is, for a message that refuses it.
const char* kindOf(const struct stat& status) {
    if (S_ISDIR(status.st_mode)) return "a folder";
    if (S_ISFIFO(status.st_mode)) return "a FIFO";
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return "a device";
    return "a special file";
}

bool makeBlocking(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    return flags >= 0 && ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

struct OpenedSongFile {
    int descriptor;
    bool isFifo;
};

// Opens a song file without waiting: the open of a FIFO that no program
// writes to would wait for one for ever. A regular file is ready to read;
// anything else is refused when `accepted` asks for a regular file, and is
// read otherwise as a pipe is, waiting for what a writer that has it open
// sends.
OpenedSongFile openSongFile(const std::string& path, const std::string& name, SongInput accepted) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0) failReading(name, std::strerror(errno));
    struct stat status {};
    std::string problem;
    if (::fstat(descriptor, &status) != 0) problem = std::strerror(errno);
    else if (S_ISREG(status.st_mode)) return {descriptor, false};
    else if (accepted == SongInput::REGULAR_FILE) problem = std::string("it is ") + kindOf(status) + ", not a regular file";
    else if (makeBlocking(descriptor)) return {descriptor, S_ISFIFO(status.st_mode)};
    else problem = std::strerror(errno);
    ::close(descriptor);
    failReading(name, problem);
}

// The whole file, or standard input for "-", or its beginning when it is
// larger than a song can be: a block is no larger than `blockLimit`, a text
// song no larger than MAX_SONG_TEXT_SIZE. `name` is what messages call it.
FileContents readWholeFile(const std::string& path, const std::string& name, std::uint64_t blockLimit,
                           SongInput accepted) {
    if (path == STANDARD_STREAM_NAME) {
        return {readSongBytes(STDIN_FILENO, name, MAX_SONG_TEXT_SIZE, blockLimit), regularFileIdentity(STDIN_FILENO)};
    }
    const OpenedSongFile file = openSongFile(path, name, accepted);
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{file.descriptor};
    SongBytes song = readSongBytes(file.descriptor, name, MAX_SONG_TEXT_SIZE, blockLimit);
    if (file.isFifo && song.bytes.empty()) failReading(name, "nothing was written to the FIFO (no program had it open for writing)");
    return {std::move(song), regularFileIdentity(file.descriptor)};
}

// What messages call the song: its name, escaped, or "standard input".
std::string songName(const std::string& path) {
    return path == STANDARD_STREAM_NAME ? STANDARD_INPUT_NAME : shownName(path);
}

}  // namespace

SongFile loadSongFile(const std::string& path, const HeaderOptions& options, const SongHeader& blockDefaults,
                      SongInput accepted) {
    const std::string name = songName(path);
    FileContents contents = readWholeFile(path, name, blockSizeOf(options, blockDefaults), accepted);
    return {songFromBytes(name, std::move(contents.song), options, blockDefaults), contents.identity};
}

SongFile loadTextSongFile(const std::string& path) {
    const std::string name = songName(path);
    // Anything but a text song is refused unread.
    FileContents contents = readWholeFile(path, name, 0, SongInput::ANY_FILE);
    return {textSongFromBytes(name, contents.song), contents.identity};
}
