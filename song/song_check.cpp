// Song validation: header values, block size, instruments, order lists and patterns.
#include "song/song_check.h"

#include <limits>

#include "engine/instrument.h"

namespace {

constexpr std::uint64_t U32_MAX = std::numeric_limits<std::uint32_t>::max();

// Room for the header of a stem file: with the bytes of a ChannelBuffer
// frame, the largest buffer a render needs per frame, it bounds the frames a
// song may have with 32-bit sizes.
constexpr std::uint64_t FILE_HEADER_ROOM = 64;

// Written as "low..high", so range(0, 15) gives "0..15".
std::string range(std::uint64_t low, std::uint64_t high) {
    return std::to_string(low) + ".." + std::to_string(high);
}

std::string foundAllowed(std::uint64_t found, const std::string& allowed) {
    return "found " + std::to_string(found) + ", allowed " + allowed;
}

SongProblem headerProblem(HeaderField field, std::uint64_t found, const std::string& allowed) {
    return {ProblemPlace::HEADER_FIELD, field, foundAllowed(found, allowed)};
}

// Ranges of the single values; nothing else is checked while one is off.
std::vector<SongProblem> checkFieldWidths(const HeaderValues& values) {
    std::vector<SongProblem> problems;
    for (const HeaderFieldInfo& row : HEADER_FIELDS) {
        const std::uint64_t value = values[row.field];
        // The upper bound comes from headerFieldLimit and the lower from the table row; a value
        // off either side adds one problem for that field.
        const std::uint64_t limit = headerFieldLimit(row.field);
        if (value < row.lowest || value > limit) {
            problems.push_back(headerProblem(row.field, value, range(row.lowest, limit)));
        }
    }
    return problems;
}

// Problems of song bytes as they are found: each one counted, the first
// `limit` of them with their message.
class ProblemList {
public:
    explicit ProblemList(std::size_t limit) : limit_(limit) {}

    template <typename Message>
    void add(std::uint32_t offset, Message message) {
        // Every problem is counted, but the message function runs only for the first limit_ of
        // them, so a badly broken song builds at most that many strings.
        ++problems_.count;
        if (problems_.listed.size() < limit_) problems_.listed.push_back({ProblemPlace::SONG_BYTE, offset, message()});
    }

