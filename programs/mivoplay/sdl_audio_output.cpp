// Sound output through SDL2, which reaches PipeWire, PulseAudio and ALSA
// (and the platforms beyond Linux). SDL's thread calls back for every
// buffer the device wants; the callback copies from the image.
#include "programs/mivoplay/audio_output.h"
#include "programs/mivoplay/sdl_device.h"

#include <alsa/asoundlib.h>

#include "engine/song.h"

namespace {

// Frames per device buffer: about 186 ms. SDL asks PulseAudio to hold no
// more than one buffer, so this is the whole margin against a busy machine;
// at half of it a loaded two-core machine let the server run dry now and
// then. A pause or a jump takes about this long to be heard; a stop closes
// the device and is immediate.
constexpr Uint16 DEVICE_BUFFER_FRAMES = 8192;
constexpr Uint8 OUTPUT_CHANNELS = 2;

void SDLCALL playImage(void* userdata, Uint8* stream, int len) {
    fillFromImage(*static_cast<ImagePlayback*>(userdata), stream, static_cast<std::uint32_t>(len));
}

void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

SDL_AudioDeviceID openSdlDevice(Uint16 frames, SDL_AudioCallback callback, void* userdata, std::string& reason) {
    // The player handles SIGINT and SIGTERM itself; SDL must not turn them
    // into events that nobody reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // ALSA prints its own lines on stderr while SDL looks for a device; the
    // player says in one line of its own what came of it.
    snd_lib_error_set_handler(ignoreAlsaMessage);
    if (SDL_Init(SDL_INIT_AUDIO) != 0) {
        reason = SDL_GetError();
        SDL_Quit();
        return 0;
    }

    SDL_AudioSpec wanted{};
    wanted.freq = SAMPLE_RATE;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = OUTPUT_CHANNELS;
    wanted.samples = frames;
    wanted.callback = callback;
    wanted.userdata = userdata;
    // No changes allowed: SDL converts to whatever the device needs.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device == 0) {
        reason = SDL_GetError();
        SDL_Quit();
    }
    return device;
}

void pauseSoundDevice(std::uint32_t device, bool paused) {
    if (device != 0) SDL_PauseAudioDevice(device, paused ? 1 : 0);
}

// Closing waits for the device's thread to end, so the callback is over
// and done with what it plays once this returns.
void closeSoundDevice(std::uint32_t& device) {
    if (device == 0) return;
    SDL_CloseAudioDevice(device);
    device = 0;
    SDL_Quit();
}

bool openAudioOutput(AudioOutput& output, std::string& reason) {
    output.device = openSdlDevice(DEVICE_BUFFER_FRAMES, playImage, &output.playback, reason);
    return output.device != 0;
}
