// Stem files: the float WAV header and the stem's name.
#include "output/stem_file.h"

#include <cstdio>
#include <cstring>

#include "engine/song.h"
#include "output/wav.h"

namespace {

constexpr std::uint16_t IEEE_FLOAT_FORMAT = 3;
constexpr std::uint16_t STEM_CHANNELS = 2;
constexpr std::uint32_t FORMAT_CHUNK_SIZE = 18;  // the 16 PCM bytes and an empty extension size
constexpr std::uint32_t FACT_CHUNK_SIZE = 4;
constexpr std::uint32_t RIFF_SIZE_EXTRA = STEM_HEADER_SIZE - 8;  // all after the RIFF size field

}  // namespace

std::uint32_t stemFrameBytes(StemPrecision precision) {
    return precision == StemPrecision::FLOAT32 ? STEM_CHANNELS * sizeof(float) : CHANNEL_FRAME_BYTES;
}

// `header` must hold STEM_HEADER_SIZE bytes: the fields below take
// 4+4+4+4+4+2+2+4+4+2+2+2+4+4+4+4+4 = 58.
void writeStemHeader(std::uint8_t* header, std::uint32_t frames, StemPrecision precision) {
    const std::uint32_t frameBytes = stemFrameBytes(precision);
    // For FLOAT32, frameBytes is 8, so 1000 frames give dataSize 8000 and a RIFF size of 8050.
    const std::uint32_t dataSize = frames * frameBytes;
    std::uint8_t* at = header;
    auto tag = [&at](const char* name) {
        std::memcpy(at, name, 4);
        at += 4;
    };
    auto u16 = [&at](std::uint16_t value) {
        storeLittleEndian16(at, value);
        at += 2;
    };
    auto u32 = [&at](std::uint32_t value) {
        storeLittleEndian32(at, value);
        at += 4;
    };
    tag("RIFF");
    u32(dataSize + RIFF_SIZE_EXTRA);
    tag("WAVE");
    tag("fmt ");
    u32(FORMAT_CHUNK_SIZE);
    u16(IEEE_FLOAT_FORMAT);
    u16(STEM_CHANNELS);
    u32(SAMPLE_RATE);
    // Byte rate and block align follow the precision: FLOAT32 gives 44,100 × 8 = 352,800 bytes a
    // second and 8 bytes a frame.
    u32(SAMPLE_RATE * frameBytes);
    u16(static_cast<std::uint16_t>(frameBytes));
    // Bits per sample are half a frame's bits: 8 × 8 / 2 = 32 for FLOAT32.
    u16(static_cast<std::uint16_t>(8 * frameBytes / STEM_CHANNELS));
    // The empty extension's size, which FORMAT_CHUNK_SIZE of 18 counts.
    u16(0);
    tag("fact");
    u32(FACT_CHUNK_SIZE);
    u32(frames);
    tag("data");
    u32(dataSize);
}

std::string stemPath(const std::string& directory, std::uint32_t channel) {
    char name[32];
    // Channel 3 gives "channel-03.wav"; channel 100 and up gets three digits. A directory of "out"
    // or "out/" gives "out/channel-03.wav", an empty one the bare name.
    std::snprintf(name, sizeof name, "channel-%02u.wav", channel);
    return directory + (directory.empty() || directory.back() == '/' ? "" : "/") + name;
}
