// Live playback's sound output through SDL2: the callback renders the
// buffer the device wants.
#include "programs/mivoplay/live_playback.h"
#include "programs/mivoplay/sdl_device.h"

namespace {

void SDLCALL playLive(void* userdata, Uint8* stream, int len) {
    fillLive(*static_cast<LivePlayback*>(userdata), stream, static_cast<std::uint32_t>(len));
}

}  // namespace

bool openLiveOutput(LiveOutput& output, std::string& reason) {
    output.device = openSdlDevice(LIVE_BUFFER_FRAMES, playLive, &output.playback, reason);
    return output.device != 0;
}
