#pragma once
// The drawing layer of a worksheet as its kept records hold it: the OfficeArt records
// of its MSODRAWING records ([MS-ODRAW]) with the OBJ, TXO and embedded chart records
// between them and the NOTE records of its comments ([MS-XLS] 2.1.7.20.5). Its
// top-level shapes can be moved to other rows or removed together with every record
// that belongs to them, so that rows cut from a sheet take their drawings along.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/xls/xls_data.h"

namespace korvane::engine::xls {

// OfficeArtClientAnchorSheet: 0-based columns and rows, with offsets inside them.
struct ShapeAnchor {
    uint16_t flags = 0;
    uint16_t colLeft = 0, dxLeft = 0, rowTop = 0, dyTop = 0, colRight = 0, dxRight = 0, rowBottom = 0, dyBottom = 0;
};

struct DrawnShape {
    std::optional<ShapeAnchor> anchor;
    uint16_t objectType = 0xFFFF;  // the OBJ's ot (25 for a comment); 0xFFFF when it has none
    uint16_t objectId = 0;
    // A comment's cell from its NOTE record (1-based row and column).
    std::optional<std::pair<int32_t, int32_t>> noteCell;

    // What the caller wants done with it.
    bool remove = false;
    std::optional<ShapeAnchor> moveTo;
};

class SheetDrawing {
public:
    enum class State { None, Readable, Unreadable };
    // The drawing the items hold; Unreadable when its records do not form one drawing
    // this code can edit soundly (the caller then leaves them as they are).
    static SheetDrawing read(const std::vector<Item>& items);

    State state() const { return state_; }
    std::vector<DrawnShape> shapes;

    // Writes the decisions into items: removed shapes go with their OBJ, TXO, chart and
    // NOTE records; moved anchors are rewritten; the container lengths and the shape
    // count follow. A validation list's drop-down arrow that went is unnamed in DVAL.
    void apply(std::vector<Item>& items) const;

private:
    struct Span {
        size_t begin = 0, end = 0;  // bytes in the drawing stream
        size_t anchorAt = SIZE_MAX; // where the anchor's body starts
        uint32_t spContainers = 0;  // shapes it holds (a group counts its members)
        std::vector<size_t> items;  // the OBJ, TXO, CONTINUE and chart records that belong to it
        size_t noteItem = SIZE_MAX;
    };
    State state_ = State::None;
    std::string stream_;
    std::vector<std::pair<size_t, std::pair<size_t, size_t>>> pieces_;  // MSODRAWING item -> its bytes
    size_t groupAt_ = 0, fdgAt_ = SIZE_MAX;
    std::vector<Span> spans_;  // one per shape
};

// How often each picture of the workbook's BLIP store (1-based BSE index) is used by the
// drawings in a worksheet's items or in a kept substream (chart sheets), at any depth.
void countBlipUses(const std::vector<Item>& items, std::map<uint32_t, uint32_t>& uses);
void countBlipUses(const std::string& substream, std::map<uint32_t, uint32_t>& uses);

}  // namespace korvane::engine::xls
