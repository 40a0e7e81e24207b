// Input quoted in error messages: escaping and cutting.
#include "messages/shown_input.h"

#include <cstdint>
#include <cstdio>

namespace {

// Printable ASCII other than the backslash.
bool isShownAsIsByte(unsigned char c) {
    return c >= ' ' && c <= '~' && c != '\\';
}

void appendEscaped(std::string& shown, std::string_view bytes) {
    for (const char c : bytes) {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
        shown += escaped;
    }
}

// A UTF-8 sequence's length and code point: nothing for a byte that does
// not begin a valid sequence (a stray continuation byte, an overlong form,
// a surrogate, a code point past U+10FFFF, a sequence cut short).
struct DecodedCharacter {
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
};

constexpr std::uint32_t LOWEST_OF_LENGTH[] = {0, 0, 0x80, 0x800, 0x10000};
constexpr std::uint32_t LAST_CODE_POINT = 0x10FFFF;
constexpr std::uint32_t SURROGATES_BEGIN = 0xD800;
constexpr std::uint32_t SURROGATES_END = 0xE000;

DecodedCharacter decodeUtf8(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead < 0x80 ? 1 : lead >> 5 == 0x6 ? 2 : lead >> 4 == 0xE ? 3 : lead >> 3 == 0x1E ? 4 : 0;
    if (length == 0 || length > text.size()) return {};
    std::uint32_t codePoint = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        if (next >> 6 != 0x2) return {};
        codePoint = codePoint << 6 | (next & 0x3Fu);
    }
    const bool valid = codePoint >= LOWEST_OF_LENGTH[length] && codePoint <= LAST_CODE_POINT &&
                       (codePoint < SURROGATES_BEGIN || codePoint >= SURROGATES_END);
    return valid ? DecodedCharacter{length, codePoint} : DecodedCharacter{};
}

// Characters a terminal does not simply print: controls, and the invisible
// ones that move or reorder what follows them.
struct CodePointRange {
    std::uint32_t first;
    std::uint32_t last;
};
constexpr CodePointRange UNSHOWN_CHARACTERS[] = {
    {0x00, 0x1F},      // C0 controls
    {0x7F, 0x9F},      // DEL and the C1 controls
    {0x5C, 0x5C},      // the backslash that begins an escape
    {0x061C, 0x061C},  // Arabic letter mark
    {0x200E, 0x200F},  // left-to-right and right-to-left marks
    {0x2028, 0x202E},  // line and paragraph separators, bidirectional embeddings and overrides
    {0x2066, 0x2069},  // bidirectional isolates
};

bool isShownAsIs(std::uint32_t codePoint) {
    for (const CodePointRange& range : UNSHOWN_CHARACTERS) {
        if (codePoint >= range.first && codePoint <= range.last) return false;
    }
    return true;
}

}  // namespace

std::string shownInput(std::string_view text) {
    const bool cut = text.size() > SHOWN_INPUT_LENGTH;
    if (cut) text = text.substr(0, SHOWN_INPUT_LENGTH);
    std::string shown;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (isShownAsIsByte(static_cast<unsigned char>(text[at]))) shown += text[at];
        else appendEscaped(shown, text.substr(at, 1));
    }
    return cut ? shown + "..." : shown;
}

std::string quotedInput(std::string_view text) {
    return "'" + shownInput(text) + "'";
}

std::string shownName(std::string_view name) {
    std::string shown;
    for (std::size_t at = 0; at < name.size();) {
        const DecodedCharacter character = decodeUtf8(name.substr(at));
        const std::size_t length = character.length == 0 ? 1 : character.length;
        if (character.length != 0 && isShownAsIs(character.codePoint)) shown += name.substr(at, length);
        else appendEscaped(shown, name.substr(at, length));
        at += length;
    }
    return shown;
}
