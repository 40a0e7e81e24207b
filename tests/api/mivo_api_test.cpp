// The C interface as a program uses it, through the shared library: songs
// and configs it refuses and what it says about them, calls that fail and
// leave the handle usable, the end of a song, seeking, handles in parallel,
// the channel callback and the version.
#include "mivo/mivo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "assets/song_asset.h"
#include "song/song_text.h"
#include "tests/unit/song_fixture.h"

namespace {

// Four order positions of four rows of 300 frames each make the whole song 4 * 4 * 300 = 4800
// frames, which is what orderStart(ORDERS) gives.
constexpr std::uint32_t ORDERS = 4;
constexpr std::uint8_t ROWS = 4;
constexpr std::uint16_t SAMPLES_PER_ROW = 300;
// renderFrames asks for at most this many frames per call, so a limit of 700 is one call and the
// 3310 frames of the position test are calls of 1000, 1000, 1000 and 310.
constexpr std::size_t FRAMES_PER_CALL = 1000;

// Two channels over four order positions of a four-row pattern: channel 0
// plays sine notes and a command that lowers its oscillator's level, so a
// render that does not start afresh from the song's own bytes differs;
// channel 1 stays silent.
TestSong smallTestSong() {
    TestSong song(2, ORDERS, ROWS, SAMPLES_PER_ROW, 2);
    // Both channels get the same plain sine instrument; channel 1 stays silent only because no
    // note is written for it.
    for (std::uint8_t channel = 0; channel < 2; ++channel) setPlainSine(song.instrument(channel));
    for (std::uint32_t position = 0; position < ORDERS; ++position) {
        // position % 2 + 1 gives 1, 2, 1, 2 for positions 0..3, the two numbers the notes below
        // are written under, so the two patterns alternate through the song.
        song.order(0, position, static_cast<std::uint8_t>(position % 2 + 1));
    }
    // Note 144 is A4 and note 120 below is A2 in the song text's note names.
    song.note(0, 1, 0, 0, 144);
    song.note(0, 1, 2, 1, 135, 0x31);
    // Value 180 at OSC1_LEVEL + 1 is the command that lowers the oscillator's level, so a renderer
    // that carried state over from an earlier render would give different frames.
    song.command(0, 1, 3, OSC1_LEVEL + 1, 180);
    song.note(0, 2, 1, 0, 120, 0x02);
    return song;
}

std::string textOf(const TestSong& song) {
    // Every field and row is written (TextDetail::ALL), with no tags or comments; the tests edit
    // and locate values in this full text.
    return formatSongText(song.header, song.data.data());
}

const std::string& smallSong() {
    // Built once on the first call; the language makes that first initialisation happen once even
    // when threads call this together, as the thread test does.
    static const std::string text = textOf(smallTestSong());
    return text;
}

constexpr std::uint64_t orderStart(int order) {
    // The first frame of an order position: order 2 starts at 4 * 300 * 2 = 2400 frames.
    return std::uint64_t{ROWS} * SAMPLES_PER_ROW * static_cast<std::uint64_t>(order);
}

using RendererPtr = std::unique_ptr<mivo_renderer, decltype(&mivo_destroy)>;
using Configure = std::function<void(mivo_config&)>;

mivo_config configWith(const Configure& configure = {}) {
    mivo_config config;
    // mivo_config_init fills in the defaults first, so each test's lambda changes only the fields
    // it names and the rest stay as a program would get them.
    mivo_config_init(&config);
    if (configure) configure(config);
    return config;
}

RendererPtr create(const std::string& song, const mivo_config& config) {
    // The status starts as an error, so a create that never writes it fails the check below.
    mivo_status status = MIVO_ERROR_SYSTEM;
    char message[1024];
    mivo_renderer* renderer = mivo_create(song.data(), song.size(), &config, &status, message, sizeof message);
    EXPECT_EQ(status, MIVO_OK) << message;
    EXPECT_NE(renderer, nullptr);
    // The handle is destroyed when the pointer goes out of scope; a null handle from a failed
    // create is never passed to mivo_destroy by unique_ptr.
    return RendererPtr(renderer, mivo_destroy);
}

// Overloaded on the buffer's sample type so that renderFrames<Sample> picks mivo_render_s16 or
// mivo_render_f32 without a branch.
std::size_t renderInto(mivo_renderer* renderer, std::int16_t* buffer, std::size_t frames) {
    return mivo_render_s16(renderer, buffer, frames);
}

std::size_t renderInto(mivo_renderer* renderer, float* buffer, std::size_t frames) {
    return mivo_render_f32(renderer, buffer, frames);
}

// Up to `limit` frames from where the renderer stands, in calls of
// FRAMES_PER_CALL frames.
template <typename Sample>
std::vector<Sample> renderFrames(mivo_renderer* renderer, std::size_t limit = SIZE_MAX / 2) {
    // Frames are interleaved stereo, two samples each, hence the halving and doubling of sizes
    // below.
    std::vector<Sample> samples;
    std::vector<Sample> buffer(2 * FRAMES_PER_CALL);
    while (samples.size() / 2 < limit) {
        // The last call asks only for what is left under the limit, so no more than `limit` frames
        // are rendered.
        const std::size_t wanted = std::min(FRAMES_PER_CALL, limit - samples.size() / 2);
        const std::size_t frames = renderInto(renderer, buffer.data(), wanted);
        // Each call must leave the status OK, including the last one that returns 0 frames at the
        // song's end.
        EXPECT_EQ(mivo_last_status(renderer), MIVO_OK) << mivo_last_error(renderer);
        // Zero frames means the song has ended; with the default limit this is the only way out of
        // the loop.
        if (frames == 0) break;
        samples.insert(samples.end(), buffer.begin(), buffer.begin() + 2 * frames);
    }
    return samples;
}

template <typename Sample>
std::vector<Sample> wholeSong(const mivo_config& config) {
    // A fresh renderer played from its start to the end of the song: the reference other renders
    // are compared with.
    RendererPtr renderer = create(smallSong(), config);
    return renderFrames<Sample>(renderer.get());
}

mivo_position positionOf(const mivo_renderer* renderer) {
    // Zeroed, so a failing mivo_get_position shows up as position 0 as well as through the failed
    // check.
    mivo_position position{};
    EXPECT_EQ(mivo_get_position(renderer, &position), MIVO_OK);
    return position;
}

bool startsWith(const std::string& text, const std::string& start) {
    // compare stops at the end of `text`, so a text shorter than `start` gives false rather than
    // reading past it.
    return text.compare(0, start.size(), start) == 0;
}

// The column (from 1) of `value` in a line "KEY   VALUE  # comment" of a
// text song, or 0 when the line gives the key another value or is another
// key's.
std::size_t valueColumn(const std::string& line, const std::string& key, const std::string& value) {
    // The key must be followed by a space, so key "rows" does not match a line "rows-per-beat
    // 4".
    if (line.compare(0, key.size() + 1, key + " ") != 0) return 0;
    const std::size_t start = line.find_first_not_of(' ', key.size());
    const std::size_t end = line.find(' ', start);
    // For "rows   4" with key "rows" and value "4", start is 7 and the column is 8; when no space
    // follows, end is npos and the value runs to the end of the line.
    return line.substr(start, end - start) == value ? start + 1 : 0;
}

// "NAME:LINE:COLUMN: " of the first line of `text` that gives `key` the
// value `value`, as the song library's messages place it.
std::string textPlace(const std::string& name, const std::string& text, const std::string& key,
                      const std::string& value) {
    std::size_t lineStart = 0;
    // Lines count from 1, as in the library's messages; each line is cut off at its '\n'.
    for (std::size_t line = 1; lineStart < text.size(); ++line) {
        const std::size_t lineEnd = text.find('\n', lineStart);
        const std::size_t column = valueColumn(text.substr(lineStart, lineEnd - lineStart), key, value);
        if (column != 0) return name + ":" + std::to_string(line) + ":" + std::to_string(column) + ": ";
        lineStart = lineEnd + 1;
    }
    // A text that cannot match any message, so the test that expects a place fails and names the
    // line it looked for.
    return "no line gives " + key + " " + value;
}

std::string withValue(std::string text, const std::string& key, const std::string& value) {
    // Searching for the key after a newline finds it only at the start of a line; the + 1 steps
    // past that newline.
    const std::size_t lineStart = text.find("\n" + key + " ") + 1;
    const std::size_t valueStart = text.find_first_not_of(' ', lineStart + key.size());
    const std::size_t valueEnd = text.find_first_of(" \n", valueStart);
    // Only the first such line's value is replaced, up to the next space or newline:
    // withValue(text, "rows", "0") turns "rows   4" into "rows   0".
    return text.replace(valueStart, valueEnd - valueStart, value);
}

// Stores a number in an enum field as a C program may: any int. (In C++ the
// same number put there by a cast would be undefined behaviour.)
template <typename Enum>
void storeAsC(Enum& field, int number) {
    // The memcpy writes the enum's whole storage only if it is exactly an int's size, which this
    // checks at compile time.
    static_assert(sizeof(Enum) == sizeof(int));
    std::memcpy(&field, &number, sizeof number);
}

struct RefusedSong {
    const char* name;
    const void* bytes;
    std::size_t size;
    Configure configure;
    mivo_status status;
    // Compared as a prefix, so the texts here need not spell out the whole message.
    std::string message;  // what the message begins with
};

TEST(MivoCreate, RefusesWhatIsNoSongOrNoConfigAndSaysWhy) {
    // Rows 0 is outside 1..255, so the text is well formed but its value is refused, and the
    // message places it at the line and column of that 0.
    const std::string noRows = withValue(smallSong(), "rows", "0");
    // Three bytes that do not begin with the text song's first line, so they are taken as a raw
    // block and refused.
    const char junk[] = {1, 2, 3};
    const std::vector<RefusedSong> cases = {
        {"bytes of no song", junk, sizeof junk, {}, MIVO_ERROR_BAD_SONG,
         "song: not a song file: a text song begins with the line \"mivo-song 1\""},
        {"no bytes at all", nullptr, 0, {}, MIVO_ERROR_BAD_SONG,
         "song: not a song file: a text song begins with the line \"mivo-song 1\""},
        {"NULL bytes of a nonzero size", nullptr, 5, {}, MIVO_ERROR_INVALID_ARGUMENT,
         "the song is NULL, its size 5 bytes"},
        {"a text song with a value out of range", noRows.data(), noRows.size(),
         [](mivo_config& config) { config.name = "tune.txt"; }, MIVO_ERROR_BAD_SONG,
         textPlace("tune.txt", noRows, "rows", "0") + "rows: found 0, allowed 1..255"},
        {"a start order past the song", smallSong().data(), smallSong().size(),
         [](mivo_config& config) { config.start_order = 9; }, MIVO_ERROR_BAD_SONG,
         "song: header value start-order (option --start-order): found 9, allowed 0..3"},
        {"an order below -1", smallSong().data(), smallSong().size(),
         [](mivo_config& config) { config.end_order = -2; }, MIVO_ERROR_INVALID_ARGUMENT,
         "config end-order: found -2, allowed -1 (the song's own) or more"},
        {"too many workers", smallSong().data(), smallSong().size(),
         [](mivo_config& config) { config.workers = MIVO_MAX_WORKERS + 1; }, MIVO_ERROR_INVALID_ARGUMENT,
         "config workers: found 65, allowed 0..64"},
        {"no sample format", smallSong().data(), smallSong().size(),
         [](mivo_config& config) { storeAsC(config.format, 7); },
         MIVO_ERROR_INVALID_ARGUMENT, "config format: found 7, allowed 0..1"},
        {"no mastering", smallSong().data(), smallSong().size(),
         [](mivo_config& config) { storeAsC(config.mastering, -1); },
         MIVO_ERROR_INVALID_ARGUMENT, "config mastering: found -1, allowed 0..1"},
    };
    for (const RefusedSong& refused : cases) {
        SCOPED_TRACE(refused.name);
        const mivo_config config = configWith(refused.configure);
        mivo_status status = MIVO_OK;
        char message[1024];
        // Every case must refuse the song: no handle, whatever the status says.
        EXPECT_EQ(mivo_create(refused.bytes, refused.size, &config, &status, message, sizeof message), nullptr);
        EXPECT_EQ(status, refused.status);
        EXPECT_PRED2(startsWith, std::string(message), refused.message);
        // The same refusal with no status and no message buffer must return NULL without writing
        // through the null pointers.
        EXPECT_EQ(mivo_create(refused.bytes, refused.size, &config, nullptr, nullptr, 0), nullptr);
    }
}

TEST(MivoCreate, TruncatesTheMessageToTheCallersBuffer) {
    // Eight bytes hold seven characters and the terminator, so the message "song: not a song
    // file..." comes back as "song: n".
    char message[8] = "xxxxxxx";
    EXPECT_EQ(mivo_create("junk", 4, nullptr, nullptr, message, sizeof message), nullptr);
    EXPECT_STREQ(message, "song: n");
    // A buffer size of 0 leaves the buffer untouched, so it still holds what the call before
    // wrote.
    EXPECT_EQ(mivo_create("junk", 4, nullptr, nullptr, message, 0), nullptr);
    EXPECT_STREQ(message, "song: n");
}

TEST(MivoCreate, NullConfigMeansTheDefaults) {
    mivo_status status = MIVO_ERROR_SYSTEM;
    // Filled beforehand so the test sees that a successful create writes an empty message.
    char message[64] = "x";
    RendererPtr renderer(mivo_create(smallSong().data(), smallSong().size(), nullptr, &status, message, sizeof message),
                         mivo_destroy);
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(status, MIVO_OK);
    EXPECT_STREQ(message, "");
    EXPECT_EQ(mivo_duration_frames(renderer.get()), orderStart(ORDERS));
    // The default sample rate is 44100 frames a second: 4800 frames is about 0.109 s.
    EXPECT_DOUBLE_EQ(mivo_duration_seconds(renderer.get()), orderStart(ORDERS) / 44100.0);
    // A NULL config renders exactly as a config from mivo_config_init.
    EXPECT_EQ(renderFrames<std::int16_t>(renderer.get()), wholeSong<std::int16_t>(configWith()));
}

// A song that renders but hardly sounds as meant is created, and its
// warnings come back in the message buffer.
TEST(MivoCreate, HandsBackTheSongsWarnings) {
    TestSong song = smallTestSong();
    std::uint8_t* instrument = song.instrument(1);
    // A low-pass filter at full resonance with no damping is what the song check warns about,
    // while the song still renders.
    instrument[FILTER_MODE] = FILTER_LOW_PASS;
    instrument[RESONANCE] = 255;
    instrument[DAMPING_DEPTH] = 0;
    const std::string text = textOf(song);
    mivo_status status = MIVO_ERROR_SYSTEM;
    char message[1024];
    RendererPtr renderer(mivo_create(text.data(), text.size(), nullptr, &status, message, sizeof message),
                         mivo_destroy);
    EXPECT_NE(renderer, nullptr);
    EXPECT_EQ(status, MIVO_OK);
    // The warning is placed at the line and column of "resonance 255" in channel 1's section, and
    // the create still succeeds.
    EXPECT_PRED2(startsWith, std::string(message),
                 textPlace("song", text, "resonance", "255") + "warning: channel 1: the filter can go unstable");
}

// A raw block is read with the layout of the compiled-in song; the config
// chooses a part of it as it does of a text song.
TEST(MivoCreate, ReadsARawBlockWithTheCompiledInLayout) {
    const SongHeader compiledIn = compiledInSongHeader();
    // SONG_ASSET does not begin with the text song's first line, so it is read as a raw block.
    RendererPtr renderer = create(std::string(reinterpret_cast<const char*>(SONG_ASSET), SONG_ASSET_SIZE),
                                  configWith([](mivo_config& config) { config.end_order = 1; }));
    const std::uint64_t orderFrames = std::uint64_t{compiledIn.rowsPerPattern} * compiledIn.samplesPerRow;
    // With end_order 1 the render holds exactly one order position, rowsPerPattern * samplesPerRow
    // frames of the compiled-in layout.
    EXPECT_EQ(mivo_duration_frames(renderer.get()), orderFrames);
}

struct FailingCall {
    const char* name;
    mivo_sample_format format;
    // The calls return a frame count or a status; long long holds both, so one table covers
    // render, seek, live and note calls.
    std::function<long long(mivo_renderer*)> call;
    long long result;
    mivo_status status;
    std::string message;
};

// Each call fails or does nothing, leaves the position where it was, and
// the next good call renders on and clears the error.
TEST(MivoRender, CallsThatFailLeaveTheHandleUsable) {
    // One stereo frame each, enough for the one-frame calls; the NULL cases pass no buffer at all.
    std::int16_t pcm[2];
    float floats[2];
    const std::vector<FailingCall> cases = {
        {"no frames asked for", MIVO_FORMAT_S16, [&](mivo_renderer* r) { return mivo_render_s16(r, pcm, 0); }, 0,
         MIVO_OK, ""},
        {"no frames into no buffer", MIVO_FORMAT_S16,
         [](mivo_renderer* r) { return mivo_render_s16(r, nullptr, 0); }, 0, MIVO_OK, ""},
        {"frames into no buffer", MIVO_FORMAT_F32,
         [](mivo_renderer* r) { return mivo_render_f32(r, nullptr, 16); }, 0, MIVO_ERROR_INVALID_ARGUMENT,
         "the buffer is NULL, for 16 frames"},
        {"float call on a 16-bit renderer", MIVO_FORMAT_S16,
         [&](mivo_renderer* r) { return mivo_render_f32(r, floats, 1); }, 0, MIVO_ERROR_WRONG_FORMAT,
         "the renderer was made for 16-bit samples: call mivo_render_s16"},
        {"16-bit call on a float renderer", MIVO_FORMAT_F32,
         [&](mivo_renderer* r) { return mivo_render_s16(r, pcm, 1); }, 0, MIVO_ERROR_WRONG_FORMAT,
         "the renderer was made for float samples: call mivo_render_f32"},
        {"seek past the last order", MIVO_FORMAT_S16, [](mivo_renderer* r) { return mivo_seek_order(r, 4); },
         MIVO_ERROR_INVALID_ARGUMENT, MIVO_ERROR_INVALID_ARGUMENT, "seek to order position: found 4, allowed 0..3"},
        {"seek before the first order", MIVO_FORMAT_S16, [](mivo_renderer* r) { return mivo_seek_order(r, -1); },
         MIVO_ERROR_INVALID_ARGUMENT, MIVO_ERROR_INVALID_ARGUMENT, "seek to order position: found -1, allowed 0..3"},
        {"live with workers", MIVO_FORMAT_S16, [](mivo_renderer* r) { return mivo_set_live(r, 1); },
         MIVO_ERROR_INVALID_ARGUMENT, MIVO_ERROR_INVALID_ARGUMENT, "a live render takes no workers"},
        {"note on a channel not played", MIVO_FORMAT_S16, [](mivo_renderer* r) { return mivo_note_on(r, 2, 144, 100, 0); },
         MIVO_ERROR_INVALID_ARGUMENT, MIVO_ERROR_INVALID_ARGUMENT, "channel: found 2, allowed 0..1"},
        {"note 0", MIVO_FORMAT_S16, [](mivo_renderer* r) { return mivo_note_on(r, 0, 0, 100, 0); },
         MIVO_ERROR_INVALID_ARGUMENT, MIVO_ERROR_INVALID_ARGUMENT, "note: found 0, allowed 1..255"},
        {"velocity past the top", MIVO_FORMAT_S16, [](mivo_renderer* r) { return mivo_note_on(r, 0, 144, 128, 0); },
         MIVO_ERROR_INVALID_ARGUMENT, MIVO_ERROR_INVALID_ARGUMENT, "velocity: found 128, allowed 1..127"},
        {"negative length", MIVO_FORMAT_S16, [](mivo_renderer* r) { return mivo_note_on(r, 0, 144, 100, -1); },
         MIVO_ERROR_INVALID_ARGUMENT, MIVO_ERROR_INVALID_ARGUMENT, "length_rows: found -1, allowed 0..65535"},
        {"note off on a channel not played", MIVO_FORMAT_S16, [](mivo_renderer* r) { return mivo_note_off(r, -1, 144); },
         MIVO_ERROR_INVALID_ARGUMENT, MIVO_ERROR_INVALID_ARGUMENT, "channel: found -1, allowed 0..1"},
        {"mute of a channel not played", MIVO_FORMAT_S16,
         [](mivo_renderer* r) { return mivo_set_channel_heard(r, 7, 0); }, MIVO_ERROR_INVALID_ARGUMENT,
         MIVO_ERROR_INVALID_ARGUMENT, "channel: found 7, allowed 0..1"},
    };
    for (const FailingCall& failing : cases) {
        SCOPED_TRACE(failing.name);
        const mivo_config config = configWith([&](mivo_config& c) { c.format = failing.format; });
        RendererPtr renderer = create(smallSong(), config);
        // 700 frames first put the renderer in the middle of order 0 (row 2), so a failing call
        // that moved the position, or reset it to 0, would show below.
        const std::uint64_t framesBefore = failing.format == MIVO_FORMAT_S16
                                               ? renderFrames<std::int16_t>(renderer.get(), 700).size() / 2
                                               : renderFrames<float>(renderer.get(), 700).size() / 2;
        // Seek and note calls return their status, render calls their frame count; a render of 0
        // frames asked for is OK and not an error.
        EXPECT_EQ(failing.call(renderer.get()), failing.result);
        EXPECT_EQ(mivo_last_status(renderer.get()), failing.status);
        EXPECT_EQ(mivo_last_error(renderer.get()), failing.message);
        // The failed call must leave the frame position where the 700 frames left it.
        EXPECT_EQ(positionOf(renderer.get()).frame, framesBefore);

        const std::size_t rendered = failing.format == MIVO_FORMAT_S16 ? mivo_render_s16(renderer.get(), pcm, 1)
                                                                       : mivo_render_f32(renderer.get(), floats, 1);
        // The next good render gives its frame and resets the status and the error text.
        EXPECT_EQ(rendered, 1u);
        EXPECT_EQ(mivo_last_status(renderer.get()), MIVO_OK);
        EXPECT_STREQ(mivo_last_error(renderer.get()), "");
    }
}

TEST(MivoRender, NullRendererIsRefusedEverywhere) {
    std::int16_t pcm[2];
    mivo_position position;
    // Every entry point given a NULL handle returns its failure value instead of touching memory;
    // mivo_destroy(nullptr) must simply return.
    EXPECT_EQ(mivo_render_s16(nullptr, pcm, 1), 0u);
    EXPECT_EQ(mivo_seek_order(nullptr, 0), MIVO_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(mivo_get_position(nullptr, &position), MIVO_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(mivo_set_channel_callback(nullptr, nullptr, nullptr), MIVO_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(mivo_duration_frames(nullptr), 0u);
    EXPECT_EQ(mivo_last_status(nullptr), MIVO_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(mivo_last_error(nullptr), "the renderer is NULL");
    mivo_destroy(nullptr);
}

// Live, a note on the silent channel 1 is heard, and is not once the
// channel is left out of the mix; without live playing the frames are the
// song's own.
TEST(MivoLive, NotesAreHeardUnlessTheirChannelIsLeftOut) {
    // No workers, since mivo_set_live refuses a renderer that has them.
    const mivo_config config = configWith([](mivo_config& c) { c.workers = 0; });
    const std::vector<std::int16_t> song = wholeSong<std::int16_t>(config);
    struct Case {
        const char* name;
        bool noteOn;
        bool heard;
        // Channel 1 is silent in the song, so leaving it out changes nothing unless a live note
        // sounds on it.
        bool same;  // as the song without live notes
    };
    const Case cases[] = {{"live, no note", false, true, true},
                          {"a note on channel 1", true, true, false},
                          {"a note on channel 1, left out", true, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RendererPtr renderer = create(smallSong(), config);
        // Live playing and the channel's heard flag are set before any frame is rendered.
        ASSERT_EQ(mivo_set_live(renderer.get(), 1), MIVO_OK);
        ASSERT_EQ(mivo_set_channel_heard(renderer.get(), 1, c.heard), MIVO_OK);
        std::vector<std::int16_t> frames = renderFrames<std::int16_t>(renderer.get(), 1000);
        if (c.noteOn) {
            // Note 144 at velocity 127 for 2 rows, played 1000 frames in, after some of the song
            // has been rendered.
            ASSERT_EQ(mivo_note_on(renderer.get(), 1, 144, 127, 2), MIVO_OK);
        }
        const std::vector<std::int16_t> rest = renderFrames<std::int16_t>(renderer.get());
        frames.insert(frames.end(), rest.begin(), rest.end());
        // The frames before the note and those after it, joined, are compared with the whole song
        // rendered without live playing.
        EXPECT_EQ(frames == song, c.same);
    }
}

TEST(MivoRender, EndsAtTheSongsLengthAndStaysAtItsEnd) {
    RendererPtr renderer = create(smallSong(), configWith());
    // Rendering until a call returns 0 frames gives exactly the song's duration, 4800 frames.
    EXPECT_EQ(renderFrames<std::int16_t>(renderer.get()).size() / 2, mivo_duration_frames(renderer.get()));
    std::int16_t pcm[2 * 16];
    for (int call = 0; call < 3; ++call) {
        // Past the end each call returns 0 frames and the status stays OK: the end is not an
        // error.
        EXPECT_EQ(mivo_render_s16(renderer.get(), pcm, 16), 0u);
        EXPECT_EQ(mivo_last_status(renderer.get()), MIVO_OK);
    }
}

// Every order position, forward and back, sought in the middle of a render:
// what follows is what a renderer created to start there plays.
TEST(MivoSeek, PlaysAsARendererThatStartsThere) {
    RendererPtr renderer = create(smallSong(), configWith());
    // Seeks both forward and back, and to the same order more than once.
    for (const int order : {3, 0, 2, 1, 3, 0}) {
        SCOPED_TRACE("order " + std::to_string(order));
        renderFrames<std::int16_t>(renderer.get(), 700);
        ASSERT_EQ(mivo_seek_order(renderer.get(), order), MIVO_OK);
        const mivo_position position = positionOf(renderer.get());
        EXPECT_EQ(position.order, order);
        EXPECT_EQ(position.row, 0);
        // Order 3 starts at frame 3600, 3600 / 44100 s; the row is always 0 after a seek.
        EXPECT_EQ(position.frame, orderStart(order));
        EXPECT_DOUBLE_EQ(position.seconds, orderStart(order) / 44100.0);
        // Everything after the seek is compared with a renderer created with that start order.
        EXPECT_EQ(renderFrames<std::int16_t>(renderer.get()),
                  wholeSong<std::int16_t>(configWith([&](mivo_config& c) { c.start_order = order; })));
    }
}

TEST(MivoPosition, FollowsTheFramesRendered) {
    RendererPtr renderer = create(smallSong(), configWith());
    // 2400 + 900 + 10 = 3310 frames: 10 frames into row 3 of order position 2.
    const std::size_t frames = orderStart(2) + 3 * SAMPLES_PER_ROW + 10;
    renderFrames<std::int16_t>(renderer.get(), frames);
    const mivo_position position = positionOf(renderer.get());
    EXPECT_EQ(position.frame, frames);
    EXPECT_EQ(position.order, 2);
    EXPECT_EQ(position.row, 3);
}

// Two handles rendering at once share nothing: each gives what it gives
// alone, in either format.
TEST(MivoThreads, TwoHandlesInTwoThreadsRenderAsEachAlone) {
    // Two workers each, so the handles also run their own worker threads side by side.
    const mivo_config pcmConfig = configWith([](mivo_config& c) { c.workers = 2; });
    const mivo_config floatConfig = configWith([](mivo_config& c) {
        c.workers = 2;
        c.format = MIVO_FORMAT_F32;
    });
    // Reference renders made one at a time, before the threads start.
    const std::vector<std::int16_t> pcmAlone = wholeSong<std::int16_t>(pcmConfig);
    const std::vector<float> floatAlone = wholeSong<float>(floatConfig);
    std::vector<std::int16_t> pcm;
    std::vector<float> floats;
    // Each thread creates, renders and destroys its own handle; only the cached song text is
    // shared between them.
    std::thread pcmThread([&] { pcm = wholeSong<std::int16_t>(pcmConfig); });
    std::thread floatThread([&] { floats = wholeSong<float>(floatConfig); });
    pcmThread.join();
    floatThread.join();
    EXPECT_EQ(pcm, pcmAlone);
    EXPECT_EQ(floats, floatAlone);
}

using Stems = std::map<int, std::vector<double>>;

void collectStem(void* user, int channel, const double* frames, std::size_t frameCount) {
    // operator[] makes a channel's stem on its first call; frames are stereo, 2 * frameCount
    // values per call.
    std::vector<double>& stem = (*static_cast<Stems*>(user))[channel];
    stem.insert(stem.end(), frames, frames + 2 * frameCount);
}

TEST(MivoChannelCallback, HandsOutEveryChannelsOwnFramesUntilRemoved) {
    RendererPtr renderer = create(smallSong(), configWith());
    Stems stems;
    ASSERT_EQ(mivo_set_channel_callback(renderer.get(), collectStem, &stems), MIVO_OK);
    renderFrames<std::int16_t>(renderer.get());
    // One stem for each of the two channels, each as long as the mix: 2 * 4800 = 9600 values.
    ASSERT_EQ(stems.size(), 2u);
    const std::size_t samples = 2 * mivo_duration_frames(renderer.get());
    EXPECT_EQ(stems[0].size(), samples);
    EXPECT_EQ(stems[1].size(), samples);
    EXPECT_TRUE(std::any_of(stems[0].begin(), stems[0].end(), [](double s) { return s != 0.0; }));
    // Channel 1 has no notes, so its frames are all zero while channel 0's are not.
    EXPECT_TRUE(std::all_of(stems[1].begin(), stems[1].end(), [](double s) { return s == 0.0; }));

    // A NULL callback removes it even though a user pointer is still passed.
    ASSERT_EQ(mivo_set_channel_callback(renderer.get(), nullptr, &stems), MIVO_OK);
    ASSERT_EQ(mivo_seek_order(renderer.get(), 0), MIVO_OK);
    renderFrames<std::int16_t>(renderer.get());
    // A second whole render after seeking back to order 0 adds nothing to the stems, so the
    // callback is no longer called.
    EXPECT_EQ(stems[0].size(), samples);
}

TEST(MivoVersion, RunTimeVersionIsTheHeaders) {
    // The run-time string and number must match the macros the program was compiled with.
    EXPECT_STREQ(mivo_version(), MIVO_VERSION_STRING);
    EXPECT_EQ(mivo_version_number(), static_cast<unsigned>(MIVO_VERSION_NUMBER));
    const std::string parts = std::to_string(MIVO_VERSION_MAJOR) + "." + std::to_string(MIVO_VERSION_MINOR) + "." +
                              std::to_string(MIVO_VERSION_PATCH);
    EXPECT_EQ(mivo_version(), parts);
    // The number packs the three parts as MAJOR * 10000 + MINOR * 100 + PATCH.
    EXPECT_EQ(mivo_version_number(),
              static_cast<unsigned>(MIVO_VERSION_MAJOR * 10000 + MIVO_VERSION_MINOR * 100 + MIVO_VERSION_PATCH));
}

}  // namespace
