// Renderer: the one pipeline that turns a song into mastered stereo frames,
// under mivo, mivosong render, mivoplay and the C API alike.
//
// The caller pulls frames (renderFrames) and gets them in order, 16-bit or
// 32-bit float, interleaved left and right. Inside, the song is rendered as
// a pipeline of row blocks: every channel keeps its own ChannelRenderer;
// worker threads, started at the first pull, each take a channel that no
// other worker holds and render its next block of rows, the channel
// furthest behind first. A channel may run BLOCKS_IN_FLIGHT - 1 blocks
// ahead of the block being mixed, so a channel that takes long over one
// block (the first hearing of a pad chord, notes rendered ahead) holds up no
// other. Once every channel has rendered a block, the pulling thread adds
// its rows into the mix, every channel in ascending order, and runs the
// master bus over the part of the mix that is final. Memory stays the same
// however long the song is, and the frames are the same on every run,
// whatever the number of workers and however the caller cuts its pulls.
//
// One thread at a time may call the functions of one renderer; separate
// renderers run in parallel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/note_cache.h"
#include "engine/row_processor.h"
#include "engine/song.h"

inline constexpr int WORKER_COUNT = 4;
inline constexpr int MAX_WORKERS = 64;
// Rows each channel renders between two mixes, by default. Every channel's
// ring and the shared reverb gain sines hold BLOCKS_IN_FLIGHT blocks: blocks
// of one row keep them smallest, and mivo ran no slower than with four
// (pinned, side by side) now that no note is rendered whole in its row.
inline constexpr std::uint32_t BLOCK_ROWS = 1;
// Blocks that may be rendered and not yet mixed, the one being mixed included.
inline constexpr std::uint32_t BLOCKS_IN_FLIGHT = 2;
// Frames a live render renders of every channel at a time: 2.9 ms, the
// most by which a live note or a mute can come late.
inline constexpr std::uint32_t LIVE_SPAN_FRAMES = 128;

enum class Mastering {
    // One master bus over the whole render, its level follower running
    // from the first sample to the last: the file mivo writes.
    WHOLE_SONG,
    // Every row mastered on its own, the follower starting from 0 and never
    // looking into the next row, and the fade one second (PER_ROW_FADE_DELAY)
    // later: what mivoplay plays, which renders each row as it plays.
    PER_ROW,
};

// The per-row fade comes one second late: the player counts its fade
// positions from its image's lead-in. Interleaved samples.
inline constexpr std::int32_t PER_ROW_FADE_DELAY = 2 * SAMPLE_RATE;

enum class SampleFormat {
    INT16,    // the master bus's 16-bit samples, -32767..32767
    FLOAT32,  // the same before their truncation to whole numbers, in -1..1
};

struct RenderSettings {
    int workers = WORKER_COUNT;  // 0: the pulling thread renders every channel itself; at most MAX_WORKERS
    Mastering mastering = Mastering::WHOLE_SONG;
    SampleFormat format = SampleFormat::INT16;
    std::uint32_t blockRows = BLOCK_ROWS;  // at least 1; any number gives the same frames
    std::size_t noteCacheBytes = NOTE_CACHE_TOTAL_BYTES;  // the room the channels' note caches share
    // Live playing: the pulling thread renders every channel itself (workers
    // must be 0) LIVE_SPAN_FRAMES at a time, only as far as its pulls need,
    // so that live notes start within a span of being asked for. Takes
    // WHOLE_SONG mastering, which needs no whole rows. The frames are those
    // of any other render until a live note plays.
    bool live = false;
};

// Receives every rendered channel's own stereo frames, unmastered, up to
// the render's end, in order for each channel: a row's frames, or fewer at
// the end. Called on the pulling thread.
using ChannelFramesSink = std::function<void(std::uint8_t channel, const double* samples, std::uint32_t frames)>;

struct Renderer;

