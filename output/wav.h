// WAV container: stereo at 44,100 Hz, as 16-bit PCM (the mix, as mivo
// writes it) or as IEEE floats of 32 or 64 bits (a channel's own output, a
// stem). One writer makes all of them: the header, then the frames as they
// come, every number little-endian.
//
// A PCM file has the canonical 44-byte header; a float file's header adds
// the format chunk's extension size and the "fact" chunk that non-PCM WAV
// files carry, 58 bytes in all. A song's title and artist, when it has
// them, follow the frames in a LIST chunk of INFO texts; the sizes in the
// header count it, so they depend on the frame count and the texts alone,
// both known before the first frame. Without texts nothing follows the
// frames and the header is the canonical one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

enum class WavFormat { PCM16, FLOAT32, FLOAT64 };

inline constexpr std::uint32_t WAV_HEADER_SIZE = 44;        // a PCM file's
inline constexpr std::uint32_t WAV_FLOAT_HEADER_SIZE = 58;  // a float file's
inline constexpr std::uint32_t WAV_BYTES_PER_SAMPLE = 2;    // a PCM sample's

std::uint32_t wavHeaderSize(WavFormat format);

// Bytes of one stereo frame: two samples of the format.
std::uint32_t wavFrameBytes(WavFormat format);

// Writes the header of a file of `frames` frames, wavHeaderSize bytes, at
// `header`; `trailingBytes` is the size of what follows the frames.
void writeWavHeader(std::uint8_t* header, WavFormat format, std::uint32_t frames, std::uint32_t trailingBytes = 0);

// The texts a WAV file may carry; empty ones are left out.
struct WavTexts {
    std::string title;
    std::string artist;
};

// The LIST chunk of INFO texts that follows the frames: empty when every
// text is.
std::string wavInfoChunk(const WavTexts& texts);

// Where a WAV file's bytes go, piece by piece and in order.
using WavSink = std::function<void(const void* bytes, std::size_t size)>;

struct WavWriter {
    WavFormat format;
    WavSink sink;
};

// The header, for a file of `frames` frames and the INFO texts `texts`.
void writeWavStart(const WavWriter& writer, std::uint32_t frames, const WavTexts& texts = {});

// What follows the last frame: the INFO texts, the same as at the start.
void writeWavEnd(const WavWriter& writer, const WavTexts& texts);

// Interleaved stereo frames: 16-bit samples into a PCM16 file; doubles into
// a float file, FLOAT32 rounding each to the nearest float.
void writeWavFrames(const WavWriter& writer, const std::int16_t* samples, std::uint32_t frames);
void writeWavFrames(const WavWriter& writer, const double* samples, std::uint32_t frames);
