// SizedBuffer allocation. calloc hands out zeroed pages lazily, which keeps
// the large sample buffers cheap until they are written.
#include "engine/sized_buffer.h"

#include <cstdlib>
#include <new>
#include <utility>

SizedBuffer::SizedBuffer(SizedBuffer&& other) noexcept
    : data(std::exchange(other.data, nullptr)),
      capacity(std::exchange(other.capacity, 0)),
      length(std::exchange(other.length, 0)) {}

SizedBuffer& SizedBuffer::operator=(SizedBuffer&& other) noexcept {
    if (this != &other) {
        std::free(data);
        data = std::exchange(other.data, nullptr);
        capacity = std::exchange(other.capacity, 0);
        length = std::exchange(other.length, 0);
    }
    return *this;
}

SizedBuffer::~SizedBuffer() {
    std::free(data);
}

void allocateBuffer(SizedBuffer& buffer, std::uint32_t capacity) {
    // The old memory goes first, so that the two never add up.
    buffer = SizedBuffer();
    void* data = std::calloc(capacity > 0 ? capacity : 1, 1);
    if (data == nullptr) throw std::bad_alloc();
    buffer.data = data;
    buffer.capacity = capacity;
}
