// mivo.h: the C interface of the mivo synthesizer. A song, given as bytes in
// memory, becomes a renderer; the caller pulls the song from it as
// interleaved stereo frames at 44,100 Hz, 16-bit or float, seeks to order
// positions and may receive every channel's own frames beside the mix.
// This header is the manual: every function says who owns what, what it
// returns at the end and on error, and which thread may call it.
//
// Threads: calls on one renderer must not overlap; one thread at a time may
// use it (a program that hands a renderer from thread to thread orders the
// calls itself). Separate renderers share nothing and run in parallel on
// any threads. The functions without a renderer may be called from any
// thread at any time. A renderer runs worker threads of its own
// (mivo_config.workers); they never call the caller's code. A build without
// threads (the WebAssembly module) renders on the calling thread instead.
//
// Errors: mivo_create reports a status and a message; every function on a
// renderer that changes it (rendering, seeking, setting the callback)
// records its outcome, read back with mivo_last_status and mivo_last_error.
// No C++ exception and no abort crosses this interface.
//
// The library keeps no global state. Plain C99; it compiles as C++ too.
#ifndef MIVO_MIVO_H
#define MIVO_MIVO_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define MIVO_API __attribute__((visibility("default")))
#else
#define MIVO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- Version --------------------------------------------------------------

// The version of this header. The build reads these three numbers, so they
// are the one place the version is written.
#define MIVO_VERSION_MAJOR 0
#define MIVO_VERSION_MINOR 1
#define MIVO_VERSION_PATCH 0

#define MIVO_VERSION_NUMBER (MIVO_VERSION_MAJOR * 10000 + MIVO_VERSION_MINOR * 100 + MIVO_VERSION_PATCH)
#define MIVO_VERSION_TEXT_(number) #number
#define MIVO_VERSION_TEXT(number) MIVO_VERSION_TEXT_(number)
#define MIVO_VERSION_STRING                                                             \
    MIVO_VERSION_TEXT(MIVO_VERSION_MAJOR) "." MIVO_VERSION_TEXT(MIVO_VERSION_MINOR) "." \
        MIVO_VERSION_TEXT(MIVO_VERSION_PATCH)

// The version of the library in use, which may be newer than the header a
// program was compiled with: a static string such as "0.1.0", and
// major * 10000 + minor * 100 + patch (100 for 0.1.0).
MIVO_API const char* mivo_version(void);
MIVO_API unsigned mivo_version_number(void);

// ---- Status ---------------------------------------------------------------

typedef enum mivo_status {
    MIVO_OK = 0,
    MIVO_ERROR_INVALID_ARGUMENT,  // a NULL where something is needed, a value out of range
    MIVO_ERROR_BAD_SONG,          // the bytes hold no valid song, or the config chooses what it lacks
    MIVO_ERROR_OUT_OF_MEMORY,
    MIVO_ERROR_SYSTEM,            // the system refused (no thread could start), or an internal error
    MIVO_ERROR_WRONG_FORMAT       // a render call of the other sample format than the config chose
} mivo_status;

// "ok", "invalid argument", ...: a static string; "unknown status" for a
// value that is no mivo_status.
MIVO_API const char* mivo_status_string(mivo_status status);

// ---- Configuration --------------------------------------------------------

#define MIVO_SAMPLE_RATE 44100  // frames per second; every frame is left, then right

typedef enum mivo_sample_format {
    MIVO_FORMAT_S16 = 0,  // int16_t, -32767..32767
    MIVO_FORMAT_F32 = 1   // float in -1..1: the same samples before their rounding to 16 bits
} mivo_sample_format;

typedef enum mivo_mastering {
    // One master bus over the whole song, its compressor following the level
    // from the first frame to the last: the samples the mivo program writes
    // to mivo_out.wav.
    MIVO_MASTERING_WHOLE_SONG = 0,
    // Every row mastered on its own as soon as it is rendered, and the
    // fade-out one second later than in a whole-song render (mivoplay counts
    // it from its second of lead-in): the samples the mivoplay program plays.
    MIVO_MASTERING_PER_ROW = 1
} mivo_mastering;

