// Range copy: the paste of a block of cells onto a sheet, within a workbook or into
// another. The destination block is replaced as a whole: cells the source block
// leaves empty become empty there.

#include <optional>
#include <unordered_map>

#include "engine/edit/book_label.h"
#include "engine/edit/copy_map.h"
#include "engine/edit/cross_book.h"
#include "engine/edit/formula_pass.h"
#include "engine/edit/results.h"
#include "engine/formula/function_traits.h"
#include "engine/edit/structure.h"
#include "engine/model/error.h"

namespace korvane::engine::edit {

namespace {

// The row is already the destination row, while the cells carry destination columns and are still
// in column order.
struct Incoming {
    int32_t row;
    std::vector<Cell> cells;  // formula cells index into `formulas` until written
};

// Where each shared formula group's master sits, for the texts of its dependents.
std::unordered_map<int32_t, std::pair<CellAddress, std::string>> sharedMasters(const Sheet& s) {
    std::unordered_map<int32_t, std::pair<CellAddress, std::string>> out;
    const auto& fs = s.formulas();
    for (const Row& r : s.rows())
        for (const Cell& c : r.cells)
            if (c.kind == CellKind::Formula && c.v.formula < fs.size() &&
                fs[c.v.formula].kind == FormulaCell::Kind::SharedMaster)
                out.emplace(fs[c.v.formula].sharedIndex,
                            std::make_pair(CellAddress{r.index, c.col}, fs[c.v.formula].text));
    return out;
}

// Turns a cell into the plain value v and leaves its style alone. A text is interned in the
// target's string table, since the cell holds an index into the table of its own workbook.
void setConstant(Cell& c, const Value& v, CopyMap& map, Workbook& target) {
    switch (v.type) {
        case ValueType::Empty: c.kind = CellKind::Blank; c.v.number = 0; break;
        case ValueType::Number: c.kind = CellKind::Number; c.v.number = v.number; break;
        case ValueType::String: c.kind = CellKind::String; c.v.string = target.strings.intern(v.text); break;
        case ValueType::Boolean: c.kind = CellKind::Boolean; c.v.boolean = v.boolean ? 1 : 0; break;
        case ValueType::Error: c.kind = CellKind::Error; c.v.error = uint8_t(v.error); break;
    }
}

}  // namespace

// Works in two halves. The first reads the block into `incoming` and `formulas`, with styles,
// strings and references already translated for the target; the second appends the formulas to the
// target's table and merges the rows. Arguments and sheet limits are checked before any of this,
// so a paste that does not fit throws without having touched the target's cells. Merged areas,
// change records and codec data follow once the cells are in place.
void copyRange(Sheet& source, const Area& block, Sheet& target, CellAddress destination) {
    if (!source.isWorksheet() || !target.isWorksheet())
        throw Error(ErrorKind::InvalidArgument, "只能在工作表之间复制单元格区域：" + source.name() + " → " + target.name());
    if (block.firstRow < 1 || block.firstCol < 1 || block.lastRow > kMaxRows || block.lastCol > kMaxCols ||
        block.firstRow > block.lastRow || block.firstCol > block.lastCol)
        throw Error(ErrorKind::InvalidArgument, "要复制的区域无效：" + source.name());
    if (destination.row < 1 || destination.col < 1)
        throw Error(ErrorKind::InvalidArgument, "复制的目标单元格无效：" + target.name());
    // Computed in 64 bits because the destination has no upper bound checked yet. Ten rows pasted
    // at row 1048570 would end at 1048570 + 10 - 1 = 1048579, which is past the last row and is
    // refused.
    const int64_t lastRow = int64_t(destination.row) + block.rowCount() - 1;
    const int64_t lastCol = int64_t(destination.col) + block.colCount() - 1;
    Workbook& to = target.workbook();
    if (lastRow > kMaxRows)
        throw Error(ErrorKind::TooLarge, "复制的区域超出了工作表的最后一行（第 1048576 行）：需要到第 " +
                                             std::to_string(lastRow) + " 行，工作表“" + target.name() + "”（" +
                                             bookLabel(to) + "）");
    if (lastCol > kMaxCols)
        throw Error(ErrorKind::TooLarge, "复制的区域超出了工作表的最后一列（第 16384 列 XFD）：需要到第 " +
                                             std::to_string(lastCol) + " 列，工作表“" + target.name() + "”（" +
                                             bookLabel(to) + "）");
    Workbook& from = source.workbook();
    // The pasted formulas take the source's results as they stand after its edits.
    settleResults(from);
    // Done before any row or formula of the target is looked at, so the paste lands on the sheet
    // as its edits left it.
    to.applyDeferredEdits();

    // The offset from source to destination, which may be negative: C5:D8 pasted at F2 gives dRows
    // = 2 - 5 = -3 and dCols = 6 - 3 = 3, and the destination F2:G5.
    const int32_t dRows = destination.row - block.firstRow, dCols = destination.col - block.firstCol;
    const Area dest{destination.row, destination.col, int32_t(lastRow), int32_t(lastCol)};
    CopyMap map(from, to);
    formula::ReferenceRewriter move;
    move.movingBy(dRows, dCols);
    move.pastingBlock(block, &source == &target);
    // Filled only for a paste between workbooks; later steps test it to know which case they are
    // in. The rewriter uses its mappings, so it has to live as long as `move` is used.
    std::optional<CrossBook> cross;
    if (&from != &to) {
        cross.emplace(from, to, source, target, false);
        cross->install(move);
    }

    // Read the whole block before writing: source and destination may overlap.
    const auto& fs = source.formulas();
    // Built at the first dependent that has no text of its own, so a block without such cells does
    // not pay for a scan of the whole sheet.
    std::unordered_map<int32_t, std::pair<CellAddress, std::string>> masters;
    bool mastersBuilt = false;
    std::vector<Incoming> incoming;
    std::vector<FormulaCell> formulas;
    const auto& rows = source.rows();
    // Rows are sorted by index and cells by column, so both searches jump to the block and both
    // loops stop at its far edge.
    auto rowIt = std::lower_bound(rows.begin(), rows.end(), block.firstRow,
                                  [](const Row& r, int32_t v) { return r.index < v; });
    for (; rowIt != rows.end() && rowIt->index <= block.lastRow; ++rowIt) {
        Incoming in{rowIt->index + dRows, {}};
        auto c = std::lower_bound(rowIt->cells.begin(), rowIt->cells.end(), block.firstCol,
                                  [](const Cell& x, int32_t v) { return x.col < v; });
        for (; c != rowIt->cells.end() && c->col <= block.lastCol; ++c) {
            Cell out = *c;
            out.col = uint16_t(c->col + dCols);
            out.style = map.style(c->style);
            out.flags &= uint8_t(~Cell::HasExtra);  // the extras belong to the source sheet
            if (c->kind == CellKind::String) {
                out.v.string = map.string(c->v.string);
            } else if (c->kind == CellKind::Formula && c->v.formula < fs.size()) {
                const FormulaCell& f = fs[c->v.formula];
                FormulaCell nf;
                // The source's result and outcome come along; the effect of the rewrite can only
                // raise that outcome further down.
                nf.cached = f.cached;
                nf.outcome = f.outcome;
                formula::RewriteEffect effect;
                bool asValue = false;
                switch (f.kind) {
                    case FormulaCell::Kind::Normal: nf.text = move.rewritten(f.text, target.name(), &effect); break;
                    case FormulaCell::Kind::SharedMaster: nf.text = move.rewritten(f.text, target.name(), &effect); break;
                    case FormulaCell::Kind::SharedChild: {
                        // Moved in two steps: first from the master to the dependent's own cell on
                        // the source, then by the paste. With a master in B2 reading A2, the
                        // dependent in B4 reads A4 (moved by 2 rows), and pasted at D9 it reads C9
                        // (5 rows and 2 columns more).
                        std::string text = f.text;
                        if (text.empty()) {
                            if (!mastersBuilt) masters = sharedMasters(source), mastersBuilt = true;
                            auto m = masters.find(f.sharedIndex);
                            // Without a master there is no text to move, so the cell arrives as
                            // its cached value.
                            if (m == masters.end()) { asValue = true; break; }
                            formula::ReferenceRewriter own;
                            own.movingBy(rowIt->index - m->second.first.row, c->col - m->second.first.col);
                            text = own.rewritten(m->second.second, source.name());
                        }
                        nf.text = move.rewritten(text, target.name(), &effect);
                        break;
                    }
                    case FormulaCell::Kind::Array:
                        // An array formula comes along only whole; a part of one is its values.
                        if (block.contains(f.ref)) {
                            nf.kind = FormulaCell::Kind::Array;
                            nf.text = move.rewritten(f.text, target.name(), &effect);
                            // moveArea can yield nothing, but an area inside the block lands
                            // inside the destination, whose limits were checked at the start.
                            nf.ref = *move.moveArea(f.ref);
                            nf.extra = f.extra;
                        } else {
                            asValue = true;
                        }
                        break;
                    case FormulaCell::Kind::DataTable: asValue = true; break;
                }
                if (asValue) {
                    // Replaces both the kind and the payload copied from the source cell, whose
                    // formula index would mean nothing in the target.
                    setConstant(out, f.cached, map, to);
                } else {
                    FormulaCell::Outcome o = outcomeOf(effect);
                    // It moved: where it is now is not where it asked.
                    if ((dRows != 0 || dCols != 0 || &source != &target) && (effect.traits & formula::Positional))
                        o = std::max(o, FormulaCell::Outcome::InputsChanged);
                    raiseOutcome(nf, o);
                    // Takes the text as it will stand in the target; fillCaches later stores the
                    // values of everything noted here, so it has to run after the last of these
                    // calls.
                    if (cross) cross->noteFormula(nf.text);
                    // A provisional index into `formulas`. It is replaced by the index in the
                    // target's table when the row is placed.
                    out.v.formula = uint32_t(formulas.size());
                    formulas.push_back(std::move(nf));
                }
            } else if (c->kind == CellKind::Formula) {
                // The index points outside the formula table, so there is neither text nor result
                // to bring; the cell arrives blank but keeps its style.
                out.kind = CellKind::Blank;
                out.v.number = 0;
            }
            in.cells.push_back(out);
        }
        // A row with nothing in the block is left out. Its counterpart in the target is still
        // emptied, as an old row with no incoming partner.
        if (!in.cells.empty()) incoming.push_back(std::move(in));
    }
    std::vector<Area> merges;
    // A merged area that only partly lies in the block is not brought along.
    for (const Area& m : source.mergesIntersecting(block))
        if (block.contains(m)) merges.push_back(*move.moveArea(m));

    // Formula texts join the target's table; cells then point at their new entries.
    std::vector<uint32_t> formulaIndex;
    formulaIndex.reserve(formulas.size());
    // Waits until the block has been read in full: when source and target are the same sheet, this
    // appends to the table the texts were read from. The position in formulaIndex equals the
    // provisional index held by the cells.
    for (FormulaCell& f : formulas) formulaIndex.push_back(target.addFormula(std::move(f)));

    // Merge the incoming rows into the target's rows in one pass. Only rows inside the
    // destination change; those above and below stay where they are (appending below
    // the last row, the common case, moves none of them).
    std::vector<Row>& all = target.mutableRows();
    auto byIndex = [](const Row& r, int32_t v) { return r.index < v; };
    // The segment [segFirst, segLast) covers the existing rows of the destination. With rows 2, 5,
    // 7 and 12 and a destination of rows 5 to 8, it is [1, 3) and `old` receives rows 5 and 7.
    const size_t segFirst = size_t(std::lower_bound(all.begin(), all.end(), dest.firstRow, byIndex) - all.begin());
    const size_t segLast = size_t(std::lower_bound(all.begin() + std::ptrdiff_t(segFirst), all.end(),
                                                   dest.lastRow + 1, byIndex) - all.begin());
    // The rows are moved out, which leaves hollow entries in `all` until the merged rows are put
    // back.
    std::vector<Row> old(std::make_move_iterator(all.begin() + std::ptrdiff_t(segFirst)),
                         std::make_move_iterator(all.begin() + std::ptrdiff_t(segLast)));
    std::vector<Row> out;
    out.reserve(old.size() + incoming.size());
    size_t i = 0, j = 0;
    // Empties the destination columns of a row, inserts the incoming cells if there are any, and
    // appends the row to `out`.
    auto place = [&](Row& r, Incoming* in) {
        if (r.index >= dest.firstRow && r.index <= dest.lastRow) {
            std::erase_if(r.cells, [&](const Cell& c) { return c.col >= dest.firstCol && c.col <= dest.lastCol; });
        }
        if (in) {
            for (Cell& c : in->cells)
                if (c.kind == CellKind::Formula) c.v.formula = formulaIndex[c.v.formula];
            // With the destination columns erased, this finds the first cell to the right of the
            // block, so the insertion keeps the cells in column order.
            auto pos = std::lower_bound(r.cells.begin(), r.cells.end(), dest.firstCol,
                                        [](const Cell& c, int32_t v) { return c.col < v; });
            r.cells.insert(pos, in->cells.begin(), in->cells.end());
        }
        out.push_back(std::move(r));
    };
    // Merges two lists sorted by row. Old rows 5 and 7 with incoming rows 6 and 7 give row 5
    // emptied, row 6 new, and row 7 with its block replaced.
    while (i < old.size() || j < incoming.size()) {
        if (j >= incoming.size() || (i < old.size() && old[i].index < incoming[j].row)) {
            place(old[i++], nullptr);
        } else if (i >= old.size() || incoming[j].row < old[i].index) {
            Row fresh;
            fresh.index = incoming[j].row;
            place(fresh, &incoming[j++]);
        } else {
            place(old[i++], &incoming[j++]);
        }
    }
    // With an unchanged number of rows the entries are refilled in place and the rows below do not
    // move.
    if (out.size() == segLast - segFirst) {
        std::move(out.begin(), out.end(), all.begin() + std::ptrdiff_t(segFirst));
    } else {
        all.erase(all.begin() + std::ptrdiff_t(segFirst), all.begin() + std::ptrdiff_t(segLast));
        all.insert(all.begin() + std::ptrdiff_t(segFirst), std::make_move_iterator(out.begin()),
                   std::make_move_iterator(out.end()));
    }

    if (cross) cross->fillCaches();
    // Formulas elsewhere that read the destination read the pasted cells now.
    to.results.note(target, dest, Workbook::ResultChanges::Kind::Pasted);
    if (!formulas.empty()) to.results.recalculateOnLoad = true;
    // Existing merged areas that touch the destination go first, even those reaching beyond it, so
    // that the ones added next do not overlap them.
    target.removeMerges([&](const Area& m) { return m.intersects(dest); });
    for (const Area& m : merges) target.addMerge(m);
    // A link's place is no reference that moves with the paste: it only follows the sheets.
    formula::ReferenceRewriter places;
    if (cross) cross->installForPlaces(places);
    // The codec gets a rewriter for link places only when the paste crosses workbooks; within one
    // workbook it gets null.
    if (target.codecData) target.codecData->rangePasted(target, source, block, destination, cross ? &places : nullptr);
}

}  // namespace korvane::engine::edit
