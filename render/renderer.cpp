// Renderer: a pool of workers renders the channels block by block, each
// channel at its own pace within the blocks in flight, while the pulling
// thread mixes every block that all channels have rendered, in channel
// order, and masters the final part of the mix into the frames it hands out.
#include "render/renderer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/channel_renderer.h"
#include "engine/master_bus.h"
#include "engine/reverb_gain_table.h"
#include "engine/sized_buffer.h"
#include "render/worker_threads.h"

// A live note to start, or a release of live notes.
struct LiveEvent {
    LiveNote note;
    bool release;
};

struct Renderer {
    SongHeader selection{};             // what plays, as chosen
    std::vector<std::uint8_t> pristine;  // the song data as given; every start copies it afresh
    RenderSettings settings;
    ChannelFramesSink channelRendered;  // empty: nothing is called

    // The render from the current start order: its header, its working copy
    // of the song data (effect commands write into it), and the frames of
    // the selection before it.
    SongHeader song{};
    std::vector<std::uint8_t> songData;
    std::uint32_t skippedFrames = 0;

    NoteCacheRoom noteRoom;                 // the bytes the channels' note caches draw from
    std::vector<ChannelRenderer> channels;  // firstChannel .. channelEnd - 1, in order
    ReverbGainTable reverbGains;            // the gain sines of the blocks in flight, shared by the channels
    SizedBuffer mix;            // the mix from the next sample to master to the end of the block
    std::int32_t mixFirst = 0;  // the render sample that mix starts with
    std::int32_t mixEnd = 0;    // the end of the samples summed so far
    MasterBus master{};         // the whole render's master bus (WHOLE_SONG)
    std::int32_t masteredEnd = 0;  // the render samples mastered so far

    // Mastered samples not yet handed out: out[outFirst .. outEnd) of the
    // buffer of the renderer's format.
    std::vector<std::int16_t> pcm;
    std::vector<float> floats;
    std::uint32_t outFirst = 0;
    std::uint32_t outEnd = 0;
    std::uint32_t deliveredFrames = 0;  // since the start order
    std::uint32_t nextBlock = 0;        // the next block to mix

    // The hand-out of work: a worker takes a channel that no other holds and
    // whose next block is below blockLimit. workAvailable wakes the workers
    // when the limit rises; blockRendered wakes the pulling thread when a
    // channel has rendered a block.
    WorkerMutex channelLock;  // guards everything down to failure
    WorkerCondition workAvailable;
    WorkerCondition blockRendered;
    std::uint32_t blockCount = 0;               // blocks in the render
    std::uint32_t blockLimit = 0;               // blocks below it may be rendered
    std::vector<std::uint32_t> blocksRendered;  // per channel
    std::vector<std::uint8_t> channelTaken;     // per channel: a worker is rendering it
    std::vector<double> channelSeconds;         // per channel: its rendering time for its last block
    bool workersQuit = false;                   // tells the workers to return
    // What stopped a worker (or the pulling thread's own rendering): thrown
    // again by every later pull that waits for a block, so no later block
    // is rendered or handed out.
    std::exception_ptr failure;

    // Live notes asked for, per channel, until a renderer of the channel
    // takes them (guarded by channelLock), and whether each channel is heard.
    std::vector<std::vector<LiveEvent>> liveEvents;
    std::vector<std::uint8_t> channelHeard;  // per channel, in the row being mixed
    std::vector<std::uint8_t> heardAsked;    // per channel, from the next row mixed on
    std::uint32_t liveFrame = 0;  // live renders: the frames every channel has rendered

    std::atomic<std::uint32_t> songRowsDone{0};  // rows mixed since the start order
    std::vector<WorkerThread> workers;          // started at the first pull after a start
};

