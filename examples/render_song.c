/* render_song: renders a song file through libmivo's C interface into a
 * 16-bit stereo WAV file at 44,100 Hz, or into raw PCM (interleaved 16-bit
 * little-endian samples, left first). The output's name chooses: ".wav"
 * makes a WAV file, anything else raw PCM; --wav or --raw overrides it.
 *
 *   cc render_song.c $(pkg-config --cflags --libs mivo) -o render_song
 *   ./render_song song.txt song.wav
 */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mivo/mivo.h>

#define FRAMES_PER_CALL 4096
#define BYTES_PER_FRAME 4 /* two 16-bit samples */
#define WAV_HEADER_SIZE 44
#define MESSAGE_SIZE 4096

static const char USAGE[] =
    "usage: render_song SONG OUTPUT [--wav | --raw]\n"
    "Renders SONG (a text song or a raw song block) into OUTPUT: a 16-bit stereo\n"
    "WAV file at 44,100 Hz when OUTPUT ends in .wav, else raw 16-bit little-endian\n"
    "PCM, left and right interleaved; --wav or --raw chooses.\n";

static int fail(const char* what, const char* name, const char* reason) {
    fprintf(stderr, "render_song: %s %s: %s\n", what, name, reason);
    return 1;
}

static int ends_with(const char* text, const char* end) {
    size_t text_length = strlen(text);
    size_t end_length = strlen(end);
    return text_length >= end_length && strcmp(text + text_length - end_length, end) == 0;
}

/* Reads a whole file into memory; returns NULL with errno set on failure. */
static unsigned char* read_file(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    unsigned char* bytes = NULL;
    size_t capacity = 0;
    int error = 0;
    *size = 0;
    if (file == NULL) return NULL;
    while (!error && !feof(file)) {
        if (*size == capacity) {
            unsigned char* larger = realloc(bytes, capacity ? 2 * capacity : 65536);
            if (larger == NULL) {
                error = ENOMEM;
                break;
            }
            bytes = larger;
            capacity = capacity ? 2 * capacity : 65536;
        }
        *size += fread(bytes + *size, 1, capacity - *size, file);
        if (ferror(file)) error = errno ? errno : EIO;
    }
    fclose(file);
    if (error) {
        free(bytes);
        errno = error;
        return NULL;
    }
    return bytes;
}

static void put_le(unsigned char* at, uint32_t value, int bytes) {
    int i;
    for (i = 0; i < bytes; ++i) at[i] = (unsigned char)(value >> (8 * i));
}

/* The canonical 44-byte header of a 16-bit stereo PCM WAV file. */
static void wav_header(unsigned char* header, uint32_t data_bytes) {
    memcpy(header, "RIFF", 4);
    put_le(header + 4, data_bytes + WAV_HEADER_SIZE - 8, 4);
    memcpy(header + 8, "WAVEfmt ", 8);
    put_le(header + 16, 16, 4); /* fmt chunk size */
    put_le(header + 20, 1, 2);  /* integer PCM */
    put_le(header + 22, 2, 2);  /* channels */
    put_le(header + 24, MIVO_SAMPLE_RATE, 4);
    put_le(header + 28, MIVO_SAMPLE_RATE * BYTES_PER_FRAME, 4);
    put_le(header + 32, BYTES_PER_FRAME, 2);
    put_le(header + 34, 16, 2); /* bits per sample */
    memcpy(header + 36, "data", 4);
    put_le(header + 40, data_bytes, 4);
}

/* Renders the whole song into `out`; returns 0, or 1 after saying why. */
static int render(mivo_renderer* renderer, FILE* out, const char* output, int wav) {
    int16_t samples[2 * FRAMES_PER_CALL];
    unsigned char bytes[BYTES_PER_FRAME * FRAMES_PER_CALL];
    uint64_t frames = mivo_duration_frames(renderer);
    uint64_t written = 0;
    size_t got;
    if (wav) {
        unsigned char header[WAV_HEADER_SIZE];
        if (frames * BYTES_PER_FRAME > UINT32_MAX - (WAV_HEADER_SIZE - 8)) {
            return fail("cannot write", output, "the song is too long for a WAV file (use --raw)");
        }
        wav_header(header, (uint32_t)(frames * BYTES_PER_FRAME));
        if (fwrite(header, 1, WAV_HEADER_SIZE, out) != WAV_HEADER_SIZE) {
            return fail("cannot write", output, strerror(errno));
        }
    }
    while ((got = mivo_render_s16(renderer, samples, FRAMES_PER_CALL)) > 0) {
        size_t i;
        for (i = 0; i < 2 * got; ++i) put_le(bytes + 2 * i, (uint16_t)samples[i], 2);
        if (fwrite(bytes, BYTES_PER_FRAME, got, out) != got) return fail("cannot write", output, strerror(errno));
        written += got;
    }
    if (mivo_last_status(renderer) != MIVO_OK) return fail("cannot render", output, mivo_last_error(renderer));
    if (written != frames) return fail("cannot render", output, "the song ended before its length");
    return 0;
}

static int render_file(const char* song_path, const char* output, int wav) {
    size_t size;
    unsigned char* song = read_file(song_path, &size);
    char message[MESSAGE_SIZE];
    mivo_config config;
    mivo_status status;
    mivo_renderer* renderer;
    FILE* out;
    int failed;

    if (song == NULL) return fail("cannot read", song_path, strerror(errno));
    mivo_config_init(&config);
    config.name = song_path;
    renderer = mivo_create(song, size, &config, &status, message, sizeof message);
    free(song);
    if (renderer == NULL) {
        /* The message names the song and, in a text song, the line and column. */
        fprintf(stderr, "%s\n", message[0] != '\0' ? message : mivo_status_string(status));
        return 1;
    }
    if (message[0] != '\0') fprintf(stderr, "%s\n", message); /* the song's warnings */

    out = fopen(output, "wb");
    if (out == NULL) {
        mivo_destroy(renderer);
        return fail("cannot open", output, strerror(errno));
    }
    failed = render(renderer, out, output, wav);
    if (fclose(out) != 0 && !failed) failed = fail("cannot write", output, strerror(errno));
    if (failed) remove(output);
    mivo_destroy(renderer);
    return failed;
}

int main(int argc, char** argv) {
    int wav;
    if (argc < 3 || argc > 4) {
        fputs(USAGE, stderr);
        return 2;
    }
    wav = ends_with(argv[2], ".wav");
    if (argc == 4) {
        if (strcmp(argv[3], "--wav") != 0 && strcmp(argv[3], "--raw") != 0) {
            fprintf(stderr, "render_song: unknown option '%s'\n%s", argv[3], USAGE);
            return 2;
        }
        wav = strcmp(argv[3], "--wav") == 0;
    }
    return render_file(argv[1], argv[2], wav);
}
