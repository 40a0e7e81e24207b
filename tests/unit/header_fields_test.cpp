// Header fields: each fills its own SongHeader member, allows the values its
// width holds, and the documents list every one of them.
#include "song/header_fields.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "song/song_check.h"

namespace {

TEST(HeaderFields, EachFieldFillsItsOwnMember) {
    SongHeader song{};
    song.channelCount = 1;
    song.orderLength = 2;
    song.patternsPerChannel = 3;
    song.spareByte = 4;
    song.rowsPerPattern = 5;
    song.samplesPerRow = 600;
    song.startOrder = 7;
    song.endOrder = 8;
    song.firstChannel = 9;
    song.channelEnd = 10;
    song.songFrames = 70000;
    const HeaderValues values = {1, 2, 3, 4, 5, 600, 7, 8, 9, 10, 70000};
    EXPECT_EQ(headerValuesOf(song), values);

    const SongHeader built = songHeaderFrom(values);
    EXPECT_EQ(headerValuesOf(built), values);
    EXPECT_EQ(built.patternSize, PATTERN_COLUMNS * 5);
    EXPECT_EQ(built.songSamples, 2 * 70000u);
    EXPECT_EQ(built.songData, nullptr);
}

// A value at the edge of its field's width passes; one past it is refused
// with the range the field allows.
TEST(HeaderFields, WidthsFollowTheMembers) {
    struct Case {
        HeaderField field;
        std::uint64_t lowest;
        std::uint64_t limit;
    };
    const Case cases[] = {
        {HEADER_CHANNELS, 0, 255},       {HEADER_ORDER_LENGTH, 0, 255},    {HEADER_PATTERNS, 0, 255},
        {HEADER_SPARE_BYTE, 0, 255},     {HEADER_ROWS, 1, 255},            {HEADER_SAMPLES_PER_ROW, 1, 65535},
        {HEADER_START_ORDER, 0, 255},    {HEADER_END_ORDER, 0, 255},       {HEADER_FIRST_CHANNEL, 0, 255},
        {HEADER_CHANNEL_END, 0, 255},    {HEADER_FRAMES, 0, 4294967295},
    };
    const HeaderValues valid = {1, 1, 1, 0, 1, 100, 0, 1, 0, 1, 100};
    for (const Case& c : cases) {
        SCOPED_TRACE(HEADER_FIELDS[c.field].name);
        EXPECT_EQ(headerFieldLimit(c.field), c.limit);
        const auto problemsWith = [&](std::uint64_t value) {
            HeaderValues values = valid;
            values[c.field] = value;
            std::vector<std::string> messages;
            for (const SongProblem& problem : checkHeaderValues(values)) {
                if (problem.index == c.field) messages.push_back(problem.message);
            }
            return messages;
        };
        const std::string allowed = ", allowed " + std::to_string(c.lowest) + ".." + std::to_string(c.limit);
        EXPECT_EQ(problemsWith(c.limit + 1), std::vector<std::string>{"found " + std::to_string(c.limit + 1) + allowed});
        if (c.lowest > 0) {
            EXPECT_EQ(problemsWith(c.lowest - 1), std::vector<std::string>{"found 0" + allowed});
        }
        // At its limit the value may break a rule between fields, never its width.
        for (const std::string& message : problemsWith(c.limit)) {
            EXPECT_EQ(message.find(allowed), std::string::npos) << message;
        }
    }
}

std::string documentText(const std::string& name) {
    std::ifstream file(std::string(MIVO_SOURCE_DIR) + "/" + name);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The names in the first column of the table under `heading`: "| `rows` | ...".
std::vector<std::string> tableNames(const std::string& text, const std::string& heading) {
    std::istringstream lines(text.substr(text.find(heading)));
    std::vector<std::string> names;
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line) && line.rfind("## ", 0) != 0) {
        if (line.rfind("| `", 0) == 0) names.push_back(line.substr(3, line.find('`', 3) - 3));
    }
    return names;
}

// The text format's description lists the fields of [song] in their order;
// the README and mivosong's manual page name every header option.
TEST(HeaderFields, TheDocumentsNameEveryField) {
    std::vector<std::string> names;
    for (const HeaderFieldInfo& row : HEADER_FIELDS) names.push_back(row.name);
    EXPECT_EQ(tableNames(documentText("docs/song-format.md"), "## [song]"), names);

    const std::string readme = documentText("README.md");
    const std::string manual = documentText("docs/man/mivosong.1");
    for (const HeaderFieldInfo& row : HEADER_FIELDS) {
        if (row.use == HeaderFieldUse::NONE) continue;
        const std::string option = std::string("--") + row.name;
        EXPECT_NE(readme.find("`" + option + "`"), std::string::npos) << option << " in README.md";
        std::string roffOption;
        for (const char c : option) roffOption += c == '-' ? std::string("\\-") : std::string(1, c);
        EXPECT_NE(manual.find(roffOption), std::string::npos) << option << " in mivosong.1";
    }
}

}  // namespace
