// The SDL2 sound device that both kinds of playback open.
#pragma once

#include <cstdint>
#include <string>

#define SDL_MAIN_HANDLED
#include <SDL.h>

// Opens the default device for 44,100 Hz 16-bit stereo with buffers of
// `frames`, paused; 0 with the platform's reason on failure.
SDL_AudioDeviceID openSdlDevice(Uint16 frames, SDL_AudioCallback callback, void* userdata, std::string& reason);
