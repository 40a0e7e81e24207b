// Header options: splitting, recognising and storing them.
#include "song/header_options.h"

#include <charconv>

#include "messages/shown_input.h"

const char* const HEADER_OPTIONS_HELP =
    "Header options:\n"
    "  --channels N         channels in the block\n"
    "  --order-length N     entries in each order list\n"
    "  --patterns N         patterns per channel\n"
    "  --rows N             rows per pattern\n"
    "  --samples-per-row N  frames per row\n"
    "  --start-order N      first order position rendered\n"
    "  --end-order N        order position where rendering stops (exclusive)\n"
    "  --first-channel N    first channel rendered\n"
    "  --channel-end N      channels below this are rendered\n"
    "  --frames N           frames of output\n"
    "A raw song block takes its header from them: without any of them the\n"
    "compiled-in song's header applies; with any of them the others keep the\n"
    "compiled-in values and --frames defaults to the frames the rows cover.\n"
    "A text song keeps its own layout (the first four options are refused)\n"
    "and the others override its [song] section; --frames then defaults to\n"
    "the frames the rows cover once --start-order, --end-order or\n"
    "--samples-per-row is given.\n";

OptionArgument splitOption(const std::string& arg) {
    const std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    if (equals == std::string::npos) return {arg, std::nullopt};
    return {arg.substr(0, equals), arg.substr(equals + 1)};
}

std::optional<HeaderField> headerOptionField(std::string_view option) {
    if (option.substr(0, 2) != "--") return std::nullopt;
    for (std::uint32_t field = 0; field < HEADER_FIELD_COUNT; ++field) {
        if (field != HEADER_SPARE_BYTE && option.substr(2) == HEADER_FIELD_NAMES[field]) {
            return static_cast<HeaderField>(field);
        }
    }
    return std::nullopt;
}

std::uint64_t wholeNumberOption(const std::string& option, const std::string& value) {
    std::uint64_t number = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    if (error == std::errc::result_out_of_range) throw CommandLineError(option + ": " + quotedInput(value) + " is too large");
    if (error != std::errc() || stop != end) {
        throw CommandLineError(option + ": " + quotedInput(value) + " is not a whole number");
    }
    return number;
}

void setHeaderOption(HeaderOptions& options, HeaderField field, const std::string& option, const std::string& value) {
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
    return field == HEADER_CHANNELS || field == HEADER_ORDER_LENGTH || field == HEADER_PATTERNS ||
           field == HEADER_ROWS;
}
