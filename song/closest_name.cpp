// The closest name by edit distance.
#include "song/closest_name.h"

#include <algorithm>
#include <cctype>
#include <numeric>

namespace {

constexpr std::size_t FEWEST_EDITS_ALLOWED = 2;
constexpr std::size_t LETTERS_PER_EDIT = 3;

char folded(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Insertions, deletions and substitutions that turn `a` into `b`.
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> previous(b.size() + 1);
    std::iota(previous.begin(), previous.end(), std::size_t{0});
    std::vector<std::size_t> current(b.size() + 1);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (folded(a[i - 1]) == folded(b[j - 1]) ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

}  // namespace

std::optional<std::string> closestName(std::string_view word, const std::vector<std::string_view>& names) {
    const std::size_t allowed = std::max(FEWEST_EDITS_ALLOWED, word.size() / LETTERS_PER_EDIT);
    std::optional<std::string> best;
    std::size_t bestDistance = allowed + 1;
    for (const std::string_view name : names) {
        // No fewer edits than the lengths differ: a name that cannot come
        // closer is not measured, so a word of megabytes costs nothing.
        const std::size_t gap = word.size() > name.size() ? word.size() - name.size() : name.size() - word.size();
        if (gap >= bestDistance) continue;
        const std::size_t distance = editDistance(word, name);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = std::string(name);
        }
    }
    return best;
}

std::string didYouMean(std::string_view word, const std::vector<std::string_view>& names) {
    const auto name = closestName(word, names);
    return name ? "; did you mean " + *name + "?" : "";
}
