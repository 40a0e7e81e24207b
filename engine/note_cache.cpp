// Note cache: recording deterministic notes call by call, replaying them
// while a later note's calls match, and checking replays against a fresh
// render on request.
#include "engine/note_cache.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <utility>


namespace {

constexpr std::int32_t NOT_FOLLOWING = -1;

// The scratch holds one call's interleaved frames, a row at most.
std::size_t scratchElements(std::int32_t samplesPerRow) {
    return 2 * static_cast<std::size_t>(samplesPerRow);
}

// Bytes below VOICE_KEY_BYTES that renderVoice never reads: the channel
// effects' settings and the strum, which reaches the voice as its frame count.
constexpr std::uint32_t NON_VOICE_BYTES[] = {CHANNEL_GAIN, PAN_DEPTH,  PAN_RATE,    ECHO_GAIN,
                                             ECHO_DISTANCE, REVERB_WET, REVERB_SIZE, STRUM};
constexpr std::uint32_t SOURCE_BYTES[] = {OSC1_PITCH_SOURCE, OSC2_PITCH_SOURCE, OSC1_SHAPE_SOURCE, OSC1_AMP_SOURCE,
                                          OSC2_SHAPE_SOURCE, CUTOFF_SOURCE,     DAMPING_SOURCE};

bool routesLfo2(const std::uint8_t* params) {
    return std::any_of(std::begin(SOURCE_BYTES), std::end(SOURCE_BYTES),
                       [&](std::uint32_t byte) { return params[byte] == MOD_LFO2; });
}

bool sameKey(const NoteCallKey& a, const NoteCallKey& b) {
    return a.frameCount == b.frameCount && std::memcmp(a.voiceBytes, b.voiceBytes, VOICE_KEY_BYTES) == 0;
}

bool samePrefix(const CachedNote& a, const CachedNote& b, std::uint32_t calls) {
    for (std::uint32_t i = 0; i < calls; ++i) {
        if (!sameKey(a.calls[i].key, b.calls[i].key)) return false;
    }
    return true;
}

// What a note's storage takes, allocated room included.
std::size_t noteBytes(const CachedNote& note) {
    return sizeof(CachedNote) + note.calls.capacity() * sizeof(CachedCall) +
           note.samples.capacity() * sizeof(double);
}

// The cached note whose calls so far equal the playback's and whose next call
// has `key`, or NOT_FOLLOWING.
std::int32_t findMatch(const NoteCache& cache, const NotePlayback& playback, const NoteCallKey& key) {
    const std::uint32_t index = playback.callIndex;
    for (std::size_t i = 0; i < cache.notes.size(); ++i) {
        const CachedNote& candidate = cache.notes[i];
        if (candidate.note != playback.note || candidate.velocityLength != playback.velocityLength) continue;
        if (candidate.calls.size() <= index || !sameKey(candidate.calls[index].key, key)) continue;
        const bool prefixMatches = index == 0 || static_cast<std::int32_t>(i) == playback.followed ||
                                   samePrefix(candidate, cache.notes[static_cast<std::size_t>(playback.followed)],
                                              index);
        if (prefixMatches) return static_cast<std::int32_t>(i);
    }
    return NOT_FOLLOWING;
}

bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

bool sameGenerator(const GeneratorState& a, const GeneratorState& b) {
    return sameBits(a.value, b.value) && a.buffer == b.buffer && a.count == b.count;
}

// Equal in every bit a later call can read. LFO 2's modulation slot is
// rewritten before it is read in every call, so where no source routes it
// the value a call leaves there is never heard.
bool sameVoiceState(const VoiceState& a, const VoiceState& b, bool lfo2Heard) {
    for (std::uint32_t i = 0; i < MOD_SOURCE_COUNT; ++i) {
        if (i == MOD_LFO2 && !lfo2Heard) continue;
        if (!sameBits(a.modSources[i], b.modSources[i])) return false;
    }
    return a.note == b.note && sameBits(a.gain, b.gain) && a.lengthRows == b.lengthRows && a.arpWord == b.arpWord &&
           a.position == b.position && a.arpCountdown == b.arpCountdown && a.envelopeShift == b.envelopeShift &&
           std::bit_cast<std::uint32_t>(a.releaseLevel) == std::bit_cast<std::uint32_t>(b.releaseLevel) &&
           a.finished == b.finished && sameGenerator(a.osc1, b.osc1) && sameBits(a.osc1Phase, b.osc1Phase) &&
           sameGenerator(a.osc2, b.osc2) && sameBits(a.osc2Phase, b.osc2Phase) && sameGenerator(a.lfo1, b.lfo1) &&
           sameGenerator(a.lfo2, b.lfo2) && sameBits(a.filterLow, b.filterLow) &&
           sameBits(a.filterBand, b.filterBand);
}

// Renders a call into the cache's scratch frames and returns how many frames
// the voice rendered. The scratch starts at -0.0, which the voice's addition
// turns into exactly its sample, whatever the sample's sign.
std::uint32_t renderIntoScratch(NoteCache& cache, const std::uint8_t* params, VoiceState& voice,
                                std::int32_t frameCount, std::int32_t lfoTime, std::int32_t samplesPerRow) {
    const std::int32_t positionBefore = voice.position;
    const auto frames = static_cast<std::size_t>(std::max(frameCount, 0));
    std::fill_n(cache.scratch.begin(), 2 * frames, -0.0);
    renderVoice(cache.scratch.data(), params, voice, frameCount, lfoTime, samplesPerRow);
    return static_cast<std::uint32_t>(voice.position - positionBefore);
}

void checkReplay(NoteCache& cache, const CachedNote& note, const CachedCall& call, const std::uint8_t* params,
                 VoiceState voice, std::int32_t frameCount, std::int32_t lfoTime, std::int32_t samplesPerRow) {
    const std::uint32_t rendered = renderIntoScratch(cache, params, voice, frameCount, lfoTime, samplesPerRow);
    bool same = rendered == call.sampleCount && sameVoiceState(voice, call.after, routesLfo2(params));
    for (std::uint32_t k = 0; same && k < rendered; ++k) {
        same = sameBits(cache.scratch[2 * k], note.samples[call.firstSample + k]);
    }
    if (!same) throw std::logic_error("note cache: a replayed call differs from its fresh render");
}

void replayCall(const CachedNote& note, const CachedCall& call, double* out, VoiceState& voice) {
    const double* samples = note.samples.data() + call.firstSample;
    for (std::uint32_t k = 0; k < call.sampleCount; ++k) out[2 * k] += samples[k];
    RandomSource* const random = voice.random;
    voice = call.after;
    voice.random = random;
}

// Whether the playback's recording may hold `bytes` in all, taking what it
// lacks from the room.
bool holdBytes(NoteCache& cache, NotePlayback& playback, std::size_t bytes) {
    if (bytes <= playback.heldBytes) return true;
    const std::size_t more = bytes - playback.heldBytes;
    if (cache.room == nullptr || !takeNoteCacheRoom(*cache.room, more)) return false;
    playback.heldBytes = bytes;
    cache.heldBytes += more;
    return true;
}

// Gives the room back what the playback holds beyond `kept` bytes.
void returnBytesBeyond(NoteCache& cache, NotePlayback& playback, std::size_t kept) {
    const std::size_t spare = playback.heldBytes - kept;
    if (cache.room != nullptr) returnNoteCacheRoom(*cache.room, spare);
    cache.heldBytes -= spare;
    playback.heldBytes = kept;
}

void releaseRecording(NoteCache& cache, NotePlayback& playback) {
    playback.recorded = CachedNote{};
    returnBytesBeyond(cache, playback, 0);
    playback.recording = false;
}

// Starts recording the playback's note, with the calls it has followed so
// far, if the room has bytes for them.
void startRecording(NoteCache& cache, NotePlayback& playback) {
    CachedNote& recording = playback.recorded;
    recording.note = playback.note;
    recording.velocityLength = playback.velocityLength;
    playback.recording = true;
    if (playback.followed == NOT_FOLLOWING) return;

    const CachedNote& prefix = cache.notes[static_cast<std::size_t>(playback.followed)];
    const CachedCall& last = prefix.calls[playback.callIndex - 1];
    const std::size_t samples = last.firstSample + last.sampleCount;
    const std::size_t bytes = sizeof(CachedNote) + playback.callIndex * sizeof(CachedCall) + samples * sizeof(double);
    if (!holdBytes(cache, playback, bytes)) return releaseRecording(cache, playback);
    recording.calls.assign(prefix.calls.begin(), prefix.calls.begin() + playback.callIndex);
    recording.samples.assign(prefix.samples.begin(), prefix.samples.begin() + static_cast<std::ptrdiff_t>(samples));
}

// The capacity a vector of `capacity` elements needs to hold `size`: itself,
// or twice itself when that is more, so that growth copies little.
std::size_t grownCapacity(std::size_t capacity, std::size_t size) {
    return size <= capacity ? capacity : std::max(size, 2 * capacity);
}

// Grows the recording's storage for one more call of `frames` frames, or
// returns false when the room has no bytes for it. The storage is counted
// as allocated; the samples grow by less than twice where the room is short.
bool makeRoom(NoteCache& cache, NotePlayback& playback, std::uint32_t frames) {
    CachedNote& recording = playback.recorded;
    const std::size_t calls = grownCapacity(recording.calls.capacity(), recording.calls.size() + 1);
    const std::size_t samples = recording.samples.size() + frames;
    const std::size_t grownSamples = grownCapacity(recording.samples.capacity(), samples);
    const std::size_t callBytes = sizeof(CachedNote) + calls * sizeof(CachedCall);
    // While a vector grows, its old storage is there beside the new one:
    // the room holds both until the growth is done.
    const std::size_t oldBytes =
        recording.calls.capacity() * sizeof(CachedCall) + recording.samples.capacity() * sizeof(double);
    if (!holdBytes(cache, playback, oldBytes + callBytes + grownSamples * sizeof(double)) &&
        !holdBytes(cache, playback, oldBytes + callBytes + samples * sizeof(double))) {
        return false;
    }
    recording.calls.reserve(calls);
    recording.samples.reserve(std::min(grownSamples, (playback.heldBytes - oldBytes - callBytes) / sizeof(double)));
    returnBytesBeyond(cache, playback, playback.heldBytes - oldBytes);
    return true;
}

std::uint32_t recordCall(NoteCache& cache, NotePlayback& playback, const NoteCallKey& key, double* out,
                         const std::uint8_t* params, VoiceState& voice, std::int32_t frameCount,
                         std::int32_t lfoTime, std::int32_t samplesPerRow) {
    const std::uint32_t rendered = renderIntoScratch(cache, params, voice, frameCount, lfoTime, samplesPerRow);
    for (std::uint32_t k = 0; k < rendered; ++k) out[2 * k] += cache.scratch[2 * k];  // the voice's own addition

    if (!makeRoom(cache, playback, rendered)) {
        releaseRecording(cache, playback);
        return rendered;
    }
    CachedNote& recording = playback.recorded;
    const auto first = static_cast<std::uint32_t>(recording.samples.size());
    for (std::uint32_t k = 0; k < rendered; ++k) recording.samples.push_back(cache.scratch[2 * k]);
    recording.calls.push_back({key, first, rendered, voice});
    recording.calls.back().after.random = nullptr;
    return rendered;
}

std::uint32_t renderPlainly(double* out, const std::uint8_t* params, VoiceState& voice, std::int32_t frameCount,
                            std::int32_t lfoTime, std::int32_t samplesPerRow) {
    const std::int32_t positionBefore = voice.position;
    renderVoice(out, params, voice, frameCount, lfoTime, samplesPerRow);
    return static_cast<std::uint32_t>(voice.position - positionBefore);
}

}  // namespace

