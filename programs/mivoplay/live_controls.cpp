// The jam channel, the octave and the channels heard.
#include "programs/mivoplay/live_controls.h"

#include <algorithm>
#include <string>

#include "song/header_options.h"

namespace {

// The lower row's C at octave 0: note value 87 is C0.
constexpr std::int32_t OCTAVE_ZERO_C = 87;
constexpr std::int32_t SEMITONES_PER_OCTAVE = 12;

// The channel is checked as a 64-bit value before anything narrows it to a byte. For a song
// playing channels 0 to 7, channel 9 gets an error naming the option and saying "channels 0 to 7".
// An empty range says "no channel".
void requirePlayed(const LiveControls& controls, const char* option, std::uint64_t channel) {
    if (channel >= controls.firstChannel && channel < controls.channelEnd) return;
    const std::string played = controls.channelEnd > controls.firstChannel
                                   ? "channels " + std::to_string(controls.firstChannel) + " to " +
                                         std::to_string(controls.channelEnd - 1)
                                   : std::string("no channel");
    throw CommandLineError(std::string(option) + ": channel " + std::to_string(channel) +
                           " is not played; the song plays " + played);
}

// Steps relative to the first channel played. Adding `count` before the modulo keeps a backward
// step from going negative: with 8 channels, index 0 and step -1, (0 - 1 + 8) % 8 gives 7, the
// last channel. When no channel is played, the jam channel stays as it is.
void stepJamChannel(LiveControls& controls, std::int32_t step) {
    const std::int32_t count = controls.channelEnd - controls.firstChannel;
    if (count <= 0) return;
    const std::int32_t index = controls.jamChannel - controls.firstChannel;
    controls.jamChannel = static_cast<std::uint8_t>(controls.firstChannel + (index + step + count) % count);
}

}  // namespace

LiveControls startingControls(const SongHeader& selection, std::optional<std::uint64_t> jamChannel,
                              const std::vector<std::uint64_t>& muted, const std::vector<std::uint64_t>& soloed) {
    LiveControls controls;
    controls.firstChannel = selection.firstChannel;
    controls.channelEnd = selection.channelEnd;
    // The jam channel is the first channel played unless --jam names another. The first channel an
    // option names outside the range throws.
    controls.jamChannel = selection.firstChannel;
    if (jamChannel) {
        requirePlayed(controls, "--jam", *jamChannel);
        controls.jamChannel = static_cast<std::uint8_t>(*jamChannel);
    }
    for (const std::uint64_t channel : muted) {
        requirePlayed(controls, "--mute", channel);
        // The bitset is indexed only after requirePlayed, which keeps the channel within the
        // played range.
        controls.muted.set(channel);
    }
    for (const std::uint64_t channel : soloed) {
        requirePlayed(controls, "--solo", channel);
        controls.soloed.set(channel);
    }
    return controls;
}

std::uint8_t jamNote(const LiveControls& controls, std::uint8_t semitone) {
    // At octave 4, semitone 0 gives 87 + 48 = 135. The octave is kept within 0..9 and the semitone
    // below 24, so the highest result is 87 + 108 + 23 = 218, which fits a byte.
    return static_cast<std::uint8_t>(OCTAVE_ZERO_C + SEMITONES_PER_OCTAVE * controls.octave + semitone);
}

bool channelHeard(const LiveControls& controls, std::uint32_t channel) {
    // While any channel is soloed, mutes are ignored and only soloed channels are heard.
    return controls.soloed.any() ? controls.soloed.test(channel) : !controls.muted.test(channel);
}

bool followLiveKey(LiveControls& controls, Key key) {
    switch (key) {
    case Key::OCTAVE_DOWN:
    case Key::OCTAVE_UP:
        // Clamping keeps the octave at its limit instead of wrapping, so jamNote stays within a
        // byte.
        controls.octave = std::clamp(controls.octave + (key == Key::OCTAVE_UP ? 1 : -1), LOWEST_JAM_OCTAVE,
                                     HIGHEST_JAM_OCTAVE);
        return true;
    case Key::NEXT_CHANNEL:
    case Key::PREVIOUS_CHANNEL:
        stepJamChannel(controls, key == Key::NEXT_CHANNEL ? 1 : -1);
        return true;
    case Key::MUTE:
        controls.muted.flip(controls.jamChannel);
        return true;
    case Key::SOLO:
        controls.soloed.flip(controls.jamChannel);
        return true;
    default:
        return false;
    }
}

std::vector<std::uint8_t> channelsNotHeard(const LiveControls& controls) {
    std::vector<std::uint8_t> channels;
    // Only the played range is examined, so channels outside it are never listed.
    for (std::uint32_t channel = controls.firstChannel; channel < controls.channelEnd; ++channel) {
        if (!channelHeard(controls, channel)) channels.push_back(static_cast<std::uint8_t>(channel));
    }
    return channels;
}

std::vector<std::uint8_t> channelsIn(const std::bitset<MAX_CHANNELS>& channels) {
    std::vector<std::uint8_t> set;
    // All 256 bits are examined, unlike channelsNotHeard, which examines only the played range.
    for (std::uint32_t channel = 0; channel < MAX_CHANNELS; ++channel) {
        if (channels.test(channel)) set.push_back(static_cast<std::uint8_t>(channel));
    }
    return set;
}
