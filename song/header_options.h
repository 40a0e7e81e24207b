// Header options: the command-line options that set values of a song's
// header (--rows 4, --start-order=16), shared by mivosong and mivoplay.
//
// A raw song block takes its whole header from them. A text song, and the
// compiled-in song, have a header of their own; the options that choose what
// is played (start and end order, channels, row length, frames) override it,
// and those that would change the layout of its bytes are refused.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "song/header_fields.h"

// Header values given on the command line, by field; fields whose use is
// HeaderFieldUse::NONE (spare-byte) have no option.
using HeaderOptions = std::array<std::optional<std::uint64_t>, HEADER_FIELD_COUNT>;

// A command line that cannot be followed; the message says what is wrong.
class CommandLineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An argument split at its first '=' when it is a long option ("--rows=4"):
// the option's name and the value written with it, if any.
struct OptionArgument {
    std::string name;
    std::optional<std::string> value;
};

OptionArgument splitOption(const std::string& arg);

// The value of an option that takes a whole number. Throws CommandLineError
// for anything else.
std::uint64_t wholeNumberOption(const std::string& option, const std::string& value);

// The header field that an option such as "--start-order" sets, if any.
std::optional<HeaderField> headerOptionField(std::string_view option);

// Stores one option's value. Throws CommandLineError for a value that is
// not a whole number and for an option given twice.
void setHeaderOption(HeaderOptions& options, HeaderField field, const std::string& option, const std::string& value);

bool anyHeaderOption(const HeaderOptions& options);

// True for the fields that shape a song's bytes (HeaderFieldUse::LAYOUT):
// a song with a header of its own keeps those.
bool isLayoutField(HeaderField field);

// The help text of the header options, for the programs' --help.
std::string headerOptionsHelp();
