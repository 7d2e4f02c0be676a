#include "engine/model/area_ops.h"

#include <algorithm>

namespace korvane::engine {

std::optional<Area> intersection(const Area& a, const Area& b) {
    if (!a.intersects(b)) return std::nullopt;
    return Area{std::max(a.firstRow, b.firstRow), std::max(a.firstCol, b.firstCol), std::min(a.lastRow, b.lastRow),
                std::min(a.lastCol, b.lastCol)};
}

std::vector<Area> subtract(const std::vector<Area>& areas, const Area& cut) {
    std::vector<Area> out;
    for (const Area& a : areas) {
        auto in = intersection(a, cut);
        if (!in) {
            out.push_back(a);
            continue;
        }
        // The bands above and below the cut, then the pieces left and right of it.
        if (a.firstRow < in->firstRow) out.push_back({a.firstRow, a.firstCol, in->firstRow - 1, a.lastCol});
        if (in->lastRow < a.lastRow) out.push_back({in->lastRow + 1, a.firstCol, a.lastRow, a.lastCol});
        if (a.firstCol < in->firstCol) out.push_back({in->firstRow, a.firstCol, in->lastRow, in->firstCol - 1});
        if (in->lastCol < a.lastCol) out.push_back({in->firstRow, in->lastCol + 1, in->lastRow, a.lastCol});
    }
    return out;
}

}  // namespace korvane::engine
