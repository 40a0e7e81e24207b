// The image ring: positions, room, and the hand-over between its two threads.
#include "programs/mivoplay/image_ring.h"

#include <algorithm>
#include <cstring>

namespace {

// Positions grow without limit, but a byte is held at its position modulo the capacity; with a
// capacity of 1000, position 2500 is held at offset 500. The capacity must not be zero.
std::uint32_t offsetOf(const ImageRing& ring, std::uint32_t position) {
    return position % ring.bytes.capacity;
}

}  // namespace

void allocateRing(ImageRing& ring, std::uint32_t capacity) {
    allocateBuffer(ring.bytes, capacity);
    ring.completeBytes.store(0, std::memory_order_relaxed);
    ring.releasedBytes.store(0, std::memory_order_relaxed);
}

// The piece stops at the ring's end, so a write that crosses it takes two pieces. With a capacity
// of 1000, position 2900 and size 300, the offset is 900 and the piece has only 100 bytes.
std::span<std::uint8_t> ringPiece(ImageRing& ring, std::uint32_t position, std::uint32_t size) {
    const std::uint32_t offset = offsetOf(ring, position);
    return {bufferBytes(ring.bytes) + offset, std::min(size, ring.bytes.capacity - offset)};
}

// The sum is taken in 64 bits so that adding the capacity cannot overflow. With 1500 bytes
// released, a capacity of 1000 and position 2200, the writer may write up to 2500, so the room is
// 300.
std::uint32_t ringRoom(const ImageRing& ring, std::uint32_t position) {
    const std::uint64_t limit =
        std::uint64_t{ring.releasedBytes.load(std::memory_order_acquire)} + ring.bytes.capacity;
    return limit > position ? static_cast<std::uint32_t>(limit - position) : 0;
}

void publishRing(ImageRing& ring, std::uint32_t position) {
    // This release store pairs with the acquire load in readRing, so the reader sees the bytes
    // written before it.
    ring.completeBytes.store(position, std::memory_order_release);
    wakeRing(ring);
}

// The count of changes is read before what is waited for, so that a
// change made in between ends the wait at once.
bool waitForRoom(ImageRing& ring, std::uint32_t position, std::uint32_t size, const std::atomic<bool>& stop) {
    // Each wake-up looks again, because the count may change for reasons other than room. A stop
    // is seen before the room is checked.
    while (true) {
        const std::uint32_t seen = ring.changes.load(std::memory_order_acquire);
        if (stop.load(std::memory_order_relaxed)) return false;
        if (ringRoom(ring, position) >= size) return true;
        ring.changes.wait(seen, std::memory_order_acquire);
    }
}

std::uint32_t readRing(const ImageRing& ring, std::uint32_t position, std::uint32_t end, std::uint8_t* out,
                       std::uint32_t size) {
    // Clamping to `end` keeps the reader from copying bytes beyond its span.
    const std::uint32_t complete = std::min(ring.completeBytes.load(std::memory_order_acquire), end);
    const std::uint32_t count = complete > position ? std::min(size, complete - position) : 0;
    const std::uint32_t offset = offsetOf(ring, position);
    // The copy is split at the wrap. With a capacity of 1000, position 1950 and a count of 100, 50
    // bytes come from offset 950 and 50 from offset 0. Without a wrap, the second copy moves
    // nothing.
    const std::uint32_t first = std::min(count, ring.bytes.capacity - offset);
    std::memcpy(out, bufferBytes(ring.bytes) + offset, first);
    std::memcpy(out + first, bufferBytes(ring.bytes), count - first);
    return count;
}

void releaseRing(ImageRing& ring, std::uint32_t position) {
    // This release store pairs with the acquire load in ringRoom, so the reader's copies end
    // before the writer overwrites those bytes.
    ring.releasedBytes.store(position, std::memory_order_release);
    wakeRing(ring);
}

void wakeRing(ImageRing& ring) {
    // Changing the count makes a waiter's comparison with the value it saw fail, so the waiter
    // looks again.
    ring.changes.fetch_add(1, std::memory_order_release);
    ring.changes.notify_all();
}
