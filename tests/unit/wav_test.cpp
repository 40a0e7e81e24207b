// WAV container: the header of each format and its size fields.
#include "output/wav.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint32_t loadLittleEndian32(const std::uint8_t* at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | at[i];
    return value;
}

TEST(WavHeader, MivoHeaderByteForByte) {
    std::uint8_t header[WAV_HEADER_SIZE];
    writeWavHeader(header, WavFormat::PCM16, 10584000);
    const std::uint8_t expected[WAV_HEADER_SIZE] = {
        'R', 'I', 'F', 'F', 0x24, 0xFF, 0x85, 0x02,  // 42,336,036
        'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
        16, 0, 0, 0, 1, 0, 2, 0,                      // format size, PCM, stereo
        0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0,        // 44,100 Hz, 176,400 bytes/s
        4, 0, 16, 0, 'd', 'a', 't', 'a',              // 4 bytes/frame, 16 bits
        0x00, 0xFF, 0x85, 0x02,                       // 42,336,000
    };
    EXPECT_EQ(std::memcmp(header, expected, WAV_HEADER_SIZE), 0);
}

TEST(WavHeader, SizeFieldsOfEveryFormat) {
    struct Case {
        WavFormat format;
        std::uint32_t frames;
        std::uint32_t riffSize;
        std::uint32_t dataSize;
        std::uint32_t dataSizeAt;  // the offset of the data chunk's size field
    };
    const Case cases[] = {
        {WavFormat::PCM16, 10584000, 42336036, 42336000, 40},  // mivo
        {WavFormat::PCM16, 10628100, 42512436, 42512400, 40},  // mivoplay's image with its lead-in
        {WavFormat::PCM16, 0, 36, 0, 40},
        {WavFormat::FLOAT32, 1000, 8050, 8000, 54},
        {WavFormat::FLOAT64, 1000, 16050, 16000, 54},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> header(wavHeaderSize(c.format));
        writeWavHeader(header.data(), c.format, c.frames);
        EXPECT_EQ(loadLittleEndian32(&header[4]), c.riffSize) << c.frames;
        EXPECT_EQ(loadLittleEndian32(&header[c.dataSizeAt]), c.dataSize) << c.frames;
        EXPECT_EQ(std::string(header.begin() + c.dataSizeAt - 4, header.begin() + c.dataSizeAt), "data");
    }
}

TEST(WavHeader, FloatFilesCarryTheirFormatAndFrameCount) {
    std::uint8_t header[WAV_FLOAT_HEADER_SIZE];
    writeWavHeader(header, WavFormat::FLOAT32, 1234);
    EXPECT_EQ(header[20], 3);   // IEEE float
    EXPECT_EQ(header[34], 32);  // bits per sample
    EXPECT_EQ(std::string(header + 38, header + 42), "fact");
    EXPECT_EQ(loadLittleEndian32(header + 46), 1234u);
}

// The writer hands on the header, then the frames in the file's format.
TEST(WavWriter, WritesHeaderThenFrames) {
    std::string bytes;
    const WavWriter writer{WavFormat::FLOAT32,
                           [&bytes](const void* data, std::size_t size) { bytes.append(static_cast<const char*>(data), size); }};
    writeWavStart(writer, 2);
    const double samples[] = {0.5, -0.25, 1.0 / 3.0, 2.0};
    writeWavFrames(writer, samples, 2);
    ASSERT_EQ(bytes.size(), WAV_FLOAT_HEADER_SIZE + 4 * sizeof(float));
    for (int k = 0; k < 4; ++k) {
        float stored = 0.0f;
        std::memcpy(&stored, bytes.data() + WAV_FLOAT_HEADER_SIZE + k * sizeof(float), sizeof stored);
        EXPECT_EQ(stored, static_cast<float>(samples[k])) << k;
    }
    const std::int16_t pcm[] = {1, -1};
    EXPECT_THROW(writeWavFrames(writer, pcm, 1), std::logic_error);
}

// Texts follow the frames in a LIST chunk that the RIFF size counts; each
// ends in a zero byte and is padded to an even size. No texts, no chunk:
// the header stays the canonical one.
TEST(WavWriter, TextsFollowTheFramesAndTheSizesCountThem) {
    struct Case {
        WavTexts texts;
        std::string chunk;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {{"", ""}, ""},
        {{"Night", ""}, "LIST\x12\0\0\0INFOINAM\x06\0\0\0Night\0"s},
        {{"Go", "Ada"}, "LIST\x1c\0\0\0INFOINAM\x03\0\0\0Go\0\0IART\x04\0\0\0Ada\0"s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wavInfoChunk(c.texts), c.chunk) << c.texts.title;
        std::string bytes;
        const WavWriter writer{WavFormat::PCM16, [&bytes](const void* data, std::size_t size) {
                                   bytes.append(static_cast<const char*>(data), size);
                               }};
        writeWavStart(writer, 1, c.texts);
        const std::int16_t frame[] = {7, -7};
        writeWavFrames(writer, frame, 1);
        writeWavEnd(writer, c.texts);
        ASSERT_EQ(bytes.size(), WAV_HEADER_SIZE + 4 + c.chunk.size());
        EXPECT_EQ(loadLittleEndian32(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 4), bytes.size() - 8);
        EXPECT_EQ(bytes.substr(WAV_HEADER_SIZE + 4), c.chunk);
    }
}

}  // namespace
