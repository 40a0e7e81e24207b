// A libFuzzer program around one harness, named by FUZZ_HARNESS at build time.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FUZZ_HARNESS(data, size);
    return 0;
}
