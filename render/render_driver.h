// Offline render driver: renders a whole song in WORKER_COUNT threads as a
// pipeline of row blocks.
//
// Every channel keeps its own ChannelRenderer for the whole song. The
// workers are started once per song; each takes a channel that no other
// worker holds and renders its next block of rows, the channel furthest
// behind first. A channel may run BLOCKS_IN_FLIGHT - 1 blocks ahead of the
// block being mixed, so a channel that takes long over one block (a long
// note is rendered whole in the row it starts) holds up no other. Once every
// channel has rendered a block, the calling thread adds its rows into the
// mix, every channel in ascending order, runs the master bus over the part
// of the mix that is final and hands the finished WAV bytes to the image
// sink. Memory stays the same however long the song is, and the bytes are
// the same on every run, whatever the number of workers.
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
// Blocks that may be rendered and not yet mixed, the one being mixed included.
inline constexpr std::uint32_t BLOCKS_IN_FLIGHT = 2;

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
    ReverbGainTable reverbGains;            // the gain sines of the blocks in flight, shared by the channels
    SizedBuffer mix;    // the mix from the master bus's next sample to the end of the block
    std::int32_t mixFirst = 0;  // the song sample that mix starts with
    std::int32_t mixEnd = 0;    // the end of the samples summed so far
    SizedBuffer image;  // the WAV bytes of one block
    MasterBus master{};

    // The hand-out of work: a worker takes a channel that no other holds and
    // whose next block is below blockLimit. workAvailable wakes the workers
    // when the limit rises; blockRendered wakes the mixing thread when a
    // channel has rendered a block.
    std::mutex channelLock;                     // guards everything down to failure
    std::condition_variable workAvailable;
    std::condition_variable blockRendered;
    std::uint32_t blockCount = 0;               // blocks in the song
    std::uint32_t blockLimit = 0;               // blocks below it may be rendered
    std::vector<std::uint32_t> blocksRendered;  // per channel
    std::vector<std::uint8_t> channelTaken;     // per channel: a worker is rendering it
    std::vector<double> channelSeconds;         // per channel: its rendering time for its last block
    bool songFinished = false;                  // tells the workers to return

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

// The body of each worker thread: takes a channel's next block, renders it,
// and so on, waiting while there is none to take, until the song is finished.
void renderWorker(RenderContext& context);
