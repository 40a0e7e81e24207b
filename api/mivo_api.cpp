// The C interface of include/mivo/mivo.h over the song library and the
// renderer: a handle owns one renderer and its last error, every call
// checks its arguments, and every C++ exception is caught here and turned
// into a status and a message, so none crosses into C.
#include "mivo/mivo.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "assets/song_asset.h"
#include "render/renderer.h"
#include "song/header_fields.h"
#include "song/header_options.h"
#include "song/song_load.h"

struct mivo_renderer {
    RendererHandle renderer;
    SongHeader selection{};  // what plays: its start and end order bound seeking
    // The sample format fixed at creation. render refuses a call for the other format with
    // MIVO_ERROR_WRONG_FORMAT instead of converting.
    mivo_sample_format format = MIVO_FORMAT_S16;
    mivo_status lastStatus = MIVO_OK;
    std::string lastError;  // empty after success
};

namespace {

// checkConfig tests workers against the C limit, and renderSettings passes the value on unchanged,
// so both limits must be the same number.
static_assert(MIVO_MAX_WORKERS == MAX_WORKERS);

constexpr const char* DEFAULT_SONG_NAME = "song";
constexpr const char* NULL_RENDERER_MESSAGE = "the renderer is NULL";

// The most frames one renderFrames call is asked for: its count is 32-bit,
// and so is the sample count inside it.
constexpr std::size_t PIECE_FRAMES = std::size_t{1} << 24;

// A call that cannot be followed, with the status it earns.
class ApiError : public std::runtime_error {
public:
    ApiError(mivo_status status, const std::string& message) : std::runtime_error(message), status(status) {}
    mivo_status status;
};

struct Failure {
    mivo_status status;
    const char* message;  // valid while the exception being handled lives
};

// The failure of the exception being handled. Called only inside a catch
// block, whose exception keeps `message` alive.
Failure caughtFailure() noexcept {
    // The bare throw rethrows the exception now being handled, so the clauses below can sort it by
    // type. They are tried in order, so ApiError must stay ahead of std::exception, which would
    // otherwise catch it as MIVO_ERROR_SYSTEM. Outside a catch block there is nothing to rethrow,
    // and std::terminate is called.
    try {
        throw;
    } catch (const ApiError& error) {
        return {error.status, error.what()};
    } catch (const SongFileError& error) {
        return {MIVO_ERROR_BAD_SONG, error.what()};
    } catch (const std::bad_alloc&) {
        // A string literal needs no allocation, so this message holds even when memory has run
        // out.
        return {MIVO_ERROR_OUT_OF_MEMORY, "out of memory"};
    } catch (const std::exception& error) {
        // std::system_error (no thread could start) and anything unforeseen.
        return {MIVO_ERROR_SYSTEM, error.what()};
    } catch (...) {
        return {MIVO_ERROR_SYSTEM, "unknown error"};
    }
}

// Copies `text` into the caller's buffer, truncated and NUL-terminated.
void copyMessage(char* message, std::size_t messageSize, const char* text) {
    // A null buffer or a zero size writes nothing. With zero, messageSize - 1 below would wrap
    // around to the largest size_t.
    if (message == nullptr || messageSize == 0) return;
    // Example: a 10-character text into an 8-byte buffer copies 7 characters and puts the NUL at
    // index 7.
    const std::size_t length = std::min(std::strlen(text), messageSize - 1);
    std::memcpy(message, text, length);
    message[length] = '\0';
}

void recordSuccess(mivo_renderer& handle) {
    handle.lastStatus = MIVO_OK;
    handle.lastError.clear();
}

// Records a failure; when even its message finds no memory, mivo_last_error
// falls back on the status's own string.
void recordFailure(mivo_renderer& handle, Failure failure) noexcept {
    handle.lastStatus = failure.status;
    try {
        // Assigning may allocate. If it fails, the message is left empty, so mivo_last_error falls
        // back on mivo_status_string and this function stays noexcept.
        handle.lastError = failure.message;
    } catch (const std::bad_alloc&) {
        handle.lastError.clear();
    }
}

// Runs `action` on the handle, records its outcome and returns its status.
template <typename Action>
mivo_status recorded(mivo_renderer& handle, Action action) noexcept {
    // The status is read back from the handle after recording, so the return value and
    // mivo_last_status agree.
    try {
        action();
        recordSuccess(handle);
    } catch (...) {
        // caughtFailure runs inside this catch block, so failure.message still points into the
        // live exception while recordFailure copies it.
        recordFailure(handle, caughtFailure());
    }
    return handle.lastStatus;
}

// The number a C caller stored in an enum, which may be any value of the
// enum's integer type: read as that integer, since loading an enum value
// outside its enumerators' range is undefined in C++.
template <typename Enum>
int storedValue(const Enum& stored) {
    // The bytes are copied into the enum's integer type, never loaded as the enum. Example: a C
    // caller that stores 7 in a mivo_sample_format reads back 7, which checkConfig then refuses.
    std::underlying_type_t<Enum> value;
    std::memcpy(&value, &stored, sizeof value);
    return static_cast<int>(value);
}

// Example: outOfRange("channel", 9, 0, 7) gives "channel: found 9, allowed 0..7"; both bounds are
// inclusive.
std::string outOfRange(const char* what, long long found, int low, int high) {
    return std::string(what) + ": found " + std::to_string(found) + ", allowed " + std::to_string(low) + ".." +
           std::to_string(high);
}

// Only format, mastering and workers are checked here. The four order and channel fields are
// checked in selectionOptions, and name is used as given.
void checkConfig(const mivo_config& config) {
    const int format = storedValue(config.format);
    if (format != MIVO_FORMAT_S16 && format != MIVO_FORMAT_F32) {
        throw ApiError(MIVO_ERROR_INVALID_ARGUMENT,
                       outOfRange("config format", format, MIVO_FORMAT_S16, MIVO_FORMAT_F32));
    }
    const int mastering = storedValue(config.mastering);
    if (mastering != MIVO_MASTERING_WHOLE_SONG && mastering != MIVO_MASTERING_PER_ROW) {
        throw ApiError(MIVO_ERROR_INVALID_ARGUMENT, outOfRange("config mastering", mastering,
                                                               MIVO_MASTERING_WHOLE_SONG, MIVO_MASTERING_PER_ROW));
    }
    if (config.workers < 0 || config.workers > MIVO_MAX_WORKERS) {
        throw ApiError(MIVO_ERROR_INVALID_ARGUMENT,
                       outOfRange("config workers", config.workers, 0, MIVO_MAX_WORKERS));
    }
}

// The config's order and channel choices as the song library's header
// options; -1 leaves the song's own value. The song library checks the
// values against the song.
HeaderOptions selectionOptions(const mivo_config& config) {
    const std::pair<HeaderField, int> choices[] = {
        {HEADER_START_ORDER, config.start_order},
        {HEADER_END_ORDER, config.end_order},
        {HEADER_FIRST_CHANNEL, config.first_channel},
        {HEADER_CHANNEL_END, config.channel_end},
    };
    HeaderOptions options{};
    for (const auto& [field, value] : choices) {
        // Values below -1 are refused. A value of -1 leaves the field unset, and a value of 0 or
        // more sets it. Example: start_order 3 sets HEADER_START_ORDER to 3, while end_order -1
        // leaves the song's own end.
        if (value < -1) {
            const std::string name = std::string("config ") + HEADER_FIELDS[field].name;
            throw ApiError(MIVO_ERROR_INVALID_ARGUMENT,
                           name + ": found " + std::to_string(value) + ", allowed -1 (the song's own) or more");
        }
        if (value >= 0) options[field] = static_cast<std::uint64_t>(value);
    }
    return options;
}

RenderSettings renderSettings(const mivo_config& config) {
    RenderSettings settings;
    settings.workers = config.workers;
    // createRenderer calls checkConfig before this function, so these comparisons only ever see
    // one of the two valid enumerators.
    settings.mastering = config.mastering == MIVO_MASTERING_PER_ROW ? Mastering::PER_ROW : Mastering::WHOLE_SONG;
    settings.format = config.format == MIVO_FORMAT_F32 ? SampleFormat::FLOAT32 : SampleFormat::INT16;
    return settings;
}

SongBytes songBytes(const void* song, std::size_t size) {
    // NULL with size 0 is accepted as an empty song, and the song library then judges it.
    if (song == nullptr && size > 0) {
        throw ApiError(MIVO_ERROR_INVALID_ARGUMENT, "the song is NULL, its size " + std::to_string(size) + " bytes");
    }
    // The caller's bytes are read only here, copied into the string that SongBytes takes over.
    std::string bytes = size == 0 ? std::string() : std::string(static_cast<const char*>(song), size);
    return SongBytes{std::move(bytes), true, size};
}

std::string joinedWarnings(const LoadedSong& song) {
    std::string text;
    // Warnings are joined with newlines, with none before the first. A song with no warnings gives
    // an empty string, which mivo_create copies out as an empty message.
    for (const std::string& warning : song.warnings) text += (text.empty() ? "" : "\n") + warning;
    return text;
}

std::unique_ptr<mivo_renderer> createRenderer(const void* song, std::size_t size, const mivo_config& config,
                                              std::string& warnings) {
    // The config is checked first, then the song is loaded with the order and channel choices,
    // then the renderer is built from the loaded header. If any step throws, no handle is
    // returned, and the unique_ptr frees one that was already made.
    checkConfig(config);
    const std::string name = config.name != nullptr ? config.name : DEFAULT_SONG_NAME;
    const LoadedSong loaded =
        songFromBytes(name, songBytes(song, size), selectionOptions(config), compiledInSongHeader());
    auto handle = std::make_unique<mivo_renderer>();
    handle->renderer = makeRenderer(loaded.header, loaded.data.data(), renderSettings(config));
    // The loaded header, with the song library's checks applied, gives the bounds that
    // mivo_seek_order and playedChannel test against later.
    handle->selection = loaded.header;
    handle->format = config.format;
    warnings = joinedWarnings(loaded);
    return handle;
}

// Renders in pieces that renderFrames can count, until the request is
// filled or the song ends.
template <typename Sample>
std::size_t renderInPieces(Renderer& renderer, Sample* buffer, std::size_t frames) {
    // The buffer holds interleaved stereo, two samples per frame, hence buffer + 2 * written. A
    // piece that comes back shorter than asked means the song ended, which stops the loop.
    // Example: 20,000,000 frames are asked for as 16,777,216 and then 3,222,784.
    std::size_t written = 0;
    while (written < frames) {
        const auto piece = static_cast<std::uint32_t>(std::min(frames - written, PIECE_FRAMES));
        const std::uint32_t rendered = renderFrames(renderer, buffer + 2 * written, piece);
        written += rendered;
        if (rendered < piece) break;
    }
    return written;
}

template <typename Sample>
std::size_t render(mivo_renderer* handle, Sample* buffer, std::size_t frames, mivo_sample_format format) {
    // A null handle has nowhere to record a failure, so it just returns 0 frames.
    if (handle == nullptr) return 0;
    std::size_t written = 0;
    const mivo_status status = recorded(*handle, [&] {
        if (handle->format != format) {
            const bool wantsFloat = handle->format == MIVO_FORMAT_F32;
            throw ApiError(MIVO_ERROR_WRONG_FORMAT, std::string("the renderer was made for ") +
                                                        (wantsFloat ? "float samples: call mivo_render_f32"
                                                                    : "16-bit samples: call mivo_render_s16"));
        }
        if (buffer == nullptr && frames > 0) {
            throw ApiError(MIVO_ERROR_INVALID_ARGUMENT,
                           "the buffer is NULL, for " + std::to_string(frames) + " frames");
        }
        written = renderInPieces(*handle->renderer, buffer, frames);
    });
    // A failed call reports 0 frames, and its reason is left for mivo_last_error.
    return status == MIVO_OK ? written : 0;
}

}  // namespace

