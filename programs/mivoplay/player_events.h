// The main loop's waiting, shared by the player of renderings and the
// live player: a wake-up descriptor that the other threads and the
// signals write to, the keys, and a tick for the status line.
#pragma once

#include <cstdint>

#include "engine/song.h"
#include "programs/mivoplay/key_input.h"
#include "programs/mivoplay/stream_song.h"

// The status line, the song file and the end are looked at ten times a second.
inline constexpr int TICK_MS = 100;
// Silence the device must have asked for behind the last sample of the
// song before it is closed, so that what its buffers still hold (a device
// buffer and the sound server's) is heard: 0.4 s.
inline constexpr std::uint32_t DRAIN_BYTES = SAMPLE_RATE * mivoplay::IMAGE_FRAME_BYTES * 2 / 5;

// An eventfd to wake the main loop; throws std::system_error.
int openWakeUp();
void wakeUp(int descriptor);

// Waits for a wake-up, a key or the next tick; true when keys are there.
bool waitForEvents(int wake, const KeyInput& keys);
