// Offline render driver: a pool of workers renders the channels block by
// block while the calling thread mixes the block before in channel order and
// runs the master bus over the final part of the mix.
#include "render/render_driver.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>

#include "engine/wav.h"

namespace {

std::uint32_t blockElements(const RenderContext& context) {
    return 2 * context.blockRows * context.song->samplesPerRow;
}

// Hands out the next channel of the block, or returns false when none is
// left. The counter advances in both cases.
bool takeChannel(RenderContext& context, std::uint16_t& index) {
    std::lock_guard<std::mutex> lock(context.channelLock);
    const std::uint16_t taken = context.nextChannel;
    context.nextChannel = static_cast<std::uint16_t>(taken + 1);
    if (static_cast<std::uint16_t>(taken + 1) > context.channelEnd) return false;
    index = context.handOut[taken];
    return true;
}

// Keeps the first failure and stops further channels from being handed out.
void recordFailure(RenderContext& context, std::exception_ptr failure) {
    std::lock_guard<std::mutex> lock(context.channelLock);
    if (!context.failure) context.failure = failure;
    context.nextChannel = context.channelEnd;
}

void renderChannelRows(RenderContext& context, std::uint16_t index, std::uint32_t rows) {
    const auto start = std::chrono::steady_clock::now();
    ChannelRenderer& renderer = context.channels[index];
    for (std::uint32_t i = 0; i < rows; ++i) renderChannelRow(renderer);
    context.channelSeconds[index] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The slowest channels of the last block go first, so that no worker starts
// a long channel when the others are nearly done.
void orderHandOut(RenderContext& context) {
    std::stable_sort(context.handOut.begin(), context.handOut.end(), [&](std::uint16_t a, std::uint16_t b) {
        return context.channelSeconds[a] > context.channelSeconds[b];
    });
    context.nextChannel = 0;
    context.channelEnd = static_cast<std::uint16_t>(context.channels.size());
}

// The song's workers, started once; they are told to return and joined
// when it goes, also when a block fails.
class WorkerPool {
public:
    explicit WorkerPool(RenderContext& context) : context_(context) {
        context_.songFinished = false;
        context_.blockNumber = 0;
        context_.workersRunning = 0;
        threads_.reserve(static_cast<std::size_t>(context_.workerCount));
        try {
            for (int i = 0; i < context_.workerCount; ++i) {
                threads_.emplace_back(renderWorker, std::ref(context_));
                ++context_.workersRunning;
            }
        } catch (...) {
            recordFailure(context_, std::current_exception());
        }
    }
    ~WorkerPool() {
        {
            std::lock_guard<std::mutex> lock(context_.channelLock);
            context_.songFinished = true;
        }
        context_.blockStarted.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

private:
    RenderContext& context_;
    std::vector<std::thread> threads_;
};

// Wakes the workers for the block of `rows` rows from frame `firstFrame`.
// No worker may be rendering.
void startBlock(RenderContext& context, std::uint32_t firstFrame, std::uint32_t rows) {
    startReverbGainRows(context.reverbGains, firstFrame);
    {
        std::lock_guard<std::mutex> lock(context.channelLock);
        if (context.failure) std::rethrow_exception(context.failure);  // a worker failed to start
        orderHandOut(context);
        context.blockRowCount = rows;
        context.workersFinished = 0;
        ++context.blockNumber;
    }
    context.blockStarted.notify_all();
}

// Waits until the workers have rendered the block; rethrows a failure.
void finishBlock(RenderContext& context) {
    std::unique_lock<std::mutex> lock(context.channelLock);
    context.blockFinished.wait(lock, [&] { return context.workersFinished == context.workersRunning; });
    if (context.failure) std::rethrow_exception(context.failure);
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
    const std::int32_t produced = runMasterBusPiece(context.master, window, bufferBytes(context.image));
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
    context.reverbGains = makeReverbGainTable(song.samplesPerRow, context.blockRows);
    for (ChannelRenderer& renderer : context.channels) renderer.sharedGains = &context.reverbGains;
    context.handOut.resize(context.channels.size());
    std::iota(context.handOut.begin(), context.handOut.end(), std::uint16_t{0});
    context.channelSeconds.assign(context.channels.size(), 0.0);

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
    std::uint32_t blockDone = 0;
    for (;;) {
        std::uint32_t rows = 0;
        {
            std::unique_lock<std::mutex> lock(context.channelLock);
            context.blockStarted.wait(lock, [&] { return context.songFinished || context.blockNumber != blockDone; });
            if (context.songFinished) return;
            blockDone = context.blockNumber;
            rows = context.blockRowCount;
        }
        try {
            std::uint16_t index = 0;
            while (takeChannel(context, index)) renderChannelRows(context, index, rows);
        } catch (...) {
            recordFailure(context, std::current_exception());
        }
        std::lock_guard<std::mutex> lock(context.channelLock);
        if (++context.workersFinished == context.workersRunning) context.blockFinished.notify_one();
    }
}

void renderSong(RenderContext& context) {
    const SongHeader& song = *context.song;
    const auto songSamples = static_cast<std::int32_t>(song.songSamples);
    writeHeader(context);

    const WorkerPool workers(context);
    // While the workers render a block, this thread mixes and masters the one before.
    const std::uint32_t endRow = endSongRow(song);
    std::uint32_t row = firstSongRow(song);
    std::uint32_t frame = 0;
    std::uint32_t rows = std::min(context.blockRows, endRow - std::min(row, endRow));
    if (rows > 0) startBlock(context, frame, rows);
    while (rows > 0) {
        finishBlock(context);
        const std::uint32_t nextFrame = frame + rows * song.samplesPerRow;
        const std::uint32_t nextRows = std::min(context.blockRows, endRow - (row + rows));
        if (nextRows > 0) startBlock(context, nextFrame, nextRows);

        slideMix(context);
        mixBlock(context, frame, rows);
        masterMix(context, static_cast<std::int32_t>(std::min(2 * nextFrame, song.songSamples)));
        context.songRowsDone.fetch_add(rows, std::memory_order_relaxed);
        row += rows;
        frame = nextFrame;
        rows = nextRows;
    }
    // Output past the last row is silence.
    while (context.master.next < songSamples) {
        slideMix(context);
        const std::int32_t summedEnd = std::min(context.mixFirst + mixElements(context), songSamples);
        passSilence(context, context.mixEnd, summedEnd);
        masterMix(context, summedEnd);
    }
}
