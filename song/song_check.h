// Song validation: everything that must hold before a song is rendered.
//
// A song arrives as header values (from a text song's [song] section or from
// command-line options) and a SongData block. The checks here find header
// values that make no song, a block whose size does not match its header, and
// bytes that would make rendering index past its tables or its data: order
// entries above the pattern count, effect commands past the instrument,
// waveform and modulation-source numbers out of range (also when an effect
// command writes them). Each problem names where it lies, what was found and
// what is allowed; the caller turns the place into file terms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/song.h"
#include "song/header_fields.h"

// The frames that rows startOrder .. endOrder - 1 cover.
std::uint64_t framesCoveredByRows(const HeaderValues& values);

enum class ProblemPlace {
    HEADER_FIELD,  // index: a HeaderField
    SONG_BYTE,     // index: byte offset in SongData
    SONG_SIZE,     // the block as a whole
};

struct SongProblem {
    ProblemPlace place;
    std::uint32_t index;
    std::string message;  // "found 9, allowed 0..5 (a modulation source)"
};

std::vector<SongProblem> checkHeaderValues(const HeaderValues& values);

// The problems of a block: the first ones in full, and how many there are.
struct SongProblems {
    std::vector<SongProblem> listed;
    std::uint64_t count = 0;
};

// Checks a block against a valid header: its size, then every instrument,
// order list and pattern, including patterns that no order entry refers to.
// Only the first `listLimit` problems are spelt out; the rest are counted,
// so that a block that is wrong throughout costs no more than one that is right.
SongProblems checkSongData(const SongHeader& song, const std::uint8_t* data, std::uint64_t size, std::size_t listLimit);

// "found FOUND bytes, the header describes 30795 (15 x 2053-byte channel
// blocks)": the message of a block whose size does not match.
std::string blockSizeMessage(const SongHeader& song, const std::string& found);

// Where a byte of SongData lies, in the terms of the layout: "channel 3,
// pattern 2, row 5, effect command" or "channel 0, instrument cutoff-source".
std::string songByteName(const SongHeader& song, std::uint32_t offset);
