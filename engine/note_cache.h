// Note cache: notes whose samples are already known are replayed, not
// rendered again.
//
// A note that draws no random number (no noise or random-walk waveform in any
// generator, no pluck) and does not hear LFO 2 is a pure function of its
// input: its note and velocity/length byte, and for every renderVoice call the
// voice bytes of the working copy, the frame count (the strum is in it) and
// the row length. (LFO 2 follows the song time, so a note that hears it is
// never heard again: recording it would only take memory.) A later note whose
// input equals an earlier one's call for call has the same samples. The
// cache records such notes per channel and replays them call by call: a
// call's inputs are known before it is rendered (later rows' commands reach
// the working copy at row boundaries), so a replay compares each call and,
// from the first one that differs, renders on from the voice state the cache
// kept after the previous call. Adding a cached sample into the ring is the
// same addition the voice would make.
//
// Each channel renderer owns its cache, so no lock is needed; only the room
// the caches draw their bytes from is shared. A cache stops recording when
// the room is spent; it never evicts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/voice.h"

// Bytes the caches of all the channels rendered together may hold: about
// 1,000 rows of samples at 5,168 frames a row, enough for the long notes of
// a few pads. Channels whose notes draw random numbers or hear LFO 2 keep
// nothing, so the room goes where notes repeat. On the compiled-in song
// this room replays 97% of the frames an unbounded one does and keeps
// mivo's peak memory under 64 MiB; every MiB less costs about 0.6 million
// frames rendered afresh.
inline constexpr std::size_t NOTE_CACHE_TOTAL_BYTES = 42 * 1024 * 1024;

// The room the caches of the channels rendered together draw from as they
// record. Safe to share between threads.
struct NoteCacheRoom {
    std::atomic<std::size_t> freeBytes{NOTE_CACHE_TOTAL_BYTES};
};

// Takes `bytes` from the room if it has them all.
bool takeNoteCacheRoom(NoteCacheRoom& room, std::size_t bytes);
// Gives `bytes` taken before back to the room.
void returnNoteCacheRoom(NoteCacheRoom& room, std::size_t bytes);

// The bytes of the working copy a renderVoice call reads (0..48), held with
// the bytes only the channel effects and the row processor read set to 0.
inline constexpr std::uint32_t VOICE_KEY_BYTES = 49;

// What decides one renderVoice call's samples, given the voice state before it.
struct NoteCallKey {
    std::uint8_t voiceBytes[VOICE_KEY_BYTES];
    std::int32_t frameCount;
};

struct CachedCall {
    NoteCallKey key;
    std::uint32_t firstSample;  // into CachedNote::samples
    std::uint32_t sampleCount;
    VoiceState after;           // the voice state the call left
};

struct CachedNote {
    std::uint8_t note;
    std::uint8_t velocityLength;
    std::vector<CachedCall> calls;
    std::vector<double> samples;  // the voice's own samples, one per frame rendered
};

// How the channel's notes fared, in frames rendered by the voice.
struct NoteCacheCounts {
    std::uint64_t replayedFrames;  // added from the cache
    std::uint64_t renderedFrames;  // rendered by notes the cache could hold (first hearings, misses)
    std::uint64_t uncachedFrames;  // rendered by notes that draw random numbers or hear LFO 2
};

struct NoteCache {
    NoteCacheRoom* room;     // where the cache takes its bytes from; null: it records nothing
    std::size_t heldBytes;   // taken from the room: the notes' bytes and those of the recordings under way
    std::size_t usedBytes;   // the notes' bytes
    // Checking mode renders every replayed call afresh as well and throws
    // std::logic_error where its samples or state differ from the cache's.
    bool checking;
    std::vector<CachedNote> notes;
    std::vector<double> scratch;  // one call's interleaved frames, rendered for the cache
    NoteCacheCounts counts;
};

// An empty cache for a song of samplesPerRow frames a row, taking its bytes
// from `room` (which may be null).
NoteCache makeNoteCache(NoteCacheRoom* room, std::int32_t samplesPerRow);

// The bytes an empty cache holds outside the room: its scratch frames.
std::size_t emptyNoteCacheBytes(std::int32_t samplesPerRow);

// One note on its way through the cache, from its first call to its end.
struct NotePlayback {
    NoteCache* cache;          // null: every call is rendered, nothing recorded
    std::uint8_t note;
    std::uint8_t velocityLength;
    bool cacheable;            // no call so far could have drawn a random number or heard LFO 2
    std::uint32_t callIndex;   // the call about to be made
    std::int32_t followed;     // the cached note whose calls so far match, or -1
    bool recording;            // `recorded` holds the note so far
    CachedNote recorded;       // the note's calls and samples, while it is recorded
    std::size_t heldBytes;     // taken from the cache's room for `recorded`
};

// A playback for a note just set up by the row processor. `cache` may be null.
NotePlayback startNotePlayback(NoteCache* cache, const VoiceState& voice, std::uint8_t velocityLength);

// Does what renderVoice(out, params, voice, frameCount, lfoTime,
// samplesPerRow) does, from the cache where it can.
void playNoteCall(NotePlayback& playback, double* out, const std::uint8_t* params, VoiceState& voice,
                  std::int32_t frameCount, std::int32_t lfoTime, std::int32_t samplesPerRow);

// Ends the note: a note recorded to its end joins the cache.
void finishNotePlayback(NotePlayback& playback);

// Whether a note whose call has these voice bytes can be heard again: not
// where the call may draw a random number (a random waveform in any of its
// generators, or the pluck stage) or routes LFO 2 to a modulation target.
bool mayBeHeardAgain(const std::uint8_t* params);

// The key of a call; exposed for the tests, which check the bytes it leaves out.
NoteCallKey noteCallKey(const std::uint8_t* params, std::int32_t frameCount);
