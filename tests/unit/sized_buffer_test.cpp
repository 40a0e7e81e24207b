// SizedBuffer: zeroed on allocation, and its memory owned by exactly one
// buffer at a time (a leak or a double release fails the sanitizer builds).
#include "engine/sized_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>
#include <utility>

namespace {

static_assert(!std::is_copy_constructible_v<SizedBuffer> && !std::is_copy_assignable_v<SizedBuffer>,
              "two buffers never own the same memory");

bool allZero(const SizedBuffer& buffer) {
    const std::uint8_t* bytes = bufferBytes(buffer);
    return std::all_of(bytes, bytes + buffer.capacity, [](std::uint8_t byte) { return byte == 0; });
}

TEST(SizedBuffer, AllocationZeroesAndRewinds) {
    SizedBuffer buffer;
    allocateBuffer(buffer, 64);
    EXPECT_EQ(buffer.capacity, 64u);
    EXPECT_EQ(buffer.length, 0u);
    EXPECT_TRUE(allZero(buffer));

    // A buffer allocated again holds fresh zeroes, whatever was written before.
    std::fill_n(bufferBytes(buffer), 64, std::uint8_t{0xAB});
    buffer.length = 64;
    allocateBuffer(buffer, 128);
    EXPECT_EQ(buffer.capacity, 128u);
    EXPECT_EQ(buffer.length, 0u);
    EXPECT_TRUE(allZero(buffer));
}

TEST(SizedBuffer, MovingHandsTheMemoryOnAndEmptiesTheSource) {
    SizedBuffer source;
    allocateBuffer(source, 32);
    source.length = 8;
    void* const memory = source.data;

    SizedBuffer moved(std::move(source));
    EXPECT_EQ(moved.data, memory);
    EXPECT_EQ(moved.capacity, 32u);
    EXPECT_EQ(moved.length, 8u);
    EXPECT_EQ(source.data, nullptr);
    EXPECT_EQ(source.capacity, 0u);
    EXPECT_EQ(source.length, 0u);

    // Assigning over a buffer that holds memory releases that memory.
    SizedBuffer target;
    allocateBuffer(target, 16);
    target = std::move(moved);
    EXPECT_EQ(target.data, memory);
    EXPECT_EQ(target.capacity, 32u);
    EXPECT_EQ(target.length, 8u);
    EXPECT_EQ(moved.data, nullptr);
}

}  // namespace
