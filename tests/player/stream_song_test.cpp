// Streaming renderer: the image as it fills, the start of playback, the
// per-row mastering, and the ring that holds the image, with a recording
// stand-in for the sound layer.
#include "programs/mivoplay/stream_song.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "assets/song_asset.h"
#include "engine/master_bus.h"
#include "engine/row_processor.h"
#include "output/wav.h"
#include "tests/player/image_reader.h"
#include "tests/player/player_songs.h"

namespace {

using mivoplay::RenderContext;

constexpr std::uint32_t LEAD_IN_BYTES = 176400;
constexpr std::uint32_t SONG_START = WAV_HEADER_SIZE + LEAD_IN_BYTES;  // image byte of the song's first sample

// What the sound layer was given when playback started.
struct PlaybackStart {
    std::uint32_t published;             // bytes complete at that moment
    std::vector<std::uint8_t> complete;  // those bytes
};

struct StopStreaming {};

// The stand-in for the sound layer: records every start; can end the stream
// right there, for songs too long to render in a unit test.
struct RecordingOutput {
    std::vector<PlaybackStart> starts;
    bool stopAtStart = false;

    mivoplay::StartPlayback starter() {
        return [this](const RenderContext& context) {
            // The ring holds every byte up to the start: none of them is overwritten yet.
            const std::uint32_t published = context.image.completeBytes.load();
            std::vector<std::uint8_t> complete(published);
            readRing(context.image, 0, published, complete.data(), published);
            starts.push_back({published, complete});
            if (stopAtStart) throw StopStreaming{};
        };
    }
};

struct Stream {
    RecordingOutput output;
    std::vector<std::uint8_t> image;  // the whole image, as read
    std::uint32_t published = 0;      // its published bytes at the end
};

// How the sound layer reads the image: so many bytes at a time, with a
// pause after each piece for a slow one.
struct Reader {
    std::uint32_t pieceBytes;
    std::chrono::microseconds pause;
};

// Streams the song into the smallest ring it allows, so that the ring wraps
// in every song with more than a few rows, while `reader` reads it.
Stream streamSong(const SongHeader& song, Reader reader = {4096, {}}) {
    Stream stream;
    RenderContext context;
    mivoplay::initRenderContext(context, song, mivoplay::smallestRingBytes(song));
    pullImage(context, stream.output.starter(), reader.pieceBytes,
              [&](const std::uint8_t* bytes, std::uint32_t size) {
                  stream.image.insert(stream.image.end(), bytes, bytes + size);
                  std::this_thread::sleep_for(reader.pause);
              });
    stream.published = context.image.completeBytes.load();
    return stream;
}

std::uint32_t readU32(const std::vector<std::uint8_t>& bytes, std::uint32_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// The header announces the lead-in and the song, and the lead-in is silent.
void expectHeaderAndLeadIn(const std::vector<std::uint8_t>& image, const SongHeader& song) {
    ASSERT_GE(image.size(), SONG_START);
    const std::uint32_t dataSize = 2 * (song.songSamples + 88200);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 4), "RIFF");
    EXPECT_EQ(readU32(image, 4), dataSize + 36);
    EXPECT_EQ(std::string(image.begin() + 8, image.begin() + 12), "WAVE");
    EXPECT_EQ(std::string(image.begin() + 36, image.begin() + 40), "data");
    EXPECT_EQ(readU32(image, 40), dataSize);
    for (std::uint32_t i = WAV_HEADER_SIZE; i < SONG_START; ++i) ASSERT_EQ(image[i], 0) << "lead-in byte " << i;
}

TEST(StreamSong, CompiledInSongStartsPlaybackAfterFourRows) {
    SongHeader song = compiledInSongHeader();
    ASSERT_EQ(song.songDataSize, SONG_ASSET_SIZE);
    std::vector<std::uint8_t> data(SONG_ASSET, SONG_ASSET + SONG_ASSET_SIZE);
    song.songData = data.data();

    RecordingOutput output;
    output.stopAtStart = true;
    RenderContext context;
    mivoplay::initRenderContext(context, song);
    EXPECT_THROW(mivoplay::streamSong(context, output.starter()), StopStreaming);

    ASSERT_EQ(output.starts.size(), 1u);
    EXPECT_EQ(output.starts[0].published, 259132u);  // header, 1 s of lead-in, 4 rows of 5,168 frames
    EXPECT_EQ(readU32(output.starts[0].complete, 40), 42512400u);
    expectHeaderAndLeadIn(output.starts[0].complete, song);
}

