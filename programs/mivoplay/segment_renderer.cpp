// Segments of a song and the thread that renders them.
#include "programs/mivoplay/segment_renderer.h"

#include <algorithm>

std::unique_ptr<Segment> makeSegment(std::uint32_t tag, const SongHeader& selection, const std::uint8_t* songData,
                                     std::uint8_t startOrder, const std::vector<std::uint8_t>& mutedChannels) {
    auto segment = std::make_unique<Segment>();
    segment->tag = tag;
    segment->selection = selection;
    // The stored selection drops the caller's data pointer. The segment's song header points into
    // the segment's own copy made below instead.
    segment->selection.songData = nullptr;
    SongHeader& song = segment->song;
    // The segment ends where the selection ends.
    song = selectionFromOrder(segment->selection, startOrder);
    segment->songData = copySongData(song, songData);
    mivoplay::initRenderContext(segment->context, song);
    segment->context.mutedChannels = mutedChannels;
    return segment;
}

namespace {

void stream(SegmentRenderer& renderer, Segment& segment) {
    // The release store pairs with an acquire load of started. Whoever sees it true also sees what
    // was rendered before it. notify runs here on the renderer's thread.
    mivoplay::streamSong(segment.context, [&](const mivoplay::RenderContext&) {
        segment.started.store(true, std::memory_order_release);
        renderer.notify();
    });
}

// Segments are streamed one at a time, in queue order. The lock is held only to take a segment and
// to record how it ended. After a failure the thread ends and leaves whatever is still queued.
void renderQueued(SegmentRenderer& renderer) {
    std::unique_lock<std::mutex> hold(renderer.lock);
    while (true) {
        // The predicate covers spurious wakeups and a notify_one sent before this wait began. quit
        // is checked first, so a stop wins over queued work.
        renderer.work.wait(hold, [&] { return renderer.quit || !renderer.queue.empty(); });
        if (renderer.quit) return;
        Segment& segment = *renderer.queue.front();
        renderer.queue.pop_front();
        // rendering is set before the lock is released. This way cancelRendering and rendererUses
        // never miss a segment between leaving the queue and being streamed.
        renderer.rendering = &segment;
        // Streaming runs unlocked, so renderSegment, cancelRendering and rendererUses need not
        // wait for the whole segment.
        hold.unlock();
        std::exception_ptr failure;
        // An exception leaving a std::thread would call std::terminate, so it is kept for
        // rethrowRenderFailure instead.
        try {
            stream(renderer, segment);
        } catch (...) {
            failure = std::current_exception();
        }
        hold.lock();
        renderer.rendering = nullptr;
        renderer.failure = failure;
        // notify is called without the lock. The callback may then call rendererUses or
        // rethrowRenderFailure, which lock the same non-recursive mutex.
        hold.unlock();
        renderer.notify();
        hold.lock();
        if (renderer.failure) return;
    }
}

}  // namespace

void startSegmentRenderer(SegmentRenderer& renderer, std::function<void()> notify) {
    renderer.notify = std::move(notify);
    // notify is set before the thread exists, so the thread never reads it half-written. std::ref
    // is needed because std::thread copies its arguments.
    renderer.thread = std::thread(renderQueued, std::ref(renderer));
}

void renderSegment(SegmentRenderer& renderer, Segment& segment) {
    {
        const std::lock_guard<std::mutex> hold(renderer.lock);
        renderer.queue.push_back(&segment);
    }
    // Notifying outside the lock spares the woken thread from blocking at once on the mutex.
    renderer.work.notify_one();
}

void cancelRendering(SegmentRenderer& renderer) {
    const std::lock_guard<std::mutex> hold(renderer.lock);
    renderer.queue.clear();
    // requestStop is called under the lock. The renderer clears rendering only under the same
    // lock, so the pointer is still live here.
    if (renderer.rendering) mivoplay::requestStop(renderer.rendering->context);
}

bool rendererUses(SegmentRenderer& renderer, const Segment& segment) {
    const std::lock_guard<std::mutex> hold(renderer.lock);
    return renderer.rendering == &segment ||
           std::find(renderer.queue.begin(), renderer.queue.end(), &segment) != renderer.queue.end();
}

void rethrowRenderFailure(SegmentRenderer& renderer) {
    std::exception_ptr failure;
    {
        const std::lock_guard<std::mutex> hold(renderer.lock);
        failure = renderer.failure;
    }
    if (failure) std::rethrow_exception(failure);
}

void stopSegmentRenderer(SegmentRenderer& renderer) {
    // A renderer never started, or already stopped, has no thread, so a second stop does nothing.
    if (!renderer.thread.joinable()) return;
    {
        const std::lock_guard<std::mutex> hold(renderer.lock);
        renderer.quit = true;
        renderer.queue.clear();
        // Stopping the current segment lets join return without waiting for the rest of it.
        if (renderer.rendering) mivoplay::requestStop(renderer.rendering->context);
    }
    renderer.work.notify_one();
    // The join comes after the lock is released, because the thread needs the lock to finish its
    // segment.
    renderer.thread.join();
}
