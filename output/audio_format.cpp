// Output formats: names and extensions, and encoding through libsndfile's
// virtual I/O into a sink.
#include "output/audio_format.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <utility>

#include "engine/song.h"

namespace {

constexpr int STEREO = 2;

constexpr double FULL_SCALE_SAMPLE = 32768.0;    // 16-bit samples to floats in -1 .. 1
constexpr std::uint32_t CONVERSION_FRAMES = 4096;  // frames converted to floats at a time

struct FormatInfo {
    AudioFormat format;
    const char* name;     // the --format name and the extension
    int sndfileFormat;    // container and encoding; 0 for WAV, which is not encoded here
    double compression;   // libsndfile's compression level, 0 (best quality) .. 1; below 0: the library's default
    bool lossy;           // fed floats: libsndfile 1.2's MP3 encoder garbles 16-bit input
};

// Vorbis at 0.4 is quality 6 (about 190 kbit/s); MP3 at 0.2 is LAME's VBR
// preset 2 (about 190 kbit/s): both transparent for most listeners.
constexpr FormatInfo FORMATS[] = {
    {AudioFormat::WAV, "wav", 0, -1.0, false},
    {AudioFormat::FLAC, "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, -1.0, false},
    {AudioFormat::OGG_VORBIS, "ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.4, true},
    {AudioFormat::MP3, "mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0.2, true},
};

const FormatInfo& infoOf(AudioFormat format) {
    return *std::find_if(std::begin(FORMATS), std::end(FORMATS),
                         [format](const FormatInfo& info) { return info.format == format; });
}

// The file as libsndfile sees it through its virtual I/O: written at the
// end, and written over where the encoder goes back to a header. Nothing is
// read back. The callbacks run inside libsndfile's C code, which an
// exception must not cross: the sink's is kept, the write reported short,
// and the exception thrown again once libsndfile has returned.
struct EncodedFile {
    EncodedSink sink;
    sf_count_t length = 0;    // bytes sent to the sink
    sf_count_t position = 0;  // where the next write goes
    std::exception_ptr failure;
    bool abandoned = false;   // no longer wanted: whatever comes is dropped
};

sf_count_t encodedLength(void* opaque) {
    return static_cast<EncodedFile*>(opaque)->length;
}

// Anywhere within what has been written.
sf_count_t encodedSeek(sf_count_t offset, int whence, void* opaque) {
    auto* file = static_cast<EncodedFile*>(opaque);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->position : file->length;
    if (base + offset < 0 || base + offset > file->length) return -1;
    file->position = base + offset;
    return file->position;
}

sf_count_t encodedRead(void*, sf_count_t, void*) {
    return 0;
}

// What falls before the end goes over earlier bytes, or nowhere in a
// stream; the rest is appended.
void sendToSink(EncodedFile& file, const char* bytes, sf_count_t count) {
    const sf_count_t over = std::min(count, file.length - file.position);
    if (over > 0 && file.sink.overwrite) {
        file.sink.overwrite(static_cast<std::uint64_t>(file.position), bytes, static_cast<std::size_t>(over));
    }
    if (count > over) file.sink.append(bytes + over, static_cast<std::size_t>(count - over));
}

sf_count_t encodedWrite(const void* source, sf_count_t count, void* opaque) {
    auto* file = static_cast<EncodedFile*>(opaque);
    if (file->failure) return 0;
    if (!file->abandoned) {
        try {
            sendToSink(*file, static_cast<const char*>(source), count);
        } catch (...) {
            file->failure = std::current_exception();
            return 0;
        }
    }
    file->position += count;
    file->length = std::max(file->length, file->position);
    return count;
}

sf_count_t encodedTell(void* opaque) {
    return static_cast<EncodedFile*>(opaque)->position;
}

[[noreturn]] void encodingFailed(const FormatInfo& info, SNDFILE* file) {
    throw AudioEncodingError(std::string("cannot encode ") + info.name + ": " + sf_strerror(file));
}

// Lossless formats take the 16-bit samples as they are; lossy encoders get
// them as floats.
bool writeSamples(SNDFILE* file, const FormatInfo& info, const std::int16_t* samples, std::uint32_t frames) {
    if (!info.lossy) return sf_writef_short(file, samples, frames) == static_cast<sf_count_t>(frames);
    float converted[STEREO * CONVERSION_FRAMES];
    for (std::uint32_t frame = 0; frame < frames; frame += CONVERSION_FRAMES) {
        const std::uint32_t count = std::min(CONVERSION_FRAMES, frames - frame);
        for (std::uint32_t k = 0; k < STEREO * count; ++k) {
            converted[k] = static_cast<float>(samples[STEREO * frame + k] / FULL_SCALE_SAMPLE);
        }
        if (sf_writef_float(file, converted, count) != static_cast<sf_count_t>(count)) return false;
    }
    return true;
}

}  // namespace

std::optional<AudioFormat> audioFormatNamed(const std::string& name) {
    for (const FormatInfo& info : FORMATS) {
        if (name == info.name) return info.format;
    }
    return std::nullopt;
}

const char* audioFormatExtension(AudioFormat format) {
    return infoOf(format).name;
}

std::optional<AudioFormat> audioFormatOfFile(const std::string& path) {
    const std::string fileName = path.substr(path.find_last_of('/') + 1);
    const auto dot = fileName.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return AudioFormat::WAV;
    std::string extension = fileName.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return audioFormatNamed(extension);
}

struct AudioEncoder::State {
    State(const FormatInfo& format, EncodedSink sink) : info(format) { encoded.sink = std::move(sink); }
    const FormatInfo& info;
    EncodedFile encoded;
    SF_VIRTUAL_IO io{encodedLength, encodedSeek, encodedRead, encodedWrite, encodedTell};
    SNDFILE* file = nullptr;

    // The sink's own exception, when it failed.
    void rethrowSinkFailure() const {
        if (encoded.failure) std::rethrow_exception(encoded.failure);
    }

    // Closes a file that will not be finished, sending nothing more.
    void abandon() {
        encoded.abandoned = true;
        if (file) sf_close(std::exchange(file, nullptr));
    }
};

AudioEncoder::AudioEncoder(AudioFormat format, EncodedSink sink, const AudioTags& tags)
    : state_(std::make_unique<State>(infoOf(format), std::move(sink))) {
    const FormatInfo& info = state_->info;
    SF_INFO description{};
    description.samplerate = SAMPLE_RATE;
    description.channels = STEREO;
    description.format = info.sndfileFormat;
    state_->file = sf_open_virtual(&state_->io, SFM_WRITE, &description, &state_->encoded);
    if (!state_->file) {
        state_->rethrowSinkFailure();
        encodingFailed(info, nullptr);
    }
    if (info.compression >= 0.0) {
        double level = info.compression;
        if (format == AudioFormat::MP3) {
            int mode = SF_BITRATE_MODE_VARIABLE;
            sf_command(state_->file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
        }
        if (!sf_command(state_->file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level)) {
            const std::string reason = sf_strerror(state_->file);
            state_->abandon();
            throw AudioEncodingError(std::string("cannot encode ") + info.name + ": " + reason);
        }
    }
    // Tags go in before the first sample, as Vorbis comments need.
    for (const auto& [kind, text] : {std::pair{SF_STR_TITLE, &tags.title}, std::pair{SF_STR_ARTIST, &tags.artist}}) {
        if (!text->empty() && sf_set_string(state_->file, kind, text->c_str()) != 0) {
            const std::string reason = sf_strerror(state_->file);
            state_->abandon();
            throw AudioEncodingError(std::string("cannot tag the ") + info.name + " file: " + reason);
        }
    }
}

AudioEncoder::~AudioEncoder() {
    state_->abandon();
}

void AudioEncoder::write(const std::int16_t* samples, std::uint32_t frames) {
    if (writeSamples(state_->file, state_->info, samples, frames)) return;
    state_->rethrowSinkFailure();
    encodingFailed(state_->info, state_->file);
}

void AudioEncoder::finish() {
    SNDFILE* file = std::exchange(state_->file, nullptr);
    const int closed = sf_close(file);
    state_->rethrowSinkFailure();
    if (closed != 0) throw AudioEncodingError(std::string("cannot finish the ") + state_->info.name + " file");
}
