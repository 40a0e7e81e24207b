// Binary song files: writing and reading the prefix.
#include "song/binary_song.h"

namespace {

constexpr unsigned BITS_PER_BYTE = 8;

// Writes the value in BINARY_SONG_FIELD_BYTES bytes, lowest byte first, so numberAt reads it back
// in the same order; bits above that width are dropped.
void appendNumber(std::string& out, std::uint64_t value) {
    for (std::uint32_t byte = 0; byte < BINARY_SONG_FIELD_BYTES; ++byte) {
        out += static_cast<char>((value >> (BITS_PER_BYTE * byte)) & 0xFF);
    }
}

// Reads a field written by appendNumber; it does no bounds check, so the caller must make sure the
// field's bytes lie within `bytes`.
std::uint32_t numberAt(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::uint32_t byte = 0; byte < BINARY_SONG_FIELD_BYTES; ++byte) {
        value |= std::uint32_t{static_cast<std::uint8_t>(bytes[at + byte])} << (BITS_PER_BYTE * byte);
    }
    return value;
}

}  // namespace

bool isBinarySong(std::string_view bytes) {
    return bytes.starts_with(BINARY_SONG_MAGIC);
}

std::string binarySongBytes(const SongHeader& song, const std::uint8_t* data, const SongTags& tags) {
    std::string out(BINARY_SONG_MAGIC);
    appendNumber(out, BINARY_SONG_VERSION);
    // The header values go out in headerValuesOf's order, the order in which readBinarySong fills
    // song.header.
    for (const std::uint64_t value : headerValuesOf(song)) appendNumber(out, value);
    // Title, then author, each as its byte length followed by its bytes; readBinarySong expects
    // this same order.
    for (const std::string* tag : {&tags.title, &tags.author}) {
        appendNumber(out, tag->size());
        out += *tag;
    }
    out.append(reinterpret_cast<const char*>(data), song.songDataSize);
    return out;
}

std::variant<BinarySong, std::string> readBinarySong(std::string_view bytes) {
    if (bytes.size() < BINARY_SONG_PREFIX_SIZE) {
        return "a song file of mivosong build, cut short: its header takes " + std::to_string(BINARY_SONG_PREFIX_SIZE) +
               " bytes, the file has " + std::to_string(bytes.size());
    }
    std::size_t at = BINARY_SONG_MAGIC.size();
    const std::uint32_t version = numberAt(bytes, at);
    if (version != BINARY_SONG_VERSION) {
        return "a song file of format version " + std::to_string(version) + "; this mivo reads version " +
               std::to_string(BINARY_SONG_VERSION);
    }
    BinarySong song{};
    at += BINARY_SONG_FIELD_BYTES;
    for (std::uint64_t& value : song.header) {
        value = numberAt(bytes, at);
        at += BINARY_SONG_FIELD_BYTES;
    }
    for (std::string* tag : {&song.tags.title, &song.tags.author}) {
        // The test subtracts rather than adding to `at`, so it cannot overflow; it relies on `at`
        // never passing the end.
        if (bytes.size() - at < BINARY_SONG_FIELD_BYTES) return std::string("a song file of mivosong build, cut short in its tags");
        const std::uint32_t length = numberAt(bytes, at);
        at += BINARY_SONG_FIELD_BYTES;
        // A tag longer than MAX_TAG_BYTES, or one running past the end of the file, is refused
        // before any copy is made.
        if (length > MAX_TAG_BYTES || bytes.size() - at < length) {
            return "a song file of mivosong build with a tag of " + std::to_string(length) + " bytes; allowed at most " +
                   std::to_string(MAX_TAG_BYTES) + ", within the file";
        }
        *tag = std::string(bytes.substr(at, length));
        at += length;
    }
    // The song data is all the bytes left, as a view into `bytes`, so `bytes` must outlive the
    // result.
    song.data = bytes.substr(at);
    return song;
}
