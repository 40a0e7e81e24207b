// Sound output of mivoplay: plays WAV images while they are still being filled.
//
// An image is held in a ring (image_ring.h) that the renderer fills front
// to back. The sound layer plays only bytes the renderer has published as
// complete, plays silence when it finds nothing complete beyond its
// position, and never moves its position past them: a late renderer delays
// the song instead of letting it skip. After every buffer it releases what
// it has played, which makes room for the renderer.
//
// What plays is a span of one image, and at most one span queued to follow
// it without a gap (the next pass of a loop). The player's thread changes
// them only through requests, handed over one at a time through atomics,
// which the device's thread takes at its next buffer; the device's thread
// reports after every buffer what it plays. Neither thread ever waits for
// the other, so a busy player can never make the sound stall.
//
// openAudioOutput and the other functions on AudioOutput are the platform's
// part (sdl_audio_output.cpp); fillFromImage is what the device asks for.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "programs/mivoplay/image_ring.h"

struct PlaybackStats {
    // Requests of the device that found too few complete bytes while
    // rendering was still going on; they got silence for the rest.
    std::uint32_t underruns = 0;
    // The fewest complete bytes left ahead of the play position after a
    // request while rendering was still going on; valid if leadMeasured.
    std::uint32_t smallestLeadBytes = 0;
    bool leadMeasured = false;
};

// Bytes begin .. end - 1 of an image, played as far as they are complete,
// each image played through one span only, front to back. `tag` is the
// player's name for the image; 0 means no span.
struct ImageSpan {
    ImageRing* image = nullptr;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::uint32_t tag = 0;
};

// A change of what plays: the span at once (dropping anything queued), or
// the span queued to follow the current one.
struct PlaybackRequest {
    ImageSpan span;
    bool atOnce = false;
};

// What the device's thread last reported. Once a tag is no longer in a
// report, the device's thread will not touch that image again.
struct PlaybackReport {
    std::uint32_t currentTag = 0;
    std::uint32_t nextTag = 0;
    std::uint32_t position = 0;         // next byte of the current span to play
    bool ended = false;                 // the current span is played to its end and nothing follows
    std::uint32_t silenceAfterEnd = 0;  // bytes of silence given since then
};

struct ImagePlayback {
    // The device's thread's own.
    ImageSpan current;
    ImageSpan next;
    std::uint32_t position = 0;
    std::uint32_t silenceAfterEnd = 0;
    PlaybackStats stats;

    // One request at a time: the player's thread writes `request`, then
    // advances `posted`; the device's thread copies it, then advances `taken`.
    PlaybackRequest request;
    std::atomic<std::uint32_t> posted{0};
    std::atomic<std::uint32_t> taken{0};

    // The report, written by the device's thread after every buffer; the
    // sequence count is odd while it is being written.
    std::atomic<std::uint32_t> reportSequence{0};
    // Written by the player's thread at a volume key, read by the device's:
    // the gain the samples get on their way out, after the master bus.
    std::atomic<std::int32_t> volumeDecibels{0};
    std::atomic<std::uint64_t> reportedTags{0};  // current tag in the high half, next in the low
    std::atomic<std::uint32_t> reportedPosition{0};
    std::atomic<std::uint32_t> reportedSilence{0};
    std::atomic<bool> reportedEnd{false};
};

// The player's thread: hands a request over. False, and nothing done, while
// the one before has not been taken yet.
bool postPlaybackRequest(ImagePlayback& playback, const PlaybackRequest& request);

// The player's thread: true while a posted request waits to be taken.
bool requestWaiting(const ImagePlayback& playback);

PlaybackReport readPlaybackReport(const ImagePlayback& playback);

// Volume steps of the player's keys, in decibels.
inline constexpr std::int32_t SOFTEST_DECIBELS = -40;
inline constexpr std::int32_t LOUDEST_DECIBELS = 6;

// The volume one key's step from `decibels`, within the keys' range.
std::int32_t steppedVolume(std::int32_t decibels, std::int32_t step);

// Scales the 16-bit samples in `bytes` by `decibels`, rounded and clamped
// to the master bus's range; 0 dB leaves them as they are.
void applyVolume(std::uint8_t* bytes, std::uint32_t size, std::int32_t decibels);

// The device's thread: takes a waiting request, fills `out` with the next
// `size` bytes to play (complete image bytes from the play position on,
// then the queued span's, zeros for the rest) at the volume asked for,
// releases the bytes played, and reports.
void fillFromImage(ImagePlayback& playback, std::uint8_t* out, std::uint32_t size);

// One open sound device and what it plays. It must stay where it is while
// it is open: the device's thread holds its address.
template <typename Playback>
struct SoundOutput {
    Playback playback;
    std::uint32_t device = 0;  // the platform's handle; 0 while closed

    SoundOutput() = default;
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;
};

using AudioOutput = SoundOutput<ImagePlayback>;

// Opens the default sound device for 44,100 Hz 16-bit stereo, paused and
// with nothing to play. On failure the result is false and `reason` says
// what the platform reported.
bool openAudioOutput(AudioOutput& output, std::string& reason);

// The platform's device by its handle, 0 for none: pausing or resuming it
// (it starts paused), and closing it, after which the handle is 0.
void pauseSoundDevice(std::uint32_t device, bool paused);
void closeSoundDevice(std::uint32_t& device);

template <typename Playback>
void pauseAudioOutput(SoundOutput<Playback>& output, bool paused) {
    pauseSoundDevice(output.device, paused);
}

// Closes the device, if open. When it returns the device no longer touches
// what it plays, which may then be released, and the playback's own fields
// (its statistics) may be read.
template <typename Playback>
void closeAudioOutput(SoundOutput<Playback>& output) {
    closeSoundDevice(output.device);
}