    SongProblems take() { return std::move(problems_); }

private:
    std::size_t limit_;
    SongProblems problems_;
};

// Where a pattern byte lies: the offset within the pattern area of its block.
struct PatternPlace {
    std::uint32_t pattern;  // 1-based
    std::uint32_t column;
    std::uint32_t row;
};

// Pattern bytes lie pattern by pattern and, within a pattern, column by column with rowsPerPattern
// bytes each. With patternSize 640 and 64 rows, offset 1300 is pattern 3, column 0, row 20.
PatternPlace patternPlace(const SongHeader& song, std::uint32_t offsetInPatterns) {
    const std::uint32_t withinPattern = offsetInPatterns % song.patternSize;
    return {offsetInPatterns / song.patternSize + 1, withinPattern / song.rowsPerPattern,
            withinPattern % song.rowsPerPattern};
}

std::string columnName(std::uint32_t column) {
    // Columns below NOTE_COLUMNS are notes and those up to COMMAND_COLUMN are velocity/length,
    // both numbered from 1; every column after COMMAND_COLUMN is named effect value.
    if (column < NOTE_COLUMNS) return "note " + std::to_string(column + 1);
    if (column < COMMAND_COLUMN) return "velocity/length " + std::to_string(column - NOTE_COLUMNS + 1);
    return column == COMMAND_COLUMN ? "effect command" : "effect value";
}

void checkInstrument(const std::uint8_t* block, std::uint32_t blockOffset, ProblemList& problems) {
    // Every instrument byte is compared with its own limit from INSTRUMENT_BYTES.
    for (std::uint32_t offset = 0; offset < INSTRUMENT_SIZE; ++offset) {
        const std::uint8_t limit = INSTRUMENT_BYTES[offset].limit;
        if (block[offset] > limit) {
            problems.add(blockOffset + offset, [&] { return foundAllowed(block[offset], range(0, limit)); });
        }
    }
}

void checkOrderList(const SongHeader& song, const std::uint8_t* block, std::uint32_t blockOffset,
                    ProblemList& problems) {
    // Only the first orderLength positions are checked. Entry 0 means no pattern, so
    // 0..patternsPerChannel are allowed.
    for (std::uint32_t position = 0; position < song.orderLength; ++position) {
        const std::uint8_t entry = block[orderOffset(position)];
        if (entry > song.patternsPerChannel) {
            problems.add(blockOffset + orderOffset(position), [&] {
                return foundAllowed(entry, range(0, song.patternsPerChannel) + " (0 = no pattern)");
            });
        }
    }
}

// An effect command must address a byte of the instrument, and what it
// writes there must be a value that byte may hold.
void checkEffect(const std::uint8_t* commandByte, const std::uint8_t* valueByte, std::uint32_t commandOffset,
                 std::uint32_t valueOffset, ProblemList& problems) {
    const std::uint8_t command = *commandByte;
    // An out-of-range command stops here, before it is used to index INSTRUMENT_BYTES.
    if (command > HIGHEST_EFFECT_COMMAND) {
        problems.add(commandOffset,
                     [&] { return foundAllowed(command, range(0, HIGHEST_EFFECT_COMMAND) + " (instrument byte + 1)"); });
        return;
    }
    // Command 0 and MARK_COMMAND address no instrument byte, so their value bytes are not checked.
    if (command == 0 || command == MARK_COMMAND) return;
    // Command n sets instrument byte n - 1.
    const InstrumentByteInfo& target = INSTRUMENT_BYTES[command - 1u];
    if (*valueByte > target.limit) {
        problems.add(valueOffset, [&] { return foundAllowed(*valueByte, range(0, target.limit) + " for " + target.name); });
    }
}

void checkPatterns(const SongHeader& song, const std::uint8_t* block, std::uint32_t blockOffset,
                   ProblemList& problems) {
    // Patterns are numbered from 1, as patternOffset takes them. Only the command and value
    // columns are checked, not notes or velocities.
    for (std::uint32_t pattern = 1; pattern <= song.patternsPerChannel; ++pattern) {
        for (std::uint32_t row = 0; row < song.rowsPerPattern; ++row) {
            const std::uint32_t command = patternOffset(song, pattern, COMMAND_COLUMN, row);
            const std::uint32_t value = patternOffset(song, pattern, COMMAND_VALUE_COLUMN, row);
            checkEffect(block + command, block + value, blockOffset + command, blockOffset + value, problems);
        }
    }
}

}  // namespace

std::uint64_t framesCoveredByRows(const HeaderValues& values) {
    // Counts the frames from the start order to the end order at the header's rows and samples per
    // row.
    return framesBetweenOrders(values[HEADER_START_ORDER], values[HEADER_END_ORDER], values[HEADER_ROWS],
                               values[HEADER_SAMPLES_PER_ROW]);
}

