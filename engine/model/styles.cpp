/*
 * Fills, searches and reads the style tables that cell formats point into by index. The
 * find-or-add calls return the position of an equal entry or append a new one, so indices already
 * handed out keep their meaning. The counts taken by markLoaded() let changedSinceLoad() notice
 * such growth. Looking up a cell format or font with an index out of range gives the first entry,
 * or a static default when the table is empty.
 */
#include "engine/model/styles.h"

#include <algorithm>

namespace korvane::engine {

const CellFormat StyleTable::kDefaultFormat{};

// An id without an entry, such as 5, gives an empty string, which callers test for. The escaped
// question mark in code 13 keeps the characters from being read as a trigraph.
const std::string& builtinNumberFormat(uint32_t id) {
    // ECMA-376 Part 1, 18.8.30: the ids every reader must know, in their invariant form.
    static const std::map<uint32_t, std::string> kCodes = {
        {0, "General"},     {1, "0"},           {2, "0.00"},       {3, "#,##0"},
        {4, "#,##0.00"},    {9, "0%"},          {10, "0.00%"},     {11, "0.00E+00"},
        {12, "# ?/?"},      {13, "# ?\?/??"},   {14, "mm-dd-yy"},  {15, "d-mmm-yy"},
        {16, "d-mmm"},      {17, "mmm-yy"},     {18, "h:mm AM/PM"}, {19, "h:mm:ss AM/PM"},
        {20, "h:mm"},       {21, "h:mm:ss"},    {22, "m/d/yy h:mm"}, {37, "#,##0 ;(#,##0)"},
        {38, "#,##0 ;[Red](#,##0)"}, {39, "#,##0.00;(#,##0.00)"}, {40, "#,##0.00;[Red](#,##0.00)"},
        {45, "mm:ss"},      {46, "[h]:mm:ss"},  {47, "mmss.0"},    {48, "##0.0E+0"},
        {49, "@"},
    };
    static const std::string kNone;
    auto it = kCodes.find(id);
    return it == kCodes.end() ? kNone : it->second;
}

StyleTable StyleTable::defaults() {
    StyleTable t;
    t.fonts.push_back(Font{});
    t.fonts.back().family = 2;
    t.fonts.back().scheme = "minor";
    t.fonts.back().color.kind = Color::Kind::Theme;
    t.fonts.back().color.index = 1;
    Fill none;
    Fill gray;
    gray.pattern = "gray125";
    // The order matters: a default CellFormat has fillId 0 and must find the "none" fill there,
    // which puts gray125 at index 1.
    t.fills = {none, gray};
    t.borders.push_back(Border{});
    t.styleFormats.push_back(CellFormat{});
    t.cellFormats.push_back(CellFormat{});
    CellStyle normal;
    normal.name = "Normal";
    normal.builtinId = 0;
    t.cellStyles.push_back(normal);
    return t;
}

void StyleTable::markLoaded() {
    original.fonts = fonts.size();
    original.fills = fills.size();
    original.borders = borders.size();
    original.cellFormats = cellFormats.size();
    original.styleFormats = styleFormats.size();
    original.cellStyles = cellStyles.size();
    original.numberFormats = numberFormats.size();
}

bool StyleTable::changedSinceLoad() const {
    // Comparing sizes is enough only while entries are appended and never edited in place. Tables
    // from defaults() count as changed until markLoaded() runs, since the stored counts start at
    // 0.
    return fonts.size() != original.fonts || fills.size() != original.fills ||
           borders.size() != original.borders || cellFormats.size() != original.cellFormats ||
           styleFormats.size() != original.styleFormats || cellStyles.size() != original.cellStyles ||
           numberFormats.size() != original.numberFormats || !addedDifferentials.empty();
}

// With differentialCount 5, the first added entry is numbered 5 and the next 6, so the count must
// be final before anything is added.
uint32_t StyleTable::findOrAddDifferential(const std::string& xml) {
    for (size_t i = 0; i < addedDifferentials.size(); ++i)
        if (addedDifferentials[i] == xml) return uint32_t(differentialCount + i);
    addedDifferentials.push_back(xml);
    return uint32_t(differentialCount + addedDifferentials.size() - 1);
}

namespace {
template <class T>
uint32_t findOrAdd(std::vector<T>& v, const T& item) {
    auto it = std::find(v.begin(), v.end(), item);
    if (it != v.end()) return uint32_t(it - v.begin());
    v.push_back(item);
    return uint32_t(v.size() - 1);
}
}  // namespace

uint32_t StyleTable::findOrAddFont(const Font& f) { return findOrAdd(fonts, f); }
uint32_t StyleTable::findOrAddFill(const Fill& f) { return findOrAdd(fills, f); }
uint32_t StyleTable::findOrAddBorder(const Border& b) { return findOrAdd(borders, b); }
uint32_t StyleTable::findOrAddCellFormat(const CellFormat& xf) { return findOrAdd(cellFormats, xf); }

uint32_t StyleTable::findOrAddNumberFormat(const std::string& code) {
    for (uint32_t id = 0; id < 50; ++id)
        if (!builtinNumberFormat(id).empty() && builtinNumberFormat(id) == code) return id;
    // Custom ids below 164 do not raise this. With ids 164 and 170 present, a new code gets 171
    // and the gap is left unfilled.
    uint32_t next = 164;
    for (const auto& [id, c] : numberFormats) {
        if (c == code) return id;
        if (id >= next) next = id + 1;
    }
    numberFormats[next] = code;
    return next;
}

// The result refers into cellFormats, so a later findOrAddCellFormat() that appends may invalidate
// it.
const CellFormat& StyleTable::cellFormat(uint32_t xfIndex) const {
    if (xfIndex < cellFormats.size()) return cellFormats[xfIndex];
    if (!cellFormats.empty()) return cellFormats[0];
    return kDefaultFormat;
}

std::string StyleTable::numberFormatCode(uint32_t xfIndex) const {
    uint32_t id = cellFormat(xfIndex).numFmtId;
    // Custom codes are searched first, so one the file defines wins over a built-in code with the
    // same id.
    auto it = numberFormats.find(id);
    if (it != numberFormats.end()) return it->second;
    const std::string& b = builtinNumberFormat(id);
    return b.empty() ? "General" : b;
}

const Font& StyleTable::font(uint32_t fontId) const {
    static const Font kDefault{};
    if (fontId < fonts.size()) return fonts[fontId];
    if (!fonts.empty()) return fonts[0];
    return kDefault;
}

}  // namespace korvane::engine
