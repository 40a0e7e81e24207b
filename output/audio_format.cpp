// Output formats: names and extensions, and encoding through libsndfile's
// virtual I/O into a string.
#include "output/audio_format.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cstring>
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

// A file in memory that libsndfile writes, seeks in and reads back.
struct MemoryFile {
    std::string bytes;
    sf_count_t position = 0;
};

sf_count_t memoryLength(void* file) {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(file)->bytes.size());
}

sf_count_t memorySeek(sf_count_t offset, int whence, void* opaque) {
    auto* file = static_cast<MemoryFile*>(opaque);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->position : memoryLength(file);
    if (base + offset < 0) return -1;
    file->position = base + offset;
    return file->position;
}

sf_count_t memoryRead(void* destination, sf_count_t count, void* opaque) {
    auto* file = static_cast<MemoryFile*>(opaque);
    const sf_count_t available = std::max<sf_count_t>(0, memoryLength(file) - file->position);
    const sf_count_t got = std::min(count, available);
    std::memcpy(destination, file->bytes.data() + file->position, static_cast<std::size_t>(got));
    file->position += got;
    return got;
}

sf_count_t memoryWrite(const void* source, sf_count_t count, void* opaque) {
    auto* file = static_cast<MemoryFile*>(opaque);
    const auto end = static_cast<std::size_t>(file->position + count);
    if (end > file->bytes.size()) file->bytes.resize(end);
    std::memcpy(file->bytes.data() + file->position, source, static_cast<std::size_t>(count));
    file->position += count;
    return count;
}

sf_count_t memoryTell(void* file) {
    return static_cast<MemoryFile*>(file)->position;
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
    explicit State(const FormatInfo& format) : info(format) {}
    const FormatInfo& info;
    MemoryFile memory;
    SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
    SNDFILE* file = nullptr;
};

AudioEncoder::AudioEncoder(AudioFormat format, const AudioTags& tags) : state_(std::make_unique<State>(infoOf(format))) {
    const FormatInfo& info = state_->info;
    SF_INFO description{};
    description.samplerate = SAMPLE_RATE;
    description.channels = STEREO;
    description.format = info.sndfileFormat;
    state_->file = sf_open_virtual(&state_->io, SFM_WRITE, &description, &state_->memory);
    if (!state_->file) encodingFailed(info, nullptr);
    if (info.compression >= 0.0) {
        double level = info.compression;
        if (format == AudioFormat::MP3) {
            int mode = SF_BITRATE_MODE_VARIABLE;
            sf_command(state_->file, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
        }
        if (!sf_command(state_->file, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level)) {
            const std::string reason = sf_strerror(state_->file);
            sf_close(state_->file);
            throw AudioEncodingError(std::string("cannot encode ") + info.name + ": " + reason);
        }
    }
    // Tags go in before the first sample, as Vorbis comments need.
    for (const auto& [kind, text] : {std::pair{SF_STR_TITLE, &tags.title}, std::pair{SF_STR_ARTIST, &tags.artist}}) {
        if (!text->empty() && sf_set_string(state_->file, kind, text->c_str()) != 0) {
            const std::string reason = sf_strerror(state_->file);
            sf_close(state_->file);
            throw AudioEncodingError(std::string("cannot tag the ") + info.name + " file: " + reason);
        }
    }
}

AudioEncoder::~AudioEncoder() {
    if (state_->file) sf_close(state_->file);
}

void AudioEncoder::write(const std::int16_t* samples, std::uint32_t frames) {
    if (!writeSamples(state_->file, state_->info, samples, frames)) encodingFailed(state_->info, state_->file);
}

std::string AudioEncoder::finish() {
    SNDFILE* file = std::exchange(state_->file, nullptr);
    if (sf_close(file) != 0) throw AudioEncodingError(std::string("cannot finish the ") + state_->info.name + " file");
    return std::move(state_->memory.bytes);
}
