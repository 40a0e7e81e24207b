// Test helper for mivoplay's program-level tests.
//
//   mivoplay_helper song fading|loop|silent|jam|jam-quiet FILE
//       writes a small song as a text song: the fading song, the loop song,
//       the loop song with no pattern in its order lists, or the song to
//       play live over, with its tones or without.
//   mivoplay_helper block fading FILE
//       writes the fading song as a raw song block.
//   mivoplay_helper image SONG OUT [header options]
//       renders the image that mivoplay plays for SONG (a song file, or
//       "compiled" for the compiled-in song) with the streaming code,
//       without a sound device, and writes it to OUT as it is read from
//       the ring.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "assets/song_asset.h"
#include "output/output_file.h"
#include "programs/mivoplay/stream_song.h"
#include "tests/player/image_reader.h"
#include "tests/player/player_songs.h"
#include "song/header_options.h"
#include "song/song_file.h"
#include "song/song_text.h"

namespace {

constexpr std::uint32_t PIECE_BYTES = 32768;  // a sound device's buffer

int usage() {
    std::fprintf(stderr, "usage: mivoplay_helper song fading|loop|silent|jam|jam-quiet FILE\n"
                         "       mivoplay_helper block fading FILE\n"
                         "       mivoplay_helper image SONG|compiled OUT [header options]\n");
    return 2;
}

bool namedSong(const std::string& name, TestSong& song) {
    if (name == "fading") song = makePlayerSong(fadingSongShape());
    else if (name == "loop" || name == "silent") song = makePlayerSong(loopSongShape());
    else if (name == "jam" || name == "jam-quiet") song = makeJamSong(name == "jam");
    else return false;
    if (name == "silent") {
        for (std::uint32_t channel = 0; channel < song.header.channelCount; ++channel) {
            for (std::uint32_t position = 0; position < song.header.orderLength; ++position) song.order(channel, position, 0);
        }
    }
    return true;
}

HeaderOptions headerOptions(const std::vector<std::string>& args) {
    HeaderOptions options;
    for (std::size_t at = 0; at + 1 < args.size(); at += 2) {
        setHeaderOption(options, *headerOptionField(args[at]), args[at], args[at + 1]);
    }
    return options;
}

int writeImage(const std::string& songPath, const char* out, const HeaderOptions& options) {
    const LoadedSong file = songPath == "compiled"
                              ? songWithOwnHeader("compiled", compiledInSongHeader(), SONG_ASSET, options)
                              : loadSongFile(songPath, options, compiledInSongHeader());
    SongHeader song = file.header;
    const std::vector<std::uint8_t> songData = copySongData(song, file.data.data());
    mivoplay::RenderContext context;
    mivoplay::initRenderContext(context, song);
    OutputFile image(out);
    pullImage(context, [](const mivoplay::RenderContext&) {}, PIECE_BYTES,
              [&image](const std::uint8_t* bytes, std::uint32_t size) { image.write(bytes, size); });
    image.commit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        TestSong song(1, 1, 1, 1);
        if (args.size() == 3 && args[0] == "song" && namedSong(args[1], song)) {
            const std::string text = formatSongText(song.header, song.data.data());
            writeWholeFile(args[2], text.data(), text.size());
            return 0;
        }
        if (args.size() == 3 && args[0] == "block" && namedSong(args[1], song)) {
            writeWholeFile(args[2], song.data.data(), song.data.size());
            return 0;
        }
        if (args.size() >= 3 && args[0] == "image") {
            return writeImage(args[1], argv[3], headerOptions({args.begin() + 3, args.end()}));
        }
        return usage();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "mivoplay_helper: out of memory\n");
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "mivoplay_helper: %s\n", error.what());
        return 1;
    }
}
