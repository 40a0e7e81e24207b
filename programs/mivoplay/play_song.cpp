// One run of mivoplay: set-up, the main loop and the way out.
#include "programs/mivoplay/play_song.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "messages/shown_input.h"
#include "output/wav.h"
#include "programs/mivoplay/ending_signals.h"
#include "programs/mivoplay/key_input.h"
#include "programs/mivoplay/player_events.h"
#include "programs/mivoplay/segment_renderer.h"
#include "programs/mivoplay/song_watch.h"
#include "programs/mivoplay/status_line.h"

namespace {

constexpr double BYTES_PER_SECOND = static_cast<double>(SAMPLE_RATE) * mivoplay::IMAGE_FRAME_BYTES;

// Everything one run holds. The destructor stops the sound at once, then
// the renderer, releases the renderings (images after the device is
// closed), clears the status line and gives the terminal and the signals
// back, however the run ends.
struct Player {
    const PlaySettings& settings;
    LoadedSong song;                 // the song being played: its header chooses the orders
    AudioOutput output;
    int wake = -1;                 // an eventfd: the renderer's and the signals' wake-up calls
    KeyInput keys;
    bool showStatus = false;
    SegmentRenderer renderer;
    std::vector<std::unique_ptr<Segment>> segments;
    Segment* pendingCut = nullptr;  // replaces what plays once its first rows are in
    std::optional<PlaybackRequest> unposted;  // a request for the sound layer, posted when it can take one
    std::uint32_t postedTag = 0;    // the span of the request posted last
    std::uint32_t lastTag = 0;
    bool playing = false;           // the first rendering has begun to play
    bool paused = false;
    std::int32_t volumeDecibels = 0;
    SongWatch watch;
    std::string problem;            // the first error of the last save, shown until a good one