#define MIVO_MAX_WORKERS 64

// What to render and how. Fill it with mivo_config_init, then change what
// differs; the renderer keeps no pointer into it.
typedef struct mivo_config {
    const char* name;           // what messages call the song ("song"); copied
    mivo_sample_format format;  // MIVO_FORMAT_S16
    int workers;                // 0..MIVO_MAX_WORKERS worker threads (4); 0 renders on the calling thread
    mivo_mastering mastering;   // MIVO_MASTERING_WHOLE_SONG
    // The part of the song that plays, each -1 (the default) for the song's
    // own value: order positions start_order .. end_order - 1 and channels
    // first_channel .. channel_end - 1. Giving a start or end order makes
    // the song as long as the rows it covers, as mivosong's options do.
    int start_order;
    int end_order;
    int first_channel;
    int channel_end;
} mivo_config;

// Fills *config with the defaults above. Does nothing for NULL.
MIVO_API void mivo_config_init(mivo_config* config);

// ---- Renderer -------------------------------------------------------------

typedef struct mivo_renderer mivo_renderer;

// Creates a renderer of a song at its start order.
//
// `song` holds `size` bytes: a text song (beginning with the line
// "mivo-song 1"), a song file of mivosong build (beginning with
// "MIVOSONG"), or a raw song block, read with the layout of the song
// compiled into mivo (its channels, order length, patterns and rows). The
// bytes are copied; the caller keeps them and may free them on return.
// `config` may be NULL for the defaults.
//
// Returns the renderer, which the caller owns and frees with mivo_destroy.
// On failure returns NULL and sets *status (MIVO_ERROR_BAD_SONG,
// MIVO_ERROR_INVALID_ARGUMENT for a config value out of range or a NULL
// song of nonzero size, MIVO_ERROR_OUT_OF_MEMORY). The message buffer gets
// what is wrong, one problem per line, each beginning with the song's name
// and, in a text song, the line and column ("song:12:5: ..."), truncated to
// message_size - 1 bytes and NUL-terminated; on success it gets the song's
// warnings (a filter that can go unstable), or "". `status` and `message`
// may be NULL; nothing is written to a buffer of size 0.
MIVO_API mivo_renderer* mivo_create(const void* song, size_t size, const mivo_config* config,
                                    mivo_status* status, char* message, size_t message_size);

// Stops the renderer's workers and frees everything it holds. NULL is allowed.
MIVO_API void mivo_destroy(mivo_renderer* renderer);

// Writes up to `frames` interleaved stereo frames (2 * frames samples) into
// the caller's buffer and returns how many it wrote: fewer only at the end
// of the song, and 0 at the end, at every call after it. The function must
// match the config's format. Returns 0 with the last status set on error:
// MIVO_ERROR_WRONG_FORMAT, MIVO_ERROR_INVALID_ARGUMENT (a NULL buffer, or a
// NULL renderer, which records nothing), MIVO_ERROR_OUT_OF_MEMORY or
// MIVO_ERROR_SYSTEM; once rendering has failed it fails the same way again.
// A request of 0 frames returns 0 and is no error. The first call after
// creating or seeking starts the worker threads; every call waits for the
// workers to render the frames it hands out.
MIVO_API size_t mivo_render_s16(mivo_renderer* renderer, int16_t* buffer, size_t frames);
MIVO_API size_t mivo_render_f32(mivo_renderer* renderer, float* buffer, size_t frames);

// Starts the song afresh at order position `order`, exactly as a renderer
// created with that start_order would play it; the end stays where it was.
// `order` must lie in the renderer's start_order .. end_order - 1, else
// MIVO_ERROR_INVALID_ARGUMENT and the position stays as it was.
MIVO_API mivo_status mivo_seek_order(mivo_renderer* renderer, int order);

