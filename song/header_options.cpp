// Header options: splitting, recognising and storing them.
#include "song/header_options.h"

#include <algorithm>
#include <charconv>

#include "messages/shown_input.h"

namespace {

// The help below calls the layout options "the first four options".
constexpr bool layoutOptionsComeFirst() {
    // Walks the rows that have an option in table order. The first four of them must be exactly
    // the LAYOUT rows; spare-byte has no option, so it is skipped.
    constexpr std::uint32_t LAYOUT_OPTIONS = 4;
    std::uint32_t listed = 0;
    for (const HeaderFieldInfo& row : HEADER_FIELDS) {
        if (row.use == HeaderFieldUse::NONE) continue;
        if ((row.use == HeaderFieldUse::LAYOUT) != (listed < LAYOUT_OPTIONS)) return false;
        ++listed;
    }
    return true;
}
static_assert(layoutOptionsComeFirst(), "the help's words about the layout options must stay true");

constexpr const char* HEADER_OPTIONS_NOTES =
    "A raw song block takes its header from them: without any of them the\n"
    "compiled-in song's header applies; with any of them the others keep the\n"
    "compiled-in values and --frames defaults to the frames the rows cover.\n"
    "A text song, and a song file of mivosong build, keep their own layout\n"
    "(the first four options are refused) and the others override their\n"
    "header; --frames then defaults to\n"
    "the frames the rows cover once --start-order, --end-order or\n"
    "--samples-per-row is given.\n";

bool hasOption(const HeaderFieldInfo& row) {
    return row.use != HeaderFieldUse::NONE;
}

// "  --rows N": an option as its line of help begins.
std::string optionUsage(const HeaderFieldInfo& row) {
    return std::string("  --") + row.name + " N";
}

}  // namespace

// Pads each usage to the widest one plus two spaces. "  --samples-per-row N" is 21 characters, so
// "  --rows N" (10) gets 13 spaces before its help.
std::string headerOptionsHelp() {
    std::size_t width = 0;
    for (const HeaderFieldInfo& row : HEADER_FIELDS) {
        if (hasOption(row)) width = std::max(width, optionUsage(row).size());
    }
    std::string help = "Header options:\n";
    for (const HeaderFieldInfo& row : HEADER_FIELDS) {
        if (!hasOption(row)) continue;
        const std::string usage = optionUsage(row);
        help += usage + std::string(width - usage.size() + 2, ' ') + row.help + "\n";
    }
    return help + HEADER_OPTIONS_NOTES;
}

OptionArgument splitOption(const std::string& arg) {
    // Only arguments beginning with "--" are split, at the first '='. "--rows=4" gives "--rows"
    // and "4", and "--rows=" gives an empty value, while "-r=4" stays whole.
    const std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    if (equals == std::string::npos) return {arg, std::nullopt};
    return {arg.substr(0, equals), arg.substr(equals + 1)};
}

std::optional<HeaderField> headerOptionField(std::string_view option) {
    // Only an exact name after "--" matches, and spare-byte, which has no option, never does.
    if (option.substr(0, 2) != "--") return std::nullopt;
    for (const HeaderFieldInfo& row : HEADER_FIELDS) {
        if (hasOption(row) && option.substr(2) == row.name) return row.field;
    }
    return std::nullopt;
}

std::uint64_t wholeNumberOption(const std::string& option, const std::string& value) {
    std::uint64_t number = 0;
    const char* end = value.data() + value.size();
    // from_chars takes no sign, space or prefix. So "", "-1" and " 4" fail as not whole numbers,
    // "12x" fails because parsing stops before its end, and values past 2^64 - 1 are too large.
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    if (error == std::errc::result_out_of_range) throw CommandLineError(option + ": " + quotedInput(value) + " is too large");
    if (error != std::errc() || stop != end) {
        throw CommandLineError(option + ": " + quotedInput(value) + " is not a whole number");
    }
    return number;
}

void setHeaderOption(HeaderOptions& options, HeaderField field, const std::string& option, const std::string& value) {
    // A second use is refused even when it repeats the same value.
    if (options[field]) throw CommandLineError(option + " given twice");
    options[field] = wholeNumberOption(option, value);
}

bool anyHeaderOption(const HeaderOptions& options) {
    for (const auto& option : options) {
        if (option) return true;
    }
    return false;
}

bool isLayoutField(HeaderField field) {
    return HEADER_FIELDS[field].use == HeaderFieldUse::LAYOUT;
}
