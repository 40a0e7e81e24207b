// Recording live notes into a copy of the song: where they go, how long
// they are, and the recorded song's file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "programs/mivoplay/live_controls.h"
#include "programs/mivoplay/song_recording.h"
#include "song/song_file.h"
#include "song/song_text.h"
#include "tests/unit/song_fixture.h"

namespace {

constexpr std::uint16_t ROW_FRAMES = 100;
constexpr std::uint8_t NOTE = 144;
constexpr std::uint8_t OLD_NOTE = 120;

// Channel 0 plays patterns 1, 1, 2, 0: pattern 1 is shared, pattern 2
// has every note column of row 1 taken, position 3 has no pattern.
// Pattern 3 is played nowhere; `spareHoldsNotes` gives it a note.
LoadedSong recordedSong(bool spareHoldsNotes) {
    TestSong song(1, 4, 4, ROW_FRAMES, 3);
    const std::uint8_t orders[] = {1, 1, 2, 0};
    for (std::uint32_t position = 0; position < 4; ++position) song.order(0, position, orders[position]);
    song.cell(0, 1, 0, 0) = OLD_NOTE;
    for (std::uint32_t column = 0; column < NOTE_COLUMNS; ++column) song.cell(0, 2, column, 1) = OLD_NOTE;
    if (spareHoldsNotes) song.cell(0, 3, 0, 2) = OLD_NOTE;
    LoadedSong loaded;
    loaded.header = song.header;
    loaded.header.songData = nullptr;
    loaded.data = song.data;
    return loaded;
}

std::uint8_t byteOf(const SongRecording& recording, std::uint8_t pattern, std::uint32_t column, std::uint8_t row) {
    return recording.data[patternOffset(recording.header, pattern, column, row)];
}

std::uint8_t orderOf(const SongRecording& recording, std::uint8_t position) {
    return recording.data[orderOffset(position)];
}

// Each case records one note into the song as it is at the start.
TEST(SongRecording, NotesGoIntoAPatternOfTheirOwnPosition) {
    struct Case {
        const char* what;
        bool spareHoldsNotes;
        SongPlace place;
        std::uint8_t pattern;  // the position's pattern afterwards
        std::uint8_t patterns; // patterns per channel afterwards
        std::uint8_t column;   // where the note is
        std::uint32_t notes, noColumn;
    };
    const Case cases[] = {
        {"a pattern played once is written in place", false, {2, 3}, 2, 3, 0, 1, 0},
        {"a shared pattern is copied into the empty spare", false, {1, 0}, 3, 3, 1, 1, 0},
        {"no pattern gets the empty spare", false, {3, 2}, 3, 3, 0, 1, 0},
        {"a spare that holds notes is kept; a pattern is added", true, {3, 2}, 4, 4, 0, 1, 0},
        {"a shared pattern copied into an added one", true, {0, 0}, 4, 4, 1, 1, 0},
        {"a row with every column taken leaves the note out", false, {2, 1}, 2, 3, 0, 0, 1},
    };
    for (const Case& c : cases) {
        const LoadedSong song = recordedSong(c.spareHoldsNotes);
        SongRecording recording = startRecording(song);
        recordNote(recording, 0, NOTE, FULL_VELOCITY, 4, c.place, 0);
        EXPECT_EQ(orderOf(recording, c.place.order), c.pattern) << c.what;
        EXPECT_EQ(recording.header.patternsPerChannel, c.patterns) << c.what;
        EXPECT_EQ(recording.notes, c.notes) << c.what;
        EXPECT_EQ(recording.noColumn, c.noColumn) << c.what;
        if (c.notes == 1) {
            EXPECT_EQ(byteOf(recording, c.pattern, c.column, c.place.row), NOTE) << c.what;
            EXPECT_EQ(byteOf(recording, c.pattern, VELOCITY_LENGTH_COLUMN + c.column, c.place.row), 0x04) << c.what;
        }
        // Whatever was played before plays the same at the other positions.
        for (std::uint8_t position = 0; position < 4; ++position) {
            if (position != c.place.order) {
                EXPECT_EQ(orderOf(recording, position), song.data[orderOffset(position)]) << c.what;
            }
        }
        EXPECT_EQ(byteOf(recording, 1, 0, 0), OLD_NOTE) << c.what;
        EXPECT_EQ(byteOf(recording, 1, 1, 0), 0) << c.what << ": the shared pattern itself is left as it was";
    }
}

// A note that sounds until its release gets the rows it was held.
TEST(SongRecording, HeldNotesGetTheirLengthAtTheRelease) {
    struct Case {
        std::optional<std::uint64_t> heldFrames;  // none: never released
        std::uint8_t length;                      // the low nibble written
    };
    const Case cases[] = {
        {30, 1},     // at least a row
        {420, 4},    // 4 rows
        {560, 5},    // 6 rows
        {700, 5},    // 7 rows: 6 and 8 are as near; the shorter
        {100000, 15},  // past the longest, 48 rows
        {std::nullopt, 0},  // as long as the envelope
    };
    for (const Case& c : cases) {
        SongRecording recording = startRecording(recordedSong(false));
        recordNote(recording, 0, NOTE, 64, 0, {2, 0}, 1000);
        if (c.heldFrames) recordRelease(recording, 0, NOTE, 1000 + *c.heldFrames);
        EXPECT_EQ(byteOf(recording, 2, VELOCITY_LENGTH_COLUMN, 0), 7 << 4 | c.length) << c.heldFrames.value_or(0);
    }
}

TEST(SongRecording, VelocitiesAndPlaces) {
    const std::pair<std::uint8_t, std::uint8_t> steps[] = {{127, 0}, {64, 7}, {100, 3}, {1, 14}};
    for (const auto& [velocity, step] : steps) EXPECT_EQ(velocityStep(velocity), step) << int{velocity};

    const SongHeader song = recordedSong(false).header;  // 4 orders of 4 rows of 100 frames
    struct Case {
        SongPlace heard;
        std::uint32_t frameInRow;
        SongPlace written;
    };
    const Case cases[] = {
        {{1, 2}, 49, {1, 2}}, {{1, 2}, 50, {1, 3}}, {{1, 3}, 99, {2, 0}},
        {{3, 3}, 80, {3, 3}},  // the next row lies past the song
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nearestRow(song, c.heard.order, c.heard.row, c.frameInRow), c.written) << c.frameInRow;
    }
}

