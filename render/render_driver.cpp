// Offline render driver: a pool of workers renders the channels block by
// block, each channel at its own pace within the blocks in flight, while the
// calling thread mixes every block that all channels have rendered, in
// channel order, and runs the master bus over the final part of the mix.
#include "render/render_driver.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "output/wav.h"

namespace {

std::uint32_t blockElements(const RenderContext& context) {
    return 2 * context.blockRows * context.song->samplesPerRow;
}

// Keeps the first failure; no further block is handed out after it. Called
// with channelLock held.
void recordFailure(RenderContext& context, std::exception_ptr failure) {
    if (!context.failure) context.failure = failure;
    context.blockRendered.notify_all();
}

std::uint32_t blockFirstRow(const RenderContext& context, std::uint32_t block) {
    return firstSongRow(*context.song) + block * context.blockRows;
}

std::uint32_t blockFirstFrame(const RenderContext& context, std::uint32_t block) {
    return block * context.blockRows * context.song->samplesPerRow;
}

// Rows in the block: blockRows, or fewer in the song's last block.
std::uint32_t blockRowCount(const RenderContext& context, std::uint32_t block) {
    return std::min(context.blockRows, endSongRow(*context.song) - blockFirstRow(context, block));
}

// The channel a worker should render next: of those no worker holds whose
// next block may be rendered, the one furthest behind, and of those the
// slowest, so that no worker starts a long channel when the others are
// nearly done. Called with channelLock held.
std::optional<std::uint16_t> channelToRender(const RenderContext& context) {
    if (context.failure) return std::nullopt;
    std::optional<std::uint16_t> chosen;
    for (std::uint16_t index = 0; index < context.channels.size(); ++index) {
        const std::uint32_t block = context.blocksRendered[index];
        if (context.channelTaken[index] != 0 || block >= context.blockLimit) continue;
        const bool better = !chosen || block < context.blocksRendered[*chosen] ||
                            (block == context.blocksRendered[*chosen] &&
                             context.channelSeconds[index] > context.channelSeconds[*chosen]);
        if (better) chosen = index;
    }
    return chosen;
}

// Blocks that every channel has rendered (all of them without channels).
std::uint32_t blocksRenderedByAll(const RenderContext& context) {
    std::uint32_t done = context.blockCount;
    for (const std::uint32_t rendered : context.blocksRendered) done = std::min(done, rendered);
    return done;
}

// Renders the channel's next block; returns the seconds it took.
double renderChannelBlock(RenderContext& context, std::uint16_t index, std::uint32_t block) {
    const auto start = std::chrono::steady_clock::now();
    ChannelRenderer& renderer = context.channels[index];
    for (std::uint32_t i = 0; i < blockRowCount(context, block); ++i) renderChannelRow(renderer);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The song's workers, started once; they are told to return and joined
// when it goes, also when a block fails.
class WorkerPool {
public:
    explicit WorkerPool(RenderContext& context) : context_(context) {
        // Without a worker the song would wait for its first block for ever.
        const int workers = std::max(context_.workerCount, 1);
        threads_.reserve(static_cast<std::size_t>(workers));
        try {
            for (int i = 0; i < workers; ++i) threads_.emplace_back(renderWorker, std::ref(context_));
        } catch (...) {
            const std::lock_guard<std::mutex> lock(context_.channelLock);
            recordFailure(context_, std::current_exception());
        }
    }
    ~WorkerPool() {
        {
            const std::lock_guard<std::mutex> lock(context_.channelLock);
            context_.songFinished = true;
        }
        context_.workAvailable.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

private:
    RenderContext& context_;
    std::vector<std::thread> threads_;
};

// Readies the hand-out for a song of `blockCount` blocks, the first
// BLOCKS_IN_FLIGHT of them free to render, and their rows in the gain table.
void startHandOut(RenderContext& context, std::uint32_t blockCount) {
    context.blockCount = blockCount;
    context.blockLimit = std::min(blockCount, BLOCKS_IN_FLIGHT);
    context.blocksRendered.assign(context.channels.size(), 0);
    context.channelTaken.assign(context.channels.size(), 0);
    context.channelSeconds.assign(context.channels.size(), 0.0);
    context.songFinished = false;
    context.failure = nullptr;
    for (std::uint32_t block = 0; block < context.blockLimit; ++block) {
        holdReverbGainRows(context.reverbGains, blockFirstFrame(context, block), blockRowCount(context, block));
    }
}

// Waits until every channel has rendered `block`; rethrows a failure.
void waitForBlock(RenderContext& context, std::uint32_t block) {
    std::unique_lock<std::mutex> lock(context.channelLock);
    context.blockRendered.wait(lock, [&] { return context.failure || blocksRenderedByAll(context) > block; });
    if (context.failure) std::rethrow_exception(context.failure);
}

// `block` is mixed: nobody reads its rows or their gain sines any more, so
// the block BLOCKS_IN_FLIGHT after it may take their place. Where some
// channel's reverb needed the block's gain sines, the next one's will most
// likely be needed too: this thread, which would otherwise wait, computes
// them while the channels render, instead of the first channel to ask.
void releaseBlock(RenderContext& context, std::uint32_t block) {
    const std::uint32_t next = block + BLOCKS_IN_FLIGHT;
    if (next >= context.blockCount) return;
    ReverbGainTable& gains = context.reverbGains;
    const bool reverbHeard = reverbGainRowsAsked(gains, blockFirstFrame(context, block), blockRowCount(context, block));
    const std::uint32_t firstFrame = blockFirstFrame(context, next);
    const std::uint32_t rows = blockRowCount(context, next);
    holdReverbGainRows(gains, firstFrame, rows);
    {
        const std::lock_guard<std::mutex> lock(context.channelLock);
        context.blockLimit = next + 1;
    }
    context.workAvailable.notify_all();
    if (!reverbHeard) return;
    for (std::uint32_t row = 0; row < rows; ++row) reverbGainSines(gains, firstFrame + row * context.song->samplesPerRow);
}

std::int32_t mixElements(const RenderContext& context) {
    return static_cast<std::int32_t>(context.mix.capacity / sizeof(double));
}

// Moves the summed samples that the master bus has not produced yet to the
// mix's start and clears the rest: the mix then starts at the bus's next
// sample and has room for a whole block behind what it keeps.
void slideMix(RenderContext& context) {
    double* mix = bufferSamples(context.mix);
    const std::int32_t next = context.master.next;
    const std::int32_t kept = context.mixEnd - next;
    std::memmove(mix, mix + (next - context.mixFirst), sizeof(double) * static_cast<std::size_t>(kept));
    std::fill(mix + kept, mix + mixElements(context), 0.0);
    context.mixFirst = next;
}

// Adds the block's rows of every channel into the mix, channel after
// channel; the last row can reach past the song's end, which is left out.
void mixBlock(RenderContext& context, std::uint32_t firstFrame, std::uint32_t rows) {
    const SongHeader& song = *context.song;
    double* mix = bufferSamples(context.mix);
    for (const ChannelRenderer& renderer : context.channels) {
        for (std::uint32_t row = 0; row < rows; ++row) {
            const std::uint32_t frame = firstFrame + row * song.samplesPerRow;
            const std::uint32_t first = 2 * frame;
            const std::uint32_t end = std::min(first + 2u * song.samplesPerRow, song.songSamples);
            if (first >= end) break;
            const double* samples = renderedRowSamples(renderer, frame);
            double* into = mix + (first - static_cast<std::uint32_t>(context.mixFirst));
            for (std::uint32_t k = 0; k < end - first; ++k) into[k] += samples[k];
            if (context.channelRendered) context.channelRendered(renderer.player.channel, samples, (end - first) / 2);
        }
    }
}

// Hands every channel's silence past its last row to the frames sink.
void passSilence(RenderContext& context, std::int32_t first, std::int32_t end) {
    if (!context.channelRendered || first >= end) return;
    const std::vector<double> silence(static_cast<std::size_t>(end - first), 0.0);
    for (const ChannelRenderer& renderer : context.channels) {
        context.channelRendered(renderer.player.channel, silence.data(), static_cast<std::uint32_t>(end - first) / 2);
    }
}

// Masters what the mix holds up to `summedEnd` and hands the bytes on.
void masterMix(RenderContext& context, std::int32_t summedEnd) {
    context.mixEnd = summedEnd;
    const MixWindow window{bufferSamples(context.mix), context.mixFirst, summedEnd};
    const std::int32_t produced = runMasterBusPiece(context.master, window, reinterpret_cast<std::int16_t*>(bufferBytes(context.image)));
    context.writeImage(bufferBytes(context.image), static_cast<std::size_t>(produced) * WAV_BYTES_PER_SAMPLE);
}

void writeHeader(RenderContext& context) {
    SizedBuffer& image = context.image;
    image.length = 0;
    writeWavHeader(image, WAV_BYTES_PER_SAMPLE * context.song->songSamples);
    context.writeImage(bufferBytes(image), image.length);
    image.length = 0;
}

}  // namespace

void initRenderContext(RenderContext& context, const SongHeader& song) {
    context.song = &song;
    context.channels.clear();
    context.noteRoom.freeBytes.store(NOTE_CACHE_TOTAL_BYTES, std::memory_order_relaxed);
    for (std::uint32_t channel = song.firstChannel; channel < song.channelEnd; ++channel) {
        // The block being mixed stays readable while the workers render the next.
        context.channels.push_back(
            makeChannelRenderer(song, static_cast<std::uint8_t>(channel), BLOCKS_IN_FLIGHT * context.blockRows,
                                &context.noteRoom));
    }
    context.reverbGains = makeReverbGainTable(song.samplesPerRow, BLOCKS_IN_FLIGHT * context.blockRows);
    for (ChannelRenderer& renderer : context.channels) renderer.sharedGains = &context.reverbGains;

    // The mix holds a block behind the samples whose look-ahead reaches into it.
    const std::uint32_t mixElements = blockElements(context) + LOOKAHEAD_SAMPLES;
    allocateBuffer(context.mix, mixElements * sizeof(double));
    allocateBuffer(context.image, std::max(mixElements * WAV_BYTES_PER_SAMPLE, WAV_HEADER_SIZE));
    context.master = startMasterBus(songMasterSpan(song, 0, static_cast<std::int32_t>(song.songSamples), 0));
    context.mixFirst = 0;
    context.mixEnd = 0;
    context.songRowsDone.store(0, std::memory_order_relaxed);
}

void renderWorker(RenderContext& context) {
    std::unique_lock<std::mutex> lock(context.channelLock);
    for (;;) {
        std::optional<std::uint16_t> index;
        while (!context.songFinished && !(index = channelToRender(context))) context.workAvailable.wait(lock);
        if (context.songFinished) return;
        const std::uint32_t block = context.blocksRendered[*index];
        context.channelTaken[*index] = 1;
        lock.unlock();
        double seconds = 0.0;
        std::exception_ptr failure;
        try {
            seconds = renderChannelBlock(context, *index, block);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        context.channelTaken[*index] = 0;
        if (failure) {
            recordFailure(context, failure);
            continue;
        }
        context.channelSeconds[*index] = seconds;
        ++context.blocksRendered[*index];
        // Only the last channel to finish a block has news for the mixing thread.
        if (blocksRenderedByAll(context) > block) context.blockRendered.notify_one();
    }
}

void renderSong(RenderContext& context) {
    const SongHeader& song = *context.song;
    const auto songSamples = static_cast<std::int32_t>(song.songSamples);
    writeHeader(context);

    const std::uint32_t songRows = endSongRow(song) - std::min(firstSongRow(song), endSongRow(song));
    startHandOut(context, (songRows + context.blockRows - 1) / context.blockRows);
    const WorkerPool workers(context);
    for (std::uint32_t block = 0; block < context.blockCount; ++block) {
        waitForBlock(context, block);
        const std::uint32_t frame = blockFirstFrame(context, block);
        const std::uint32_t rows = blockRowCount(context, block);
        slideMix(context);
        mixBlock(context, frame, rows);
        masterMix(context, static_cast<std::int32_t>(std::min(2 * (frame + rows * song.samplesPerRow), song.songSamples)));
        context.songRowsDone.fetch_add(rows, std::memory_order_relaxed);
        releaseBlock(context, block);
    }
    // Output past the last row is silence.
    while (context.master.next < songSamples) {
        slideMix(context);
        const std::int32_t summedEnd = std::min(context.mixFirst + mixElements(context), songSamples);
        passSilence(context, context.mixEnd, summedEnd);
        masterMix(context, summedEnd);
    }
}
