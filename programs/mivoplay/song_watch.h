// Watching a song file for changes on disk, by looking at it now and then.
//
// A change is anything that makes the file another one: new contents
// written in place (size or modification time), or another file renamed
// over the name (device or inode), as editors save. A change is reported
// once the file has stayed the same for a moment, so that a save still
// being written is not read half-way.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct FileStamp {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;

    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const std::string& path);

struct SongWatch {
    using Clock = std::chrono::steady_clock;

    std::string path;
    FileStamp loaded;            // the file as it was when last read
    FileStamp changing;          // the file as last seen, while it differs from `loaded`
    Clock::time_point changingSince{};
};

// How long a changed file must stay the same before it is read.
inline constexpr auto SETTLE_TIME = std::chrono::milliseconds(100);

// Starts watching `path`, as it is now.
void watchSong(SongWatch& watch, const std::string& path);

// True when the file differs from the one last read and has settled. The
// caller reads it then and calls songRead with the stamp taken before reading.
bool songChanged(SongWatch& watch, SongWatch::Clock::time_point now);

void songRead(SongWatch& watch, const FileStamp& stamp);
