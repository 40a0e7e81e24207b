// Output formats of a render: 16-bit WAV as mivo writes it, the very same
// samples as FLAC, and Ogg Vorbis or MP3 for sharing.
//
// WAV is the render's own image. The others are encoded through libsndfile
// (which uses libFLAC, libvorbis and LAME) as the samples come, and their
// bytes go on to the output at once, as a WAV file's do.
//
// An encoder goes back to its headers once it knows the sizes; a file
// written through a temporary file lets it. A stream (a pipe, a device,
// standard output) cannot go back, and keeps the headers as they were first
// written, which the formats' streaming use allows for:
// - FLAC: STREAMINFO gives the total samples as unknown (0), the frame
//   sizes as unknown and no MD5 signature; a decoder reads to the end.
// - Ogg Vorbis: nothing is ever gone back to; a stream is a file.
// - MP3: the first frame, which LAME keeps for its tag (the length, the
//   encoder's delay and padding), stays an empty frame, heard as 26 ms of
//   silence by players that cannot find the tag; they count the length by
//   reading the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

enum class AudioFormat { WAV, FLAC, OGG_VORBIS, MP3 };

// The names --format takes, which are also the extensions: for messages.
inline constexpr const char* AUDIO_FORMAT_LIST = "wav, flac, ogg, mp3";

// The format --format names, or nothing for an unknown name.
std::optional<AudioFormat> audioFormatNamed(const std::string& name);

// The format a file name asks for by its extension (in any case); WAV for a
// name without one; nothing for an unknown extension.
std::optional<AudioFormat> audioFormatOfFile(const std::string& path);

// "wav", "flac", "ogg", "mp3": the extension of a file of the format.
const char* audioFormatExtension(AudioFormat format);

// A library failure while encoding, with the library's reason.
class AudioEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where an encoded file's bytes go, as the encoder makes them. What the
// sink throws comes out of the encoder's call that made the bytes.
struct EncodedSink {
    // Bytes at the file's end.
    std::function<void(const void* bytes, std::size_t size)> append;
    // Bytes written over earlier ones, `offset` bytes from the file's start;
    // empty for a stream, which keeps what it was sent first.
    std::function<void(std::uint64_t offset, const void* bytes, std::size_t size)> overwrite;
};

// Text tags of an encoded file; empty ones are left out.
struct AudioTags {
    std::string title;
    std::string artist;
};

// Encodes interleaved 16-bit stereo at 44,100 Hz, given piece by piece, into
// a file in a format other than WAV. Throws AudioEncodingError.
class AudioEncoder {
public:
    AudioEncoder(AudioFormat format, EncodedSink sink, const AudioTags& tags = {});
    // An encoder never finished sends nothing more to its sink.
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    void write(const std::int16_t* samples, std::uint32_t frames);
    // Writes what the encoder still holds, and the final headers where the
    // sink can overwrite.
    void finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};
