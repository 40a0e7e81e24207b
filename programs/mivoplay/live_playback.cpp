// Live playback on the sound device's thread.
#include "programs/mivoplay/live_playback.h"

#include <cstring>

#include "programs/mivoplay/audio_output.h"
#include "programs/mivoplay/stream_song.h"

namespace {

constexpr std::uint32_t FRAME_BYTES = mivoplay::IMAGE_FRAME_BYTES;
constexpr int FRAME_SHIFT = 32;
constexpr int ORDER_SHIFT = 8;
constexpr std::uint64_t BYTE_MASK = 0xFF;

// The render position, frame in the high half, order and row in the low.
std::uint64_t placeOf(const RenderPosition& position) {
    return std::uint64_t{position.frame} << FRAME_SHIFT | std::uint64_t{position.order} << ORDER_SHIFT | position.row;
}

// Tells the renderer which channels to leave out of the mix: it changes
// them from the next row it mixes, and a seek keeps them.
void applyHeard(LivePlayback& playback) {
    for (std::uint32_t channel = playback.selection.firstChannel; channel < playback.selection.channelEnd; ++channel) {
        setChannelHeard(*playback.renderer, static_cast<std::uint8_t>(channel),
                        playback.heard[channel].load(std::memory_order_relaxed));
    }
}

void applySeek(LivePlayback& playback) {
    const std::int32_t order = playback.seekOrder.exchange(NO_SEEK, std::memory_order_relaxed);
    if (order == NO_SEEK) return;
    seekToOrder(*playback.renderer, static_cast<std::uint8_t>(order));
    playback.ended.store(false, std::memory_order_relaxed);
    playback.silenceAfterEnd.store(0, std::memory_order_relaxed);
}

// Starts or releases a note, reported with the place it is heard from: the
// next frame handed out (the renderer, mixing a little ahead, may start it
// a span later).
void applyNote(LivePlayback& playback, const LiveNoteEvent& event) {
    if (event.start) {
        startLiveNote(*playback.renderer, {event.channel, event.note, event.velocity, event.lengthRows});
    } else {
        releaseLiveNote(*playback.renderer, event.channel, event.note);
    }
    const RenderPosition position = renderPosition(*playback.renderer);
    postEvent(playback.heardNotes, HeardNote{event, position.order, position.row,
                                             position.frame % playback.selection.samplesPerRow,
                                             playback.playedFrames});
}

void applyHeldReleases(LivePlayback& playback) {
    for (std::size_t at = 0; at < playback.heldReleaseCount; ++at) applyNote(playback, playback.heldReleases[at]);
    playback.heldReleaseCount = 0;
}

bool startedForThisBuffer(const LivePlayback& playback, const LiveNoteEvent& release) {
    for (std::size_t at = 0; at < playback.startCount; ++at) {
        const LiveNoteEvent& start = playback.startsNow[at];
        if (start.channel == release.channel && start.note == release.note) return true;
    }
    return false;
}

// Starts or releases the notes waiting in `queue`; the release of a note
// started for this buffer waits for the next one.
void applyNotes(LivePlayback& playback, LiveQueue<LiveNoteEvent>& queue) {
    LiveNoteEvent event;
    while (takeEvent(queue, event)) {
        if (!event.start && playback.heldReleaseCount < playback.heldReleases.size() &&
            startedForThisBuffer(playback, event)) {
            playback.heldReleases[playback.heldReleaseCount++] = event;
            continue;
        }
        if (event.start && playback.startCount < playback.startsNow.size()) playback.startsNow[playback.startCount++] = event;
        applyNote(playback, event);
    }
}

// Renders `frames` frames, from the start again at the end with `loop`;
// returns how many there were.
std::uint32_t renderLive(LivePlayback& playback, std::int16_t* out, std::uint32_t frames) {
    applyHeard(playback);
    std::uint32_t filled = 0;
    while (filled < frames) {
        const std::uint32_t wanted = frames - filled;
        const std::uint32_t got = renderFrames(*playback.renderer, out + 2 * filled, wanted);
        filled += got;
        playback.playedFrames += got;
        if (got == wanted) continue;
        if (!playback.loop) {
            playback.ended.store(true, std::memory_order_relaxed);
            break;
        }
        seekToOrder(*playback.renderer, playback.selection.startOrder);
    }
    return filled;
}

}  // namespace

void startLivePlayback(LivePlayback& playback, const LoadedSong& song, bool loop) {
    RenderSettings settings;
    settings.live = true;
    settings.workers = 0;
    settings.mastering = Mastering::WHOLE_SONG;
    playback.renderer = makeRenderer(song.header, song.data.data(), settings);
    playback.selection = song.header;
    playback.selection.songData = nullptr;
    playback.loop = loop;
    for (std::uint32_t channel = song.header.firstChannel; channel < song.header.channelEnd; ++channel) {
        playback.heard[channel].store(true, std::memory_order_relaxed);
    }
}

void fillLive(LivePlayback& playback, std::uint8_t* out, std::uint32_t size) {
    const std::uint32_t frames = size / FRAME_BYTES;
    std::uint32_t filled = 0;
    if (!playback.failed.load(std::memory_order_relaxed)) {
        try {
            applySeek(playback);
            playback.startCount = 0;
            applyHeldReleases(playback);
            applyNotes(playback, playback.keyNotes);
            if (playback.midiNotes) applyNotes(playback, *playback.midiNotes);
            if (!playback.ended.load(std::memory_order_relaxed)) {
                playback.reportedPlace.store(placeOf(renderPosition(*playback.renderer)), std::memory_order_relaxed);
                filled = renderLive(playback, reinterpret_cast<std::int16_t*>(out), frames);
            }
        } catch (...) {
            // Rendering failed (memory ran out): silence from here on, and
            // the player's thread rethrows what stopped it.
            playback.failure = std::current_exception();
            playback.failed.store(true, std::memory_order_release);
        }
    }
    std::memset(out + filled * FRAME_BYTES, 0, size - filled * FRAME_BYTES);
    applyVolume(out, filled * FRAME_BYTES, playback.volumeDecibels.load(std::memory_order_relaxed));
    if (playback.ended.load(std::memory_order_relaxed)) {
        playback.silenceAfterEnd.fetch_add(size - filled * FRAME_BYTES, std::memory_order_relaxed);
    }
}

LivePlace reportedPlace(const LivePlayback& playback) {
    const std::uint64_t place = playback.reportedPlace.load(std::memory_order_relaxed);
    return {static_cast<std::uint32_t>(place >> FRAME_SHIFT), static_cast<std::uint8_t>(place >> ORDER_SHIFT & BYTE_MASK),
            static_cast<std::uint8_t>(place & BYTE_MASK)};
}

void rethrowLiveFailure(const LivePlayback& playback) {
    if (playback.failed.load(std::memory_order_acquire)) std::rethrow_exception(playback.failure);
}
