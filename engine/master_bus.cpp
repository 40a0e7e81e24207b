// Master bus: look-ahead compressor, make-up gain, fade-out and 16-bit output.
#include "engine/master_bus.h"

#include <algorithm>
#include <cmath>

#include "engine/wav.h"

namespace {

// A NaN, which only a voice whose filter has blown up can bring, comes out
// as silence; infinities clamp like any value beyond full scale.
std::int16_t toPcm(double x) {
    if (std::isnan(x)) return 0;
    x = x * 32767.0;
    if (x < -32767.0) return -PCM_LIMIT;
    if (x > 32767.0) return PCM_LIMIT;
    return static_cast<std::int16_t>(x);  // truncation toward zero is the behaviour
}

// One step of the level follower towards the detected level. A detected
// level that is not finite holds the follower where it is, as at the span's
// end: once infinite or NaN, the envelope would never come back and would
// silence or poison every later sample of the span.
double followLevel(double envelope, double detected) {
    if (!std::isfinite(detected)) return envelope;
    const double coeff = detected > envelope ? ATTACK_COEFF : RELEASE_COEFF;
    return (detected - envelope) * coeff + envelope;
}

}  // namespace

MasterBusSpan songMasterSpan(const SongHeader& song, std::int32_t first, std::int32_t end, std::int32_t fadeDelay) {
    const auto framesPerPattern = static_cast<std::int32_t>(patternFrames(song));
    return {first, end, FADE_START_PATTERNS * framesPerPattern + fadeDelay,
            FADE_END_PATTERNS * framesPerPattern + fadeDelay};
}

MasterBus startMasterBus(const MasterBusSpan& span) {
    return {span, 0.0, span.first, 1.0 / static_cast<double>(span.fadeEnd - span.fadeStart)};
}

std::int32_t runMasterBusPiece(MasterBus& bus, const MixWindow& window, std::uint8_t* out) {
    const MasterBusSpan& span = bus.span;
    // Before the span's end a sample needs the one LOOKAHEAD_SAMPLES later.
    const std::int32_t last = window.final >= span.end ? span.end : window.final - LOOKAHEAD_SAMPLES;
    const double* mix = window.samples;  // mix[k - window.first] is song sample k
    double envelope = bus.envelope;
    const std::int32_t first = bus.next;

    for (std::int32_t k = first; k < last; ++k) {
        double x = mix[k - window.first];

        // The follower looks 88 samples ahead; near the span's end it holds.
        const double detected = k + LOOKAHEAD_SAMPLES < span.end ? std::fabs(mix[k + LOOKAHEAD_SAMPLES - window.first]) : envelope;
        envelope = followLevel(envelope, detected);

        if (envelope > COMP_THRESHOLD) {
            x = x * (((envelope - COMP_THRESHOLD) * COMP_SLOPE + COMP_THRESHOLD) / envelope);
        }
        x = x * MAKEUP_GAIN;

        if (k > span.fadeStart) {
            if (k >= span.fadeEnd) {
                x = 0.0;
            } else {
                x = x * (1.0 - static_cast<double>(k - span.fadeStart) * bus.fadeStep);
            }
        }

        storeLittleEndian16(out, static_cast<std::uint16_t>(toPcm(x)));
        out += WAV_BYTES_PER_SAMPLE;
    }
    bus.envelope = envelope;
    const std::int32_t produced = std::max(last - first, 0);
    bus.next = first + produced;
    return produced;
}

void runMasterBus(const double* mix, const MasterBusSpan& span, SizedBuffer& image) {
    MasterBus bus = startMasterBus(span);
    const MixWindow whole{mix + span.first, span.first, span.end};
    const std::int32_t produced = runMasterBusPiece(bus, whole, bufferBytes(image) + image.length);
    image.length += static_cast<std::uint32_t>(produced) * WAV_BYTES_PER_SAMPLE;
}
