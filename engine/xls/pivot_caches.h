#pragma once
// Pivot caches: their definitions in the workbook globals ([MS-XLS]
// PIVOTCACHEDEFINITION: SXSTREAMID, SXVS and the records that name the source) and
// their data streams in the _SX_DB_CUR storage, which pivot tables (SXVIEW) name by
// position. A cache whose every pivot table went with its sheet goes too.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cfb/compound_file.h"
#include "engine/xls/xls_data.h"

namespace korvane::engine::xls {

class PivotCachePlan {
public:
    // The caches the pivot tables of the sheets to be written use, among the globals' ones.
    PivotCachePlan(const std::vector<Item>& globals, const std::vector<const std::vector<Item>*>& sheets);

    // Whether some cache goes.
    bool dropsAny() const { return dropsAny_; }
    // The end of the cache definition that starts at globals[k] (an SXSTREAMID), and
    // whether it goes; counts the caches as they are met.
    size_t definitionEnd(const std::vector<Item>& globals, size_t k, bool& dropped);
    // An SXVIEW body with its cache index renumbered past the caches that went.
    void renumber(std::string& sxview) const;
    // Removes the data streams of the caches that went (the storage too when none is left).
    void dropStreams(cfb::CompoundFile& file) const;

private:
    std::vector<int32_t> newIndex_;  // per cache: its index in the output, -1 when it goes
    std::vector<uint16_t> streams_;  // per cache: its stream id
    size_t met_ = 0;
    bool dropsAny_ = false;
};

}  // namespace korvane::engine::xls