bool takeNoteCacheRoom(NoteCacheRoom& room, std::size_t bytes) {
    std::size_t free = room.freeBytes.load(std::memory_order_relaxed);
    do {
        if (free < bytes) return false;
    } while (!room.freeBytes.compare_exchange_weak(free, free - bytes, std::memory_order_relaxed));
    return true;
}

void returnNoteCacheRoom(NoteCacheRoom& room, std::size_t bytes) {
    room.freeBytes.fetch_add(bytes, std::memory_order_relaxed);
}

NoteCache makeNoteCache(NoteCacheRoom* room, std::int32_t samplesPerRow) {
    NoteCache cache{};
    cache.room = room;
    cache.scratch.assign(scratchElements(samplesPerRow), 0.0);
    return cache;
}

std::size_t emptyNoteCacheBytes(std::int32_t samplesPerRow) {
    return scratchElements(samplesPerRow) * sizeof(double);
}

bool mayBeHeardAgain(const std::uint8_t* params) {
    return !selectsRandomWaveform(params) && params[PLUCK_BLEND] == 0 && !routesLfo2(params);
}

NoteCallKey noteCallKey(const std::uint8_t* params, std::int32_t frameCount) {
    NoteCallKey key{};
    std::memcpy(key.voiceBytes, params, VOICE_KEY_BYTES);
    for (const std::uint32_t byte : NON_VOICE_BYTES) key.voiceBytes[byte] = 0;
    key.frameCount = frameCount;
    return key;
}

