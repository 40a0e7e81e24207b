// One live run: set-up, the main loop, the way out and the recording.
#include "programs/mivoplay/play_live.h"

#include <algorithm>
#include <cstdio>

#include <unistd.h>

#include "output/output_file.h"
#include "programs/mivoplay/ending_signals.h"
#include "programs/mivoplay/key_input.h"
#include "programs/mivoplay/live_playback.h"
#include "programs/mivoplay/midi_input.h"
#include "programs/mivoplay/player_events.h"
#include "programs/mivoplay/song_recording.h"
#include "programs/mivoplay/status_line.h"

namespace {

// Everything one live run holds. The destructor stops the sound first,
// then the MIDI input, clears the status line and gives the terminal and
// the signals back, however the run ends.
struct LivePlayer {
    // References only: the song and settings must outlive the player, as they do in playLive.
    const LiveSettings& settings;
    const LoadedSong& song;
    LiveOutput output;
    MidiRouting routing;
    MidiInput midi;
    // The wake-up descriptor; -1 until opened, so the destructor closes only one that was opened.
    int wake = -1;
    KeyInput keys;
    bool showStatus = false;
    LiveControls controls;
    bool paused = false;
    // The player's own copy; the device's thread reads the atomic in the playback.
    std::int32_t volumeDecibels = 0;
    std::optional<SongRecording> recording;

