// Output formats of a render: 16-bit WAV as mivo writes it, the very same
// samples as FLAC, and Ogg Vorbis or MP3 for sharing.
//
// WAV is the render's own image. The others are encoded in memory through
// libsndfile (which uses libFLAC, libvorbis and LAME) as the samples come,
// and the file is written as a whole once complete, so that a pipe gets a
// complete file with the sizes in its headers.
#pragma once

#include <cstdint>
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

// A library failure while encoding, with the library's reason.
class AudioEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Encodes interleaved 16-bit stereo at 44,100 Hz, given piece by piece, into
// a whole file in a format other than WAV. Throws AudioEncodingError.
// Text tags of an encoded file; empty ones are left out.
struct AudioTags {
    std::string title;
    std::string artist;
};

class AudioEncoder {
public:
    explicit AudioEncoder(AudioFormat format, const AudioTags& tags = {});
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    void write(const std::int16_t* samples, std::uint32_t frames);
    // Writes what the encoder still holds and the final headers; returns the file.
    std::string finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};