std::vector<SongProblem> checkHeaderValues(const HeaderValues& values) {
    std::vector<SongProblem> problems = checkFieldWidths(values);
    // A rule between fields is checked only when each of them is in range.
    auto inRange = [widthProblems = problems](std::initializer_list<HeaderField> fields) {
        for (const SongProblem& problem : widthProblems) {
            for (HeaderField field : fields) {
                if (problem.index == field) return false;
            }
        }
        return true;
    };

    const std::uint64_t startOrder = values[HEADER_START_ORDER];
    const std::uint64_t endOrder = values[HEADER_END_ORDER];
    const bool ordersInRange = inRange({HEADER_START_ORDER, HEADER_END_ORDER});
    // An end-order of 0 leaves no start-order possible, so the allowed text says none.
    if (ordersInRange && startOrder >= endOrder) {
        problems.push_back(headerProblem(HEADER_START_ORDER, startOrder,
                                         endOrder == 0 ? "none: end-order is 0"
                                                       : range(0, endOrder - 1) + " (below end-order)"));
    }
    // The end-order may equal the order length but not exceed it.
    if (inRange({HEADER_END_ORDER, HEADER_ORDER_LENGTH}) && endOrder > values[HEADER_ORDER_LENGTH]) {
        problems.push_back(headerProblem(HEADER_END_ORDER, endOrder, range(1, values[HEADER_ORDER_LENGTH]) + " (the order length)"));
    }
    if (inRange({HEADER_CHANNEL_END, HEADER_CHANNELS}) && values[HEADER_CHANNEL_END] > values[HEADER_CHANNELS]) {
        problems.push_back(headerProblem(HEADER_CHANNEL_END, values[HEADER_CHANNEL_END],
                                         range(0, values[HEADER_CHANNELS]) + " (the channel count)"));
    }
    // The frame count needs a valid order span and in-range rows and samples per row; without them
    // the remaining checks are skipped.
    if (!ordersInRange || startOrder >= endOrder || !inRange({HEADER_ROWS, HEADER_SAMPLES_PER_ROW})) return problems;

    // Every buffer and file size is a 32-bit byte count; the channel buffer,
    // which holds every frame the rows reach, is the largest.
    const std::uint64_t covered = framesCoveredByRows(values);
    // This is the most frames whose channel buffer, plus a stem header's room, still fits a 32-bit
    // size.
    const std::uint64_t frameLimit = (U32_MAX - FILE_HEADER_ROOM) / CHANNEL_FRAME_BYTES;
    if (covered > frameLimit) {
        problems.push_back({ProblemPlace::HEADER_FIELD, HEADER_SAMPLES_PER_ROW,
                            "the rows cover " + std::to_string(covered) + " frames, allowed at most " +
                                std::to_string(frameLimit) + " (32-bit buffer and file sizes)"});
    }
    // The header's frame count may not exceed the frames the rows cover.
    if (inRange({HEADER_FRAMES}) && values[HEADER_FRAMES] > covered) {
        problems.push_back(headerProblem(HEADER_FRAMES, values[HEADER_FRAMES],
                                         range(0, covered) + " (the frames the rows cover)"));
    }
    return problems;
}

std::string blockSizeMessage(const SongHeader& song, const std::string& found) {
    // found arrives as text, so the caller chooses how the size is written.
    return "found " + found + " bytes, the header describes " + std::to_string(song.songDataSize) + " (" +
           std::to_string(song.channelCount) + " x " + std::to_string(song.channelBlockSize) + "-byte channel blocks)";
}

SongProblems checkSongData(const SongHeader& song, const std::uint8_t* data, std::uint64_t size, std::size_t listLimit) {
    // A wrong size is the only problem reported, counted once, since the byte checks below read at
    // offsets the header describes.
    if (size != song.songDataSize) return {{{ProblemPlace::SONG_SIZE, 0, blockSizeMessage(song, std::to_string(size))}}, 1};
    ProblemList problems(listLimit);
    // Each channel block is checked in turn: its instrument, then its order list, then its
    // patterns.
    for (std::uint32_t channel = 0; channel < song.channelCount; ++channel) {
        const std::uint32_t blockOffset = channelBlockOffset(song, channel);
        const std::uint8_t* block = data + blockOffset;
        checkInstrument(block, blockOffset, problems);
        checkOrderList(song, block, blockOffset, problems);
        checkPatterns(song, block, blockOffset, problems);
    }
    return problems.take();
}

std::string songByteName(const SongHeader& song, std::uint32_t offset) {
    // Channels are named from 0. Within a block the instrument comes first, then the order list up
    // to pattern 1's first byte, then the patterns.
    const std::uint32_t channel = offset / song.channelBlockSize;
    const std::uint32_t inBlock = offset % song.channelBlockSize;
    const std::string channelName = "channel " + std::to_string(channel);
    if (inBlock < INSTRUMENT_SIZE) return channelName + ", instrument " + INSTRUMENT_BYTES[inBlock].name;
    const std::uint32_t patternsStart = patternOffset(song, 1, 0, 0);
    if (inBlock < patternsStart) return channelName + ", order position " + std::to_string(inBlock - INSTRUMENT_SIZE);
    const PatternPlace place = patternPlace(song, inBlock - patternsStart);
    return channelName + ", pattern " + std::to_string(place.pattern) + ", row " + std::to_string(place.row) + ", " +
           columnName(place.column);
}
