// mivo: renders the compiled-in song to "mivo_out.wav" in the current
// directory. Without arguments it prints nothing on success; --help and
// --version say what it is, and any other argument is refused before
// anything is rendered. The file is written as output/output_file.h describes:
// complete or not at all, an earlier file kept until the new one is whole,
// links, FIFOs and devices honoured.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

#include "assets/song_asset.h"
#include "engine/song.h"
#include "messages/shown_input.h"
#include "mivo/mivo.h"
#include "output/output_file.h"
#include "output/standard_descriptors.h"
#include "output/wav.h"
#include "render/renderer.h"

namespace {

constexpr const char* OUTPUT_FILE_NAME = "mivo_out.wav";
constexpr int EXIT_USAGE = 2;
constexpr std::uint32_t FRAMES_PER_WRITE = 65536;

// What --help prints, and what the manual page is made from.
constexpr const char* USAGE =
    "Usage: mivo [--help | --version]\n"
    "Renders the compiled-in song to mivo_out.wav in the current directory:\n"
    "16-bit stereo WAV at 44,100 Hz, 240 s, with four worker threads. Takes no\n"
    "other arguments and prints nothing on success. The file is complete or\n"
    "not there at all: an earlier mivo_out.wav stays until the new one is whole.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help\n"
    "  --version      show the version\n"
    "\n"
    "Exit status:\n"
    "  0              the file was written\n"
    "  1              the file cannot be written, or memory or threads ran out\n"
    "  2              a wrong command line\n"
    "  128+N          signal N stopped the render; no partial file is left\n";

int fail(const char* what) {
    std::fprintf(stderr, "mivo: %s\n", what);
    return 1;
}

bool isHelp(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

bool isVersion(const char* arg) {
    return std::strcmp(arg, "--version") == 0;
}

// Answers --help and --version; anything else is a usage error.
int answerArguments(int argc, char** argv) {
    if (argc == 2 && isHelp(argv[1])) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (argc == 2 && isVersion(argv[1])) {
        std::printf("mivo %s\n", MIVO_VERSION_STRING);
        return 0;
    }
    const char* unexpected = isHelp(argv[1]) || isVersion(argv[1]) ? argv[2] : argv[1];
    std::fprintf(stderr, "mivo: unexpected argument %s\n%s", quotedInput(unexpected).c_str(), USAGE);
    return EXIT_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
    if (!openStandardDescriptors()) return 1;
    if (argc > 1) return answerArguments(argc, argv);
    try {
        // The output file is opened first: a directory that cannot take it
        // fails the run before minutes of rendering, not after.
        OutputFile output(OUTPUT_FILE_NAME);
        const RendererHandle renderer = makeRenderer(compiledInSongHeader(), SONG_ASSET, RenderSettings{});
        const WavWriter wav{WavFormat::PCM16, [&output](const void* bytes, std::size_t size) { output.write(bytes, size); }};
        writeWavStart(wav, selectionFrames(*renderer));
        std::vector<std::int16_t> samples(2 * FRAMES_PER_WRITE);
        while (const std::uint32_t frames = renderFrames(*renderer, samples.data(), FRAMES_PER_WRITE)) {
            writeWavFrames(wav, samples.data(), frames);
        }
        output.commit();
        return 0;
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    } catch (const OutputFileError& error) {
        return fail(error.what());
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "mivo: cannot run the render threads: %s\n", error.what());
        return 1;
    }
}
