// One run of mivoplay: plays a song while rendering it, until its end or a
// key, and releases everything on the way out, however the run ends.
//
// The song is rendered on a thread of its own, while the main thread waits
// for keys, redraws the status line, watches the song file and hands new
// renderings to the sound layer: a jump (Left, Right) or a reloaded song
// starts rendering afresh at an order position and replaces what plays as
// soon as its first rows are in; a loop replays the selected orders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "programs/mivoplay/audio_output.h"
#include "render/memory_limit.h"
#include "song/header_options.h"
#include "song/song_file.h"

struct PlaySettings {
    bool loop = false;      // play the selected orders again and again, until a key
    bool watch = false;     // re-read the song's file when it changes on disk
    HeaderOptions header;   // applied to the song at every re-read
    SongHeader blockDefaults{};  // a raw block's header where no option gives one
    std::string songFile;   // the song's file as given, re-read with `watch`
    std::uint64_t memoryLimit = DEFAULT_MEMORY_LIMIT;  // a re-read song that needs more to render is refused
    std::vector<std::uint8_t> mutedChannels;  // left out of the mix (--mute, --solo)
};

struct PlayResult {
    // 0 when the song played; 1 when no sound device could be opened (the
    // reason is on stderr; nothing was rendered).
    int exitStatus = 0;
    // The signal (SIGINT, SIGTERM, SIGHUP) that ended the run, or 0. The
    // caller ends the program by it once everything is released.
    int endingSignal = 0;
    PlaybackStats playback;
};

// Plays `song`, a checked song with its data. Throws std::bad_alloc when
// memory runs out; playback is stopped and everything released on the way.
PlayResult playSong(const LoadedSong& song, const PlaySettings& settings);
