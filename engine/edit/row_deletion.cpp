// Row deletion. A deletion is recorded, not carried out: the rows of the sheet and
// every formula that refers to them are moved in one pass when something next
// looks at what the deletions change (see Workbook::DeferredEdits). Deleting k rows
// one by one from a sheet of n rows so costs about n + k, not n * k.

#include <algorithm>
#include <map>
#include <optional>

#include "engine/edit/formula_pass.h"
#include "engine/formula/function_traits.h"
#include "engine/edit/structure.h"
#include "engine/model/error.h"

namespace korvane::engine::edit {

namespace {

class PendingRowDeletions final : public Workbook::DeferredEdits {
public:
    explicit PendingRowDeletions(Sheet& s) { sheet = &s; }

    // Rows first..last as the sheet numbers them now, with the deletions so far taken out.
    void add(int32_t first, int32_t last) {
        int32_t a = original(first), b = original(last);
        auto it = spans_.lower_bound(a);
        if (it != spans_.begin() && std::prev(it)->second >= a - 1) --it;
        if (it == spans_.end() || it->first > b + 1) {
            spans_.emplace(a, b);
        } else {
            // The first span it touches takes it in, and any later ones it reaches; its
            // node is re-keyed rather than freed and made again (a split deletes tens of
            // thousands of single rows, each next to the span before).
            auto node = spans_.extract(it++);
            b = std::max(b, node.mapped());
            while (it != spans_.end() && it->first <= b + 1) {
                b = std::max(b, it->second);
                it = spans_.erase(it);
            }
            node.key() = std::min(a, node.key());
            node.mapped() = b;
            spans_.insert(std::move(node));
        }
        firstRow = spans_.begin()->first;
    }

    void apply(Workbook& book) override;
    std::vector<std::pair<int32_t, int32_t>> droppableRows() const override {
        return {spans_.begin(), spans_.end()};
    }

private:
    // The row number before any recorded deletion of the row numbered `row` now.
    // Deleting from the bottom up, every new row lies above the recorded ones: one step.
    int32_t original(int32_t row) const {
        for (const auto& [a, b] : spans_) {
            if (a > row) break;
            row += b - a + 1;
        }
        return row;
    }

