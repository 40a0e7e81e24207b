// WAV container: the header of every kind of file, and the frames behind it.
#include "output/wav.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "engine/song.h"

// Samples are written as they lie in memory, which is what WAV wants.
static_assert(std::endian::native == std::endian::little, "WAV samples are written as they lie in memory");

namespace {

constexpr std::uint16_t PCM_FORMAT = 1;
constexpr std::uint16_t IEEE_FLOAT_FORMAT = 3;
constexpr std::uint16_t WAV_CHANNELS = 2;
constexpr std::uint32_t PCM_FORMAT_CHUNK_SIZE = 16;
constexpr std::uint32_t FLOAT_FORMAT_CHUNK_SIZE = 18;  // the PCM fields and an empty extension's size
constexpr std::uint32_t FACT_CHUNK_SIZE = 4;
// A file's total size is this RIFF size plus 8.
constexpr std::uint32_t RIFF_SIZE_FIELD_END = 8;  // the RIFF size counts every byte after it

// Frames converted to 32-bit floats at a time.
constexpr std::uint32_t FLOAT_CONVERSION_FRAMES = 4096;

bool isFloat(WavFormat format) {
    return format != WavFormat::PCM16;
}

// Stores numbers and tags one after another.
struct HeaderCursor {
    std::uint8_t* at;

    void tag(const char* name) {
        std::memcpy(at, name, 4);
        at += 4;
    }
    void u16(std::uint16_t value) {
        // Low byte first: 0x1234 is stored as 0x34, 0x12.
        at[0] = static_cast<std::uint8_t>(value);
        at[1] = static_cast<std::uint8_t>(value >> 8);
        at += 2;
    }
    void u32(std::uint32_t value) {
        for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
        at += 4;
    }
};

// The same byte order as HeaderCursor::u32, but into a string, for the INFO chunk, which is built
// in memory.
std::string littleEndian32(std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    return bytes;
}

}  // namespace

// 44 bytes for PCM16, 58 for either float format.
std::uint32_t wavHeaderSize(WavFormat format) {
    return isFloat(format) ? WAV_FLOAT_HEADER_SIZE : WAV_HEADER_SIZE;
}

std::uint32_t wavFrameBytes(WavFormat format) {
    // PCM16 gives 4 bytes a frame, FLOAT32 8, FLOAT64 16.
    switch (format) {
    case WavFormat::PCM16:
        return WAV_CHANNELS * WAV_BYTES_PER_SAMPLE;
    case WavFormat::FLOAT32:
        return WAV_CHANNELS * sizeof(float);
    case WavFormat::FLOAT64:
        return WAV_CHANNELS * sizeof(double);
    }
    // Reached only for a value outside the enum.
    throw std::logic_error("unknown WAV format");
}

void writeWavHeader(std::uint8_t* header, WavFormat format, std::uint32_t frames, std::uint32_t trailingBytes) {
    const std::uint32_t frameBytes = wavFrameBytes(format);
    // PCM16 with 1000 frames and nothing trailing: dataSize 4000, RIFF size 4000 + 44 - 8 = 4036.
    const std::uint32_t dataSize = frames * frameBytes;
    HeaderCursor cursor{header};
    cursor.tag("RIFF");
    // trailingBytes is the INFO chunk's size, so the RIFF size also covers what follows the
    // frames.
    cursor.u32(dataSize + wavHeaderSize(format) - RIFF_SIZE_FIELD_END + trailingBytes);
    cursor.tag("WAVE");
    cursor.tag("fmt ");
    cursor.u32(isFloat(format) ? FLOAT_FORMAT_CHUNK_SIZE : PCM_FORMAT_CHUNK_SIZE);
    cursor.u16(isFloat(format) ? IEEE_FLOAT_FORMAT : PCM_FORMAT);
    cursor.u16(WAV_CHANNELS);
    cursor.u32(SAMPLE_RATE);
    cursor.u32(SAMPLE_RATE * frameBytes);
    cursor.u16(static_cast<std::uint16_t>(frameBytes));
    cursor.u16(static_cast<std::uint16_t>(8 * frameBytes / WAV_CHANNELS));
    // The extension size (2) and the fact chunk (12) are the 14 bytes that take a float header
    // from 44 to 58.
    if (isFloat(format)) {
        cursor.u16(0);
        cursor.tag("fact");
        cursor.u32(FACT_CHUNK_SIZE);
        cursor.u32(frames);
    }
    cursor.tag("data");
    cursor.u32(dataSize);
}

std::string wavInfoChunk(const WavTexts& texts) {
    std::string info;
    for (const auto& [id, text] : {std::pair{"INAM", &texts.title}, std::pair{"IART", &texts.artist}}) {
        if (text->empty()) continue;
        // Each text ends in a zero byte, and a chunk of odd size is padded to an even one.
        const std::string body = *text + '\0' + (text->size() % 2 == 0 ? std::string(1, '\0') : std::string());
        info += id + littleEndian32(static_cast<std::uint32_t>(text->size() + 1)) + body;
    }
    if (info.empty()) return info;
    info = "INFO" + info;
    // The LIST size counts "INFO" and every subchunk: one 12-byte subchunk gives 16, a 24-byte
    // chunk in all.
    return "LIST" + littleEndian32(static_cast<std::uint32_t>(info.size())) + info;
}

void writeWavStart(const WavWriter& writer, std::uint32_t frames, const WavTexts& texts) {
    // Sized for the larger header; only wavHeaderSize bytes are passed on, 44 for PCM16.
    std::uint8_t header[WAV_FLOAT_HEADER_SIZE];
    // The chunk is built here and again in writeWavEnd, so both calls need the same texts for the
    // RIFF size to match the bytes written.
    writeWavHeader(header, writer.format, frames, static_cast<std::uint32_t>(wavInfoChunk(texts).size()));
    writer.sink(header, wavHeaderSize(writer.format));
}

void writeWavEnd(const WavWriter& writer, const WavTexts& texts) {
    const std::string info = wavInfoChunk(texts);
    if (!info.empty()) writer.sink(info.data(), info.size());
}

void writeWavFrames(const WavWriter& writer, const std::int16_t* samples, std::uint32_t frames) {
    if (writer.format != WavFormat::PCM16) throw std::logic_error("16-bit frames for a float WAV file");
    writer.sink(samples, std::size_t{frames} * wavFrameBytes(writer.format));
}

void writeWavFrames(const WavWriter& writer, const double* samples, std::uint32_t frames) {
    // Doubles go out as they lie in memory, little-endian by the static_assert.
    if (writer.format == WavFormat::FLOAT64) return writer.sink(samples, std::size_t{frames} * wavFrameBytes(writer.format));
    if (writer.format != WavFormat::FLOAT32) throw std::logic_error("float frames for a 16-bit WAV file");
    // 8192 floats, 32 KiB on the stack, whatever the frame count.
    float converted[WAV_CHANNELS * FLOAT_CONVERSION_FRAMES];
    // 10,000 frames go in pieces of 4096, 4096 and 1808; zero frames write nothing.
    for (std::uint32_t frame = 0; frame < frames; frame += FLOAT_CONVERSION_FRAMES) {
        const std::uint32_t count = std::min(FLOAT_CONVERSION_FRAMES, frames - frame);
        const double* from = samples + std::size_t{WAV_CHANNELS} * frame;
        std::transform(from, from + WAV_CHANNELS * count, converted, [](double x) { return static_cast<float>(x); });
        writer.sink(converted, std::size_t{count} * wavFrameBytes(writer.format));
    }
}
