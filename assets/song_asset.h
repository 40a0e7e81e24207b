// The song compiled into mivo and mivoplay, header and block, both generated
// from assets/song.txt by the build.
#pragma once

#include <cstdint>

#include "engine/song.h"

extern const std::uint8_t SONG_ASSET[];
extern const std::uint32_t SONG_ASSET_SIZE;

// The song's header; songData is null until the entry points it at a
// working copy of SONG_ASSET. Its songDataSize is SONG_ASSET_SIZE, which the
// generated source checks when it is compiled.
SongHeader compiledInSongHeader();
