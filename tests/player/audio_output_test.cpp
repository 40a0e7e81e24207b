// Sound output: what the device gets from an image that is still filling,
// through the ring that holds it, and how requests change what it plays.
#include "programs/mivoplay/audio_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t IMAGE_SIZE = 44 + 400;

// Byte i of the counting image: never 0, so a zero in the output shows silence.
std::uint8_t countingByte(std::uint32_t position) {
    return static_cast<std::uint8_t>(position % 251 + 1);
}

// A ring of `capacity` bytes that holds the counting image's bytes from
// `first` on, as far as they fit and the image goes, with `complete` bytes
// published and those before `first` released.
void holdCountingImage(ImageRing& ring, std::uint32_t complete, std::uint32_t first = 0,
                       std::uint32_t capacity = IMAGE_SIZE) {
    allocateRing(ring, capacity);
    for (std::uint32_t at = first; at < std::min(first + capacity, IMAGE_SIZE); ++at) {
        ringPiece(ring, at, 1)[0] = countingByte(at);
    }
    ring.releasedBytes.store(first);
    ring.completeBytes.store(complete);
}

// Bytes from `begin` to the image's end.
ImageSpan spanFrom(ImageRing& image, std::uint32_t begin = 44, std::uint32_t tag = 1) {
    return {&image, begin, IMAGE_SIZE, tag};
}

// Playback of `span` from the device's next request on, as the player starts it.
void play(ImagePlayback& playback, const ImageSpan& span) {
    ASSERT_TRUE(postPlaybackRequest(playback, {span, true}));
}

std::vector<std::uint8_t> countingImage(std::uint32_t size = IMAGE_SIZE) {
    std::vector<std::uint8_t> image(size);
    for (std::uint32_t i = 0; i < size; ++i) image[i] = countingByte(i);
    return image;
}

TEST(ImagePlayback, PlaysOnlyCompleteBytes) {
    struct Case {
        const char* what;
        std::uint32_t position;   // play position before the request
        std::uint32_t complete;   // bytes published
        std::uint32_t request;
        std::uint32_t played;     // image bytes in the output; the rest is zero
        std::uint32_t underruns;
    };
    const Case cases[] = {
        {"well ahead", 44, 300, 64, 64, 0},
        {"exactly enough", 44, 108, 64, 64, 0},
        {"running short", 44, 100, 64, 56, 1},
        {"nothing complete ahead", 100, 100, 64, 0, 1},
        {"published count below the position", 100, 60, 64, 0, 1},
        {"the image's end, all published", IMAGE_SIZE - 16, IMAGE_SIZE, 64, 16, 0},
        {"past the image's end", IMAGE_SIZE, IMAGE_SIZE, 64, 0, 0},
        {"a count past the image's end", IMAGE_SIZE - 16, IMAGE_SIZE + 100, 64, 16, 0},
    };
    const std::vector<std::uint8_t> image = countingImage();
    for (const Case& c : cases) {
        ImageRing ring;
        holdCountingImage(ring, c.complete, c.position);
        ImagePlayback playback;
        play(playback, spanFrom(ring, c.position));
        std::vector<std::uint8_t> out(c.request, 0xEE);
        fillFromImage(playback, out.data(), c.request);

        EXPECT_EQ(playback.position, c.position + c.played) << c.what;
        for (std::uint32_t i = 0; i < c.request; ++i) {
            const std::uint8_t expected = i < c.played ? image[c.position + i] : 0;
            ASSERT_EQ(out[i], expected) << c.what << ", byte " << i;
        }
        EXPECT_EQ(playback.stats.underruns, c.underruns) << c.what;
        EXPECT_EQ(ring.releasedBytes.load(), c.position + c.played) << c.what;
    }
}

// The ring holds 64 bytes of the image, from position 300 on: the device
// plays across the point where the ring wraps, only bytes that are
// complete, and releases what it has played.
TEST(ImagePlayback, PlaysAcrossTheRingsWrap) {
    struct Case {
        const char* what;
        std::uint32_t position;
        std::uint32_t complete;
        std::uint32_t request;
        std::uint32_t played;
    };
    const Case cases[] = {
        {"up to the wrap", 300, 364, 20, 20},  // 300 is 44 bytes into the ring: 20 bytes to its end
        {"over the wrap", 300, 364, 72, 64},
        {"complete short of the wrap", 310, 320, 18, 10},
        {"complete past the wrap", 310, 340, 38, 30},
        {"beyond the wrap", 330, 364, 42, 34},
    };
    constexpr std::uint32_t CAPACITY = 64;
    for (const Case& c : cases) {
        ImageRing ring;
        holdCountingImage(ring, c.complete, 300, CAPACITY);
        ImagePlayback playback;
        play(playback, {&ring, c.position, IMAGE_SIZE, 1});
        std::vector<std::uint8_t> out(c.request, 0xEE);
        fillFromImage(playback, out.data(), c.request);

        EXPECT_EQ(playback.position, c.position + c.played) << c.what;
        EXPECT_EQ(ring.releasedBytes.load(), c.position + c.played) << c.what;
        for (std::uint32_t i = 0; i < c.played; ++i) {
            ASSERT_EQ(out[i], countingByte(c.position + i)) << c.what << ", byte " << i;
        }
    }
}