// Where the song is: the order position and row of the next frame to be
// rendered, and the frames (and seconds) since the start order.
typedef struct mivo_position {
    int order;
    int row;
    double seconds;
    uint64_t frame;
} mivo_position;

// Fills *position; MIVO_ERROR_INVALID_ARGUMENT when either is NULL.
// Changes no last status.
MIVO_API mivo_status mivo_get_position(const mivo_renderer* renderer, mivo_position* position);

// The length of the whole song from its start order, whatever has been
// rendered or sought; 0 for a NULL renderer.
MIVO_API uint64_t mivo_duration_frames(const mivo_renderer* renderer);
MIVO_API double mivo_duration_seconds(const mivo_renderer* renderer);

// Receives each channel's own stereo frames (stems): interleaved left and
// right doubles, as the channel sounds before the mix and the master bus,
// in order for each channel, a row's frames or fewer at a time. It is
// called on the thread inside mivo_render_s16/f32, for rows as they are
// mixed; `frames` is valid only during the call. It must not call functions
// on the same renderer.
typedef void (*mivo_channel_callback)(void* user, int channel, const double* frames, size_t frame_count);

// Sets the callback and the `user` pointer handed to it (the caller keeps
// owning what it points to); a NULL callback removes it. Returns MIVO_OK,
// or MIVO_ERROR_INVALID_ARGUMENT for a NULL renderer.
MIVO_API mivo_status mivo_set_channel_callback(mivo_renderer* renderer, mivo_channel_callback callback,
                                               void* user);

// ---- Live playing ---------------------------------------------------------

// Switches live playing on (nonzero) or off and starts the song afresh at
// the renderer's start order, as mivo_seek_order there would. Live, the
// calling thread renders every channel itself, 128 frames (2.9 ms) at a
// time and only as far as each render call needs, so that notes and mutes
// take effect within that many frames of the call that asks for them;
// the frames are the same as without it until a live note plays. Needs a
// renderer made with workers = 0 and MIVO_MASTERING_WHOLE_SONG, else
// MIVO_ERROR_INVALID_ARGUMENT. Notes and mutes work without it too, a
// block of rows later.
MIVO_API mivo_status mivo_set_live(mivo_renderer* renderer, int live);

#define MIVO_VELOCITY_MAX 127
// A note value 1..255 sounds at 110 * 2^((note - 120) / 12) Hz: A4
// (440 Hz) is 144, and a MIDI note number plus MIVO_MIDI_NOTE_OFFSET.
#define MIVO_MIDI_NOTE_OFFSET 75

// Starts a note on a channel of the renderer's channels with the channel's
// instrument as it stands, at the next frame the channel renders; it
// passes through the channel's effects. velocity is 1..MIVO_VELOCITY_MAX
// (the gain is (velocity / 127)^2); length_rows 0 lets it sound until
// mivo_note_off or the end of its envelope, 1..65535 plays it as a
// pattern note of that many rows. MIVO_ERROR_INVALID_ARGUMENT for a
// value out of range (the message says which).
MIVO_API mivo_status mivo_note_on(mivo_renderer* renderer, int channel, int note, int velocity, int length_rows);

// Moves every note of that channel and note value started by mivo_note_on
// into its release, from the next frame the channel renders.
MIVO_API mivo_status mivo_note_off(mivo_renderer* renderer, int channel, int note);

// Whether a channel is heard (nonzero) or left out of the mix, from the
// next row mixed on; a channel left out is still rendered, and the channel
// callback still gets it. All channels are heard at first; a seek keeps
// what is heard.
MIVO_API mivo_status mivo_set_channel_heard(mivo_renderer* renderer, int channel, int heard);

// The outcome of the last call that changes the renderer, and its message:
// "" after success, a string that the renderer owns, valid until the next
// call on it. For a NULL renderer, MIVO_ERROR_INVALID_ARGUMENT and a
// message saying so.
MIVO_API mivo_status mivo_last_status(const mivo_renderer* renderer);
MIVO_API const char* mivo_last_error(const mivo_renderer* renderer);

#ifdef __cplusplus
}
#endif

#endif
