#pragma once
// Set operations on rectangular areas, for code that moves lists of areas around
// (validations, conditional formats, links).

#include <optional>
#include <vector>

#include "engine/model/types.h"

namespace korvane::engine {

// The cells two areas share; nullopt when they share none.
std::optional<Area> intersection(const Area& a, const Area& b);
// The cells of the areas outside `cut`, as rectangles (at most four per area, none
// overlapping), in the order of the areas they come from.
std::vector<Area> subtract(const std::vector<Area>& areas, const Area& cut);

}  // namespace korvane::engine
