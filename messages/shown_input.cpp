// Input quoted in error messages: escaping and cutting.
#include "messages/shown_input.h"

#include <cstdio>

namespace {

bool isPrintable(unsigned char c) {
    return c >= ' ' && c <= '~';
}

}  // namespace

std::string shownInput(std::string_view text) {
    const bool cut = text.size() > SHOWN_INPUT_LENGTH;
    if (cut) text = text.substr(0, SHOWN_INPUT_LENGTH);
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (isPrintable(byte) && byte != '\\') {
            shown += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    return cut ? shown + "..." : shown;
}

std::string quotedInput(std::string_view text) {
    return "'" + shownInput(text) + "'";
}