NotePlayback startNotePlayback(NoteCache* cache, const VoiceState& voice, std::uint8_t velocityLength) {
    NotePlayback playback{};
    playback.cache = cache;
    playback.note = voice.note;
    playback.velocityLength = velocityLength;
    playback.cacheable = cache != nullptr && voice.osc1.buffer == nullptr;
    playback.followed = NOT_FOLLOWING;
    return playback;
}

void playNoteCall(NotePlayback& playback, double* out, const std::uint8_t* params, VoiceState& voice,
                  std::int32_t frameCount, std::int32_t lfoTime, std::int32_t samplesPerRow) {
    if (playback.cacheable && !mayBeHeardAgain(params)) {
        playback.cacheable = false;
        if (playback.recording) releaseRecording(*playback.cache, playback);
    }
    if (!playback.cacheable) {
        const std::uint32_t rendered = renderPlainly(out, params, voice, frameCount, lfoTime, samplesPerRow);
        if (playback.cache != nullptr) playback.cache->counts.uncachedFrames += rendered;
        ++playback.callIndex;
        return;
    }

    NoteCache& cache = *playback.cache;
    const NoteCallKey key = noteCallKey(params, frameCount);
    const bool following = playback.callIndex == 0 || playback.followed != NOT_FOLLOWING;
    if (!playback.recording && following) {
        const std::int32_t match = findMatch(cache, playback, key);
        if (match != NOT_FOLLOWING) {
            const CachedNote& note = cache.notes[static_cast<std::size_t>(match)];
            const CachedCall& call = note.calls[playback.callIndex];
            if (cache.checking) checkReplay(cache, note, call, params, voice, frameCount, lfoTime, samplesPerRow);
            replayCall(note, call, out, voice);
            cache.counts.replayedFrames += call.sampleCount;
            playback.followed = match;
            ++playback.callIndex;
            return;
        }
        startRecording(cache, playback);
        playback.followed = NOT_FOLLOWING;
    }

    const std::uint32_t rendered =
        playback.recording ? recordCall(cache, playback, key, out, params, voice, frameCount, lfoTime, samplesPerRow)
                           : renderPlainly(out, params, voice, frameCount, lfoTime, samplesPerRow);
    cache.counts.renderedFrames += rendered;
    ++playback.callIndex;
}

void finishNotePlayback(NotePlayback& playback) {
    if (!playback.recording || !playback.cacheable) return;
    NoteCache& cache = *playback.cache;
    // The note keeps no more than it holds; what its growth reserved goes back.
    CachedNote& recording = playback.recorded;
    // Shrinking copies into new storage: room for the copy, or no shrinking.
    const std::size_t bytes = sizeof(CachedNote) + recording.calls.size() * sizeof(CachedCall) +
                              recording.samples.size() * sizeof(double);
    if (holdBytes(cache, playback, playback.heldBytes + bytes)) {
        recording.calls.shrink_to_fit();
        recording.samples.shrink_to_fit();
    }
    const std::size_t kept = noteBytes(recording);
    cache.usedBytes += kept;
    cache.notes.push_back(std::move(recording));
    playback.recorded = CachedNote{};
    returnBytesBeyond(cache, playback, kept);
    playback.heldBytes = 0;
    playback.recording = false;
}
