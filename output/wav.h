// WAV container: stereo at 44,100 Hz, as 16-bit PCM (the mix, as mivo
// writes it) or as IEEE floats of 32 or 64 bits (a channel's own output, a
// stem). One writer makes all of them: the header, then the frames as they
// come, every number little-endian.
//
// A PCM file has the canonical 44-byte header; a float file's header adds
// the format chunk's extension size and the "fact" chunk that non-PCM WAV
// files carry, 58 bytes in all. Both size fields depend on the frame count
// alone, given before the first frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

enum class WavFormat { PCM16, FLOAT32, FLOAT64 };

inline constexpr std::uint32_t WAV_HEADER_SIZE = 44;        // a PCM file's
inline constexpr std::uint32_t WAV_FLOAT_HEADER_SIZE = 58;  // a float file's
inline constexpr std::uint32_t WAV_BYTES_PER_SAMPLE = 2;    // a PCM sample's

std::uint32_t wavHeaderSize(WavFormat format);

// Bytes of one stereo frame: two samples of the format.
std::uint32_t wavFrameBytes(WavFormat format);

// Writes the header of a file of `frames` frames, wavHeaderSize bytes, at `header`.
void writeWavHeader(std::uint8_t* header, WavFormat format, std::uint32_t frames);

// Where a WAV file's bytes go, piece by piece and in order.
using WavSink = std::function<void(const void* bytes, std::size_t size)>;

struct WavWriter {
    WavFormat format;
    WavSink sink;
};

// The header, for a file of `frames` frames.
void writeWavStart(const WavWriter& writer, std::uint32_t frames);

// Interleaved stereo frames: 16-bit samples into a PCM16 file; doubles into
// a float file, FLOAT32 rounding each to the nearest float.
void writeWavFrames(const WavWriter& writer, const std::int16_t* samples, std::uint32_t frames);
void writeWavFrames(const WavWriter& writer, const double* samples, std::uint32_t frames);
