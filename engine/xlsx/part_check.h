#pragma once
// Reading a part of a package through once to see that it can be read, without
// building anything from it: its bytes inflate to what the stored CRC promises, its
// XML is well formed (and declares no document type), and a worksheet holds nothing
// the sheet reader refuses (a row or column beyond the grid, a cell address it cannot
// read, a shared-string index that is not a number, a merged area beyond the grid).
//
// The XML is scanned in chunks as it inflates, so a large part never sits whole in
// memory and costs about one pass of the sheet reader's scanner.

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane::engine::zip {
class Archive;
struct Entry;
}  // namespace korvane::engine::zip

namespace korvane::engine::xlsx {

enum class PartKind : uint8_t {
    Bytes,          // only inflated and its CRC compared
    Xml,            // also well formed
    Worksheet,      // also what the sheet reader needs
    SharedStrings,  // also the number of entries counted
};

struct PartCheck {
    // Empty when the part reads; else the reason as the codec's damage messages give it
    // between their brackets ("xl/worksheets/sheet1.xml：行号超出范围（0）").
    std::string damage;
    // Worksheet: the highest shared-string index a cell names (-1 for none); the part
    // reads only with a table that has more entries than this.
    int64_t lastStringIndex = -1;
    // SharedStrings: the entries (<si>) of the table.
    size_t items = 0;

    bool readable() const { return damage.empty(); }
};

PartCheck checkPart(const zip::Archive& archive, const zip::Entry& entry, PartKind kind);

}  // namespace korvane::engine::xlsx
