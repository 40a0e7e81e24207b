// Master bus: look-ahead compressor, make-up gain, fade-out and 16-bit output.
#include "engine/master_bus.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A sample scaled to 16-bit full scale and clamped symmetrically. A NaN,
// which only a voice whose filter has blown up can bring, comes out as
// silence; infinities clamp like any value beyond full scale.
constexpr double PCM_FULL_SCALE = PCM_LIMIT;

double scaledToPcm(double x) {
    if (std::isnan(x)) return 0.0;
    x = x * PCM_FULL_SCALE;
    if (x < -PCM_FULL_SCALE) return -PCM_FULL_SCALE;
    if (x > PCM_FULL_SCALE) return PCM_FULL_SCALE;
    return x;
}

template <typename Sample>
Sample toSample(double x);

template <>
std::int16_t toSample<std::int16_t>(double x) {
    return static_cast<std::int16_t>(scaledToPcm(x));  // truncation toward zero is the behaviour
}

// The float sample is the 16-bit one before its truncation, back in -1..1.
template <>
float toSample<float>(double x) {
    return static_cast<float>(scaledToPcm(x) / PCM_FULL_SCALE);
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
    // Interleaved samples of one order position; the render's sample 0 is
    // the first of its start order.
    const std::int64_t orderSamples = 2 * std::int64_t{patternFrames(song)};
    const std::int64_t fadeOrders = std::min<std::int64_t>(FADE_ORDERS, song.orderLength);
    const std::int64_t fadeEnd = (song.orderLength - std::int64_t{song.startOrder}) * orderSamples + fadeDelay;
    const std::int64_t fadeLength = std::max<std::int64_t>(fadeOrders * orderSamples, 1);
    // Every sample of a render lies below 2^31: a fade further out is never
    // reached, and is moved to where its positions still fit.
    const std::int64_t furthestEnd = std::numeric_limits<std::int32_t>::max();
    const std::int64_t clampedEnd = std::min(fadeEnd, furthestEnd);
    return {first, end, static_cast<std::int32_t>(clampedEnd - fadeLength), static_cast<std::int32_t>(clampedEnd)};
}

MasterBus startMasterBus(const MasterBusSpan& span) {
    return {span, 0.0, span.first, 1.0 / static_cast<double>(span.fadeEnd - span.fadeStart)};
}

template <typename Sample>
std::int32_t runMasterBusPiece(MasterBus& bus, const MixWindow& window, Sample* out) {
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

        out[k - first] = toSample<Sample>(x);
    }
    bus.envelope = envelope;
    const std::int32_t produced = std::max(last - first, 0);
    bus.next = first + produced;
    return produced;
}

template std::int32_t runMasterBusPiece(MasterBus&, const MixWindow&, std::int16_t*);
template std::int32_t runMasterBusPiece(MasterBus&, const MixWindow&, float*);

void runMasterBus(const double* mix, const MasterBusSpan& span, std::int16_t* out) {
    MasterBus bus = startMasterBus(span);
    const MixWindow whole{mix + span.first, span.first, span.end};
    runMasterBusPiece(bus, whole, out);
}
