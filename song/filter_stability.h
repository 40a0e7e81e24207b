// Filters that can go unstable: the warning that check gives about them.
//
// The voice's state-variable filter grows without bound once its damping
// falls below 0, and the voice's output then turns infinite or NaN. The
// damping is 1 - resonance / 255, moved by damping-depth times the damping
// source, so a resonance near 255 with a depth that pulls it down, or an
// LFO source deep enough, can take it there. Rendering stays defined (the
// master bus silences NaN and clamps infinities), so such a song is valid;
// but it hardly sounds as meant, and check says so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/song.h"

struct SongWarning {
    std::uint32_t channel;
    std::string message;  // "the filter can go unstable: resonance 255, ..."
};

// One warning per channel whose filter can go unstable with the values its
// instrument starts with or that the channel's effect commands write. The
// song must have passed checkSongData.
std::vector<SongWarning> findUnstableFilters(const SongHeader& song, const std::uint8_t* data);
