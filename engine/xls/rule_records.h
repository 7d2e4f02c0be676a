#pragma once
// The records of a worksheet that apply rules to areas — conditional formats (a
// CONDFMT followed by its CF records), validations (a DVAL followed by its DV
// records) — and hyperlinks: where their areas sit, and whether a rule's formulas
// name any cell (a rule that names none means the same wherever its areas move).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/types.h"
#include "engine/xls/xls_data.h"

namespace korvane::engine::xls::rules {

inline constexpr uint16_t kCondFmt = 0x01B0, kCf = 0x01B1, kDval = 0x01B2, kDv = 0x01BE, kHLink = 0x01B8,
                          kHLinkTooltip = 0x0800;

uint16_t get16(const std::string& s, size_t at);
void set16(std::string& s, size_t at, uint16_t v);

// Whether cce bytes of formula tokens at `at` name no cell, range or name.
bool refersToNothing(const std::string& data, size_t at, size_t cce);

// Where a DV record's formulas and areas start: after the flags and four strings.
struct DvLayout {
    size_t formula1 = 0, cce1 = 0, formula2 = 0, cce2 = 0, sqref = 0;
};
std::optional<DvLayout> dvLayout(const std::string& dv);

// The end of the block the CONDFMT at items[i] heads (it and its CF records), and
// whether every rule in it names no cell.
size_t formatBlockEnd(const std::vector<Item>& items, size_t i, bool& refFree);
// Whether the DV record at items[i] has a rule that names no cell (and is not continued).
bool validationRefFree(const std::vector<Item>& items, size_t i);
// DVAL's count of the validations after it.
void setValidationCount(std::string& dval, size_t n);
// A DVAL for n validations with no drop-down arrow object.
std::string newDval(size_t n);

// A list of Ref8U areas (a count, then rwFirst, rwLast, colFirst, colLast each) at `at`;
// nullopt when the record is too short for it.
std::optional<std::vector<Area>> readAreas(const std::string& s, size_t at);
std::string areaBytes(const std::vector<Area>& areas);
// A CONDFMT body with its areas (and their bounding box) replaced.
std::string condFmtWithAreas(const std::string& condfmt, const std::vector<Area>& areas);

}  // namespace korvane::engine::xls::rules
