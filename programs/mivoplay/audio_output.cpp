// Sound output: requests, the play position, the queued span and the report.
#include "programs/mivoplay/audio_output.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/master_bus.h"

namespace {

constexpr int TAG_BITS = 32;

// Copies what is complete of the current span from the play position on,
// at most `size` bytes, releases it, and notes the lead while the image is
// still filling.
std::uint32_t playComplete(ImagePlayback& playback, std::uint8_t* out, std::uint32_t size) {
    const ImageSpan& span = playback.current;
    const std::uint32_t complete = std::min(span.image->completeBytes.load(std::memory_order_acquire), span.end);
    const std::uint32_t available = complete > playback.position ? complete - playback.position : 0;
    const std::uint32_t played = readRing(*span.image, playback.position, complete, out, size);
    playback.position += played;
    releaseRing(*span.image, playback.position);

    const bool rendering = complete < span.end;
    if (rendering) {
        if (played < size) ++playback.stats.underruns;
        const std::uint32_t lead = available - played;
        if (!playback.stats.leadMeasured || lead < playback.stats.smallestLeadBytes) {
            playback.stats.smallestLeadBytes = lead;
            playback.stats.leadMeasured = true;
        }
    }
    return played;
}

bool currentSpanDone(const ImagePlayback& playback) {
    return playback.current.tag == 0 || playback.position >= playback.current.end;
}

bool playedToTheEnd(const ImagePlayback& playback) {
    return currentSpanDone(playback) && playback.next.tag == 0;
}

// Taken by value: it may be the queued span, which this clears.
void playSpan(ImagePlayback& playback, ImageSpan span) {
    playback.current = span;
    playback.next = ImageSpan{};
    playback.position = span.begin;
    playback.silenceAfterEnd = 0;
}

void takeRequest(ImagePlayback& playback) {
    const std::uint32_t posted = playback.posted.load(std::memory_order_acquire);
    if (posted == playback.taken.load(std::memory_order_relaxed)) return;
    if (playback.request.atOnce) playSpan(playback, playback.request.span);
    else playback.next = playback.request.span;
    playback.taken.store(posted, std::memory_order_release);
}

// The report is written under a sequence count, odd while it is being
// written, so that the player reads one report whole. Each field is stored
// with release order: a reader that sees a field of a report in progress
// also sees the odd count, and reads again.
void report(ImagePlayback& playback) {
    const std::uint32_t sequence = playback.reportSequence.load(std::memory_order_relaxed);
    playback.reportSequence.store(sequence + 1, std::memory_order_relaxed);
    playback.reportedTags.store(std::uint64_t{playback.current.tag} << TAG_BITS | playback.next.tag,
                                std::memory_order_release);
    playback.reportedPosition.store(playback.position, std::memory_order_release);
    playback.reportedSilence.store(playback.silenceAfterEnd, std::memory_order_release);
    playback.reportedEnd.store(playedToTheEnd(playback), std::memory_order_release);
    playback.reportSequence.store(sequence + 2, std::memory_order_release);
}

}  // namespace

std::int32_t steppedVolume(std::int32_t decibels, std::int32_t step) {
    return std::clamp(decibels + step, SOFTEST_DECIBELS, LOUDEST_DECIBELS);
}

void applyVolume(std::uint8_t* bytes, std::uint32_t size, std::int32_t decibels) {
    if (decibels == 0) return;
    const double gain = std::pow(10.0, decibels / 20.0);
    for (std::uint32_t at = 0; at + sizeof(std::int16_t) <= size; at += sizeof(std::int16_t)) {
        std::int16_t sample = 0;
        std::memcpy(&sample, bytes + at, sizeof sample);
        constexpr double LIMIT = PCM_LIMIT;
        const double scaled = std::clamp(std::round(sample * gain), -LIMIT, LIMIT);
        sample = static_cast<std::int16_t>(scaled);
        std::memcpy(bytes + at, &sample, sizeof sample);
    }
}

bool postPlaybackRequest(ImagePlayback& playback, const PlaybackRequest& request) {
    if (requestWaiting(playback)) return false;
    playback.request = request;
    playback.posted.store(playback.posted.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    return true;
}

bool requestWaiting(const ImagePlayback& playback) {
    return playback.taken.load(std::memory_order_acquire) != playback.posted.load(std::memory_order_relaxed);
}

PlaybackReport readPlaybackReport(const ImagePlayback& playback) {
    while (true) {
        const std::uint32_t before = playback.reportSequence.load(std::memory_order_acquire);
        const std::uint64_t tags = playback.reportedTags.load(std::memory_order_acquire);
        const PlaybackReport read{static_cast<std::uint32_t>(tags >> TAG_BITS), static_cast<std::uint32_t>(tags),
                                  playback.reportedPosition.load(std::memory_order_acquire),
                                  playback.reportedEnd.load(std::memory_order_acquire),
                                  playback.reportedSilence.load(std::memory_order_acquire)};
        if (before % 2 == 0 && playback.reportSequence.load(std::memory_order_relaxed) == before) return read;
    }
}

void fillFromImage(ImagePlayback& playback, std::uint8_t* out, std::uint32_t size) {
    takeRequest(playback);
    std::uint32_t filled = 0;
    while (filled < size) {
        if (currentSpanDone(playback)) {
            if (playback.next.tag == 0) break;
            playSpan(playback, playback.next);
        }
        filled += playComplete(playback, out + filled, size - filled);
        if (!currentSpanDone(playback)) break;  // waiting for the renderer
    }
    std::memset(out + filled, 0, size - filled);
    applyVolume(out, filled, playback.volumeDecibels.load(std::memory_order_relaxed));
    if (playedToTheEnd(playback)) playback.silenceAfterEnd += size - filled;
    report(playback);
}
