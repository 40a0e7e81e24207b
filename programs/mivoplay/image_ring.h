// A window of a WAV image that one thread writes front to back while
// another reads it close behind: only the bytes between the two are held,
// so memory stays the same however long the image is.
//
// Positions count bytes from the image's start; the byte at position p is
// held at p modulo the capacity from when it is written until the reader
// has read past it. The writer publishes how many bytes at the image's
// start are complete (release); the reader copies only complete bytes,
// then releases the position it has read up to (release). The writer
// writes a byte only when the reader has released the byte a capacity
// before it, so it never overwrites a byte the reader has still to copy,
// and the reader never sees a byte the writer is still writing.
//
// The reader never waits. The writer waits for room on `changes`, which
// counts releases and wake-up calls (and publications, for a reader that
// does wait).
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "engine/sized_buffer.h"

struct ImageRing {
    SizedBuffer bytes;  // capacity: the bytes held at most
    std::atomic<std::uint32_t> completeBytes{0};
    std::atomic<std::uint32_t> releasedBytes{0};
    std::atomic<std::uint32_t> changes{0};
};

// Allocates `capacity` zero bytes for an image written from position 0 on.
void allocateRing(ImageRing& ring, std::uint32_t capacity);

// The writer's next piece: where the bytes from `position` on are held, up
// to `size` of them and no further than the ring's end, where it wraps.
std::span<std::uint8_t> ringPiece(ImageRing& ring, std::uint32_t position, std::uint32_t size);

// Bytes from `position` on that the writer may write now.
std::uint32_t ringRoom(const ImageRing& ring, std::uint32_t position);

// The writer: the bytes before `position` are complete.
void publishRing(ImageRing& ring, std::uint32_t position);

// The writer: waits until `size` bytes from `position` on may be written;
// false, at once, when `stop` is set, however full the ring is.
bool waitForRoom(ImageRing& ring, std::uint32_t position, std::uint32_t size, const std::atomic<bool>& stop);

// The reader: copies the complete bytes from `position` on, at most `size`
// and none from `end` on, to `out`; returns how many.
std::uint32_t readRing(const ImageRing& ring, std::uint32_t position, std::uint32_t end, std::uint8_t* out,
                       std::uint32_t size);

// The reader: the bytes before `position` are read and may be overwritten.
void releaseRing(ImageRing& ring, std::uint32_t position);

// Wakes whoever waits on the ring, to look again at what it waits for.
void wakeRing(ImageRing& ring);
