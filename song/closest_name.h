// The closest name: what a misspelt word most likely meant, for messages
// such as "unknown instrument field 'osc1-wav'; did you mean osc1-wave?".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The name among `names` fewest single-letter edits away from `word`
// (letter case ignored), when it is close enough to be a likely slip: at most
// two edits, or a third of the word's length for longer words. Ties go to the
// name listed first.
std::optional<std::string> closestName(std::string_view word, const std::vector<std::string_view>& names);

// "; did you mean NAME?" for the closest name, or "" when none is close.
std::string didYouMean(std::string_view word, const std::vector<std::string_view>& names);
