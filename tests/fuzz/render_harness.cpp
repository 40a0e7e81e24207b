// The render harness: every song that the check accepts renders, shortened.
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "assets/song_asset.h"
#include "render/renderer.h"
#include "tests/fuzz/fuzz_harness.h"
#include "tests/fuzz/harness_input.h"

namespace {

// Bounds that keep one render near a millisecond: the song keeps its
// layout, instruments and patterns, but plays at most RENDERED_ROWS rows
// (two order positions at most) of at most two channels, with rows
// shortened to fit RENDERED_FRAMES. A note rings on to the end of the
// render, so the cost grows with rows times frames; a song whose patterns
// are longer than RENDERED_ROWS is not rendered.
constexpr std::uint32_t RENDERED_ORDERS = 2;
constexpr std::uint32_t RENDERED_ROWS = 64;
constexpr std::uint32_t RENDERED_CHANNELS = 2;
constexpr std::uint32_t RENDERED_FRAMES = 256;

SongHeader shortened(SongHeader song) {
    const std::uint32_t orders = std::min(RENDERED_ORDERS, RENDERED_ROWS / song.rowsPerPattern);
    song.endOrder = static_cast<std::uint8_t>(std::min<std::uint32_t>(song.endOrder, song.startOrder + orders));
    if (song.channelEnd > song.firstChannel) {
        song.channelEnd =
            static_cast<std::uint8_t>(std::min<std::uint32_t>(song.channelEnd, song.firstChannel + RENDERED_CHANNELS));
    }
    const std::uint32_t rows = renderedRows(song);
    song.samplesPerRow = static_cast<std::uint16_t>(
        std::min<std::uint32_t>(song.samplesPerRow, std::max<std::uint32_t>(1, RENDERED_FRAMES / rows)));
    song.songFrames = std::min(song.songFrames, renderedFrames(song));
    deriveSongSizes(song);
    return song;
}

std::optional<LoadedSong> acceptedSong(const std::uint8_t* data, std::size_t size) {
    const HarnessSong input = splitHeaderOptions(data, size);
    try {
        return songFromBytes(HARNESS_SONG_NAME, input.file, input.options, compiledInSongHeader());
    } catch (const SongFileError&) {
        return std::nullopt;  // refusals are the other harnesses' ground
    }
}

void requireFinite(const double* samples, std::uint32_t frames) {
    for (std::uint32_t k = 0; k < 2 * frames; ++k) {
        fuzzRequire(std::isfinite(samples[k]), "a song without a warning renders a channel that is not finite");
    }
}

}  // namespace

void fuzzRender(const std::uint8_t* data, std::size_t size) {
    std::optional<LoadedSong> song = acceptedSong(data, size);
    if (!song || song->header.rowsPerPattern > RENDERED_ROWS) return;
    SongHeader header = shortened(song->header);
    fuzzRequire(checkHeaderValues(headerValuesOf(header)).empty(), "the shortened header is valid");
    header.songData = song->data.data();

    std::uint64_t frames = 0;
    try {
        // The frames are the same for any number of workers; none renders
        // on this thread and starts no threads at all.
        RenderSettings settings;
        settings.workers = 0;
        const RendererHandle renderer = makeRenderer(header, song->data.data(), settings);
        if (song->warnings.empty()) {
            setChannelFramesSink(*renderer, [](std::uint8_t, const double* samples, std::uint32_t count) {
                requireFinite(samples, count);
            });
        }
        std::vector<std::int16_t> samples(2 * header.samplesPerRow);
        while (const std::uint32_t pulled = renderFrames(*renderer, samples.data(), header.samplesPerRow)) frames += pulled;
    } catch (const std::exception& error) {
        fuzzFinding(std::string("a song that the check accepts does not render: ") + error.what());
    }
    fuzzRequire(frames == header.songFrames,
                "the render hands out every frame of the song");
}
