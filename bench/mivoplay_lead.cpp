// How far mivoplay's rendering stays ahead of playback: plays the
// compiled-in song exactly as mivoplay does, then prints the smallest lead
// of the rendered bytes over the play position while rendering went on,
// and the number of underruns. bench/play_lead.sh runs it headless.
#include <cstdio>
#include <new>

#include "assets/song_asset.h"
#include "engine/song.h"
#include "output/wav.h"
#include "programs/mivoplay/play_song.h"
#include "song/song_file.h"

namespace {

constexpr double BYTES_PER_SECOND = SAMPLE_RATE * 2.0 * WAV_BYTES_PER_SAMPLE;  // stereo 16-bit

}  // namespace

int main() {
    try {
        const LoadedSong song = songWithOwnHeader("compiled-in song", compiledInSongHeader(), SONG_ASSET, {});
        const PlayResult result = playSong(song, {});
        if (result.playback.leadMeasured) {
            std::printf("smallest lead: %.3f s\n", result.playback.smallestLeadBytes / BYTES_PER_SECOND);
        } else {
            std::printf("smallest lead: not measured (rendering ended before playback asked for data)\n");
        }
        std::printf("underruns: %u\n", result.playback.underruns);
        return result.exitStatus;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "mivoplay_lead: out of memory\n");
        return 1;
    }
}
