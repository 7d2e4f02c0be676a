#include "cli/nearest_name.h"

#include <algorithm>
#include <climits>

namespace korvane::cli {

namespace {

// Restricted Damerau-Levenshtein distance: a swap of two neighbouring letters
// ("--colunm") is one slip, as a user sees it.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

size_t letters(const std::string& name) {
    size_t n = 0;
    for (char c : name)
        if (c != '-') ++n;
    return n;
}

}  // namespace

std::vector<std::string> nearestNames(const std::string& typed, const std::vector<std::string>& candidates) {
    if (letters(typed) == 0) return {};
    // More slips than a third of the word (two at least, one in a word of three letters)
    // make another word, not a typo.
    const size_t allowed = letters(typed) <= 3 ? 1 : std::max<size_t>(2, letters(typed) / 3);
    size_t best = SIZE_MAX;
    std::vector<std::string> out;
    for (const auto& c : candidates) {
        size_t d = editDistance(typed, c);
        // "--rec" for "--recursive", "split" for "split-rows": the start of a name.
        if (d > allowed && letters(typed) >= 3 && c.compare(0, typed.size(), typed) == 0) d = allowed;
        if (d > allowed || d > best) continue;
        if (d < best) {
            best = d;
            out.clear();
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace korvane::cli