TEST(SongRecording, NamesOfRecordings) {
    const std::tuple<const char*, std::uint32_t, const char*> cases[] = {
        {"song.txt", 1, "song.rec1.txt"},
        {"songs/night.bin", 3, "songs/night.rec3.txt"},
        {"songs/night.rec1.txt", 2, "songs/night.rec2.txt"},
        {"night.recording.txt", 1, "night.recording.rec1.txt"},
        {"v1.2/night", 1, "v1.2/night.rec1.txt"},
        {".night", 1, ".night.rec1.txt"},
        {"", 1, "song.rec1.txt"},
        {"-", 2, "song.rec2.txt"},
    };
    for (const auto& [song, take, name] : cases) EXPECT_EQ(recordingName(song, take), name);
}

// Saved beside the song under the first free name, never over a file;
// read back, it holds the note where it was played.
TEST(SongRecording, SavedAsANewTextSong) {
    const auto dir = std::filesystem::temp_directory_path() / ("mivoplay-record-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string song = (dir / "song.txt").string();
    const std::string taken = (dir / "song.rec1.txt").string();
    std::ofstream(song) << "the song";
    std::ofstream(taken) << "an earlier take";

    const LoadedSong loaded = recordedSong(false);
    SongRecording recording = startRecording(loaded);
    recordNote(recording, 0, NOTE, FULL_VELOCITY, 4, {3, 1}, 0);
    const std::string saved = saveRecording(recording, loaded, song);
    EXPECT_EQ(saved, (dir / "song.rec2.txt").string());

    const SongFile reread = loadTextSongFile(saved);
    EXPECT_EQ(reread.data, recording.data);
    const auto contents = [](const std::string& path) {
        std::stringstream text;
        text << std::ifstream(path).rdbuf();
        return text.str();
    };
    EXPECT_EQ(contents(song), "the song");
    EXPECT_EQ(contents(taken), "an earlier take");
    std::filesystem::remove_all(dir);
}

}  // namespace
