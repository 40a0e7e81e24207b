// The render harness: every song that the check accepts renders, shortened.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include "assets/song_asset.h"
#include "output/wav.h"
#include "render/render_driver.h"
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

    RenderContext context;
    std::atomic<std::uint64_t> imageBytes{0};
    try {
        // The bytes are the same for any number of workers; one keeps a
        // run from starting threads that have no channel to take.
        context.workerCount = 1;
        initRenderContext(context, header);
        context.writeImage = [&imageBytes](const std::uint8_t*, std::size_t bytes) { imageBytes += bytes; };
        if (song->warnings.empty()) {
            context.channelRendered = [](std::uint8_t, const double* samples, std::uint32_t frames) {
                requireFinite(samples, frames);
            };
        }
        renderSong(context);
    } catch (const std::exception& error) {
        fuzzFinding(std::string("a song that the check accepts does not render: ") + error.what());
    }
    fuzzRequire(imageBytes == WAV_HEADER_SIZE + std::uint64_t{WAV_BYTES_PER_SAMPLE} * header.songSamples,
                "the image holds the header and every sample");
}