extern "C" {

const char* mivo_version(void) {
    return MIVO_VERSION_STRING;
}

unsigned mivo_version_number(void) {
    return MIVO_VERSION_NUMBER;
}

const char* mivo_status_string(mivo_status status) {
    // Reading the integer keeps an out-of-range status from being loaded as the enum. Such a value
    // falls through to "unknown status".
    switch (storedValue(status)) {
    case MIVO_OK: return "ok";
    case MIVO_ERROR_INVALID_ARGUMENT: return "invalid argument";
    case MIVO_ERROR_BAD_SONG: return "bad song";
    case MIVO_ERROR_OUT_OF_MEMORY: return "out of memory";
    case MIVO_ERROR_SYSTEM: return "system error";
    case MIVO_ERROR_WRONG_FORMAT: return "wrong sample format";
    }
    return "unknown status";
}

// Fills the fields in the struct's declared order. The four trailing -1 values leave the song's
// own order and channel bounds in place.
void mivo_config_init(mivo_config* config) {
    if (config == nullptr) return;
    *config = mivo_config{DEFAULT_SONG_NAME, MIVO_FORMAT_S16, WORKER_COUNT, MIVO_MASTERING_WHOLE_SONG, -1, -1, -1, -1};
}

mivo_renderer* mivo_create(const void* song, size_t size, const mivo_config* config, mivo_status* status,
                           char* message, size_t message_size) {
    // These defaults stand in when the caller passes a NULL config.
    mivo_config defaults;
    mivo_config_init(&defaults);
    try {
        std::string warnings;
        std::unique_ptr<mivo_renderer> handle = createRenderer(song, size, config ? *config : defaults, warnings);
        // On success the message buffer gets the load warnings, possibly empty, rather than an
        // error.
        if (status != nullptr) *status = MIVO_OK;
        copyMessage(message, message_size, warnings.c_str());
        // Ownership passes to the C caller, who frees the handle with mivo_destroy.
        return handle.release();
    } catch (...) {
        // Failures go to the caller's status and buffer, since there is no handle to record them
        // on.
        const Failure failure = caughtFailure();
        if (status != nullptr) *status = failure.status;
        copyMessage(message, message_size, failure.message);
        return nullptr;
    }
}

void mivo_destroy(mivo_renderer* renderer) {
    // Deleting NULL does nothing, so destroying a failed create's result is harmless.
    delete renderer;
}

size_t mivo_render_s16(mivo_renderer* renderer, int16_t* buffer, size_t frames) {
    return render(renderer, buffer, frames, MIVO_FORMAT_S16);
}

size_t mivo_render_f32(mivo_renderer* renderer, float* buffer, size_t frames) {
    return render(renderer, buffer, frames, MIVO_FORMAT_F32);
}

mivo_status mivo_seek_order(mivo_renderer* renderer, int order) {
    if (renderer == nullptr) return MIVO_ERROR_INVALID_ARGUMENT;
    return recorded(*renderer, [&] {
        const SongHeader& selection = renderer->selection;
        // Orders run from startOrder to endOrder - 1. Example: with startOrder 2 and endOrder 10,
        // order 10 is refused with "allowed 2..9".
        if (order < selection.startOrder || order >= selection.endOrder) {
            throw ApiError(MIVO_ERROR_INVALID_ARGUMENT,
                           outOfRange("seek to order position", order, selection.startOrder, selection.endOrder - 1));
        }
        seekToOrder(*renderer->renderer, static_cast<std::uint8_t>(order));
    });
}

mivo_status mivo_get_position(const mivo_renderer* renderer, mivo_position* position) {
    // Nothing is recorded here, so lastStatus and lastError keep the outcome of the previous
    // recorded call.
    if (renderer == nullptr || position == nullptr) return MIVO_ERROR_INVALID_ARGUMENT;
    // The time in seconds is derived from the frame count at MIVO_SAMPLE_RATE.
    const RenderPosition at = renderPosition(*renderer->renderer);
    *position = mivo_position{at.order, at.row, static_cast<double>(at.frame) / MIVO_SAMPLE_RATE, at.frame};
    return MIVO_OK;
}

uint64_t mivo_duration_frames(const mivo_renderer* renderer) {
    // A null handle gives 0 frames, and through mivo_duration_seconds, 0 seconds.
    return renderer == nullptr ? 0 : selectionFrames(*renderer->renderer);
}

double mivo_duration_seconds(const mivo_renderer* renderer) {
    return static_cast<double>(mivo_duration_frames(renderer)) / MIVO_SAMPLE_RATE;
}

mivo_status mivo_set_live(mivo_renderer* renderer, int live) {
    if (renderer == nullptr) return MIVO_ERROR_INVALID_ARGUMENT;
    return recorded(*renderer, [&] {
        // std::invalid_argument from setLive becomes MIVO_ERROR_INVALID_ARGUMENT. Any other
        // exception passes on to caughtFailure's general sorting.
        try {
            setLive(*renderer->renderer, live != 0);
        } catch (const std::invalid_argument& error) {
            throw ApiError(MIVO_ERROR_INVALID_ARGUMENT, error.what());
        }
    });
}

namespace {

// The channel's number, checked against the renderer's channels.
std::uint8_t playedChannel(const mivo_renderer& renderer, int channel) {
    const SongHeader& selection = renderer.selection;
    // The range is half-open, like the order range: channels run from firstChannel to channelEnd -
    // 1.
    if (channel < selection.firstChannel || channel >= selection.channelEnd) {
        throw ApiError(MIVO_ERROR_INVALID_ARGUMENT,
                       outOfRange("channel", channel, selection.firstChannel, selection.channelEnd - 1));
    }
    return static_cast<std::uint8_t>(channel);
}

int checkedValue(const char* what, int value, int low, int high) {
    // Both bounds are inclusive, and the value comes back unchanged so it can be cast in place.
    if (value < low || value > high) throw ApiError(MIVO_ERROR_INVALID_ARGUMENT, outOfRange(what, value, low, high));
    return value;
}

static_assert(MIVO_VELOCITY_MAX == LIVE_VELOCITY_MAX, "the C velocity range is the renderer's");

constexpr int HIGHEST_NOTE = 255;
constexpr int LONGEST_LIVE_NOTE = 65535;

}  // namespace

mivo_status mivo_note_on(mivo_renderer* renderer, int channel, int note, int velocity, int length_rows) {
    if (renderer == nullptr) return MIVO_ERROR_INVALID_ARGUMENT;
    return recorded(*renderer, [&] {
        // A braced initializer is evaluated left to right, so channel is checked first, then note,
        // velocity and length_rows. The first failure's message is the one recorded. A length_rows
        // of 0 passes the check.
        const LiveNote live{playedChannel(*renderer, channel),
                            static_cast<std::uint8_t>(checkedValue("note", note, 1, HIGHEST_NOTE)),
                            static_cast<std::uint8_t>(checkedValue("velocity", velocity, 1, MIVO_VELOCITY_MAX)),
                            static_cast<std::uint16_t>(checkedValue("length_rows", length_rows, 0, LONGEST_LIVE_NOTE))};
        startLiveNote(*renderer->renderer, live);
    });
}

mivo_status mivo_note_off(mivo_renderer* renderer, int channel, int note) {
    if (renderer == nullptr) return MIVO_ERROR_INVALID_ARGUMENT;
    return recorded(*renderer, [&] {
        releaseLiveNote(*renderer->renderer, playedChannel(*renderer, channel),
                        static_cast<std::uint8_t>(checkedValue("note", note, 1, HIGHEST_NOTE)));
    });
}

mivo_status mivo_set_channel_heard(mivo_renderer* renderer, int channel, int heard) {
    if (renderer == nullptr) return MIVO_ERROR_INVALID_ARGUMENT;
    return recorded(*renderer, [&] { setChannelHeard(*renderer->renderer, playedChannel(*renderer, channel), heard != 0); });
}

mivo_status mivo_set_channel_callback(mivo_renderer* renderer, mivo_channel_callback callback, void* user) {
    if (renderer == nullptr) return MIVO_ERROR_INVALID_ARGUMENT;
    return recorded(*renderer, [&] {
        // A NULL callback passes an empty sink. Otherwise the lambda captures callback and user by
        // value, so they outlive this call.
        ChannelFramesSink sink;
        if (callback != nullptr) {
            sink = [callback, user](std::uint8_t channel, const double* samples, std::uint32_t frames) {
                callback(user, channel, samples, frames);
            };
        }
        setChannelFramesSink(*renderer->renderer, std::move(sink));
    });
}

mivo_status mivo_last_status(const mivo_renderer* renderer) {
    return renderer == nullptr ? MIVO_ERROR_INVALID_ARGUMENT : renderer->lastStatus;
}

const char* mivo_last_error(const mivo_renderer* renderer) {
    if (renderer == nullptr) return NULL_RENDERER_MESSAGE;
    // An empty message after a failure means recordFailure ran out of memory. The status's fixed
    // string then stands in for it.
    if (renderer->lastError.empty() && renderer->lastStatus != MIVO_OK) return mivo_status_string(renderer->lastStatus);
    // The pointer belongs to the handle's string, which the next recorded call on this handle may
    // rewrite.
    return renderer->lastError.c_str();
}

}  // extern "C"