    Player(const LoadedSong& played, const PlaySettings& chosen) : settings(chosen), song(played) {}
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
    ~Player() {
        closeAudioOutput(output);
        stopSegmentRenderer(renderer);
        segments.clear();
        if (showStatus) clearStatusLine(STDERR_FILENO);
        releaseKeys(keys);
        releaseEndingSignals();
        if (wake >= 0) close(wake);
    }
};

Segment* findSegment(Player& player, std::uint32_t tag) {
    for (const auto& segment : player.segments) {
        if (segment->tag == tag) return segment.get();
    }
    return nullptr;
}

ImageSpan spanOf(Segment& segment, std::uint32_t begin) {
    return {&segment.context.image, begin, segment.context.imageBytes, segment.tag};
}

// Hands the request over when the sound layer has taken the one before.
void postUnposted(Player& player) {
    if (!player.unposted || !postPlaybackRequest(player.output.playback, *player.unposted)) return;
    player.postedTag = player.unposted->span.tag;
    player.unposted.reset();
}

// Nothing is on its way to the sound layer: what it reports is what it plays.
bool requestsSettled(Player& player) {
    return !player.unposted && !requestWaiting(player.output.playback);
}

// The frame of a segment's song that the play position has reached; the
// lead-in counts as its first frame.
std::uint32_t frameAt(const Segment& segment, std::uint32_t position) {
    const std::uint32_t songStart = mivoplay::SONG_START_BYTE;
    const std::uint32_t frame = position > songStart ? (position - songStart) / mivoplay::IMAGE_FRAME_BYTES : 0;
    const std::uint32_t frames = segment.song.songFrames;
    return std::min(frame, frames > 0 ? frames - 1 : 0);
}

std::uint32_t orderAt(const Segment& segment, std::uint32_t position) {
    return segment.song.startOrder + frameAt(segment, position) / patternFrames(segment.song);
}

// The order position that playback is at, or is about to jump to.
std::uint32_t headingOrder(Player& player, const PlaybackReport& state) {
    if (player.pendingCut) return player.pendingCut->song.startOrder;
    const Segment* current = findSegment(player, state.currentTag);
    return current ? orderAt(*current, state.position) : player.song.header.startOrder;
}

Segment& newSegment(Player& player, std::uint32_t order) {
    player.segments.push_back(makeSegment(++player.lastTag, player.song.header, player.song.data.data(),
                                          static_cast<std::uint8_t>(order), player.settings.mutedChannels));
    return *player.segments.back();
}

// Renders the song afresh from `order` and has it replace what plays once
// its first rows are in. What was being rendered is of no more use.
void restartAt(Player& player, std::uint32_t order) {
    cancelRendering(player.renderer);
    Segment& segment = newSegment(player, order);
    player.pendingCut = &segment;
    renderSegment(player.renderer, segment);
}

void beginPendingCut(Player& player) {
    Segment* segment = player.pendingCut;
    if (!segment || !segment->started.load(std::memory_order_acquire)) return;
    // The first rendering is heard from its lead-in on; later ones cut in
    // with their first sample.
    const std::uint32_t begin = player.playing ? mivoplay::SONG_START_BYTE : WAV_HEADER_SIZE;
    player.unposted = PlaybackRequest{spanOf(*segment, begin), true};
    postUnposted(player);
    player.pendingCut = nullptr;
    if (!player.playing) {
        player.playing = true;
        if (!player.paused) pauseAudioOutput(player.output, false);
    }
}

// With --loop: the orders chosen follow the current rendering once more,
// without a gap, rendered afresh once the current one is rendered.
void queueNextPass(Player& player, const PlaybackReport& state) {
    if (!player.playing || player.pendingCut || !requestsSettled(player) || state.nextTag != 0) return;
    Segment& pass = newSegment(player, player.song.header.startOrder);
    renderSegment(player.renderer, pass);
    player.unposted = PlaybackRequest{spanOf(pass, mivoplay::SONG_START_BYTE), false};
    postUnposted(player);
}

bool playbackOver(Player& player, const PlaybackReport& state) {
    return player.playing && !player.pendingCut && requestsSettled(player) && state.ended &&
           state.silenceAfterEnd >= DRAIN_BYTES;
}

void jump(Player& player, const PlaybackReport& state, int direction) {
    const SongHeader& chosen = player.song.header;
    const auto target = static_cast<std::int32_t>(headingOrder(player, state)) + direction;
    if (target >= chosen.endOrder) {
        if (player.settings.loop) restartAt(player, chosen.startOrder);
        return;
    }
    restartAt(player, static_cast<std::uint32_t>(std::max<std::int32_t>(target, chosen.startOrder)));
}

// One decibel up or down, within the keys' range, heard from the next buffer.
void changeVolume(Player& player, std::int32_t step) {
    player.volumeDecibels = steppedVolume(player.volumeDecibels, step);
    player.output.playback.volumeDecibels.store(player.volumeDecibels, std::memory_order_relaxed);
}

// Follows one key; false when it ends the run.
bool followKey(Player& player, Key key) {
    switch (key) {
    case Key::PAUSE:
        player.paused = !player.paused;
        if (player.playing) pauseAudioOutput(player.output, player.paused);
        return true;
    case Key::BACK:
    case Key::AHEAD:
        jump(player, readPlaybackReport(player.output.playback), key == Key::BACK ? -1 : 1);
        return true;
    case Key::LOUDER:
    case Key::SOFTER:
        changeVolume(player, key == Key::LOUDER ? 1 : -1);
        return true;
    default:
        return false;
    }
}

bool sameSong(const LoadedSong& a, const LoadedSong& b) {
    return headerValuesOf(a.header) == headerValuesOf(b.header) && a.data == b.data;
}

// The first message of a failed load, with the file named without its
// folders, to fit the status line.
std::string firstProblem(const SongFileError& error, const std::string& path) {
    std::string message = error.messages.empty() ? std::string(error.what()) : error.messages.front();
    const std::string shown = shownName(path);
    if (const auto at = message.find(shown); at != std::string::npos) {
        message.replace(at, shown.size(), shown.substr(shown.rfind('/') + 1));
    }
    return message;
}

// A failed save's messages, whole, above the status line, where they stay
// when the player ends; the status line keeps the first, cut to its width.
void printProblems(const Player& player, const SongFileError& error) {
    if (player.showStatus) clearStatusLine(STDERR_FILENO);
    for (const std::string& message : error.messages) std::fprintf(stderr, "%s\n", message.c_str());
}

// With --watch: a saved song that checks clean replaces the playing one
// from the order position being heard; one with errors, or one that needs
// more memory to render than the limit, leaves it playing.
void reloadIfChanged(Player& player, const PlaybackReport& state) {
    if (!songChanged(player.watch, std::chrono::steady_clock::now())) return;
    const FileStamp stamp = stampOf(player.watch.path);
    LoadedSong fresh;
    try {
        fresh = loadSongFile(player.watch.path, player.settings.header, player.settings.blockDefaults,
                             SongInput::REGULAR_FILE);
        refuseAboveMemoryLimit(fresh, player.settings.memoryLimit);
    } catch (const SongFileError& error) {
        songRead(player.watch, stamp);
        player.problem = firstProblem(error, player.watch.path);
        printProblems(player, error);
        return;
    }
    songRead(player.watch, stamp);
    player.problem.clear();
    if (sameSong(fresh, player.song)) return;

    const std::uint32_t heading = headingOrder(player, state);
    player.song = std::move(fresh);
    const SongHeader& chosen = player.song.header;
    restartAt(player, std::clamp<std::uint32_t>(heading, chosen.startOrder, chosen.endOrder - 1u));
}

// Releases the renderings that neither the sound layer, the renderer nor
// the player will touch again. The report is read after the request's
// state: a request taken since shows in it.
void releaseUnused(Player& player) {
    const std::uint32_t waitingTag = requestWaiting(player.output.playback) ? player.postedTag : 0;
    const std::uint32_t unpostedTag = player.unposted ? player.unposted->span.tag : 0;
    const PlaybackReport state = readPlaybackReport(player.output.playback);
    std::erase_if(player.segments, [&](const std::unique_ptr<Segment>& segment) {
        const Segment* s = segment.get();
        const bool heard = s->tag == state.currentTag || s->tag == state.nextTag || s->tag == waitingTag ||
                           s->tag == unpostedTag;
        return !heard && s != player.pendingCut && !rendererUses(player.renderer, *s);
    });
}

StatusView statusView(Player& player, const PlaybackReport& state) {
    StatusView view;
    view.paused = player.paused;
    view.looping = player.settings.loop;
    view.watching = player.settings.watch;
    view.problem = player.problem;
    view.volumeDecibels = player.volumeDecibels;
    const Segment* heard = findSegment(player, state.currentTag);
    const std::uint32_t position = heard ? state.position : WAV_HEADER_SIZE;
    if (!heard) heard = player.pendingCut;
    if (!heard) {
        // Nothing is rendered yet: the song's start and length, and rendering under way.
        view.order = player.song.header.startOrder;
        view.totalSeconds = static_cast<double>(player.song.header.songFrames) / SAMPLE_RATE;
        view.aheadSeconds = 0.0;
        return view;
    }

    const SongHeader& song = heard->song;
    const std::uint32_t frame = frameAt(*heard, position);
    const std::uint32_t row = frame / song.samplesPerRow;
    view.order = song.startOrder + row / song.rowsPerPattern;
    view.row = row % song.rowsPerPattern;
    const std::uint32_t skipped = framesBeforeOrder(heard->selection, song.startOrder);
    view.heardSeconds = (static_cast<double>(skipped) + frame) / SAMPLE_RATE;
    view.totalSeconds = static_cast<double>(heard->selection.songFrames) / SAMPLE_RATE;
    const std::uint32_t published = heard->context.image.completeBytes.load(std::memory_order_acquire);
    if (published < heard->context.imageBytes) {
        view.aheadSeconds = (published > position ? published - position : 0) / BYTES_PER_SECOND;
    }
    return view;
}

void playUntilDone(Player& player) {
    while (true) {
        const bool keysReady = waitForEvents(player.wake, player.keys);
        if (endingSignal() != 0) return;
        rethrowRenderFailure(player.renderer);
        if (keysReady) {
            for (const KeyPress& key : takeKeys(player.keys)) {
                if (!followKey(player, key.key)) return;
            }
        }
        postUnposted(player);
        beginPendingCut(player);
        const PlaybackReport state = readPlaybackReport(player.output.playback);
        if (player.settings.loop) queueNextPass(player, state);
        else if (playbackOver(player, state)) return;
        if (player.settings.watch) reloadIfChanged(player, state);
        releaseUnused(player);
        if (player.showStatus) {
            drawStatusLine(STDERR_FILENO, formatStatus(statusView(player, readPlaybackReport(player.output.playback))));
        }
    }
}

}  // namespace

PlayResult playSong(const LoadedSong& song, const PlaySettings& settings) {
    PlayResult result;
    {
        Player player(song, settings);
        std::string reason;
        if (!openAudioOutput(player.output, reason)) {
            std::fprintf(stderr, "mivoplay: no audio output: %s\n", reason.c_str());
            result.exitStatus = 1;
            return result;
        }
        player.wake = openWakeUp();
        catchEndingSignals(player.wake);
        captureKeys(player.keys);
        player.showStatus = isatty(STDERR_FILENO);
        if (settings.watch) watchSong(player.watch, settings.songFile);
        startSegmentRenderer(player.renderer, [wake = player.wake] { wakeUp(wake); });
        restartAt(player, song.header.startOrder);

        playUntilDone(player);
        closeAudioOutput(player.output);
        result.playback = player.output.playback.stats;
    }
    result.endingSignal = endingSignal();
    return result;
}