namespace {

// Per channel, the hand-out's entries: its blocks rendered, whether a worker
// holds it, its time for its last block; its live notes asked for and
// whether it is heard.
constexpr std::uint32_t LIVE_EVENTS_RESERVED = 32;
constexpr std::uint64_t HAND_OUT_BYTES_PER_CHANNEL = sizeof(std::uint32_t) + sizeof(std::uint8_t) + sizeof(double) +
                                                     sizeof(std::vector<LiveEvent>) +
                                                     LIVE_EVENTS_RESERVED * sizeof(LiveEvent) + 2 * sizeof(std::uint8_t);

// Rows of every channel that stay readable: the block being mixed stays
// readable while the workers render the next.
std::uint32_t keptRows(const RenderSettings& settings) {
    return BLOCKS_IN_FLIGHT * settings.blockRows;
}

// The mix holds a block behind the samples whose look-ahead reaches into it;
// the output buffer holds as many samples.
std::uint32_t mixBufferElements(const SongHeader& song, const RenderSettings& settings) {
    return 2 * settings.blockRows * song.samplesPerRow + LOOKAHEAD_SAMPLES;
}

std::uint32_t sampleBytes(SampleFormat format) {
    return format == SampleFormat::INT16 ? sizeof(std::int16_t) : sizeof(float);
}

std::int32_t mixElements(const Renderer& renderer) {
    return static_cast<std::int32_t>(renderer.mix.capacity / sizeof(double));
}

std::int32_t renderSamples(const Renderer& renderer) {
    return static_cast<std::int32_t>(renderer.song.songSamples);
}

// Keeps the first failure; no further block is handed out after it. Called
// with channelLock held, or where no worker runs.
void recordFailure(Renderer& renderer, std::exception_ptr failure) {
    if (!renderer.failure) renderer.failure = failure;
    renderer.blockRendered.notify_all();
}

std::uint32_t blockFirstRow(const Renderer& renderer, std::uint32_t block) {
    return firstSongRow(renderer.song) + block * renderer.settings.blockRows;
}

std::uint32_t blockFirstFrame(const Renderer& renderer, std::uint32_t block) {
    return block * renderer.settings.blockRows * renderer.song.samplesPerRow;
}

// Rows in the block: the settings' blockRows, or fewer in the render's last block.
std::uint32_t blockRowCount(const Renderer& renderer, std::uint32_t block) {
    return std::min(renderer.settings.blockRows, endSongRow(renderer.song) - blockFirstRow(renderer, block));
}

// The channel a worker should render next: of those no worker holds whose
// next block may be rendered, the one furthest behind, and of those the
// slowest, so that no worker starts a long channel when the others are
// nearly done. Called with channelLock held.
std::optional<std::uint16_t> channelToRender(const Renderer& renderer) {
    if (renderer.failure) return std::nullopt;
    std::optional<std::uint16_t> chosen;
    for (std::uint16_t index = 0; index < renderer.channels.size(); ++index) {
        const std::uint32_t block = renderer.blocksRendered[index];
        if (renderer.channelTaken[index] != 0 || block >= renderer.blockLimit) continue;
        const bool better = !chosen || block < renderer.blocksRendered[*chosen] ||
                            (block == renderer.blocksRendered[*chosen] &&
                             renderer.channelSeconds[index] > renderer.channelSeconds[*chosen]);
        if (better) chosen = index;
    }
    return chosen;
}

// Blocks that every channel has rendered (all of them without channels).
std::uint32_t blocksRenderedByAll(const Renderer& renderer) {
    std::uint32_t done = renderer.blockCount;
    for (const std::uint32_t rendered : renderer.blocksRendered) done = std::min(done, rendered);
    return done;
}

// Hands the live notes asked for to the channel's player. Called with
// channelLock held, or where no worker runs.
void takeLiveEvents(Renderer& renderer, std::uint16_t index) {
    ChannelPlayer& player = renderer.channels[index].player;
    for (const LiveEvent& event : renderer.liveEvents[index]) {
        if (event.release) {
            releaseLiveNotes(player, event.note.note);
        } else {
            player.pendingLive.push_back({event.note, false});
        }
    }
    renderer.liveEvents[index].clear();
}

// Renders the channel's next block; returns the seconds it took.
double renderChannelBlock(Renderer& renderer, std::uint16_t index, std::uint32_t block) {
    const auto start = std::chrono::steady_clock::now();
    ChannelRenderer& channel = renderer.channels[index];
    for (std::uint32_t i = 0; i < blockRowCount(renderer, block); ++i) renderChannelRow(channel);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The body of each worker thread: takes a channel's next block, renders it,
// and so on, waiting while there is none to take, until told to quit.
void renderWorker(Renderer& renderer) {
    WorkerLock lock(renderer.channelLock);
    for (;;) {
        std::optional<std::uint16_t> index;
        while (!renderer.workersQuit && !(index = channelToRender(renderer))) renderer.workAvailable.wait(lock);
        if (renderer.workersQuit) return;
        const std::uint32_t block = renderer.blocksRendered[*index];
        renderer.channelTaken[*index] = 1;
        takeLiveEvents(renderer, *index);
        lock.unlock();
        double seconds = 0.0;
        std::exception_ptr failure;
        try {
            seconds = renderChannelBlock(renderer, *index, block);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        renderer.channelTaken[*index] = 0;
        if (failure) {
            recordFailure(renderer, failure);
            continue;
        }
        renderer.channelSeconds[*index] = seconds;
        ++renderer.blocksRendered[*index];
        // Only the last channel to finish a block has news for the pulling thread.
        if (blocksRenderedByAll(renderer) > block) renderer.blockRendered.notify_one();
    }
}

void startWorkers(Renderer& renderer) {
    renderer.workers.reserve(static_cast<std::size_t>(renderer.settings.workers));
    try {
        for (int i = 0; i < renderer.settings.workers; ++i) renderer.workers.emplace_back(renderWorker, std::ref(renderer));
    } catch (...) {
        const WorkerGuard lock(renderer.channelLock);
        recordFailure(renderer, std::current_exception());
    }
}

void stopWorkers(Renderer& renderer) {
    {
        const WorkerGuard lock(renderer.channelLock);
        renderer.workersQuit = true;
    }
    renderer.workAvailable.notify_all();
    for (WorkerThread& thread : renderer.workers) thread.join();
    renderer.workers.clear();
    renderer.workersQuit = false;
}

// Readies the hand-out for a render of `blockCount` blocks, the first
// BLOCKS_IN_FLIGHT of them free to render, and their rows in the gain table.
void startHandOut(Renderer& renderer, std::uint32_t blockCount) {
    renderer.blockCount = blockCount;
    renderer.blockLimit = std::min(blockCount, BLOCKS_IN_FLIGHT);
    renderer.blocksRendered.assign(renderer.channels.size(), 0);
    renderer.channelTaken.assign(renderer.channels.size(), 0);
    renderer.channelSeconds.assign(renderer.channels.size(), 0.0);
    renderer.failure = nullptr;
    for (std::uint32_t block = 0; block < renderer.blockLimit; ++block) {
        holdReverbGainRows(renderer.reverbGains, blockFirstFrame(renderer, block), blockRowCount(renderer, block));
    }
}

// Renders every channel's `block` on the pulling thread: a renderer
// without workers.
void renderBlockHere(Renderer& renderer, std::uint32_t block) {
    if (renderer.failure) std::rethrow_exception(renderer.failure);
    try {
        for (std::uint16_t index = 0; index < renderer.channels.size(); ++index) {
            takeLiveEvents(renderer, index);
            renderChannelBlock(renderer, index, block);
            ++renderer.blocksRendered[index];
        }
    } catch (...) {
        recordFailure(renderer, std::current_exception());
        throw;
    }
}

// Waits until every channel has rendered `block`; rethrows a failure.
void waitForBlock(Renderer& renderer, std::uint32_t block) {
    if (renderer.settings.workers == 0 || !WORKER_THREADS) return renderBlockHere(renderer, block);
    if (renderer.workers.empty()) startWorkers(renderer);
    WorkerLock lock(renderer.channelLock);
    renderer.blockRendered.wait(lock, [&] { return renderer.failure || blocksRenderedByAll(renderer) > block; });
    if (renderer.failure) std::rethrow_exception(renderer.failure);
}

// `block` is mixed: nobody reads its rows or their gain sines any more, so
// the block BLOCKS_IN_FLIGHT after it may take their place. Where some
// channel's reverb needed the block's gain sines, the next one's will most
// likely be needed too: this thread, which would otherwise wait, computes
// them while the channels render, instead of the first channel to ask.
void releaseBlock(Renderer& renderer, std::uint32_t block) {
    const std::uint32_t next = block + BLOCKS_IN_FLIGHT;
    if (next >= renderer.blockCount) return;
    ReverbGainTable& gains = renderer.reverbGains;
    const bool reverbHeard =
        reverbGainRowsAsked(gains, blockFirstFrame(renderer, block), blockRowCount(renderer, block));
    const std::uint32_t firstFrame = blockFirstFrame(renderer, next);
    const std::uint32_t rows = blockRowCount(renderer, next);
    holdReverbGainRows(gains, firstFrame, rows);
    {
        const WorkerGuard lock(renderer.channelLock);
        renderer.blockLimit = next + 1;
    }
    renderer.workAvailable.notify_all();
    if (!reverbHeard) return;
    for (std::uint32_t row = 0; row < rows; ++row) {
        reverbGainSines(gains, firstFrame + row * renderer.song.samplesPerRow);
    }
}

// Moves the summed samples that are not mastered yet to the mix's start and
// clears the rest: the mix then starts at the next sample to master and has
// room for a whole block behind what it keeps.
void slideMix(Renderer& renderer) {
    double* mix = bufferSamples(renderer.mix);
    const std::int32_t next = renderer.masteredEnd;
    const std::int32_t kept = renderer.mixEnd - next;
    std::memmove(mix, mix + (next - renderer.mixFirst), sizeof(double) * static_cast<std::size_t>(kept));
    std::fill(mix + kept, mix + mixElements(renderer), 0.0);
    renderer.mixFirst = next;
}

// Adds the block's rows of every channel into the mix, channel after
// channel; the last row can reach past the render's end, which is left out.
// Adds `frames` frames of every heard channel from song frame `firstFrame`
// (within one row) into the mix, channel after channel; what reaches past
// the render's end is left out.
void mixFrames(Renderer& renderer, std::uint32_t firstFrame, std::uint32_t frames) {
    if (firstFrame % renderer.song.samplesPerRow == 0) renderer.channelHeard = renderer.heardAsked;
    double* mix = bufferSamples(renderer.mix);
    const std::uint32_t first = 2 * firstFrame;
    const std::uint32_t end = std::min(first + 2 * frames, renderer.song.songSamples);
    if (first >= end) return;
    double* into = mix + (first - static_cast<std::uint32_t>(renderer.mixFirst));
    for (std::size_t index = 0; index < renderer.channels.size(); ++index) {
        const ChannelRenderer& channel = renderer.channels[index];
        const double* samples = renderedRowSamples(channel, firstFrame);
        if (renderer.channelHeard[index] != 0) {
            for (std::uint32_t k = 0; k < end - first; ++k) into[k] += samples[k];
        }
        if (renderer.channelRendered) renderer.channelRendered(channel.player.channel, samples, (end - first) / 2);
    }
}

// Adds the block's rows into the mix, row after row.
void mixBlock(Renderer& renderer, std::uint32_t firstFrame, std::uint32_t rows) {
    for (std::uint32_t row = 0; row < rows; ++row) {
        mixFrames(renderer, firstFrame + row * renderer.song.samplesPerRow, renderer.song.samplesPerRow);
    }
}

// Hands every channel's silence past its last row to the frames sink.
void passSilence(Renderer& renderer, std::int32_t first, std::int32_t end) {
    if (!renderer.channelRendered || first >= end) return;
    const std::vector<double> silence(static_cast<std::size_t>(end - first), 0.0);
    for (const ChannelRenderer& channel : renderer.channels) {
        renderer.channelRendered(channel.player.channel, silence.data(), static_cast<std::uint32_t>(end - first) / 2);
    }
}

// Where the next mastered samples go: behind those still to hand out.
template <typename Sample>
Sample* outputBuffer(Renderer& renderer);

template <>
std::int16_t* outputBuffer<std::int16_t>(Renderer& renderer) {
    return renderer.pcm.data() + renderer.outEnd;
}

template <>
float* outputBuffer<float>(Renderer& renderer) {
    return renderer.floats.data() + renderer.outEnd;
}

// The whole render's master bus over what the mix holds up to `summedEnd`.
template <typename Sample>
void masterWholeSong(Renderer& renderer, std::int32_t summedEnd) {
    const MixWindow window{bufferSamples(renderer.mix), renderer.mixFirst, summedEnd};
    const std::int32_t produced = runMasterBusPiece(renderer.master, window, outputBuffer<Sample>(renderer));
    renderer.outEnd += static_cast<std::uint32_t>(produced);
    renderer.masteredEnd = renderer.master.next;
}

// Each row up to `summedEnd` mastered on its own: the follower starts from
// 0 and looks no further than the row's end.
template <typename Sample>
void masterRowByRow(Renderer& renderer, std::int32_t summedEnd) {
    const std::int32_t rowSamples = 2 * renderer.song.samplesPerRow;
    const double* mix = bufferSamples(renderer.mix);
    while (renderer.masteredEnd < summedEnd) {
        const std::int32_t first = renderer.masteredEnd;
        const std::int32_t end = std::min(first + rowSamples, summedEnd);
        MasterBus bus = startMasterBus(songMasterSpan(renderer.song, first, end, PER_ROW_FADE_DELAY));
        const std::int32_t produced =
            runMasterBusPiece(bus, {mix + (first - renderer.mixFirst), first, end}, outputBuffer<Sample>(renderer));
        renderer.outEnd += static_cast<std::uint32_t>(produced);
        renderer.masteredEnd = end;
    }
}

template <typename Sample>
void masterMixOf(Renderer& renderer, std::int32_t summedEnd) {
    renderer.mixEnd = summedEnd;
    if (renderer.settings.mastering == Mastering::WHOLE_SONG) return masterWholeSong<Sample>(renderer, summedEnd);
    masterRowByRow<Sample>(renderer, summedEnd);
}

// Masters what the mix holds up to `summedEnd` into the output buffer.
void masterMix(Renderer& renderer, std::int32_t summedEnd) {
    if (renderer.settings.format == SampleFormat::INT16) return masterMixOf<std::int16_t>(renderer, summedEnd);
    masterMixOf<float>(renderer, summedEnd);
}

// Mixes and masters the next block once every channel has rendered it.
void produceBlock(Renderer& renderer) {
    const std::uint32_t block = renderer.nextBlock;
    waitForBlock(renderer, block);
    const std::uint32_t frame = blockFirstFrame(renderer, block);
    const std::uint32_t rows = blockRowCount(renderer, block);
    slideMix(renderer);
    mixBlock(renderer, frame, rows);
    masterMix(renderer, static_cast<std::int32_t>(std::min(2 * (frame + rows * renderer.song.samplesPerRow),
                                                           renderer.song.songSamples)));
    renderer.songRowsDone.fetch_add(rows, std::memory_order_relaxed);
    releaseBlock(renderer, block);
    ++renderer.nextBlock;
}

// Renders the next span of every channel on this thread, mixes and masters
// it.
void produceSpan(Renderer& renderer) {
    const SongHeader& song = renderer.song;
    const std::uint32_t frame = renderer.liveFrame;
    const std::uint32_t rowLeft = song.samplesPerRow - frame % song.samplesPerRow;
    const std::uint32_t frames = std::min(LIVE_SPAN_FRAMES, rowLeft);
    for (std::uint16_t index = 0; index < renderer.channels.size(); ++index) {
        takeLiveEvents(renderer, index);
        renderChannelSpan(renderer.channels[index], frames);
    }
    slideMix(renderer);
    mixFrames(renderer, frame, frames);
    renderer.liveFrame = frame + frames;
    masterMix(renderer, static_cast<std::int32_t>(std::min(2 * renderer.liveFrame, song.songSamples)));
    if (frames == rowLeft) renderer.songRowsDone.fetch_add(1, std::memory_order_relaxed);
}

// Output past the last row is silence, a mix's worth at a time.
void produceSilence(Renderer& renderer) {
    slideMix(renderer);
    const std::int32_t summedEnd = std::min(renderer.mixFirst + mixElements(renderer), renderSamples(renderer));
    passSilence(renderer, renderer.mixEnd, summedEnd);
    masterMix(renderer, summedEnd);
}

// Refills the output buffer; false at the render's end.
bool produceMore(Renderer& renderer) {
    renderer.outFirst = 0;
    renderer.outEnd = 0;
    if (renderer.masteredEnd >= renderSamples(renderer)) return false;
    if (renderer.settings.live) {
        if (renderer.liveFrame < renderedFrames(renderer.song)) {
            produceSpan(renderer);
        } else {
            produceSilence(renderer);
        }
    } else if (renderer.nextBlock < renderer.blockCount) {
        produceBlock(renderer);
    } else {
        produceSilence(renderer);
    }
    return true;
}

void allocateOutput(Renderer& renderer, std::uint32_t samples) {
    if (renderer.settings.format == SampleFormat::INT16) {
        renderer.pcm.assign(samples, 0);
    } else {
        renderer.floats.assign(samples, 0.0f);
    }
}

// Lets go of the channels and of the buffers of the notes still sounding
// in them: a render that stops before the song's end leaves notes sounding.
void releaseChannels(Renderer& renderer) {
    for (ChannelRenderer& channel : renderer.channels) releaseSoundingNotes(channel.player);
    renderer.channels.clear();
}

void checkLiveSettings(const RenderSettings& settings) {
    if (!settings.live) return;
    if (settings.workers != 0) throw std::invalid_argument("a live render takes no workers");
    if (settings.mastering != Mastering::WHOLE_SONG) {
        throw std::invalid_argument("a live render masters the whole song, not row by row");
    }
}

// Sets up the channels, the mix and the master bus for a render from
// order position `order`, exactly as a selection starting there: the
// song's data afresh, the rows from the order's first, the end where the
// selection ends.
void startRender(Renderer& renderer, std::uint8_t order) {
    stopWorkers(renderer);
    SongHeader& song = renderer.song;
    song = selectionFromOrder(renderer.selection, order);
    renderer.skippedFrames = framesBeforeOrder(renderer.selection, order);
    renderer.songData = copySongData(song, renderer.pristine.data());

    releaseChannels(renderer);
    renderer.channels.reserve(renderedChannels(song));
    renderer.noteRoom.freeBytes.store(renderer.settings.noteCacheBytes, std::memory_order_relaxed);
    const std::uint32_t kept = keptRows(renderer.settings);
    for (std::uint32_t channel = song.firstChannel; channel < song.channelEnd; ++channel) {
        renderer.channels.push_back(
            makeChannelRenderer(song, static_cast<std::uint8_t>(channel), kept, &renderer.noteRoom));
    }
    renderer.reverbGains = makeReverbGainTable(song.samplesPerRow, kept);
    // A live render computes each span's gain sines in its channels.
    for (ChannelRenderer& channel : renderer.channels) {
        channel.sharedGains = renderer.settings.live ? nullptr : &renderer.reverbGains;
    }
    // Room for the live notes of a pull, so that asking for one (on a sound
    // device's thread, say) allocates nothing.
    renderer.liveEvents.assign(renderer.channels.size(), {});
    for (std::vector<LiveEvent>& events : renderer.liveEvents) events.reserve(LIVE_EVENTS_RESERVED);
    renderer.liveFrame = 0;

    const std::uint32_t elements = mixBufferElements(song, renderer.settings);
    allocateBuffer(renderer.mix, elements * sizeof(double));
    allocateOutput(renderer, elements);
    renderer.master = startMasterBus(songMasterSpan(song, 0, renderSamples(renderer), 0));
    renderer.mixFirst = 0;
    renderer.mixEnd = 0;
    renderer.masteredEnd = 0;
    renderer.outFirst = 0;
    renderer.outEnd = 0;
    renderer.deliveredFrames = 0;
    renderer.nextBlock = 0;
    renderer.songRowsDone.store(0, std::memory_order_relaxed);

    const std::uint32_t rows = renderedRows(song);
    startHandOut(renderer, (rows + renderer.settings.blockRows - 1) / renderer.settings.blockRows);
}

template <typename Sample>
const std::vector<Sample>& producedSamples(const Renderer& renderer);

template <>
const std::vector<std::int16_t>& producedSamples<std::int16_t>(const Renderer& renderer) {
    return renderer.pcm;
}

template <>
const std::vector<float>& producedSamples<float>(const Renderer& renderer) {
    return renderer.floats;
}

constexpr SampleFormat formatOf(std::int16_t*) {
    return SampleFormat::INT16;
}

constexpr SampleFormat formatOf(float*) {
    return SampleFormat::FLOAT32;
}

template <typename Sample>
std::uint32_t pullFrames(Renderer& renderer, Sample* out, std::uint32_t frames) {
    if (renderer.settings.format != formatOf(out)) {
        throw std::logic_error("frames pulled in a sample format the renderer was not made for");
    }
    std::uint32_t written = 0;
    while (written < frames) {
        if (renderer.outFirst == renderer.outEnd && !produceMore(renderer)) break;
        const std::uint32_t available = (renderer.outEnd - renderer.outFirst) / 2;
        const std::uint32_t count = std::min(available, frames - written);
        const Sample* from = producedSamples<Sample>(renderer).data() + renderer.outFirst;
        std::copy(from, from + 2 * count, out + 2 * written);
        renderer.outFirst += 2 * count;
        written += count;
    }
    renderer.deliveredFrames += written;
    return written;
}

}  // namespace

void RendererDeleter::operator()(Renderer* renderer) const {
    stopWorkers(*renderer);
    releaseChannels(*renderer);
    delete renderer;
}

std::uint64_t renderMemoryBytes(const SongHeader& selection, const std::uint8_t* songData,
                                const RenderSettings& settings) {
    SongHeader song = selection;
    // Only read: the reach of every channel comes from its bytes.
    song.songData = const_cast<std::uint8_t*>(songData);
    const std::uint32_t kept = keptRows(settings);
    // The song data as given and its working copy, and per channel the
    // renderer and the hand-out's entries.
    std::uint64_t bytes = sizeof(Renderer) + 2 * std::uint64_t{song.songDataSize};
    for (std::uint32_t channel = song.firstChannel; channel < song.channelEnd; ++channel) {
        bytes += channelRendererBytes(song, static_cast<std::uint8_t>(channel), kept) + HAND_OUT_BYTES_PER_CHANNEL;
    }
    bytes += reverbGainTableBytes(song.samplesPerRow, kept);
    bytes += std::uint64_t{mixBufferElements(song, settings)} * (sizeof(double) + sampleBytes(settings.format));
    return bytes + settings.noteCacheBytes;
}

RendererHandle makeRenderer(const SongHeader& selection, const std::uint8_t* songData, const RenderSettings& settings) {
    if (settings.workers < 0 || settings.workers > MAX_WORKERS) {
        throw std::invalid_argument("workers must be 0 to " + std::to_string(MAX_WORKERS));
    }
    if (settings.blockRows == 0) throw std::invalid_argument("a block must have at least one row");
    checkLiveSettings(settings);
    RendererHandle renderer(new Renderer);
    renderer->selection = selection;
    renderer->selection.songData = nullptr;
    renderer->pristine.assign(songData, songData + selection.songDataSize);
    renderer->settings = settings;
    renderer->channelHeard.assign(renderedChannels(selection), 1);
    renderer->heardAsked = renderer->channelHeard;
    startRender(*renderer, selection.startOrder);
    return renderer;
}

std::uint32_t renderFrames(Renderer& renderer, std::int16_t* out, std::uint32_t frames) {
    return pullFrames(renderer, out, frames);
}

std::uint32_t renderFrames(Renderer& renderer, float* out, std::uint32_t frames) {
    return pullFrames(renderer, out, frames);
}

void seekToOrder(Renderer& renderer, std::uint8_t order) {
    if (order < renderer.selection.startOrder || order >= renderer.selection.endOrder) {
        throw std::out_of_range("order position " + std::to_string(order) + " is outside the orders played, " +
                                std::to_string(renderer.selection.startOrder) + " to " +
                                std::to_string(renderer.selection.endOrder - 1));
    }
    startRender(renderer, order);
}

RenderPosition renderPosition(const Renderer& renderer) {
    const SongHeader& selection = renderer.selection;
    const std::uint32_t frame = renderer.skippedFrames + renderer.deliveredFrames;
    // Frames past the last row (a song whose frames outlast its rows) stay on it.
    const std::uint32_t lastRow = endSongRow(selection) - 1;
    const std::uint32_t row = std::min(firstSongRow(selection) + frame / selection.samplesPerRow, lastRow);
    return {frame, static_cast<std::uint8_t>(row / selection.rowsPerPattern),
            static_cast<std::uint8_t>(row % selection.rowsPerPattern)};
}

std::uint32_t selectionFrames(const Renderer& renderer) {
    return renderer.selection.songFrames;
}

std::uint32_t rowsMixed(const Renderer& renderer) {
    return renderer.songRowsDone.load(std::memory_order_relaxed);
}

void setChannelFramesSink(Renderer& renderer, ChannelFramesSink sink) {
    renderer.channelRendered = std::move(sink);
}

std::vector<NoteCacheReport> noteCacheReports(const Renderer& renderer) {
    std::vector<NoteCacheReport> reports;
    for (const ChannelRenderer& channel : renderer.channels) {
        reports.push_back({channel.player.channel, channel.notes.counts, channel.notes.notes.size(), channel.notes.usedBytes});
    }
    return reports;
}

namespace {

// The index of a channel among the rendered ones.
std::uint16_t channelIndex(const Renderer& renderer, std::uint8_t channel) {
    const SongHeader& selection = renderer.selection;
    if (channel < selection.firstChannel || channel >= selection.channelEnd) {
        throw std::out_of_range("channel " + std::to_string(channel) + " is not played; the channels played are " +
                                std::to_string(selection.firstChannel) + " to " +
                                std::to_string(selection.channelEnd - 1));
    }
    return static_cast<std::uint16_t>(channel - selection.firstChannel);
}

void addLiveEvent(Renderer& renderer, std::uint16_t index, const LiveEvent& event) {
    const WorkerGuard lock(renderer.channelLock);
    renderer.liveEvents[index].push_back(event);
}

}  // namespace

void setLive(Renderer& renderer, bool live) {
    RenderSettings settings = renderer.settings;
    settings.live = live;
    checkLiveSettings(settings);
    renderer.settings = settings;
    startRender(renderer, renderer.song.startOrder);
}

void startLiveNote(Renderer& renderer, const LiveNote& note) {
    const std::uint16_t index = channelIndex(renderer, note.channel);
    if (note.note == 0) throw std::invalid_argument("a live note needs a note value of 1 to 255");
    if (note.velocity == 0 || note.velocity > LIVE_VELOCITY_MAX) {
        throw std::invalid_argument("a live note's velocity must be 1 to " + std::to_string(LIVE_VELOCITY_MAX));
    }
    addLiveEvent(renderer, index, {note, false});
}

void releaseLiveNote(Renderer& renderer, std::uint8_t channel, std::uint8_t note) {
    addLiveEvent(renderer, channelIndex(renderer, channel), {{channel, note, 0, 0}, true});
}

void setChannelHeard(Renderer& renderer, std::uint8_t channel, bool heard) {
    renderer.heardAsked[channelIndex(renderer, channel)] = heard ? 1 : 0;
}
