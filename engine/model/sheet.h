#pragma once
// A sheet of a workbook and, for worksheets, its cells in a compact row store.
//
// A sheet read from a file is parsed only when something first touches its
// content: until then its codec keeps the source bytes and can write them back
// unchanged. Every member that changes the content marks the sheet dirty.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <algorithm>
#include <string>
#include <vector>

#include "engine/model/types.h"
#include "engine/model/value.h"

namespace korvane::engine {

class Workbook;
class Sheet;
namespace formula {
class ReferenceRewriter;
}

enum class SheetKind : uint8_t { Worksheet, Chart, Other };  // Other: dialog and macro sheets
enum class Visibility : uint8_t { Visible, Hidden, VeryHidden };

enum class CellKind : uint8_t { Blank, Number, String, Boolean, Error, Formula };

// 16 bytes: the store holds millions of these.
struct Cell {
    uint16_t col = 1;
    CellKind kind = CellKind::Blank;
    uint8_t flags = 0;
    uint32_t style = 0;  // index into the workbook's cell formats
    union {
        double number;     // Number
        uint32_t string;   // String: index into the workbook's string table
        uint32_t formula;  // Formula: index into the sheet's formula table
        uint8_t boolean;   // Boolean
        uint8_t error;     // Error (ErrorCode)
    } v{0.0};

    enum Flags : uint8_t {
        InlineString = 1,  // the source wrote the string inline; keep doing so
        HasExtra = 2,      // attributes the model does not hold are in the sheet's extras
    };
};
static_assert(sizeof(Cell) == 16);

struct FormulaCell {
    enum class Kind : uint8_t { Normal, Array, SharedMaster, SharedChild, DataTable };
    // What the edits since the workbook's last results pass (engine/edit/results.h) did
    // to the result: Kept, its inputs changed (the result is dropped), or a reference became
    // #REF! (the result becomes #REF!, or is dropped where a function may absorb the error).
    // The pass carries it into `cached`, with the results of the formulas that read this
    // one, and resets it. Not saved.
    enum class Outcome : uint8_t { Kept, InputsChanged, RefError };
    Kind kind = Kind::Normal;
    Outcome outcome = Outcome::Kept;
    std::string text;    // without the leading "="; empty for a shared child until expanded
    // The value the file stored with it. Empty means the result is not known (the file
    // stored none, or an edit changed what the formula reads): both codecs then write the
    // formula without a result (.xlsx <f> without <v>, .xls the empty-string result) for the
    // reading program to compute, and the cell shows as empty text.
    Value cached;
    Area ref;            // Array and SharedMaster: the range it covers
    int32_t sharedIndex = -1;
    std::string extra;   // codec-specific attributes kept verbatim (data tables, aca ...)
};

struct Row {
    int32_t index = 1;
    uint32_t style = 0;
    float height = 0;
    uint16_t flags = 0;
    uint8_t outlineLevel = 0;
    uint32_t extra = 0;  // index into Sheet::extras (0 = none): attributes kept verbatim
    std::vector<Cell> cells;  // sorted by column

    enum Flags : uint16_t {
        HasHeight = 1, CustomHeight = 2, Hidden = 4, CustomFormat = 8, Collapsed = 16,
        ThickTop = 32, ThickBottom = 64, Phonetic = 128,
    };
    bool hasProperties() const { return flags != 0 || outlineLevel != 0 || extra != 0 || style != 0; }
};

struct ColumnInfo {
    int32_t first = 1, last = 1;
    double width = 0;
    uint32_t style = 0;
    bool hasWidth = false, customWidth = false, hidden = false, bestFit = false, collapsed = false,
         phonetic = false;
    uint8_t outlineLevel = 0;
    bool operator==(const ColumnInfo&) const = default;
};

// A link of cells in a form both codecs understand, for a paste from a sheet one codec
// keeps into a sheet the other keeps: an address outside the workbook (a web or mail
// address, a file) or a place inside it, with the text shown and the tip.
struct CellLink {
    Area area;
    std::string address;   // "https://…", "mailto:…", a file path; empty for a place inside
    std::string location;  // "Sheet2!A1" or a defined name; may go with an address
    std::string display, tooltip;
};

// What a codec keeps of its own beside the model (source bytes, elements the model
// does not hold). Each codec derives its own and finds it again by dynamic_cast.
//
// The structural edits (engine/edit) tell it what changed through the hooks below,
// so that what only the codec holds (hyperlinks, conditional formats, validations,
// the auto-filter, tables, comment and drawing anchors, breaks, panes, the
// dimension, chart and pivot references) follows the cells. Every hook has a
// do-nothing default: a codec that keeps none of these need not override any.
struct CodecData {
    virtual ~CodecData() = default;

