// The song compiled into the module, for the page to play when it is given
// no song: its raw block, which mivo_create reads with the compiled-in
// layout, as mivo plays it.
#include <cstdint>

#include "assets/song_asset.h"

extern "C" {

__attribute__((visibility("default"))) const std::uint8_t* web_song_block() {
    return SONG_ASSET;
}

__attribute__((visibility("default"))) std::uint32_t web_song_block_size() {
    return SONG_ASSET_SIZE;
}

}  // extern "C"
