// Live playback: the song rendered on the sound device's own thread, a
// device buffer at a time, just ahead of what is heard, so that a note
// played or a channel muted is heard within a buffer or two.
//
// The renderer runs live (every channel rendered by the device's thread,
// only as far as each buffer needs) and mastered as one whole song. Before
// every buffer the device's thread takes what the other threads asked
// for: notes from the keys' queue and the MIDI queue, the channels to be
// heard, an order position to start afresh at; it renders the buffer
// (from the start again at the end of the orders, with `loop`), applies
// the volume and reports where it is and the notes it started, with the
// row each was heard at, into the heard queue. Nothing on the device's
// thread waits for another thread.
//
// fillLive is what the device asks for; sdl_audio_output.cpp opens the
// device (openLiveOutput).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

#include "programs/mivoplay/audio_output.h"
#include "programs/mivoplay/live_controls.h"
#include "programs/mivoplay/live_events.h"
#include "render/renderer.h"
#include "song/song_load.h"

// A live note as it was heard: where in the song it began.
struct HeardNote {
    LiveNoteEvent event;
    std::uint8_t order = 0;
    std::uint8_t row = 0;
    std::uint32_t frameInRow = 0;
    std::uint64_t playedFrame = 0;  // frames played since the start, whatever jumps and loops
};

// No order position asked for.
inline constexpr std::int32_t NO_SEEK = -1;

struct LivePlayback {
    // Set up before the device starts, then the device's thread's own.
    RendererHandle renderer;
    SongHeader selection{};  // the orders and channels played
    bool loop = false;
    std::uint64_t playedFrames = 0;

    // From the player's thread.
    std::array<std::atomic<bool>, MAX_CHANNELS> heard{};  // set up to true for every channel played
    std::atomic<std::int32_t> seekOrder{NO_SEEK};
    std::atomic<std::int32_t> volumeDecibels{0};
    LiveQueue<LiveNoteEvent> keyNotes;
    LiveQueue<LiveNoteEvent>* midiNotes = nullptr;  // the MIDI input's queue, where there is one
    // The device's thread's own: releases of notes started in the same
    // buffer, held back to the next one, as a note released before the
    // renderer starts it would start in its release and not be heard (a
    // drum pad's note off can follow its note on within a millisecond).
    std::array<LiveNoteEvent, LIVE_QUEUE_SIZE> heldReleases{};
    std::size_t heldReleaseCount = 0;
    std::array<LiveNoteEvent, 2 * LIVE_QUEUE_SIZE> startsNow{};  // the notes started for this buffer
    std::size_t startCount = 0;

    // To the player's thread.
    LiveQueue<HeardNote> heardNotes;
    std::atomic<std::uint64_t> reportedPlace{0};  // see placeOf
    std::atomic<bool> ended{false};               // the orders are played and nothing follows
    std::atomic<std::uint32_t> silenceAfterEnd{0};  // bytes of silence given since
    std::exception_ptr failure;                   // what stopped rendering, set before `failed`
    std::atomic<bool> failed{false};
};

// Makes the renderer of `song` and readies the playback with every played
// channel heard.
void startLivePlayback(LivePlayback& playback, const LoadedSong& song, bool loop);

// The device's thread: the next `size` bytes of 16-bit stereo to play.
void fillLive(LivePlayback& playback, std::uint8_t* out, std::uint32_t size);

// Where the last buffer began, as the device's thread reports it.
struct LivePlace {
    std::uint32_t frame = 0;  // from the start of the orders played
    std::uint8_t order = 0;
    std::uint8_t row = 0;
};
LivePlace reportedPlace(const LivePlayback& playback);

// The player's thread: throws what stopped rendering, if anything did.
void rethrowLiveFailure(const LivePlayback& playback);

// One open sound device playing live; pauseAudioOutput and
// closeAudioOutput (audio_output.h) pause and close it.
using LiveOutput = SoundOutput<LivePlayback>;

// Opens the default sound device with buffers of LIVE_BUFFER_FRAMES,
// paused; false with the platform's reason on failure.
bool openLiveOutput(LiveOutput& output, std::string& reason);

// Frames of one device buffer in live playback: 5.8 ms.
inline constexpr std::uint16_t LIVE_BUFFER_FRAMES = 256;
