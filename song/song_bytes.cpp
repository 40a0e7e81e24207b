// Song bytes: reading an input to its end, within the limit of its kind.
#include "song/song_bytes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "song/binary_song.h"
#include "song/song_file.h"
#include "song/song_text.h"

namespace {

constexpr std::uint64_t CHUNK_BYTES = 65536;

[[noreturn]] void failReading(const std::string& name, int error) {
    throw SongReadError({"cannot read " + name + ": " + std::strerror(error)});
}

// Appends at most `count` bytes; false at the end of the input.
bool readMore(int descriptor, const std::string& name, std::string& bytes, std::uint64_t count) {
    const std::size_t start = bytes.size();
    // The string grows by count for read to fill, then shrinks to what arrived.
    bytes.resize(start + count);
    ssize_t got = 0;
    do {
        got = ::read(descriptor, bytes.data() + start, count);
    } while (got < 0 && errno == EINTR);
    if (got < 0) failReading(name, errno);
    bytes.resize(start + static_cast<std::size_t>(got));
    // A read of 0 bytes is the end of the input.
    return got > 0;
}

}  // namespace

SongBytes readSongBytes(int descriptor, const std::string& name, std::uint64_t textLimit, std::uint64_t blockLimit) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) failReading(name, errno);
    const bool regular = S_ISREG(status.st_mode);

    SongBytes input{{}, true, std::nullopt};
    bool more = true;
    // Only the first SONG_TEXT_MAGIC.size() bytes are read before the limit is chosen; shorter
    // input stops at its end.
    while (more && input.bytes.size() < SONG_TEXT_MAGIC.size()) {
        more = readMore(descriptor, name, input.bytes, SONG_TEXT_MAGIC.size() - input.bytes.size());
    }
    const std::uint64_t limit = isSongText(input.bytes)     ? textLimit
                                : isBinarySong(input.bytes) ? MAX_BINARY_SONG_SIZE
                                                            : blockLimit;
    if (regular) {
        const auto size = static_cast<std::uint64_t>(status.st_size);
        // A regular file over its limit is not read further; its stat size is returned with
        // complete false.
        if (size > limit) return {std::move(input.bytes), false, size};
        input.bytes.reserve(size);
    }
    // Reading stops one byte past the limit: with limit 100 and 40 bytes held, the next request is
    // at most 61 bytes, just enough to tell an input that is over the limit.
    while (more && input.bytes.size() <= limit) {
        more = readMore(descriptor, name, input.bytes, std::min(CHUNK_BYTES, limit + 1 - input.bytes.size()));
    }
    input.complete = input.bytes.size() <= limit;
    // size stays empty for an incomplete input.
    if (input.complete) input.size = input.bytes.size();
    return input;
}
