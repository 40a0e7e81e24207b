// Renderings of a song for mivoplay, each from one order position, and the
// thread that renders them one after another.
//
// Playback that jumps, loops or takes up a reloaded song begins a new
// Segment: the song's header with startOrder set where it begins, its own
// copy of the song data and its own image, rendered from scratch exactly
// as --start-order starts a song, so that nothing heard before carries
// over. The image is held in a ring of a few seconds, so a segment is
// played once: every pass of a loop is a segment of its own. The renderer thread streams the queued segments in order; the
// player's main thread creates them, hands them to the sound layer once
// their first rows are in, and releases them when nothing uses them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/song.h"
#include "programs/mivoplay/stream_song.h"

struct Segment {
    std::uint32_t tag = 0;          // the sound layer's name for it, from 1
    SongHeader song{};              // startOrder: where it begins; songData: into the copy below
    std::vector<std::uint8_t> songData;  // its own working copy of the song data
    SongHeader selection{};         // the song's header as chosen: the orders played, its frames
    mivoplay::RenderContext context;
    std::atomic<bool> started{false};  // the lead-in and the first rows are in: playback may begin
};

// A segment of the song with header `selection` and data `songData` that
// begins at order position `startOrder` (selection.startOrder .. endOrder - 1)
// and ends where the selection ends, at the same frame, with
// `mutedChannels` left out of the mix.
std::unique_ptr<Segment> makeSegment(std::uint32_t tag, const SongHeader& selection, const std::uint8_t* songData,
                                     std::uint8_t startOrder, const std::vector<std::uint8_t>& mutedChannels);

struct SegmentRenderer {
    std::mutex lock;
    std::condition_variable work;
    std::deque<Segment*> queue;      // waiting to be rendered, in order
    Segment* rendering = nullptr;    // being rendered now
    bool quit = false;
    std::exception_ptr failure;      // what ended the thread early (memory ran out), if anything
    std::function<void()> notify;    // called on the renderer's thread when a segment starts or finishes
    std::thread thread;
};

void startSegmentRenderer(SegmentRenderer& renderer, std::function<void()> notify);

// Queues a segment behind those already queued.
void renderSegment(SegmentRenderer& renderer, Segment& segment);

// Stops the segment being rendered (before its next row) and drops the queue.
void cancelRendering(SegmentRenderer& renderer);

// True while the segment is queued or being rendered.
bool rendererUses(SegmentRenderer& renderer, const Segment& segment);

// Throws what ended the renderer's thread, if anything did.
void rethrowRenderFailure(SegmentRenderer& renderer);

// Cancels everything and waits for the thread to end.
void stopSegmentRenderer(SegmentRenderer& renderer);
