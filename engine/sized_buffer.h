// SizedBuffer: a zero-filled heap buffer that owns its memory, with its size
// in bytes.
//
// The mix and the WAV image are SizedBuffers. Only the WAV image uses
// `length`, as its write position. A buffer releases its
// memory when it ends; it can be moved, which hands the memory on and leaves
// the source empty, but not copied.
#pragma once

#include <cstdint>

struct SizedBuffer {
    void* data = nullptr;
    std::uint32_t capacity = 0;  // bytes allocated
    std::uint32_t length = 0;    // bytes written so far

    SizedBuffer() = default;
    SizedBuffer(SizedBuffer&& other) noexcept;
    SizedBuffer& operator=(SizedBuffer&& other) noexcept;
    SizedBuffer(const SizedBuffer&) = delete;
    SizedBuffer& operator=(const SizedBuffer&) = delete;
    ~SizedBuffer();
};

// Releases what the buffer holds, then allocates `capacity` zero bytes and
// sets `length` to 0. Throws std::bad_alloc when the memory is not there.
void allocateBuffer(SizedBuffer& buffer, std::uint32_t capacity);

inline double* bufferSamples(const SizedBuffer& buffer) {
    return static_cast<double*>(buffer.data);
}

inline std::uint8_t* bufferBytes(const SizedBuffer& buffer) {
    return static_cast<std::uint8_t*>(buffer.data);
}
