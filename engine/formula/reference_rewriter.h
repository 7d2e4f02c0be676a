#pragma once
// The one place where references change meaning after a structural edit. A
// rewriter describes the edit (rows deleted on a sheet, a block moved by an
// offset, sheets renamed or gone) and applies it to formula text, to areas and
// to rows, so that cell formulas, names, merged areas and what the codecs keep
// all follow the same rules.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/types.h"

namespace korvane::engine::formula {

struct RowSpan {
    int32_t first = 1, last = 1;  // inclusive
};

// The sheet part of a reference: sheets of this workbook (book 0) or of its external
// link [book]; first empty (book > 0) for a name of the other workbook itself ("[2]!Rate").
struct SheetRef {
    int32_t book = 0;
    std::string first, last;  // last equals first unless a 3-D span
    bool operator==(const SheetRef&) const = default;
};

// What a rewrite did to what the formula reads, so that the result cached with it is
// kept only while it still holds.
struct RewriteEffect {
    // Some reference reads other cells than before, or fewer: a range cut by deleted
    // rows, a whole-column reference on a sheet that lost rows, a 3-D span that lost an
    // end sheet, a pasted reference that no longer reads the copies of what it read, a
    // reference whose coordinates moved under ROW or COLUMN.
    bool inputsChanged = false;
    // Some reference became #REF!.
    bool refError = false;
    // The formula's function traits (function_traits.h), when the rewriter looked at its
    // tokens (always for a move by an offset and for formulas on a sheet losing rows).
    uint8_t traits = 0;
};

class ReferenceRewriter {
public:
    // New name of a sheet a reference names; nullopt when the sheet is gone.
    using SheetMap = std::function<std::optional<std::string>(const std::string& sheet)>;
    // Where a sheet-qualified reference points after the edit (a reference may leave this
    // workbook for a link, or come back from one); nullopt when it points nowhere.
    using RefMap = std::function<std::optional<SheetRef>(const SheetRef& ref)>;
    // New text of a defined name used without a sheet; nullopt keeps it.
    using NameMap = std::function<std::optional<std::string>(const std::string& name)>;

    // Rows deleted from a sheet, given in the sheet's rows before the deletion
    // (any order, overlaps allowed). References into them become #REF!, ranges
    // that span them shrink, references below move up; whole-column references
    // stay. Only references to that sheet change: unqualified ones in formulas
    // living on it, and qualified ones from anywhere.
    ReferenceRewriter& deletingRows(std::string sheet, std::vector<RowSpan> spans);
    // The paste of a copied block: relative rows and columns move by the offset,
    // absolute ones stay; a reference pushed off the sheet becomes #REF!.
    ReferenceRewriter& movingBy(int32_t rows, int32_t cols);
    // Sheet names in references pass through map (renames, a copy's own name,
    // sheets that are gone). tabOrder, when given, lets a 3-D span whose end sheet
    // is gone shrink to the sheets that remain, as the spreadsheet program does.
    ReferenceRewriter& mappingSheets(SheetMap map, std::vector<std::string> tabOrder = {});
    // Every sheet-qualified reference, [n] ones included, passes through map (after the
    // sheet map, for this workbook's sheets). Path forms ('C:\d\[b.xlsx]S'!A1) stay.
    ReferenceRewriter& mappingRefs(RefMap map);
    // Unqualified defined names pass through map (a name brought along under another name).
    ReferenceRewriter& mappingNames(NameMap map);
    // With movingBy: the move pastes `block` (a block of the source sheet, in its
    // coordinates); ontoItsOwnSheet when the destination is that very sheet. Changes no
    // text; lets the effect tell references that read the pasted copies of what they read
    // from those that now read other cells.
    ReferenceRewriter& pastingBlock(const Area& block, bool ontoItsOwnSheet);
    // Only formulas holding this text can change (a cheap test that spares tokenizing the
    // rest, e.g. "[3]" when only references into link 3 move).
    ReferenceRewriter& onlyWhereContains(std::string needle);

    // Rewrites formula text that lives on hostSheet (the sheet unqualified references
    // point at; empty for defined names). Returns whether anything changed. When effect
    // is given, it is filled with what the rewrite did to the formula's inputs.
    bool rewrite(std::string& formula, std::string_view hostSheet, RewriteEffect* effect = nullptr) const;
    std::string rewritten(std::string_view formula, std::string_view hostSheet, RewriteEffect* effect = nullptr) const;
    // The new text, or nullopt when the formula stays as it is.
    std::optional<std::string> rewriteIfChanged(std::string_view formula, std::string_view hostSheet,
                                                RewriteEffect* effect = nullptr) const;
    // False when the formula, and every copy of it moved elsewhere on its sheet (the
    // dependents of a shared formula), surely stays as it is.
    bool mayAffect(std::string_view formula, std::string_view hostSheet) const;

    // ---- row deletion, for things kept as areas and rows on the edited sheet ----
    bool deletesRows() const { return !spans_.empty(); }
    bool deletesRowsOf(std::string_view sheet) const;
    const std::string& editedSheet() const { return editedSheet_; }
    const std::vector<RowSpan>& deletedRows() const { return spans_; }  // sorted, disjoint
    // A row's new number; nullopt when it was deleted.
    std::optional<int32_t> mapRow(int32_t row) const;
    // A row's new number; a deleted row maps to the row that now takes its place
    // (for anchors and split points that must land somewhere).
    int32_t mapRowClamped(int32_t row) const;
    // An area after the deletion: shrunk when cut, nullopt when wholly deleted.
    // Areas covering whole columns (rows 1 to the last) are left as they are.
    std::optional<Area> mapArea(const Area& area) const;
    // A space-separated list of areas ("A1:B3 D5"), as ranges of conditional formats
    // and validations are written; areas wholly deleted drop out; empty when none remain.
    std::string mapAreaList(std::string_view list) const;

    // ---- offset move ----
    int32_t rowOffset() const { return dRows_; }
    int32_t colOffset() const { return dCols_; }
    // An area moved by the offset; nullopt when it leaves the sheet.
    std::optional<Area> moveArea(const Area& area) const;

private:
    int32_t deletedBefore(int32_t row) const;  // deleted rows with a smaller number
    const RowSpan* spanHolding(int32_t row) const;
    // Row range r1..r2 after the deletion; false when wholly deleted.
    bool mapRows(int32_t& r1, int32_t& r2) const;

    std::string editedSheet_;
    std::vector<RowSpan> spans_;
    std::vector<int32_t> deletedUpTo_;  // deleted rows in spans_[0..i]
    int32_t dRows_ = 0, dCols_ = 0;
    std::optional<Area> pasted_;
    bool pastedOntoOwnSheet_ = false;
    SheetMap sheetMap_;
    std::vector<std::string> tabOrder_;
    RefMap refMap_;
    NameMap nameMap_;
    std::string needle_;
};

}  // namespace korvane::engine::formula
