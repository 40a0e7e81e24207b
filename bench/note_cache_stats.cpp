// How well the note cache does on the compiled-in song: renders it as mivo
// does (nothing is written) and prints, per channel, the frames replayed
// from the cache, the frames rendered by notes it could hold and by notes it
// cannot (they draw random numbers or hear LFO 2), and the bytes it keeps.
// An optional argument sets the room the channels' caches share, in KiB, to
// see what a larger or smaller one would give.
// Usage: build/bench/note_cache_stats [ROOM_KIB]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "assets/song_asset.h"
#include "engine/song.h"
#include "render/renderer.h"

namespace {

double percentOf(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

int main(int argc, char** argv) {
    RenderSettings settings;
    if (argc > 1) settings.noteCacheBytes = std::strtoull(argv[1], nullptr, 10) * 1024;
    const RendererHandle renderer = makeRenderer(compiledInSongHeader(), SONG_ASSET, settings);
    std::vector<std::int16_t> samples(2 * 65536);
    while (renderFrames(*renderer, samples.data(), 65536) > 0) {
    }

    NoteCacheCounts total{};
    std::size_t totalBytes = 0;
    std::printf("channel  replayed  rendered  uncached  replayed%%  notes  KiB\n");
    for (const NoteCacheReport& channel : noteCacheReports(*renderer)) {
        const NoteCacheCounts& c = channel.counts;
        const std::uint64_t all = c.replayedFrames + c.renderedFrames + c.uncachedFrames;
        std::printf("%7u %9llu %9llu %9llu %9.1f %6zu %5zu\n", unsigned{channel.channel},
                    static_cast<unsigned long long>(c.replayedFrames),
                    static_cast<unsigned long long>(c.renderedFrames),
                    static_cast<unsigned long long>(c.uncachedFrames), percentOf(c.replayedFrames, all),
                    channel.notes, channel.usedBytes / 1024);
        total.replayedFrames += c.replayedFrames;
        total.renderedFrames += c.renderedFrames;
        total.uncachedFrames += c.uncachedFrames;
        totalBytes += channel.usedBytes;
    }
    const std::uint64_t all = total.replayedFrames + total.renderedFrames + total.uncachedFrames;
    std::printf("all     %9llu %9llu %9llu %9.1f        %5zu\n", static_cast<unsigned long long>(total.replayedFrames),
                static_cast<unsigned long long>(total.renderedFrames),
                static_cast<unsigned long long>(total.uncachedFrames), percentOf(total.replayedFrames, all),
                totalBytes / 1024);
    return 0;
}