TEST(StreamSong, PlaybackStartsOnceAfterTheFirstRows) {
    struct Case {
        const char* what;
        PlayerSongShape shape;
        std::size_t starts;
        std::uint32_t songBytesAtStart;  // behind header and lead-in
    };
    PlayerSongShape later;  // rows counted from the start order, not from row 0
    later.startOrder = 2;
    PlayerSongShape threeRows;
    threeRows.rowsPerPattern = 3;
    threeRows.orderLength = 1;
    threeRows.endOrder = 1;
    threeRows.songFrames = 300;
    PlayerSongShape shortOutput;  // four rows reach past the song's end
    shortOutput.songFrames = 250;
    PlayerSongShape noRows;
    noRows.startOrder = 8;
    const Case cases[] = {
        {"four rows of eight patterns", PlayerSongShape{}, 1, 4 * 100 * 4},
        {"start order 2", later, 1, 4 * 100 * 4},
        {"three rows in all", threeRows, 1, 3 * 100 * 4},
        {"250 frames in all", shortOutput, 1, 250 * 4},
        {"no rows", noRows, 0, 0},
    };
    for (const Case& c : cases) {
        TestSong song = makePlayerSong(c.shape);
        const Stream stream = streamSong(song.header);
        const std::uint32_t capacity = WAV_HEADER_SIZE + 2 * (song.header.songSamples + 88200);
        ASSERT_EQ(stream.output.starts.size(), c.starts) << c.what;
        EXPECT_EQ(stream.image.size(), capacity) << c.what;
        EXPECT_EQ(stream.published, capacity) << c.what;
        expectHeaderAndLeadIn(stream.image, song.header);
        if (c.starts == 0) continue;

        const PlaybackStart& start = stream.output.starts[0];
        EXPECT_EQ(start.published, SONG_START + c.songBytesAtStart) << c.what;
        expectHeaderAndLeadIn(start.complete, song.header);
        // Bytes once published never change.
        EXPECT_TRUE(std::equal(start.complete.begin(), start.complete.end(), stream.image.begin())) << c.what;
    }
}

// A stop requested while the song renders ends the stream before the next
// row: nothing past the row under way is rendered or published.
TEST(StreamSong, StopRequestEndsTheStreamBeforeTheNextRow) {
    TestSong song = makePlayerSong(PlayerSongShape{});
    RenderContext context;
    mivoplay::initRenderContext(context, song.header);
    mivoplay::streamSong(context, [&context](const RenderContext&) { mivoplay::requestStop(context); });
    EXPECT_EQ(context.image.completeBytes.load(), SONG_START + 4 * 100 * 4);
}

// The expected image, computed another way: each chosen channel rendered alone,
// the channels summed over the whole song at once, then mastered row by row
// (the follower starting from 0 at every row) or in one pass.
enum class Mastering { RowByRow, WholeSong };

std::vector<std::uint8_t> referenceImage(const TestSong& testSong, Mastering mastering, std::int32_t fadeStart,
                                         std::int32_t fadeEnd) {
    SongHeader song = testSong.header;
    std::vector<std::uint8_t> data = testSong.data;
    song.songData = data.data();

    std::vector<double> mix(song.songSamples, 0.0);
    for (std::uint8_t channel = song.firstChannel; channel < song.channelEnd; ++channel) {
        std::vector<double> buffer(2 * std::size_t{channelBufferFrames(song)}, 0.0);
        ChannelPlayer player = makeChannelPlayer(song, channel);
        std::uint16_t lastActiveRow = 0;
        RandomSource random = seedRandomSource(channel);
        const ChannelOutput output{wholeSongRing(buffer), &lastActiveRow, &random, nullptr, nullptr};
        for (; player.row < endSongRow(song); advanceRow(player)) processRow(player, output);
        for (std::uint32_t k = 0; k < song.songSamples; ++k) mix[k] += buffer[k];
    }

    SizedBuffer image;
    allocateBuffer(image, WAV_HEADER_SIZE + 2 * (song.songSamples + 88200));
    writeWavHeader(bufferBytes(image), WavFormat::PCM16, song.songFrames + 44100);
    image.length = WAV_HEADER_SIZE + LEAD_IN_BYTES;
    const std::uint32_t span = mastering == Mastering::RowByRow ? 2u * song.samplesPerRow : song.songSamples;
    for (std::uint32_t first = 0; first < song.songSamples; first += span) {
        const std::uint32_t end = std::min(first + span, song.songSamples);
        runMasterBus(mix.data(), {static_cast<std::int32_t>(first), static_cast<std::int32_t>(end), fadeStart, fadeEnd},
                     reinterpret_cast<std::int16_t*>(bufferBytes(image) + image.length));
        image.length += 2 * (end - first);
    }
    std::vector<std::uint8_t> bytes(bufferBytes(image), bufferBytes(image) + image.capacity);
    return bytes;
}

