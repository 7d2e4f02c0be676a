#pragma once
// Cell coordinates, areas and the A1 notation shared by every part of the engine.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::engine {

// The file formats the engine reads and writes.
enum class FileFormat : uint8_t { Xlsx, Xlsm, Xltx, Xltm, Xls };

// Rows and columns are 1-based, as in the spreadsheet program.
constexpr int32_t kMaxRows = 1048576;
constexpr int32_t kMaxCols = 16384;
constexpr int32_t kMaxRowsXls = 65536;
constexpr int32_t kMaxColsXls = 256;

struct CellAddress {
    int32_t row = 1;
    int32_t col = 1;
    bool operator==(const CellAddress&) const = default;
};

// A rectangular block of cells, inclusive on both ends.
struct Area {
    int32_t firstRow = 1;
    int32_t firstCol = 1;
    int32_t lastRow = 1;
    int32_t lastCol = 1;

    bool operator==(const Area&) const = default;
    int32_t rowCount() const { return lastRow - firstRow + 1; }
    int32_t colCount() const { return lastCol - firstCol + 1; }
    int64_t cellCount() const { return int64_t(rowCount()) * colCount(); }
    bool contains(int32_t r, int32_t c) const {
        return r >= firstRow && r <= lastRow && c >= firstCol && c <= lastCol;
    }
    bool contains(const Area& o) const {
        return o.firstRow >= firstRow && o.lastRow <= lastRow && o.firstCol >= firstCol && o.lastCol <= lastCol;
    }
    bool intersects(const Area& o) const {
        return !(o.lastRow < firstRow || o.firstRow > lastRow || o.lastCol < firstCol || o.firstCol > lastCol);
    }
    bool isSingleCell() const { return firstRow == lastRow && firstCol == lastCol; }
};

// "A" -> 1, "XFD" -> 16384; nullopt for anything that is not 1-3 letters within the limit.
std::optional<int32_t> columnFromLetters(std::string_view letters);
// 1 -> "A", 28 -> "AB".
std::string columnLetters(int32_t col);

// "B7" (also "$B$7") -> {7, 2}.
std::optional<CellAddress> parseCellRef(std::string_view text);
// "A1:C3", "B2", "$A$1:$C$3" -> Area. Whole rows/columns are not accepted here.
std::optional<Area> parseAreaRef(std::string_view text);

// "B7" or "A1:C3" in relative form, as sheet XML writes references.
std::string cellRef(int32_t row, int32_t col);
std::string areaRef(const Area& a);
// "$B$7" or "$A$1:$C$3": the form Excel's Range.Address gives.
std::string absoluteAddress(const Area& a);

}  // namespace korvane::engine
