// The levels of a render's output: its peak and the samples that reached
// full scale, which the master bus clamps (heard as clipping).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct OutputLevels {
    std::int32_t peak = 0;        // largest magnitude of a 16-bit sample
    std::uint64_t fullScale = 0;  // samples at +-32767 or -32768
};

void measureOutput(OutputLevels& levels, const std::int16_t* samples, std::size_t count);

// "peak -3.1 dBFS, no sample at full scale", for the terminal.
std::string levelsReport(const OutputLevels& levels);

// The warning for a render to `output` in which samples reached full
// scale; "" when none did.
std::string fullScaleWarning(const OutputLevels& levels, const std::string& output);