    std::map<int32_t, int32_t> spans_;  // first -> last, in the rows before any deletion
};

void compactFormulas(Sheet& sheet) {
    const std::vector<FormulaCell>& fs = sheet.formulas();
    if (fs.empty()) return;
    std::vector<uint32_t> remap(fs.size(), UINT32_MAX);
    uint32_t used = 0;
    for (const Row& r : sheet.rows())
        for (const Cell& c : r.cells)
            if (c.kind == CellKind::Formula && c.v.formula < fs.size() && remap[c.v.formula] == UINT32_MAX)
                remap[c.v.formula] = used++;
    if (used == fs.size()) return;
    std::vector<FormulaCell> kept(used);
    std::vector<FormulaCell>& mf = sheet.mutableFormulas();
    for (size_t i = 0; i < mf.size(); ++i)
        if (remap[i] != UINT32_MAX) kept[remap[i]] = std::move(mf[i]);
    mf = std::move(kept);
    for (Row& r : sheet.mutableRows())
        for (Cell& c : r.cells)
            if (c.kind == CellKind::Formula && c.v.formula < remap.size()) c.v.formula = remap[c.v.formula];
}

// Like rewriteSheetFormulas, but only for formulas of cells outside the deleted rows:
// the others go with their cells (a split keeping 1,000 of 100,000 rows need not
// tokenize the 99,000 formulas it drops). A formula that moves up and asks where it is
// (ROW, COLUMN) loses its result. Returns whether any formula moved or changed.
bool rewriteSurvivingFormulas(Sheet& sheet, const std::vector<formula::RowSpan>& spans,
                              const formula::ReferenceRewriter& rw) {
    const std::vector<FormulaCell>& fs = sheet.formulas();
    if (fs.empty()) return false;
    enum : char { Gone = 0, Stays = 1, MovesUp = 2 };
    std::vector<char> live(fs.size(), Gone);
    size_t k = 0;
    bool moved = false;
    for (const Row& r : sheet.rows()) {
        while (k < spans.size() && spans[k].last < r.index) ++k;
        if (k < spans.size() && spans[k].first <= r.index) continue;
        const char state = r.index > spans.front().first ? MovesUp : Stays;
        for (const Cell& c : r.cells)
            if (c.kind == CellKind::Formula && c.v.formula < fs.size()) {
                live[c.v.formula] = std::max(live[c.v.formula], state);
                moved = moved || state == MovesUp;
            }
    }
    const std::string host = sheet.name();
    struct Change {
        size_t index;
        std::optional<std::string> text;
        FormulaCell::Outcome outcome;
    };
    std::vector<Change> changes;
    for (size_t i = 0; i < fs.size(); ++i) {
        if (live[i] == Gone || fs[i].kind == FormulaCell::Kind::SharedChild) continue;
        formula::RewriteEffect effect;
        std::optional<std::string> t = rw.rewriteIfChanged(fs[i].text, host, &effect);
        FormulaCell::Outcome o = outcomeOf(effect);
        if (live[i] == MovesUp && (effect.traits & formula::Positional)) o = std::max(o, FormulaCell::Outcome::InputsChanged);
        if (t || o != FormulaCell::Outcome::Kept) changes.push_back({i, std::move(t), o});
    }
    if (changes.empty()) return moved;
    std::vector<FormulaCell>& mf = sheet.mutableFormulas();
    for (Change& c : changes) {
        if (c.text) mf[c.index].text = std::move(*c.text);
        raiseOutcome(mf[c.index], c.outcome);
    }
    return true;
}

// What the results pass keeps of earlier changes to this sheet follows its rows; the
// rows below the first deleted one now hold what was further down.
void moveNotedChanges(Workbook& book, const Sheet& sheet, const formula::ReferenceRewriter& rw, int32_t firstDeleted) {
    Workbook::ResultChanges& results = book.results;
    std::erase_if(results.changes, [&](Workbook::ResultChanges::Change& c) {
        if (c.sheet != sheet.serial()) return false;
        std::optional<Area> a = rw.mapArea(c.area);
        if (!a) return true;
        if (c.kind == Workbook::ResultChanges::Kind::Shifted) a->lastRow = kMaxRows;
        c.area = *a;
        return false;
    });
    results.note(sheet, Area{firstDeleted, 1, kMaxRows, kMaxCols}, Workbook::ResultChanges::Kind::Shifted);
    results.contentChanged = true;
}

}  // namespace

void PendingRowDeletions::apply(Workbook& book) {
    Sheet& s = const_cast<Sheet&>(*sheet);
    std::vector<formula::RowSpan> spans;
    spans.reserve(spans_.size());
    for (const auto& [a, b] : spans_) spans.push_back({a, b});
    formula::ReferenceRewriter rw;
    rw.deletingRows(s.name(), spans);

    // The sheet itself: formulas first, while every cell is still where its text says.
    expandSharedFormulas(s, [](const FormulaCell&) { return true; });
    if (rewriteSurvivingFormulas(s, spans, rw)) book.results.recalculateOnLoad = true;
    {
        std::vector<FormulaCell>& mf = s.mutableFormulas();
        for (FormulaCell& f : mf)
            if (f.kind == FormulaCell::Kind::Array || f.kind == FormulaCell::Kind::DataTable)
                if (auto a = rw.mapArea(f.ref)) f.ref = *a;
    }

    std::vector<Row>& rows = s.mutableRows();
    size_t w = 0;
    size_t k = 0;
    int32_t removedAbove = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        int32_t idx = rows[i].index;
        while (k < spans.size() && spans[k].last < idx) {
            removedAbove += spans[k].last - spans[k].first + 1;
            ++k;
        }
        if (k < spans.size() && spans[k].first <= idx) continue;
        rows[i].index = idx - removedAbove;
        if (w != i) rows[w] = std::move(rows[i]);
        ++w;
    }
    rows.erase(rows.begin() + std::ptrdiff_t(w), rows.end());
    compactFormulas(s);

    std::vector<Area> merges;
    for (const Area& m : s.merges())
        if (auto a = rw.mapArea(m); a && !a->isSingleCell()) merges.push_back(*a);
    if (merges != s.merges()) s.mutableMerges() = std::move(merges);

    if (s.codecData) s.codecData->rowsDeleted(s, rw);
    rewriteOtherSheets(book, &s, rw, s.name());
    rewriteNames(book, rw);
    moveNotedChanges(book, s, rw, spans.front().first);
}

void deleteRows(Sheet& sheet, int32_t first, int32_t last) {
    if (!sheet.isWorksheet())
        throw Error(ErrorKind::InvalidArgument, "只能在工作表中删除行：" + sheet.name());
    if (first < 1 || last > kMaxRows || first > last)
        throw Error(ErrorKind::InvalidArgument, "要删除的行超出了工作表的范围（第 " + std::to_string(first) +
                                                    " 至 " + std::to_string(last) + " 行）：" + sheet.name());
    Workbook& book = sheet.workbook();
    auto* pending = dynamic_cast<PendingRowDeletions*>(book.deferredEdits.get());
    if (book.deferredEdits && (!pending || pending->sheet != &sheet)) {
        book.applyDeferredEdits();
        pending = nullptr;
    }
    // An unloaded sheet stays so until the deletions are carried out: its loader may
    // then leave out the rows they drop.
    if (sheet.isLoaded()) sheet.markDirty();
    else sheet.markDirtyUnloaded();
    if (!pending) {
        auto p = std::make_unique<PendingRowDeletions>(sheet);
        pending = p.get();
        book.deferredEdits = std::move(p);
    }
    pending->add(first, last);
}

}  // namespace korvane::engine::edit
