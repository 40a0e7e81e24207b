// File names in messages: shown whole, with what a terminal would obey or
// hide escaped byte by byte, and every other character as typed.
#include "messages/shown_input.h"

#include <gtest/gtest.h>

namespace {

TEST(ShownName, EscapesWhatATerminalWouldObeyAndNothingElse) {
    const std::pair<std::string, std::string> cases[] = {
        {"out.wav", "out.wav"},
        {"dir/s\xc3\xa5ng \xe6\x9b\xb2.txt", "dir/s\xc3\xa5ng \xe6\x9b\xb2.txt"},       // UTF-8 letters stay
        {"a\x1b]0;title\x07.wav", "a\\x1B]0;title\\x07.wav"},                            // C0 controls
        {"del\x7f c1\xc2\x9b", "del\\x7F c1\\xC2\\x9B"},                                  // DEL, and C1 as UTF-8
        {"back\\slash", "back\\x5Cslash"},
        {"evil\xe2\x80\xaevaw.txt", "evil\\xE2\\x80\\xAEvaw.txt"},                        // right-to-left override
        {"lat1-\xe9.wav", "lat1-\\xE9.wav"},                                              // not UTF-8
        {"cut\xe6\x9b", "cut\\xE6\\x9B"},                                                 // a sequence cut short
        {"over\xc0\xaf", "over\\xC0\\xAF"},                                               // an overlong slash
        {"sur\xed\xa0\x80", "sur\\xED\\xA0\\x80"},                                        // a surrogate
        {std::string("nul\0byte", 8), "nul\\x00byte"},
    };
    for (const auto& [name, shown] : cases) EXPECT_EQ(shownName(name), shown) << shown;
}

TEST(ShownName, ALongNameIsShownWhole) {
    const std::string name(4096, 'n');
    EXPECT_EQ(shownName(name), name);
}

}  // namespace
