// Reading a streaming image through its ring while another thread streams it.
#include "tests/player/image_reader.h"

#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace {

// Reads until the image's end, or until the stream has ended short of it.
void readImage(mivoplay::RenderContext& context, std::uint32_t pieceBytes, const TakeImageBytes& take,
               const std::atomic<bool>& streamEnded) {
    ImageRing& ring = context.image;
    std::vector<std::uint8_t> piece(pieceBytes);
    std::uint32_t position = 0;
    while (position < context.imageBytes) {
        // The count of changes before the state it tells of, so that a
        // change in between ends the wait at once.
        const std::uint32_t seen = ring.changes.load(std::memory_order_acquire);
        const bool ended = streamEnded.load(std::memory_order_acquire);
        const std::uint32_t read = readRing(ring, position, context.imageBytes, piece.data(), pieceBytes);
        if (read > 0) {
            take(piece.data(), read);
            position += read;
            releaseRing(ring, position);
        } else if (ended) {
            return;
        } else {
            ring.changes.wait(seen, std::memory_order_acquire);
        }
    }
}

}  // namespace

void pullImage(mivoplay::RenderContext& context, const mivoplay::StartPlayback& startPlayback,
               std::uint32_t pieceBytes, const TakeImageBytes& take) {
    std::exception_ptr streamFailure;
    std::atomic<bool> streamEnded{false};
    std::thread streaming([&] {
        try {
            mivoplay::streamSong(context, startPlayback);
        } catch (...) {
            streamFailure = std::current_exception();
        }
        streamEnded.store(true, std::memory_order_release);
        wakeRing(context.image);
    });
    try {
        readImage(context, pieceBytes, take, streamEnded);
    } catch (...) {
        mivoplay::requestStop(context);
        streaming.join();
        throw;
    }
    streaming.join();
    if (streamFailure) std::rethrow_exception(streamFailure);
}
