// The command-line harness: mivosong's arguments as a user types them.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "tests/fuzz/fuzz_harness.h"
#include "programs/mivosong/commands.h"
#include "song/song_check.h"
#include "song/song_text.h"

namespace {

// The header of the songs in the scratch directory: one channel, two order
// positions of a two-row pattern. Their bytes are all 0, which is valid.
constexpr HeaderValues SCRATCH_SONG = {1, 2, 1, 0, 2, 100, 0, 2, 0, 1, 400};

// A directory of its own that the harness works in, holding song.txt and
// song.bin; whatever a command writes there is removed after it.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "mivosong-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) fuzzFinding("no scratch directory");
        path_ = pattern;
        std::filesystem::current_path(path_);
        const SongHeader song = songHeaderFrom(SCRATCH_SONG);
        block_.assign(song.songDataSize, 0);
        text_ = formatSongText(song, reinterpret_cast<const std::uint8_t*>(block_.data()));
        reset();
    }

    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    // Back to the two songs and nothing else. Most commands write nothing,
    // and reading two small files costs far less than writing them anew.
    void reset() const {
        if (holdsOnlyTheSongs()) return;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) std::filesystem::remove_all(entry.path());
        std::ofstream(path_ / "song.txt", std::ios::binary) << text_;
        std::ofstream(path_ / "song.bin", std::ios::binary) << block_;
    }

private:
    bool holdsOnlyTheSongs() const {
        const auto entries = std::distance(std::filesystem::directory_iterator(path_), std::filesystem::directory_iterator());
        return entries == 2 && holds(path_ / "song.txt", text_) && holds(path_ / "song.bin", block_);
    }

    // Reads one byte more than the song has, to see a file that grew.
    static bool holds(const std::filesystem::path& file, const std::string& bytes) {
        std::ifstream in(file, std::ios::binary);
        std::string found(bytes.size() + 1, '\0');
        in.read(found.data(), static_cast<std::streamsize>(found.size()));
        found.resize(static_cast<std::size_t>(in.gcount()));
        return found == bytes;
    }

    std::filesystem::path path_;
    std::string text_;
    std::string block_;
};

// The arguments between NUL bytes. Every name stays inside the scratch
// directory: '/' becomes '_', and "-" (standard input or output) becomes "_".
std::vector<std::string> argumentsOf(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args;
    std::string arg;
    for (std::size_t at = 0; at <= size; ++at) {
        if (at < size && data[at] != 0) {
            arg += data[at] == '/' ? '_' : static_cast<char>(data[at]);
            continue;
        }
        args.push_back(arg == "-" ? "_" : arg);
        arg.clear();
    }
    return args;
}

constexpr std::string_view RENDER_OPTIONS[] = {"-o", "--output", "--format", "--stems", "--stem-format", "--workers"};

bool isRenderOption(std::string_view arg) {
    for (const std::string_view option : RENDER_OPTIONS) {
        if (arg.starts_with(option) && (arg.size() == option.size() || arg[option.size()] == '=')) return true;
    }
    return false;
}

// A header option can ask for hours of audio from a small block; rendering
// is the render harness's ground, so render is run as check: the same song
// and header options, without the options only render knows.
void renderAsCheck(std::vector<std::string>& args) {
    if (args.empty() || args[0] != "render") return;
    std::vector<std::string> checked = {"check"};
    for (std::size_t at = 1; at < args.size(); ++at) {
        if (!isRenderOption(args[at])) {
            checked.push_back(args[at]);
        } else if (args[at].find('=') == std::string::npos) {
            ++at;  // and its value
        }
    }
    args = checked;
}

}  // namespace

void fuzzCommandLine(const std::uint8_t* data, std::size_t size) {
    static const ScratchDirectory scratch;
    std::vector<std::string> args = argumentsOf(data, size);
    renderAsCheck(args);
    std::ostringstream out;
    std::ostringstream err;
    const int status = runMivosong(args, out, err, nullptr);
    fuzzRequire(status == 0 || status == EXIT_BAD_INPUT, "mivosong ends with status 0 or 2");
    fuzzRequire(status == 0 || !err.str().empty(), "a failed command says why");
    scratch.reset();
}
