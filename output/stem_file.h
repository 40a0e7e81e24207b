// Stem files: one channel's own stereo output, unmastered.
//
// A stem is a WAV file of interleaved stereo IEEE floats (format code 3) at
// 44,100 Hz: the channel's buffer as the row processor left it, frame for
// frame, as 64-bit floats (lossless) or, on request, 32-bit floats (half the
// size, what most audio editors use). The header carries the "fact" chunk
// that non-PCM WAV files have.
#pragma once

#include <cstdint>
#include <string>

enum class StemPrecision { FLOAT32, FLOAT64 };

inline constexpr std::uint32_t STEM_HEADER_SIZE = 58;

// Bytes of one stereo frame: two floats or two doubles.
std::uint32_t stemFrameBytes(StemPrecision precision);

void writeStemHeader(std::uint8_t* header, std::uint32_t frames, StemPrecision precision);

// "DIR/channel-03.wav"
std::string stemPath(const std::string& directory, std::uint32_t channel);
