// The preset library: reading it, and finding a preset by its name.
#include "song/presets.h"

#include <charconv>

#include "assets/presets_asset.h"

namespace {

constexpr std::string_view PRESETS_MAGIC = "mivo-presets 1";
constexpr std::string_view PRESET_HEADING_START = "[preset ";
constexpr std::string_view DESCRIPTION_WORD = "description ";

// A line starting with '#' is wholly a comment, while a later '#' starts one only after a space.
// Trailing spaces, tabs and carriage returns are dropped, so CRLF text reads the same; leading
// space is kept.
std::string_view trimmed(std::string_view line) {
    const std::size_t comment = line.find(" #");
    if (line.starts_with('#')) return {};
    if (comment != std::string_view::npos) line = line.substr(0, comment);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.remove_suffix(1);
    return line;
}

// Reads a whole library in one pass, counting lines in line_ for error messages. read moves
// presets_ out, so each reader serves one text.
class PresetReader {
public:
    std::vector<Preset> read(std::string_view text) {
        std::size_t at = 0;
        // The <= reads the last line even without a newline; a text ending in a newline yields one
        // more, empty line, which is skipped.
        while (at <= text.size()) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            ++line_;
            readLine(text.substr(at, end - at));
            at = end + 1;
        }
        // Checked only after every line, so a missing description is reported with the last line's
        // number.
        for (const Preset& preset : presets_) {
            if (preset.description.empty()) fail("preset " + preset.name + " has no description");
        }
        return std::move(presets_);
    }

private:
    [[noreturn]] void fail(const std::string& message) const {
        throw PresetLibraryError("preset library, line " + std::to_string(line_) + ": " + message);
    }

    void readLine(std::string_view raw) {
        if (line_ == 1) {
            if (trimmed(raw) != PRESETS_MAGIC) fail("expected \"" + std::string(PRESETS_MAGIC) + "\"");
            return;
        }
        const std::string_view line = trimmed(raw);
        if (line.empty()) return;
        if (line.starts_with(PRESET_HEADING_START) && line.ends_with(']')) return openPreset(line);
        // Fields and descriptions need an open preset to land in.
        if (presets_.empty()) fail("expected a heading [preset NAME]");
        if (line.starts_with(DESCRIPTION_WORD)) {
            presets_.back().description = line.substr(DESCRIPTION_WORD.size());
            return;
        }
        readField(line);
    }

    void openPreset(std::string_view line) {
        // The name is what lies between "[preset " and the closing bracket.
        const std::string name(line.substr(PRESET_HEADING_START.size(), line.size() - PRESET_HEADING_START.size() - 1));
        if (name.empty() || name.find(' ') != std::string::npos) fail("a preset's name is one word");
        for (const Preset& preset : presets_) {
            if (preset.name == name) fail("preset " + name + " appears twice");
        }
        // Each preset starts from the default instrument, so its fields list only what differs.
        presets_.push_back({name, "", defaultInstrument()});
    }

    void readField(std::string_view line) {
        const std::size_t space = line.find(' ');
        const std::string_view name = line.substr(0, space);
        const auto field = instrumentFieldByName(name);
        // Both a known field name and a space before a value are required.
        if (!field || space == std::string_view::npos) fail("expected an instrument field and its value");
        std::string_view value = line.substr(space);
        while (value.starts_with(' ')) value.remove_prefix(1);
        unsigned number = 0;
        const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), number);
        // The value must be decimal digits only, consumed whole, and no more than the field's
        // limit, all checked before the narrowing cast below.
        if (error != std::errc() || stop != value.data() + value.size() || number > INSTRUMENT_BYTES[*field].limit) {
            fail("malformed value for " + std::string(name));
        }
        presets_.back().bytes[*field] = static_cast<std::uint8_t>(number);
    }

    std::uint32_t line_ = 0;
    std::vector<Preset> presets_;
};

}  // namespace

std::vector<Preset> parsePresets(std::string_view text) {
    return PresetReader().read(text);
}

const std::vector<Preset>& presets() {
    // Parsed on the first call and kept; a malformed built-in library throws from that call.
    static const std::vector<Preset> library = parsePresets(presetsText());
    return library;
}

// Returns a pointer into the kept library, which lives to the program's end.
const Preset* presetNamed(std::string_view name) {
    for (const Preset& preset : presets()) {
        if (preset.name == name) return &preset;
    }
    return nullptr;
}

std::vector<std::string_view> presetNames() {
    std::vector<std::string_view> names;
    for (const Preset& preset : presets()) names.emplace_back(preset.name);
    return names;
}
