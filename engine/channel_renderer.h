// Channel renderer: everything one channel needs to be rendered row by row.
//
// Both programs render a channel through a ChannelRenderer: its player (the
// render cursor and the sounding notes), its random source, its
// lastActiveRow and its ring of frames. renderChannelRow processes the
// current row and moves on to the next; renderChannelSpan renders part of a
// row, for live playing. The ring keeps only the frames that can still be
// read or written: the current row, back as far as the channel's longest
// reverb tap or echo reaches, plus the rows a caller asks to keep for
// reading after they are rendered. The reach comes from the channel's block
// and every effect command that can change the bytes concerned, so a song
// that reaches further gets a larger ring, never a wrong sample.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/channel_ring.h"
#include "engine/note_cache.h"
#include "engine/random_source.h"
#include "engine/row_processor.h"
#include "engine/song.h"

// How far a channel's rows reach, in frames.
struct ChannelReach {
    std::uint32_t backFrames;   // the longest reverb tap or echo read behind the frame being processed
    std::uint32_t aheadFrames;  // the last frame a note started in a row can sound at, from the row's start
    std::uint32_t notesAtOnce;  // the most of the channel's notes that can sound at the same time
    // The most bytes the buffers of its notes can take at one time: pluck
    // buffers, and samples rendered ahead where its notes draw random numbers.
    std::uint64_t noteBufferBytes;
};

struct ChannelRenderer {
    ChannelPlayer player;
    RandomSource random;
    std::uint16_t lastActiveRow;
    std::uint32_t ringFrames;    // a whole number of rows
    std::vector<double> samples; // the ring, 2 x ringFrames doubles
    // Per row of the ring: whether anything may have written it since it was
    // last cleared. A row nothing wrote is still zero and needs no clearing.
    std::vector<std::uint8_t> rowWritten;
    NoteCache notes;             // the channel's notes heard before
    ReverbGainTable* sharedGains; // the reverb gain sines of the rows being rendered, or null
};

ChannelReach channelReach(const SongHeader& song, std::uint32_t channel);

// Rows the channel's ring holds when `keptRows` rendered rows must stay
// readable after renderChannelRow has moved past them (at least 1).
std::uint32_t channelRingRows(const SongHeader& song, const ChannelReach& reach, std::uint32_t keptRows);

// The bytes a channel renderer made with these arguments holds at most while
// it renders, with an empty note cache (what the cache records comes from
// its room): its ring with its row marks, the cache's scratch, the notes
// that can sound at once with their pluck buffers, and one note's samples
// rendered ahead.
std::uint64_t channelRendererBytes(const SongHeader& song, std::uint8_t channel, std::uint32_t keptRows);

// A renderer at the song's first row, with a zeroed ring and an empty note
// cache that takes its bytes from `noteRoom`, shared by the channels
// rendered together (null: the channel caches nothing).
ChannelRenderer makeChannelRenderer(const SongHeader& song, std::uint8_t channel, std::uint32_t keptRows,
                                    NoteCacheRoom* noteRoom);

ChannelRing channelRing(ChannelRenderer& renderer);

// Processes the current row, then advances to the next one and clears its
// place in the ring.
void renderChannelRow(ChannelRenderer& renderer);

// Renders up to `frames` frames of the current row (what is left of it at
// most), moving on to the next row where the row is done; returns the
// frames rendered.
std::uint32_t renderChannelSpan(ChannelRenderer& renderer, std::uint32_t frames);

// The rendered stereo frames starting at song frame `frame` (a row's first
// frame, within the kept rows): a row's worth of them lie back to back.
const double* renderedRowSamples(const ChannelRenderer& renderer, std::uint32_t frame);