bool silent(const std::vector<std::uint8_t>& image, std::uint32_t firstSample, std::uint32_t endSample) {
    return std::all_of(image.begin() + SONG_START + 2 * firstSample, image.begin() + SONG_START + 2 * endSample,
                       [](std::uint8_t byte) { return byte == 0; });
}

TEST(StreamSong, ImageIsThePerRowMasterOfTheChosenChannels) {
    // Channels 1 and 2 of three, as a header option would choose them.
    PlayerSongShape shape = fadingSongShape();
    shape.channelCount = 3;
    TestSong song = makePlayerSong(shape);
    song.header.firstChannel = 1;
    // The last four of eight order positions of 12,000 frames, counted in
    // interleaved samples, plus the lead-in's 88,200 samples.
    constexpr std::int32_t FADE_START = 2 * 4 * 12000 + 88200;
    constexpr std::int32_t FADE_END = 2 * 8 * 12000 + 88200;
    const auto expected = referenceImage(song, Mastering::RowByRow, FADE_START, FADE_END);
    const auto masteredInOnePass = referenceImage(song, Mastering::WholeSong, FADE_START, FADE_END);

    // The image wraps around its ring more than twice; readers that take
    // odd pieces, or so slowly that rendering waits for them, get it whole.
    using std::chrono_literals::operator""us;
    const Reader readers[] = {{4096, 0us}, {7, 0us}, {4096, 1000us}};
    for (const Reader& reader : readers) {
        const Stream stream = streamSong(song.header, reader);
        ASSERT_EQ(stream.image.size(), expected.size()) << reader.pieceBytes << " bytes a piece";
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(stream.image[i], expected[i]) << "image byte " << i << ", " << reader.pieceBytes << " bytes a piece";
        }
        EXPECT_EQ(stream.published, expected.size());
    }

    const Stream stream = streamSong(song.header);
    // The song is loud enough for the compressor, so one pass would differ.
    EXPECT_TRUE(stream.image != masteredInOnePass);
    // Sound goes on, unfaded, past the point where mivo's fade starts.
    EXPECT_FALSE(silent(stream.image, 2 * 4 * 12000, FADE_START));
}

// Waits until the stream has published `bytes`; the test's time-out ends it
// if rendering never gets there.
void awaitPublished(const RenderContext& context, std::uint32_t bytes) {
    while (context.image.completeBytes.load() < bytes) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Rendering fills the ring and waits there until bytes are played; every
// byte not yet played stays as it was rendered; a stop ends the wait.
TEST(StreamSong, FullRingHoldsRenderingUntilBytesArePlayed) {
    const TestSong song = makePlayerSong(fadingSongShape());
    constexpr std::uint32_t ROW_BYTES = 3000 * 4;
    const std::uint32_t ringBytes = mivoplay::smallestRingBytes(song.header) + 2 * ROW_BYTES;
    const Stream whole = streamSong(song.header);

    RenderContext context;
    mivoplay::initRenderContext(context, song.header, ringBytes);
    std::thread streaming([&context] { mivoplay::streamSong(context, [](const RenderContext&) {}); });
    awaitPublished(context, ringBytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(context.image.completeBytes.load(), ringBytes) << "rendered over bytes not played";

    // A row and a half played: room for one more row.
    const std::uint32_t played = ROW_BYTES * 3 / 2;
    releaseRing(context.image, played);
    awaitPublished(context, ringBytes + ROW_BYTES);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(context.image.completeBytes.load(), ringBytes + ROW_BYTES) << "rendered over bytes not played";
    std::vector<std::uint8_t> held(ringBytes - ROW_BYTES / 2);
    EXPECT_EQ(readRing(context.image, played, ringBytes + ROW_BYTES, held.data(), static_cast<std::uint32_t>(held.size())),
              held.size());
    EXPECT_TRUE(std::equal(held.begin(), held.end(), whole.image.begin() + played));

    mivoplay::requestStop(context);
    streaming.join();
    EXPECT_EQ(context.image.completeBytes.load(), ringBytes + ROW_BYTES);
}

}  // namespace
