// Offline render driver: renders a whole song in WORKER_COUNT threads as a
// pipeline of row blocks.
//
// Every channel keeps its own ChannelRenderer for the whole song. The
// workers are started once per song and woken for each block of rows: they
// take the channels one at a time from a shared counter and render the
// block's rows of each. Meanwhile the calling thread adds the rows of the
// block before into the mix, every channel in ascending order, runs the
// master bus over the part of the mix that is final and hands the finished
// WAV bytes to the image sink. Memory stays the same however long the song is, and the
// bytes are the same on every run, whatever the number of workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/channel_renderer.h"
#include "engine/master_bus.h"
#include "engine/reverb_gain_table.h"
#include "engine/sized_buffer.h"
#include "engine/song.h"

inline constexpr int WORKER_COUNT = 4;
inline constexpr std::uint32_t BLOCK_ROWS = 4;  // rows each channel renders between two mixes
inline constexpr std::uint32_t BLOCKS_IN_FLIGHT = 2;  // the block being rendered and the one being mixed

// Receives the WAV image in order, header first, piece by piece.
using ImageSink = std::function<void(const std::uint8_t* bytes, std::size_t size)>;

// Receives every rendered channel's stereo frames up to the song's end, in
// song order for each channel (a row's frames, or fewer at the song's end).
using ChannelFramesSink = std::function<void(std::uint8_t channel, const double* samples, std::uint32_t frames)>;

struct RenderContext {
    const SongHeader* song = nullptr;
    int workerCount = WORKER_COUNT;
    std::uint32_t blockRows = BLOCK_ROWS;

    NoteCacheRoom noteRoom;                 // the bytes the channels' note caches draw from
    std::vector<ChannelRenderer> channels;  // firstChannel .. channelEnd - 1, in order
    ReverbGainTable reverbGains;            // the block's reverb gain sines, shared by the channels
    SizedBuffer mix;    // the mix from the master bus's next sample to the end of the block
    std::int32_t mixFirst = 0;  // the song sample that mix starts with
    std::int32_t mixEnd = 0;    // the end of the samples summed so far
    SizedBuffer image;  // the WAV bytes of one block
    MasterBus master{};

    // The block's hand-out: workers take channels[handOut[nextChannel]].
    std::mutex channelLock;            // guards the hand-out, the block's state below and failure
    std::uint16_t nextChannel = 0;
    std::uint16_t channelEnd = 0;
    std::vector<std::uint16_t> handOut;      // indices into channels, slowest first
    std::vector<double> channelSeconds;      // each channel's rendering time in the last block

    // The block the workers render: a new blockNumber wakes them through
    // blockStarted; the last to finish it signals blockFinished.
    std::condition_variable blockStarted;
    std::condition_variable blockFinished;
    std::uint32_t blockNumber = 0;
    std::uint32_t blockRowCount = 0;
    int workersRunning = 0;    // workers started for this song
    int workersFinished = 0;   // of them, those done with the current block
    bool songFinished = false; // tells the workers to return

    // What stopped a worker: rethrown by renderSong, whose workers are joined
    // as it unwinds, so no later block is rendered or written.
    std::exception_ptr failure;

    // Song rows whose output is in the image, for progress reports.
    std::atomic<std::uint32_t> songRowsDone{0};

    ImageSink writeImage;
    ChannelFramesSink channelRendered;  // empty: nothing is called
};

// Sets up the channel renderers and the block buffers for `song`.
void initRenderContext(RenderContext& context, const SongHeader& song);

// Renders the song block by block and hands the WAV image to
// context.writeImage. Rethrows the first failure of a worker.
void renderSong(RenderContext& context);

// The body of each worker thread: waits for a block, takes its channels one
// at a time until none is left, and waits for the next, until the song is
// finished.
void renderWorker(RenderContext& context);
