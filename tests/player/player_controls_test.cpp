// mivoplay's controls: the command line, the keys as a terminal sends them,
// the status line, and the watch on the song file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "programs/mivoplay/key_input.h"
#include "programs/mivoplay/live_controls.h"
#include "programs/mivoplay/player_options.h"
#include "programs/mivoplay/song_watch.h"
#include "programs/mivoplay/status_line.h"

namespace {

// Flags and the song file may come in any order, and values may follow as the next argument or
// after '='. Memory sizes take a binary suffix: 4G is 4 << 30 bytes and 512M is 512 << 20.
TEST(PlayerOptions, CommandLines) {
    struct Case {
        std::vector<std::string> args;
        const char* song;  // "" for none
        bool loop, watch, help;
        std::uint64_t startOrder;   // 0 when not given
        std::uint64_t memoryLimit;  // 0 when not given
    };
    const Case cases[] = {
        {{}, "", false, false, false, 0, 0},
        {{"song.txt"}, "song.txt", false, false, false, 0, 0},
        {{"song.txt", "--start-order", "16", "--loop", "--watch"}, "song.txt", true, true, false, 16, 0},
        {{"--start-order=3", "song.bin"}, "song.bin", false, false, false, 3, 0},
        {{"--loop"}, "", true, false, false, 0, 0},
        {{"--watch", "--help"}, "", false, true, true, 0, 0},
        {{"--memory-limit", "4G", "song.txt", "--start-order=2"}, "song.txt", false, false, false, 2, 4ull << 30},
        {{"--memory-limit=512M"}, "", false, false, false, 0, 512ull << 20},
    };
    for (const Case& c : cases) {
        const PlayerOptions options = parsePlayerOptions(c.args);
        EXPECT_EQ(options.song.value_or(""), c.song);
        EXPECT_EQ(options.loop, c.loop);
        EXPECT_EQ(options.watch, c.watch);
        EXPECT_EQ(options.help, c.help);
        // The start order is kept among the song-header overrides, not in a field of its own.
        EXPECT_EQ(options.header[HEADER_START_ORDER].value_or(0), c.startOrder);
        EXPECT_EQ(options.memoryLimit.value_or(0), c.memoryLimit);
    }
}

// The options of live playing; a value that may be left out is taken from
// the next argument only when it can be one.
TEST(PlayerOptions, LivePlaying) {
    struct Case {
        std::vector<std::string> args;
        const char* song;  // "" for none
        bool jam;
        std::optional<std::uint64_t> jamChannel;
        bool midi;
        std::optional<std::string> midiSource;
        std::vector<std::uint64_t> muted, soloed;
        bool record;
    };
    // '--jam 3 song.txt' takes 3 as the channel, but '--jam song.txt' leaves the channel unset
    // because the file name is no number. --midi takes 'Keystation 49' whole as its source. In
    // '--solo=0-2,5,1' the range is expanded and the repeated 1 is dropped.
    const Case cases[] = {
        {{"--jam"}, "", true, {}, false, {}, {}, {}, false},
        {{"--jam", "3", "song.txt"}, "song.txt", true, 3, false, {}, {}, {}, false},
        {{"--jam", "song.txt"}, "song.txt", true, {}, false, {}, {}, {}, false},
        {{"--jam=2", "--record"}, "", true, 2, false, {}, {}, {}, true},
        {{"song.txt", "--midi"}, "song.txt", false, {}, true, {}, {}, {}, false},
        {{"--midi", "Keystation 49", "--jam"}, "", true, {}, true, "Keystation 49", {}, {}, false},
        {{"--midi=2", "--record"}, "", false, {}, true, "2", {}, {}, true},
        {{"--mute", "1,3", "--solo=0-2,5,1"}, "", false, {}, false, {}, {1, 3}, {0, 1, 2, 5}, false},
        {{"--mute", "7-7"}, "", false, {}, false, {}, {7}, {}, false},
    };
    for (const Case& c : cases) {
        const PlayerOptions options = parsePlayerOptions(c.args);
        EXPECT_EQ(options.song.value_or(""), c.song);
        EXPECT_EQ(options.jam, c.jam);
        EXPECT_EQ(options.jamChannel, c.jamChannel);
        EXPECT_EQ(options.midi, c.midi);
        EXPECT_EQ(options.midiSource, c.midiSource);
        EXPECT_EQ(options.muted, c.muted);
        EXPECT_EQ(options.soloed, c.soloed);
        EXPECT_EQ(options.record, c.record);
        // Only --jam or --midi makes playing live; --mute and --solo on their own do not.
        EXPECT_EQ(playsLive(options), c.jam || c.midi);
    }
}

// Each bad command line must throw CommandLineError with exactly the text shown here; a line that
// parses without throwing fails with its expected message.
TEST(PlayerOptions, MistakesAreNamed) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--watch"}, "--watch needs a song file to watch"},
        {{"a.txt", "b.txt"}, "unexpected argument 'b.txt'"},
        {{"a.txt", "--spare-byte", "3"}, "unknown option --spare-byte"},
        {{"a.txt", "-o", "x.wav"}, "unknown option -o"},
        {{"a.txt", "--end-order"}, "--end-order needs a value"},
        {{"a.txt", "--end-order", "x"}, "--end-order: 'x' is not a whole number"},
        {{"a.txt", "--rows", "4", "--rows=4"}, "--rows given twice"},
        {{"a.txt", "--memory-limit"}, "--memory-limit needs a value"},
        {{"a.txt", "--memory-limit", "1G", "--memory-limit=2G"}, "--memory-limit given twice"},
        {{"a.txt", "--jam", "--jam"}, "--jam given twice"},
        {{"a.txt", "--jam=x"}, "--jam: 'x' is not a whole number"},
        {{"a.txt", "--midi="}, "--midi: the source's name is empty"},
        {{"a.txt", "--record"}, "--record needs --jam or --midi: it records the notes played live"},
        {{"a.txt", "--jam", "--watch"},
         "--watch cannot be combined with --jam or --midi: a song played live is not re-read"},
        {{"a.txt", "--jam", "--midi-channels"}, "--midi-channels needs --midi"},
        {{"a.txt", "--mute"}, "--mute needs a value"},
        {{"a.txt", "--mute", "1", "--mute", "2"}, "--mute given twice"},
        {{"a.txt", "--solo", "1,,2"},
         "--solo: '1,,2' is not a list of channels: give numbers and ranges separated by commas, as 1,3 or 0-2,5"},
        {{"a.txt", "--solo", "1-"},
         "--solo: '1-' is not a list of channels: give numbers and ranges separated by commas, as 1,3 or 0-2,5"},
        {{"a.txt", "--mute", "5-2"}, "--mute: the range '5-2' runs backwards"},
        {{"a.txt", "--mute", "0-300"}, "--mute: channel 300 is past the last a song can have, 254"},
        {{"a.txt", "--memory-limit", "lots"},
         "--memory-limit: 'lots' is not a size: give bytes, or a whole number followed by K, M, G or T, as 4G"},
    };
    for (const auto& [args, message] : cases) {
        try {
            parsePlayerOptions(args);
            ADD_FAILURE() << message;
        } catch (const CommandLineError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

// used is how many bytes one key took, and 0 means the bytes so far only begin an escape sequence,
// so more must arrive. Both the '[' and 'O' forms of the arrow keys are read. A longer sequence
// such as ESC [ 1 ; 5 C is taken whole as OTHER. Bytes after a key, such as the q after a left
// arrow, are left for the next call.
TEST(KeyInput, KeysAsATerminalSendsThem) {
    struct Case {
        const char* bytes;
        std::size_t used;  // 0: wait for more
        Key key;
    };
    const Case cases[] = {
        {"q", 1, Key::QUIT},         {"Q", 1, Key::QUIT},         {" ", 1, Key::PAUSE},
        {"x", 1, Key::OTHER},        {"\n", 1, Key::OTHER},       {"\x1b[D", 3, Key::BACK},
        {"\x1b[C", 3, Key::AHEAD},   {"\x1bOD", 3, Key::BACK},    {"\x1bOC", 3, Key::AHEAD},
        {"\x1b[A", 3, Key::LOUDER},  {"\x1b[B", 3, Key::SOFTER},  {"\x1bOA", 3, Key::LOUDER},
        {"+", 1, Key::LOUDER},       {"=", 1, Key::LOUDER},       {"-", 1, Key::SOFTER},
        {"\x1b[H", 3, Key::OTHER},   {"\x1b[1;5C", 6, Key::OTHER}, {"\x1bx", 2, Key::OTHER},
        {"\x1b[Dq", 3, Key::BACK},   {"\x1b", 0, Key::OTHER},     {"\x1b[", 0, Key::OTHER},
        {"\x1b[1;5", 0, Key::OTHER}, {"\x1bO", 0, Key::OTHER},
        // The keys of live playing stop the player like any other key.
        {"\t", 1, Key::OTHER},       {"\x1b[Z", 3, Key::OTHER},   {";", 1, Key::OTHER},
    };
    for (const Case& c : cases) {
        KeyPress key;
        EXPECT_EQ(parseKey(c.bytes, KeyLayout::PLAYER, key), c.used) << c.bytes;
        // Only a complete key sets the key, so an incomplete sequence is not checked for one.
        if (c.used > 0) {
            EXPECT_EQ(key.key, c.key) << c.bytes;
        }
    }
}

// The jam layout: two octaves of notes where the player had q and other
// keys, the live keys beside them, and Esc alone to quit.
TEST(KeyInput, JamAndLiveLayouts) {
    struct Case {
        const char* bytes;
        KeyLayout layout;
        KeyPress key;
    };
    // In the jam layout the row from z plays semitones 0 to 11 and the row from q plays 12 upward,
    // with s and 2 on the rows above playing 1 and 13. Letters are read in either case. In the
    // live layout the same q quits and z does nothing.
    const Case cases[] = {
        {"z", KeyLayout::JAM, {Key::NOTE, 0}},    {"s", KeyLayout::JAM, {Key::NOTE, 1}},
        {"m", KeyLayout::JAM, {Key::NOTE, 11}},   {"q", KeyLayout::JAM, {Key::NOTE, 12}},
        {"Q", KeyLayout::JAM, {Key::NOTE, 12}},   {"2", KeyLayout::JAM, {Key::NOTE, 13}},
        {"e", KeyLayout::JAM, {Key::NOTE, 16}},   {"r", KeyLayout::JAM, {Key::NOTE, 17}},
        {"Y", KeyLayout::JAM, {Key::NOTE, 21}},   {"u", KeyLayout::JAM, {Key::NOTE, 23}},
        {"a", KeyLayout::JAM, {Key::OTHER}},      {"1", KeyLayout::JAM, {Key::OTHER}},
        {" ", KeyLayout::JAM, {Key::PAUSE}},      {"-", KeyLayout::JAM, {Key::SOFTER}},
        {"[", KeyLayout::JAM, {Key::OCTAVE_DOWN}}, {"]", KeyLayout::JAM, {Key::OCTAVE_UP}},
        {"\t", KeyLayout::JAM, {Key::NEXT_CHANNEL}}, {"\x1b[Z", KeyLayout::JAM, {Key::PREVIOUS_CHANNEL}},
        {";", KeyLayout::JAM, {Key::MUTE}},       {"'", KeyLayout::JAM, {Key::SOLO}},
        {"\x1b[C", KeyLayout::JAM, {Key::AHEAD}},
        {"q", KeyLayout::LIVE, {Key::QUIT}},      {"z", KeyLayout::LIVE, {Key::OTHER}},
        {";", KeyLayout::LIVE, {Key::MUTE}},      {"\x1b[Z", KeyLayout::LIVE, {Key::PREVIOUS_CHANNEL}},
    };
    for (const Case& c : cases) {
        KeyPress key;
        // Every key here is complete, so the test only requires a used count above zero and then
        // compares the whole KeyPress, note included.
        EXPECT_GT(parseKey(c.bytes, c.layout, key), 0u) << c.bytes;
        EXPECT_EQ(key, c.key) << c.bytes;
    }
}

// Keys of live playing, one after another from the start: what is heard,
// the jam channel and the jam keys' notes.
TEST(LiveControls, KeysChangeChannelOctaveAndWhatIsHeard) {
    SongHeader song{};
    song.channelCount = 6;
    song.firstChannel = 1;
    song.channelEnd = 4;  // channels 1, 2 and 3 are played
    // No jam channel is given, so it starts at the first played channel, 1; channel 3 starts
    // muted.
    LiveControls controls = startingControls(song, std::nullopt, {3}, {});
    struct Step {
        Key key;
        std::uint8_t jamChannel;
        const char* heard;     // channels 1, 2, 3
        std::uint8_t lowC;     // the note of the jam key Z
    };
    // Each step applies one key to the state the earlier steps left. Mute and solo act on the jam
    // channel, and the channel keys wrap round the played channels 1 to 3. While any channel is
    // soloed, only soloed channels are heard. Each octave key moves the jam keys by 12 notes, 135
    // to 147.
    const Step steps[] = {
        {Key::OTHER, 1, "yyn", 135},
        {Key::MUTE, 1, "nyn", 135},
        {Key::PREVIOUS_CHANNEL, 3, "nyn", 135},  // round from the first channel to the last
        {Key::MUTE, 3, "nyy", 135},
        {Key::NEXT_CHANNEL, 1, "nyy", 135},
        {Key::NEXT_CHANNEL, 2, "nyy", 135},
        {Key::SOLO, 2, "nyn", 135},
        {Key::NEXT_CHANNEL, 3, "nyn", 135},
        {Key::SOLO, 3, "nyy", 135},               // two soloed: both heard
        {Key::MUTE, 3, "nyy", 135},               // muting a soloed channel waits for the solo's end
        {Key::SOLO, 3, "nyn", 135},
        {Key::OCTAVE_UP, 3, "nyn", 147},
        {Key::OCTAVE_DOWN, 3, "nyn", 135},
    };
    for (const Step& step : steps) {
        // followLiveKey reports whether the live controls used the key; only OTHER is ignored.
        EXPECT_EQ(followLiveKey(controls, step.key), step.key != Key::OTHER);
        EXPECT_EQ(controls.jamChannel, step.jamChannel);
        std::string heard;
        for (std::uint32_t channel = 1; channel < 4; ++channel) heard += channelHeard(controls, channel) ? 'y' : 'n';
        EXPECT_EQ(heard, step.heard) << "after key " << static_cast<int>(step.key);
        EXPECT_EQ(jamNote(controls, 0), step.lowC);
    }
    // The octave stops at its ends; the upper row's B at the top is note 218.
    for (int press = 0; press < 20; ++press) followLiveKey(controls, Key::OCTAVE_UP);
    EXPECT_EQ(jamNote(controls, JAM_KEY_SEMITONES - 1), 218);
    for (int press = 0; press < 20; ++press) followLiveKey(controls, Key::OCTAVE_DOWN);
    // Twenty presses down go past the lower limit, where the z key's note stops at 87.
    EXPECT_EQ(jamNote(controls, 0), 87);
}

TEST(LiveControls, ChannelsNotPlayedAreNamed) {
    SongHeader song{};
    song.channelCount = 6;
    song.firstChannel = 1;
    song.channelEnd = 4;
    struct Case {
        std::optional<std::uint64_t> jam;
        std::vector<std::uint64_t> muted, soloed;
        const char* message;
    };
    // channelEnd 4 is exclusive, so the message names 1 to 3 as played. Of the muted 2 and 4, only
    // 4 is refused and named.
    const Case cases[] = {
        {0, {}, {}, "--jam: channel 0 is not played; the song plays channels 1 to 3"},
        {std::nullopt, {2, 4}, {}, "--mute: channel 4 is not played; the song plays channels 1 to 3"},
        {std::nullopt, {}, {9}, "--solo: channel 9 is not played; the song plays channels 1 to 3"},
    };
    for (const Case& c : cases) {
        try {
            startingControls(song, c.jam, c.muted, c.soloed);
            ADD_FAILURE() << c.message;
        } catch (const CommandLineError& error) {
            EXPECT_EQ(error.what(), std::string(c.message));
        }
    }
}

// Time heard is truncated to tenths, so 4.36 shows as 0:04.3, while the length is rounded, so
// 3599.95 s shows as 60:00.0. The row is padded to two digits and an unset lead reads 'rendered'.
// A live view leaves out an unset octave or recorded count. The playing view shows no decibels,
// while -3 and +2 are shown with their sign.
TEST(StatusLine, Texts) {
    StatusView playing;
    playing.order = 17;
    playing.row = 5;
    playing.heardSeconds = 4.36;
    playing.totalSeconds = 15.0;
    playing.aheadSeconds = 2.14;
    StatusView done = playing;
    done.aheadSeconds.reset();
    done.paused = true;
    done.looping = true;
    done.watching = true;
    done.problem = "song.txt:12:5: malformed note 'H4'";
    done.volumeDecibels = -3;
    StatusView nearlyAnHour = playing;
    nearlyAnHour.heardSeconds = 601.99;
    nearlyAnHour.totalSeconds = 3599.95;
    StatusView eightSeconds = playing;  // 8 s less the 36 frames a last row can lack
    eightSeconds.heardSeconds = 7.999;
    // 8 * 44100 - 36 frames at 44100 a second is about 7.9992 s, which rounds to 0:08.0, while a
    // heard 7.999 truncates to 0:07.9.
    eightSeconds.totalSeconds = (8 * 44100 - 36) / 44100.0;
    StatusView jamming = playing;
    jamming.live = LiveView{2, 4, {1, 3}, {5}, 12};
    jamming.volumeDecibels = 2;
    StatusView fromMidi = playing;
    fromMidi.live = LiveView{0, std::nullopt, {}, {}, std::nullopt};
    const std::pair<StatusView, std::string> cases[] = {
        {playing, "order 17 row 05   0:04.3 / 0:15.0   rendering 2.1 s ahead"},
        {jamming, "order 17 row 05   0:04.3 / 0:15.0   jam 2 octave 4   mute 1,3   solo 5   recorded 12   +2 dB"},
        {fromMidi, "order 17 row 05   0:04.3 / 0:15.0   jam 0"},
        {done, "order 17 row 05   0:04.3 / 0:15.0   rendered   -3 dB   paused   loop watch   song.txt:12:5: malformed "
               "note 'H4'"},
        // The time heard is truncated, never ahead of the sound; the length is rounded.
        {nearlyAnHour, "order 17 row 05   10:01.9 / 60:00.0   rendering 2.1 s ahead"},
        {eightSeconds, "order 17 row 05   0:07.9 / 0:08.0   rendering 2.1 s ahead"},
    };
    for (const auto& [view, text] : cases) EXPECT_EQ(formatStatus(view), text);
}

// The text is cut to one column less than the width, so a width of 8 keeps 'order 1'. Each output
// starts with a carriage return and ends with ESC [ K, which clears whatever an earlier, longer
// line left.
TEST(StatusLine, NeverWiderThanTheTerminal) {
    EXPECT_EQ(statusLineOutput("order 1 row 02", 80), "\rorder 1 row 02\x1b[K");
    EXPECT_EQ(statusLineOutput("order 1 row 02", 8), "\rorder 1\x1b[K");
    EXPECT_EQ(statusLineOutput("order 1 row 02", 0), "\r\x1b[K");
}

// A change is seen once the file has settled, whether written in place or
// renamed over the name, and not while the file is missing.
TEST(SongWatch, SeesSavesInPlaceAndByRename) {
    // The directory name carries the process id so that parallel runs do not share a file. Every
    // time is passed as an offset from start, so the test never sleeps.
    const auto dir = std::filesystem::temp_directory_path() / ("mivoplay-watch-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "song.txt").string();
    std::ofstream(path) << "first";
    SongWatch watch;
    watchSong(watch, path);
    const auto start = SongWatch::Clock::now();
    const auto later = [&](int milliseconds) { return start + std::chrono::milliseconds(milliseconds); };
    EXPECT_FALSE(songChanged(watch, later(0)));

    std::ofstream(path) << "second, longer";
    // 10 ms after the write the file has not settled; the change is reported only once SETTLE_TIME
    // has passed since then.
    EXPECT_FALSE(songChanged(watch, later(10))) << "not settled yet";
    EXPECT_TRUE(songChanged(watch, later(10) + SETTLE_TIME));
    // songRead records the stamp of what was read, so the same contents are not reported again.
    songRead(watch, stampOf(path));
    EXPECT_FALSE(songChanged(watch, later(500)));

    std::filesystem::remove(path);
    // While the file is gone no change is reported, however long it stays missing.
    EXPECT_FALSE(songChanged(watch, later(600)));
    EXPECT_FALSE(songChanged(watch, later(900))) << "a missing file is waited for";
    std::ofstream(path + ".new") << "third";
    std::filesystem::rename(path + ".new", path);
    // A rename over the name is seen like a write in place: not yet settled at first, then a
    // change once SETTLE_TIME has passed.
    EXPECT_FALSE(songChanged(watch, later(1000)));
    EXPECT_TRUE(songChanged(watch, later(1000) + SETTLE_TIME));
    std::filesystem::remove_all(dir);
}

}  // namespace