    LivePlayer(const LoadedSong& played, const LiveSettings& chosen)
        : settings(chosen), song(played), controls(chosen.controls) {}
    LivePlayer(const LivePlayer&) = delete;
    LivePlayer& operator=(const LivePlayer&) = delete;
    ~LivePlayer() {
        // Closed before the MIDI input: the playback holds a pointer into routing's queue, which
        // the device's thread reads.
        closeAudioOutput(output);
        closeMidiInput(midi);
        if (showStatus) clearStatusLine(STDERR_FILENO);
        releaseKeys(keys);
        releaseEndingSignals();
        if (wake >= 0) close(wake);
    }
};

// Hands the controls to the threads that follow them: the channels heard
// to the device's, the jam channel to the MIDI input's.
void publishControls(LivePlayer& player) {
    LivePlayback& playback = player.output.playback;
    // Only the played channels are written, each store on its own, so one buffer may see part of a
    // change.
    for (std::uint32_t channel = player.controls.firstChannel; channel < player.controls.channelEnd; ++channel) {
        playback.heard[channel].store(channelHeard(player.controls, channel), std::memory_order_relaxed);
    }
    player.routing.jamChannel.store(player.controls.jamChannel, std::memory_order_relaxed);
}

// A jam key's note, started anew: the same key's note still sounding goes
// into its release.
void playJamKey(LivePlayer& player, std::uint8_t semitone) {
    const LiveControls& controls = player.controls;
    const std::uint8_t note = jamNote(controls, semitone);
    LiveQueue<LiveNoteEvent>& queue = player.output.playback.keyNotes;
    // The release is posted before the start into the same queue, so the old note of this key is
    // released and the new one then started.
    postEvent(queue, LiveNoteEvent{controls.jamChannel, note, 0, 0, false});
    postEvent(queue, LiveNoteEvent{controls.jamChannel, note, FULL_VELOCITY, JAM_NOTE_ROWS, true});
}

// One order position back or ahead of the one heard, from its start; past
// the last, the first again with --loop.
void jump(LivePlayer& player, std::int32_t direction) {
    const SongHeader& chosen = player.song.header;
    // From the order heard, e.g. order 5 going back gives 4.
    const std::int32_t target = reportedPlace(player.output.playback).order + direction;
    if (target >= chosen.endOrder && !player.settings.loop) return;
    // With orders 0 to 9 and loop, ahead from 9 gives 10, which wraps to 0; going back from the
    // first order stays at the first.
    const std::int32_t order = target >= chosen.endOrder ? chosen.startOrder : std::max<std::int32_t>(target, chosen.startOrder);
    // Read by the device's thread before its next buffer.
    player.output.playback.seekOrder.store(order, std::memory_order_relaxed);
}

// Follows one key; false when it ends the run.
bool followKey(LivePlayer& player, const KeyPress& key) {
    switch (key.key) {
    case Key::QUIT:
        return false;
    case Key::NOTE:
        playJamKey(player, key.semitone);
        return true;
    case Key::PAUSE:
        // Only the device is paused; the playback keeps its place and goes on from it.
        player.paused = !player.paused;
        pauseAudioOutput(player.output, player.paused);
        return true;
    case Key::BACK:
    case Key::AHEAD:
        jump(player, key.key == Key::BACK ? -1 : 1);
        return true;
    case Key::LOUDER:
    case Key::SOFTER:
        // One step louder or softer, published to the device's thread.
        player.volumeDecibels = steppedVolume(player.volumeDecibels, key.key == Key::LOUDER ? 1 : -1);
        player.output.playback.volumeDecibels.store(player.volumeDecibels, std::memory_order_relaxed);
        return true;
    default:
        // Other keys change the controls; they are published only when followLiveKey says
        // something changed.
        if (followLiveKey(player.controls, key.key)) publishControls(player);
        return true;
    }
}

// Takes the notes the device's thread started and released into the recording.
void recordHeardNotes(LivePlayer& player) {
    HeardNote heard;
    // The queue is drained even without a recording, so the device's thread never finds it full.
    while (takeEvent(player.output.playback.heardNotes, heard)) {
        if (!player.recording) continue;
        const LiveNoteEvent& event = heard.event;
        if (!event.start) {
            // Releases are placed by frames played; starts are placed at the nearest row to where
            // they were heard.
            recordRelease(*player.recording, event.channel, event.note, heard.playedFrame);
            continue;
        }
        const SongPlace place = nearestRow(player.song.header, heard.order, heard.row, heard.frameInRow);
        recordNote(*player.recording, event.channel, event.note, event.velocity, event.lengthRows, place,
                   heard.playedFrame);
    }
}

bool playbackOver(const LivePlayer& player) {
    const LivePlayback& playback = player.output.playback;
    // The end alone is not enough: DRAIN_BYTES of silence must be given after it, so the last
    // sound still in the device is heard.
    return playback.ended.load(std::memory_order_relaxed) &&
           playback.silenceAfterEnd.load(std::memory_order_relaxed) >= DRAIN_BYTES;
}

StatusView statusView(const LivePlayer& player) {
    const SongHeader& song = player.song.header;
    const LivePlace place = reportedPlace(player.output.playback);
    StatusView view;
    view.order = place.order;
    view.row = place.row;
    // Frames become seconds at SAMPLE_RATE.
    view.heardSeconds = static_cast<double>(place.frame) / SAMPLE_RATE;
    view.totalSeconds = static_cast<double>(song.songFrames) / SAMPLE_RATE;
    view.volumeDecibels = player.volumeDecibels;
    view.paused = player.paused;
    view.looping = player.settings.loop;
    LiveView live;
    live.jamChannel = player.controls.jamChannel;
    // The octave is shown only when jamming; otherwise it stays empty.
    if (player.settings.jam) live.octave = player.controls.octave;
    live.muted = channelsIn(player.controls.muted);
    live.soloed = channelsIn(player.controls.soloed);
    if (player.recording) live.recordedNotes = player.recording->notes;
    view.live = live;
    return view;
}

void playUntilDone(LivePlayer& player) {
    while (true) {
        // Waits for keys or a wake-up; a signal or the device's thread can end the wait.
        const bool keysReady = waitForEvents(player.wake, player.keys);
        if (endingSignal() != 0) return;
        // A rendering failure propagates out of playLive; the player's destructor still closes
        // everything.
        rethrowLiveFailure(player.output.playback);
        if (keysReady) {
            for (const KeyPress& key : takeKeys(player.keys)) {
                if (!followKey(player, key)) return;
            }
        }
        // Taken before the end check, so notes heard last reach the recording.
        recordHeardNotes(player);
        if (playbackOver(player)) return;
        if (player.showStatus) drawStatusLine(STDERR_FILENO, formatStatus(statusView(player)));
    }
}

bool openMidi(LivePlayer& player) {
    MidiRouting& routing = player.routing;
    routing.byMidiChannel = player.settings.midiChannels;
    routing.firstChannel = player.controls.firstChannel;
    routing.channelEnd = player.controls.channelEnd;
    std::string reason;
    if (!openMidiInput(player.midi, player.settings.midiSource, routing, reason)) {
        std::fprintf(stderr, "mivoplay: no MIDI input: %s\n", reason.c_str());
        return false;
    }
    // Set before the output opens, so the device's thread sees the pointer fixed from its first
    // buffer.
    player.output.playback.midiNotes = &routing.queue;
    return true;
}

// "1 note", "2 notes".
std::string notesText(std::uint32_t count) {
    return std::to_string(count) + (count == 1 ? " note" : " notes");
}

// Saves what was recorded, and says where; false when it cannot be written.
bool saveRecorded(const SongRecording& recording, const LoadedSong& song, const std::string& songFile) {
    if (recording.noColumn > 0) {
        std::fprintf(stderr, "mivoplay: %s left out: every note column of their row was taken\n",
                     notesText(recording.noColumn).c_str());
    }
    if (recording.noPattern > 0) {
        std::fprintf(stderr, "mivoplay: %s left out: their channel had no free pattern, and the song has the most "
                             "patterns a song can have\n", notesText(recording.noPattern).c_str());
    }
    if (recording.notes == 0) {
        std::fprintf(stderr, "mivoplay: no notes were recorded, so no song was saved\n");
        // Nothing recorded is not a failure, so the exit status is unchanged.
        return true;
    }
    try {
        const std::string name = saveRecording(recording, song, songFile);
        std::fprintf(stderr, "mivoplay: recorded %s into %s\n", notesText(recording.notes).c_str(), name.c_str());
        return true;
    } catch (const OutputFileError& error) {
        std::fprintf(stderr, "mivoplay: the recording was not saved: %s\n", error.what());
        return false;
    }
}

}  // namespace

