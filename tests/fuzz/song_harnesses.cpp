// The text song and raw block harnesses: checking, messages and the round trip.
#include <optional>

#include "assets/song_asset.h"
#include "tests/fuzz/fuzz_harness.h"
#include "tests/fuzz/harness_input.h"
#include "song/song_text.h"

namespace {

// The song as checking it sees it, or nothing when it was refused; a
// refusal must come with readable messages, a song's warnings too.
std::optional<LoadedSong> checkedSong(HarnessSong input) {
    try {
        LoadedSong song = songFromBytes(HARNESS_SONG_NAME, std::move(input.file), input.options, compiledInSongHeader());
        requireReadableMessages(song.warnings);
        return song;
    } catch (const SongFileError& error) {
        fuzzRequire(!error.messages.empty(), "a refused song says why");
        requireReadableMessages(error.messages);
        return std::nullopt;
    }
}

// What dump writes of a valid song is a text song that reads back the same.
void requireSameSongFromItsText(const LoadedSong& song) {
    const std::string text = formatSongText(song.header, song.data.data());
    TextSong again;
    try {
        again = parseSongText(text);
    } catch (const SongTextError& error) {
        fuzzFinding(std::string("the text of a valid song does not parse: ") + error.what());
    }
    fuzzRequire(again.header == headerValuesOf(song.header), "the text of a valid song gives another header");
    fuzzRequire(again.data == song.data, "the text of a valid song gives other bytes");
}

}  // namespace

void fuzzSongText(const std::uint8_t* data, std::size_t size) {
    HarnessSong input{};
    input.file = {std::string(reinterpret_cast<const char*>(data), size), true, size};
    const std::optional<LoadedSong> song = checkedSong(std::move(input));
    if (song && song->isText) requireSameSongFromItsText(*song);
}

void fuzzSongBlock(const std::uint8_t* data, std::size_t size) {
    checkedSong(splitHeaderOptions(data, size));
}
