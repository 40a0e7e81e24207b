// The hand-over of live notes between threads: the keys' thread and the
// MIDI input's thread each post into a queue of their own, which the sound
// device's thread empties before every buffer it renders; the device's
// thread posts what it started into another, which the player's thread
// empties. A queue has one writer and one reader, and neither ever waits:
// an event that finds its queue full is dropped and counted.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// A note that starts or is released on a channel of the song.
struct LiveNoteEvent {
    std::uint8_t channel = 0;
    std::uint8_t note = 0;          // song note value, 1..255
    std::uint8_t velocity = 0;      // 1..127; unused for a release
    std::uint16_t lengthRows = 0;   // 0: sounds until released; else as a song note of that length
    bool start = true;              // false: the release of that channel's sounding notes of this value
};

// Events held by a queue at most: far more than a hand or a keyboard
// sends in a buffer's time.
inline constexpr std::size_t LIVE_QUEUE_SIZE = 256;

// One writer thread, one reader thread. `written` and `read` count the
// events ever posted and taken; the slot of event n is n modulo the size.
template <typename Event>
struct LiveQueue {
    std::array<Event, LIVE_QUEUE_SIZE> events{};
    std::atomic<std::size_t> written{0};
    std::atomic<std::size_t> read{0};
    std::atomic<std::uint32_t> dropped{0};
};

// The writer: false, and the event dropped, when the queue is full.
template <typename Event>
bool postEvent(LiveQueue<Event>& queue, const Event& event) {
    const std::size_t written = queue.written.load(std::memory_order_relaxed);
    if (written - queue.read.load(std::memory_order_acquire) == LIVE_QUEUE_SIZE) {
        queue.dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    queue.events[written % LIVE_QUEUE_SIZE] = event;
    queue.written.store(written + 1, std::memory_order_release);
    return true;
}

// The reader: false when nothing is waiting.
template <typename Event>
bool takeEvent(LiveQueue<Event>& queue, Event& event) {
    const std::size_t read = queue.read.load(std::memory_order_relaxed);
    if (read == queue.written.load(std::memory_order_acquire)) return false;
    event = queue.events[read % LIVE_QUEUE_SIZE];
    queue.read.store(read + 1, std::memory_order_release);
    return true;
}
