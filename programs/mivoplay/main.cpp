// mivoplay: plays a song (a song file, or the compiled-in song) while
// rendering it, until its end or a key. Nothing is printed off a terminal
// unless something is wrong.
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "assets/song_asset.h"
#include "engine/song.h"
#include "mivo/mivo.h"
#include "output/standard_descriptors.h"
#include "programs/mivoplay/ending_signals.h"
#include "programs/mivoplay/live_controls.h"
#include "programs/mivoplay/midi_input.h"
#include "programs/mivoplay/play_live.h"
#include "programs/mivoplay/play_song.h"
#include "programs/mivoplay/player_options.h"
#include "render/memory_limit.h"
#include "song/song_file.h"

namespace {

// Exit statuses: 2 for what the user can put right (the command line or the song), 1 for what the
// system failed at (memory, descriptors, or no MIDI system running).
constexpr int EXIT_BAD_INPUT = 2;
constexpr int EXIT_SYSTEM_FAILURE = 1;
constexpr const char* COMPILED_IN_SONG_NAME = "compiled-in song";

// With a song file, both the options' header and the compiled-in song's header go to the loader;
// otherwise the compiled-in asset is played under the name used in messages. Either way a bad song
// throws here.
LoadedSong chosenSong(const PlayerOptions& options) {
    if (options.song) return loadSongFile(*options.song, options.header, compiledInSongHeader());
    return songWithOwnHeader(COMPILED_IN_SONG_NAME, compiledInSongHeader(), SONG_ASSET, options.header);
}

// The MIDI sources, one a line, numbered as --midi takes them; the systems
// that do not run on stderr. Fails only when none runs.
int listMidiSources() {
    // Each MIDI system adds at most one reason to `unavailable`, so the list has no more entries
    // than midiSystemCount.
    std::vector<std::string> unavailable;
    const std::vector<MidiSource> sources = midiSources(unavailable);
    for (std::size_t at = 0; at < sources.size(); ++at) {
        std::printf("%zu\t%s\t%s\n", at + 1, sources[at].system.c_str(), sources[at].name.c_str());
    }
    for (const std::string& reason : unavailable) std::fprintf(stderr, "mivoplay: %s\n", reason.c_str());
    // Fails only when every system tried is unavailable. With ALSA running and JACK not, the ALSA
    // sources are listed, one JACK reason goes to stderr, and the status is 0.
    return unavailable.size() < midiSystemCount() ? 0 : EXIT_SYSTEM_FAILURE;
}

// Copies what a live run needs. The starting controls come from the song's header with the jam
// channel, muted and soloed channels asked for; songFile stays empty for the compiled-in song.
PlayResult playAsInstrument(const PlayerOptions& options, const LoadedSong& song) {
    LiveSettings settings;
    settings.loop = options.loop;
    settings.jam = options.jam;
    settings.controls = startingControls(song.header, options.jamChannel, options.muted, options.soloed);
    settings.midi = options.midi;
    settings.midiSource = options.midiSource;
    settings.midiChannels = options.midiChannels;
    settings.record = options.record;
    settings.songFile = options.song.value_or("");
    return playLive(song, settings);
}

int play(const PlayerOptions& options) {
    const LoadedSong song = chosenSong(options);
    // What is valid but hardly meant, as mivosong says it.
    for (const std::string& warning : song.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
    const std::uint64_t memoryLimit = options.memoryLimit.value_or(defaultMemoryLimit());
    // Refused before any device is opened; with no limit given, the default one applies.
    refuseAboveMemoryLimit(song, memoryLimit);
    // Without live play, the song player gets the channels not heard from the same starting
    // controls, with no jam channel.
    const PlayResult result =
        playsLive(options)
            ? playAsInstrument(options, song)
            : playSong(song, {options.loop, options.watch, options.header, compiledInSongHeader(),
                              options.song.value_or(""), memoryLimit,
                              channelsNotHeard(startingControls(song.header, std::nullopt, options.muted, options.soloed))});
    // A run ended by a signal is handed to endBySignal before its exit status is returned.
    if (result.endingSignal != 0) endBySignal(result.endingSignal);
    return result.exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before anything can be printed; without the standard descriptors the run stops with
    // status 1.
    if (!openStandardDescriptors()) return EXIT_SYSTEM_FAILURE;
    try {
        // argv[0] is left out, so the parser sees only the words given.
        const PlayerOptions options = parsePlayerOptions(std::vector<std::string>(argv + 1, argv + argc));
        // Help and version are answered before any song is loaded, so a bad song file cannot stop
        // them.
        if (options.help) {
            std::fputs(PLAYER_USAGE, stdout);
            std::fputs(headerOptionsHelp().c_str(), stdout);
            return 0;
        }
        if (options.version) {
            std::printf("mivoplay %s\n", MIVO_VERSION_STRING);
            return 0;
        }
        if (options.midiList) return listMidiSources();
        return play(options);
    } catch (const CommandLineError& error) {
        std::fprintf(stderr, "mivoplay: %s (see mivoplay --help)\n", error.what());
        return EXIT_BAD_INPUT;
    } catch (const SongReadError& error) {
        std::fprintf(stderr, "mivoplay: %s\n", error.what());
        return EXIT_BAD_INPUT;
    } catch (const SongFileError& error) {
        for (const std::string& message : error.messages) std::fprintf(stderr, "%s\n", message.c_str());
        return EXIT_BAD_INPUT;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "mivoplay: out of memory\n");
        return EXIT_SYSTEM_FAILURE;
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "mivoplay: %s\n", error.what());
        return EXIT_SYSTEM_FAILURE;
    }
}
