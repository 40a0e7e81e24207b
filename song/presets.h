// Presets: named instruments that a text song's channel starts from
// ("preset pad"), read from the library compiled in from assets/presets.txt.
//
// The library is a small text: a first line "mivo-presets 1", then for
// each preset a heading "[preset NAME]", a line "description ..." and the
// instrument fields in which it differs from the default instrument, as a
// text song's [channel N] section writes them.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "song/instrument_text.h"

struct Preset {
    std::string name;
    std::string description;  // one line
    InstrumentBlock bytes;
};

// A preset library that does not read; the message names the line.
class PresetLibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a preset library. Throws PresetLibraryError.
std::vector<Preset> parsePresets(std::string_view text);

// The compiled-in library, in the order of its file; read once.
const std::vector<Preset>& presets();

// The compiled-in preset of that name, or null.
const Preset* presetNamed(std::string_view name);

// Every preset's name, for suggestions.
std::vector<std::string_view> presetNames();
