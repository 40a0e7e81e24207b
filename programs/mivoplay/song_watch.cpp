// Watching a song file: stamps taken with stat, compared now and then.
#include "programs/mivoplay/song_watch.h"

#include <sys/stat.h>

FileStamp stampOf(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return FileStamp{};
    return {true, static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::int64_t>(status.st_size),
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

void watchSong(SongWatch& watch, const std::string& path) {
    watch.path = path;
    watch.loaded = stampOf(path);
    watch.changing = watch.loaded;
}

bool songChanged(SongWatch& watch, SongWatch::Clock::time_point now) {
    const FileStamp stamp = stampOf(watch.path);
    // A file that is gone for the moment (an editor between delete and
    // write) is waited for; the song playing stays.
    if (!stamp.exists || stamp == watch.loaded) {
        watch.changing = watch.loaded;
        return false;
    }
    if (stamp != watch.changing) {
        watch.changing = stamp;
        watch.changingSince = now;
        return false;
    }
    return now - watch.changingSince >= SETTLE_TIME;
}

void songRead(SongWatch& watch, const FileStamp& stamp) {
    watch.loaded = stamp;
    watch.changing = stamp;
}