PlayResult playLive(const LoadedSong& song, const LiveSettings& settings) {
    PlayResult result;
    std::optional<SongRecording> recording;
    {
        LivePlayer player(song, settings);
        // Readied before the device opens, since these fields then belong to the device's thread.
        startLivePlayback(player.output.playback, song, settings.loop);
        // A failure here returns through the player's destructor, which releases what was opened.
        if (settings.midi && !openMidi(player)) {
            result.exitStatus = 1;
            return result;
        }
        std::string reason;
        if (!openLiveOutput(player.output, reason)) {
            std::fprintf(stderr, "mivoplay: no audio output: %s\n", reason.c_str());
            result.exitStatus = 1;
            return result;
        }
        // The wake-up is made before signals are caught, as catchEndingSignals is given it.
        player.wake = openWakeUp();
        catchEndingSignals(player.wake);
        captureKeys(player.keys, settings.jam ? KeyLayout::JAM : KeyLayout::LIVE);
        player.showStatus = isatty(STDERR_FILENO);
        if (settings.record) player.recording = startRecording(song);
        // Published before unpausing, so the first buffer plays the right channels.
        publishControls(player);
        pauseAudioOutput(player.output, false);

        playUntilDone(player);
        // Closed before the last drain, so the device's thread posts no more heard notes while the
        // rest are taken.
        closeAudioOutput(player.output);
        recordHeardNotes(player);
        // Moved out so the recording is saved after the status line is cleared and the terminal
        // and signals are given back.
        recording = std::move(player.recording);
    }
    // Read after the player is gone; nonzero when a signal ended the run.
    result.endingSignal = endingSignal();
    if (recording && !saveRecorded(*recording, song, settings.songFile)) result.exitStatus = 1;
    return result;
}