    // Rows of `sheet` (whose codec data this is) were deleted; the rewriter maps rows
    // and areas of the sheet (mapRow, mapRowClamped, mapArea, mapAreaList) and
    // rewrites formula text kept for it (rewrite with the sheet's name as host).
    virtual void rowsDeleted(Sheet& sheet, const formula::ReferenceRewriter& rewriter) {}
    // References in formula text changed meaning without the rows of this sheet moving:
    // rows deleted on another sheet, a sheet deleted or renamed. `sheet` is null when
    // called on a workbook's codec data (chart series, pivot caches, external links).
    virtual void referencesRewritten(Sheet* sheet, const formula::ReferenceRewriter& rewriter) {}
    // The codec data for `copy`, a copy of `source` (this one's sheet) that now lives in
    // copy.workbook(), maybe another workbook. `rewriter` turns the source's formulas
    // into the copy's; `mapStyle` maps the source's cell format indices to the target's.
    // nullptr: the copy carries nothing of the codec's.
    virtual std::shared_ptr<CodecData> copyFor(const Sheet& source, Sheet& copy,
                                               const formula::ReferenceRewriter& rewriter,
                                               const std::function<uint32_t(uint32_t)>& mapStyle) const {
        return nullptr;
    }
    // Cells of `block` on `source` were pasted onto `sheet` (whose codec data this is)
    // with the block's top-left at `destination`; the pasted block replaced what the
    // destination held. What the codec keeps for cells (validations, links …) follows.
    // `places` (between workbooks; null within one) turns a place of the source
    // workbook, a link's location such as "Sheet2!A1", into the same place seen from
    // this one (it may become "[2]Sheet2!A1", a place in the linked source file).
    virtual void rangePasted(Sheet& sheet, const Sheet& source, const Area& block, CellAddress destination,
                             const formula::ReferenceRewriter* places) {}
    // For a paste into a sheet another codec keeps: the links of the cells of `block` on
    // `sheet` (whose codec data this is), and what else the block's cells carry that
    // only this codec can paste, each kind as the user knows it ("批注", "条件格式").
    virtual std::vector<CellLink> linksIn(const Sheet& sheet, const Area& block) const { return {}; }
    virtual std::vector<std::string> keptOnlyHereIn(const Sheet& sheet, const Area& block) const { return {}; }
    // Called on a workbook's codec data: `sheet` was removed from `book` (its parts can go).
    virtual void sheetRemoved(Workbook& book, Sheet& sheet) {}
    // For a sheet not loaded yet: false when its content surely never names the sheet
    // `name`, so a rewrite of references to that sheet need not parse it.
    virtual bool mayMention(const Sheet& sheet, const std::string& name) const { return true; }
    // For a sheet not loaded yet: false when it surely holds no formula, so that a pass
    // over the workbook's formulas need not parse it.
    virtual bool mayHoldFormulas(const Sheet& sheet) const { return true; }
    // The tables (list objects) of the sheet, by the name formulas use for them, with
    // the areas they cover, for the formulas that read them ("Sales[Amount]").
    struct Table {
        std::string name;
        Area area;
    };
    virtual std::vector<Table> tables(const Sheet& sheet) const { return {}; }
    // What saving `sheet` in `format` leaves out of what this codec keeps for it, as a
    // sentence for the user; empty when nothing is lost (always for the codec's own
    // format, which writes all of it).
    virtual std::string lostWhenSavedAs(const Sheet& sheet, FileFormat format) const { return {}; }
    // Whether the file protects this sheet's cells from changes (sheet protection on).
    virtual bool protectsContents(const Sheet& sheet) const { return false; }
    // Called on a workbook's codec data: whether the workbook's structure is locked
    // (no sheets may be added, moved or deleted).
    virtual bool protectsStructure() const { return false; }
};

// Parses a sheet's content on first touch.
struct SheetLoader {
    virtual ~SheetLoader() = default;
    virtual void load(Sheet& sheet) = 0;
};

class Sheet {
public:
    Sheet(Workbook& book, std::string name, SheetKind kind);

    Workbook& workbook() const { return *book_; }
    // Unique within the process: a handle that outlived its sheet can tell it from a
    // new sheet that happens to live at the same address.
    uint64_t serial() const { return serial_; }
    const std::string& name() const { return name_; }
    void setName(std::string name);  // no checks here; the automation layer validates
    SheetKind kind() const { return kind_; }
    bool isWorksheet() const { return kind_ == SheetKind::Worksheet; }
    Visibility visibility() const { return visibility_; }
    void setVisibility(Visibility v);

    // ---- content (worksheets) ----
    const std::vector<Row>& rows() const;
    std::vector<Row>& mutableRows();  // marks dirty
    const Row* findRow(int32_t row) const;
    Row& rowAt(int32_t row);           // creates the row; marks dirty

    const Cell* findCell(int32_t row, int32_t col) const;
    Cell& cellAt(int32_t row, int32_t col);  // creates a blank cell; marks dirty