// A renderer writes the image into a ring much smaller than it, in pieces
// of its own size, while the device plays it in small buffers and slowly:
// the device gets every byte once, in order, and never one still being
// written or already overwritten (each lap around the ring writes other
// values to the same place).
TEST(ImagePlayback, SlowDeviceGetsTheWholeImageThroughASmallRing) {
    static constexpr std::uint32_t IMAGE_BYTES = 40000;
    constexpr std::uint32_t RING_BYTES = 1000;
    static constexpr std::uint32_t WRITE_BYTES = 333;
    constexpr std::uint32_t DEVICE_BUFFER = 97;
    ImageRing ring;
    allocateRing(ring, RING_BYTES);
    const std::atomic<bool> noStop{false};
    std::thread renderer([&ring, &noStop] {
        for (std::uint32_t position = 0; position < IMAGE_BYTES;) {
            const std::uint32_t size = std::min(WRITE_BYTES, IMAGE_BYTES - position);
            waitForRoom(ring, position, size, noStop);
            for (std::uint32_t done = 0; done < size;) {
                const std::span<std::uint8_t> piece = ringPiece(ring, position + done, size - done);
                for (std::uint32_t i = 0; i < piece.size(); ++i) piece[i] = countingByte(position + done + i);
                done += static_cast<std::uint32_t>(piece.size());
            }
            position += size;
            publishRing(ring, position);
        }
    });

    ImagePlayback playback;
    play(playback, {&ring, 0, IMAGE_BYTES, 1});
    std::vector<std::uint8_t> heard;
    std::vector<std::uint8_t> out(DEVICE_BUFFER);
    for (std::uint32_t buffers = 0; !readPlaybackReport(playback).ended; ++buffers) {
        fillFromImage(playback, out.data(), DEVICE_BUFFER);
        for (const std::uint8_t byte : out) {
            if (byte != 0) heard.push_back(byte);
        }
        if (buffers % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    renderer.join();
    EXPECT_TRUE(heard == countingImage(IMAGE_BYTES));
}

// A renderer that falls behind delays the song: after the gap the song goes
// on where it stopped, nothing skipped, nothing repeated.
TEST(ImagePlayback, ResumesWhereItStoppedAfterAnUnderrun) {
    const std::vector<std::uint8_t> image = countingImage();
    ImageRing ring;
    holdCountingImage(ring, 44 + 100);
    ImagePlayback playback;
    play(playback, spanFrom(ring));

    std::vector<std::uint8_t> heard;
    std::vector<std::uint8_t> out(80);
    const std::uint32_t publishedBeforeRequest[] = {144, 144, 144, 300, IMAGE_SIZE, IMAGE_SIZE, IMAGE_SIZE};
    for (const std::uint32_t published : publishedBeforeRequest) {
        ring.completeBytes.store(published);
        fillFromImage(playback, out.data(), static_cast<std::uint32_t>(out.size()));
        for (const std::uint8_t byte : out) {
            if (byte != 0) heard.push_back(byte);
        }
    }
    EXPECT_EQ(heard, std::vector<std::uint8_t>(image.begin() + 44, image.end()));
    EXPECT_EQ(playback.stats.underruns, 2u);
    EXPECT_TRUE(playback.stats.leadMeasured);
    EXPECT_EQ(playback.stats.smallestLeadBytes, 0u);
}

// The volume keys' gain applies to what the device gets, rounded and
// clamped to the master bus's range; the image stays as it was.
TEST(ImagePlayback, VolumeScalesWhatTheDeviceGets) {
    struct Case {
        std::int32_t decibels;
        std::int16_t sample;
        std::int16_t heard;
    };
    const Case cases[] = {
        {0, 1000, 1000}, {-6, 1000, 501}, {-40, 1000, 10}, {6, 1000, 1995}, {6, 30000, 32767}, {6, -30000, -32767},
        {-6, -1001, -502},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> image(44 + 4, 0);
        std::memcpy(image.data() + 44, &c.sample, sizeof c.sample);
        std::memcpy(image.data() + 46, &c.sample, sizeof c.sample);
        ImageRing ring;
        allocateRing(ring, static_cast<std::uint32_t>(image.size()));
        std::copy(image.begin(), image.end(), ringPiece(ring, 0, ring.bytes.capacity).begin());
        ring.completeBytes.store(ring.bytes.capacity);
        ImagePlayback playback;
        playback.volumeDecibels.store(c.decibels);
        play(playback, {&ring, 44, ring.bytes.capacity, 1});
        std::vector<std::uint8_t> out(4);
        fillFromImage(playback, out.data(), 4);
        std::int16_t heard[2];
        std::memcpy(heard, out.data(), sizeof heard);
        EXPECT_EQ(heard[0], c.heard) << c.decibels << " dB on " << c.sample;
        EXPECT_EQ(heard[1], c.heard) << c.decibels << " dB on " << c.sample;
        EXPECT_EQ(std::memcmp(bufferBytes(ring.bytes) + 44, &c.sample, sizeof c.sample), 0);
    }
}

TEST(ImagePlayback, LeadIsMeasuredOnlyWhileRendering) {
    ImageRing ring;
    holdCountingImage(ring, 44 + 300);
    ImagePlayback playback;
    play(playback, spanFrom(ring));
    std::vector<std::uint8_t> out(100);
    fillFromImage(playback, out.data(), 100);
    EXPECT_EQ(playback.stats.smallestLeadBytes, 200u);
    ring.completeBytes.store(IMAGE_SIZE);
    fillFromImage(playback, out.data(), 100);
    fillFromImage(playback, out.data(), 100);
    fillFromImage(playback, out.data(), 100);
    EXPECT_EQ(playback.stats.smallestLeadBytes, 200u);
    EXPECT_EQ(playback.stats.underruns, 0u);
}

// A queued span follows the current one within the same buffer, without
// a gap; with nothing queued, silence follows and is counted.
TEST(ImagePlayback, QueuedSpanFollowsWithoutAGap) {
    const std::vector<std::uint8_t> image = countingImage();
    ImageRing ring;
    holdCountingImage(ring, IMAGE_SIZE);
    ImageRing next;
    holdCountingImage(next, IMAGE_SIZE);
    ImagePlayback playback;
    play(playback, spanFrom(ring, IMAGE_SIZE - 30, 1));
    std::vector<std::uint8_t> out(64, 0xEE);
    fillFromImage(playback, out.data(), 8);
    ASSERT_TRUE(postPlaybackRequest(playback, {{&next, 100, 120, 2}, false}));
    EXPECT_EQ(readPlaybackReport(playback).nextTag, 0u) << "taken at the next buffer";

    fillFromImage(playback, out.data(), 64);
    std::vector<std::uint8_t> expected(64, 0);
    std::copy(image.end() - 22, image.end(), expected.begin());
    std::copy(image.begin() + 100, image.begin() + 120, expected.begin() + 22);
    EXPECT_EQ(out, expected);
    PlaybackReport report = readPlaybackReport(playback);
    EXPECT_EQ(report.currentTag, 2u);
    EXPECT_EQ(report.nextTag, 0u);
    EXPECT_TRUE(report.ended);
    EXPECT_EQ(report.silenceAfterEnd, 22u);
    fillFromImage(playback, out.data(), 64);
    EXPECT_EQ(readPlaybackReport(playback).silenceAfterEnd, 86u);
}

// A queued span waits while the current one is still being rendered; a
// request for at once replaces the current span and drops the queue. One
// request is handed over at a time.
TEST(ImagePlayback, RequestsAreTakenOneAtATime) {
    const std::vector<std::uint8_t> image = countingImage();
    ImageRing ring;
    holdCountingImage(ring, 44 + 10);
    ImageRing other;
    holdCountingImage(other, IMAGE_SIZE);
    ImageRing third;
    holdCountingImage(third, IMAGE_SIZE);
    ImagePlayback playback;
    play(playback, spanFrom(ring, 44, 1));
    EXPECT_TRUE(requestWaiting(playback));
    EXPECT_FALSE(postPlaybackRequest(playback, {spanFrom(other, 44, 2), false}));

    std::vector<std::uint8_t> out(32);
    fillFromImage(playback, out.data(), 32);
    EXPECT_FALSE(requestWaiting(playback));
    ASSERT_TRUE(postPlaybackRequest(playback, {spanFrom(other, 44, 2), false}));
    fillFromImage(playback, out.data(), 32);
    PlaybackReport report = readPlaybackReport(playback);
    EXPECT_EQ(report.currentTag, 1u);
    EXPECT_EQ(report.nextTag, 2u);
    EXPECT_EQ(report.position, 44u + 10);
    EXPECT_FALSE(report.ended);

    ASSERT_TRUE(postPlaybackRequest(playback, {{&third, 200, 210, 3}, true}));
    fillFromImage(playback, out.data(), 32);
    EXPECT_EQ(out[0], image[200]);
    EXPECT_EQ(out[9], image[209]);
    EXPECT_EQ(out[10], 0);
    report = readPlaybackReport(playback);
    EXPECT_EQ(report.currentTag, 3u);
    EXPECT_EQ(report.nextTag, 0u);
    EXPECT_TRUE(report.ended);
}

}  // namespace
