#pragma once
// "Did you mean": the known names closest to a misspelt one, for the answers to an
// unknown option or command.

#include <string>
#include <vector>

namespace korvane::cli {

// The candidates nearest to typed (fewest letters to insert, delete, change or swap;
// a candidate that typed begins counts as near), in the order given; empty when none
// is near enough to be a likely slip.
std::vector<std::string> nearestNames(const std::string& typed, const std::vector<std::string>& candidates);

}  // namespace korvane::cli