    // The value a cell holds (a formula's cached value); empty for no cell.
    Value value(int32_t row, int32_t col) const;
    // Formula text without "=", or nullopt when the cell holds none. Shared children
    // give their expanded text when the codec expanded them, else empty.
    std::optional<std::string> formula(int32_t row, int32_t col) const;
    // Writes a constant (an empty value clears the content); keeps the cell's style.
    void setValue(int32_t row, int32_t col, const Value& v);
    // Writes a formula with the result the caller vouches for; the saved file asks its
    // reader to recalculate.
    void setFormula(int32_t row, int32_t col, std::string text, Value cached);

    // The format index that applies to a cell: its own, else its row's, else its column's.
    uint32_t effectiveStyle(int32_t row, int32_t col) const;
    void setStyle(int32_t row, int32_t col, uint32_t style);

    const std::vector<FormulaCell>& formulas() const;
    std::vector<FormulaCell>& mutableFormulas();
    uint32_t addFormula(FormulaCell f);

    const std::vector<Area>& merges() const;
    std::vector<Area>& mutableMerges();  // marks dirty; the lookup index is rebuilt on next use
    // The merged area holding the cell, if any (indexed: cheap with many merged areas).
    std::optional<Area> mergeAt(int32_t row, int32_t col) const;
    // Every merged area that shares a cell with the area.
    std::vector<Area> mergesIntersecting(const Area& area) const;
    // Adds a merged area (the caller keeps areas from overlapping); keeps the index.
    void addMerge(const Area& area);
    // Removes the merged areas for which pred is true; returns how many.
    template <class Pred>
    size_t removeMerges(Pred pred) {
        auto& m = mutableMerges();
        size_t before = m.size();
        std::erase_if(m, pred);
        return before - m.size();
    }

    const std::vector<ColumnInfo>& columns() const;
    std::vector<ColumnInfo>& mutableColumns();
    const ColumnInfo* columnInfo(int32_t col) const;

    // Attribute text kept verbatim for rows and cells (index 0 is the empty text).
    std::vector<std::string>& extras() { return extras_; }
    const std::vector<std::string>& extras() const { return extras_; }

    // Bounding box of every cell record (value or format) and merged area; nullopt when none.
    std::optional<Area> contentBounds() const;
    // Excel's used range: the bounding box above, or A1 on a sheet with nothing in it.
    Area usedRange() const;

    // ---- lazy loading and change tracking ----
    void setLoader(std::unique_ptr<SheetLoader> loader) { loader_ = std::move(loader); }
    bool isLoaded() const { return loader_ == nullptr; }
    void ensureLoaded() const;
    bool isDirty() const { return dirty_; }
    void markDirty() { ensureLoaded(); dirty_ = true; }
    void clearDirty() { dirty_ = false; }

    // For a deferred edit: marks the sheet changed without loading it (the edit loads
    // it when carried out).
    void markDirtyUnloaded() { dirty_ = true; }
    // While a loader runs: rows (first, last, numbered as in the file, sorted,
    // disjoint) that the pending deferred edits drop. A loader may leave them out,
    // except rows holding the master of a shared formula: nothing reads them before
    // the edits are carried out, and the edits remove them.
    using RowSpans = std::vector<std::pair<int32_t, int32_t>>;
    const RowSpans& droppableRows() const { return droppable_; }

    std::shared_ptr<CodecData> codecData;
    // The sheet's tab colour and similar view settings live in the codec data.

private:
    void touch() { ensureLoaded(); dirty_ = true; boundsValid_ = false; }
    // Carries out the workbook's deferred structural edits before content they change
    // is shown: always (formula text anywhere may refer to the edited rows), for this
    // sheet's row store, or only when `row` is at or below the first edited row.
    void settleAll() const;
    void settleThisSheet() const;
    void settleFrom(int32_t row) const;
    uint32_t inheritedStyle(const Row& r, int32_t col) const;
    std::vector<Row>::iterator lowerRow(int32_t row);
    std::vector<Row>::const_iterator lowerRow(int32_t row) const;

    Workbook* book_;
    uint64_t serial_;
    std::string name_;
    SheetKind kind_;
    Visibility visibility_ = Visibility::Visible;
    mutable std::unique_ptr<SheetLoader> loader_;
    bool dirty_ = false;
    RowSpans droppable_;

    std::vector<Row> rows_;
    std::vector<FormulaCell> formulas_;
    std::vector<Area> merges_;
    // Merged areas by blocks of rows, built on first lookup.
    mutable std::vector<std::vector<uint32_t>> mergeIndex_;
    mutable bool mergeIndexValid_ = false;
    void indexMerge(uint32_t i) const;
    void buildMergeIndex() const;
    std::vector<ColumnInfo> columns_;
    // contentBounds() as last computed; every content change goes through touch(), which
    // drops it (batch runs ask for the used range of a growing sheet after every append).
    mutable std::optional<Area> bounds_;
    mutable bool boundsValid_ = false;
    std::vector<std::string> extras_{std::string()};

    friend class SheetContentAccess;
};

}  // namespace korvane::engine