// Joins the workers and releases everything the renderer holds.
struct RendererDeleter {
    void operator()(Renderer* renderer) const;
};
using RendererHandle = std::unique_ptr<Renderer, RendererDeleter>;

// Where a render is: the order position and row being heard at `frame`,
// the frames delivered so far counted from the selection's start order.
struct RenderPosition {
    std::uint32_t frame;
    std::uint8_t order;
    std::uint8_t row;
};

// A renderer of the song `selection` (a valid header: its startOrder,
// endOrder, firstChannel, channelEnd and songFrames choose what plays; its
// songData is not used) over a copy of `songData` (selection.songDataSize
// bytes), at its start order.
RendererHandle makeRenderer(const SongHeader& selection, const std::uint8_t* songData, const RenderSettings& settings);

// The bytes a renderer made by makeRenderer(selection, songData, settings)
// holds at most while it renders, its note caches' room full, found from
// the sizes it would allocate without allocating them: what a song asks
// of the machine before it is rendered. Worker stacks are not counted.
std::uint64_t renderMemoryBytes(const SongHeader& selection, const std::uint8_t* songData,
                                const RenderSettings& settings);

// Writes up to `frames` interleaved stereo frames to `out` and returns how
// many: fewer only at the end of the render, then 0. The variant must match
// the renderer's SampleFormat (std::logic_error otherwise). Throws what
// stopped a worker (out of memory, no thread) and, once it has, the same
// again at every later call.
std::uint32_t renderFrames(Renderer& renderer, std::int16_t* out, std::uint32_t frames);
std::uint32_t renderFrames(Renderer& renderer, float* out, std::uint32_t frames);

// Starts the render afresh at order position `order` (selection.startOrder
// .. endOrder - 1), exactly as a selection beginning there would; the end
// stays where the selection ends. Throws std::out_of_range for another order.
void seekToOrder(Renderer& renderer, std::uint8_t order);

RenderPosition renderPosition(const Renderer& renderer);

// Frames of the whole selection: the render's length from its start order.
std::uint32_t selectionFrames(const Renderer& renderer);

// The song rows whose output is mixed so far, since the last seek; safe to
// read from any thread, for progress reports.
std::uint32_t rowsMixed(const Renderer& renderer);

void setChannelFramesSink(Renderer& renderer, ChannelFramesSink sink);

// Switches live playing (RenderSettings::live) on or off and starts the
// song afresh at the render's start order, as a seek there would. Throws
// std::invalid_argument where the renderer has workers or masters row by row.
void setLive(Renderer& renderer, bool live);

// Starts a live note at the next frame its channel renders, with the
// channel's instrument as it stands (after the command of the row it
// starts in); it passes through the channel's effects and draws from the
// channel's noise. Throws std::out_of_range for a channel outside the
// selection, std::invalid_argument for note 0 or a velocity outside
// 1..LIVE_VELOCITY_MAX.
void startLiveNote(Renderer& renderer, const LiveNote& note);

// Moves every live note of that channel and note value into its release,
// from the next frame the channel renders (a note not yet started starts
// in its release). Throws std::out_of_range for a channel outside the
// selection.
void releaseLiveNote(Renderer& renderer, std::uint8_t channel, std::uint8_t note);

// Whether a channel is heard in the mix, from the next row mixed on. A
// channel not heard is still rendered (its notes and tails go on, and the
// frames sink still gets it). All channels are heard at the start; a seek
// keeps what is heard. Throws std::out_of_range for a channel outside the
// selection.
void setChannelHeard(Renderer& renderer, std::uint8_t channel, bool heard);

// How a channel's note cache has done so far, for measuring it.
struct NoteCacheReport {
    std::uint8_t channel;
    NoteCacheCounts counts;
    std::size_t notes;      // notes it holds
    std::size_t usedBytes;  // bytes they take
};

std::vector<NoteCacheReport> noteCacheReports(const Renderer& renderer);
