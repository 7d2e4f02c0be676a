/*
 * Rewrites the references in formulas after rows are deleted, blocks moved or pasted, or sheets
 * and names mapped. The setters store the edit, and rewriteIfChanged then tokenizes a formula and
 * takes a reference through sheet mapping, row deletion and shifting, in that order, copying the
 * untouched text between replacements. Beside the text it reports whether the formula now reads
 * other cells, which can be so even when the text stays the same. The row and area methods apply
 * the same deletions and offsets to plain coordinates.
 */
#include "engine/formula/reference_rewriter.h"

#include <algorithm>

#include "engine/formula/function_traits.h"
#include "engine/formula/tokenizer.h"
#include "engine/model/text_case.h"

namespace korvane::engine::formula {

namespace {

// Whether a formula can name the sheet at all: a cheap test that spares tokenizing
// the many formulas that only refer to their own sheet.
bool mayMention(std::string_view formula, std::string_view sheetName) {
    // A reference to another sheet needs a '!'. Past this test a false match, such as the name
    // inside a longer one, costs no more than a needless tokenizing.
    if (formula.find('!') == std::string_view::npos) return false;
    std::string hay = upperCase(formula);
    std::string needle = upperCase(sheetName);
    if (hay.find(needle) != std::string::npos) return true;
    // In quotes an apostrophe of the name is doubled.
    std::string doubled;
    for (char c : needle) {
        doubled += c;
        if (c == '\'') doubled += c;
    }
    return doubled != needle && hay.find(doubled) != std::string::npos;
}

// Takes 64 bits so that a shifted coordinate can be tested before it is narrowed to 32. Both
// limits belong to the sheet.
bool rowInSheet(int64_t r) { return r >= 1 && r <= kMaxRows; }
bool colInSheet(int64_t c) { return c >= 1 && c <= kMaxCols; }

// The cells a range covers (whole rows and columns as far as the sheet goes).
Area coveredArea(const CellRange& r) {
    // For a single cell just the first corner counts. The other forms may be written with their
    // corners in any order, hence the min and max below.
    if (r.form == CellRange::Form::Cell) return Area{r.row1, r.col1, r.row1, r.col1};
    return Area{std::min(r.row1, r.row2), std::min(r.col1, r.col2), std::max(r.row1, r.row2), std::max(r.col1, r.col2)};
}

}  // namespace

// Replaces any earlier spans with sorted, disjoint ones that do not even touch, which the lookups
// below rely on. Spans 5-6, 2-3 and 4-4 become the single span 2-6.
ReferenceRewriter& ReferenceRewriter::deletingRows(std::string sheet, std::vector<RowSpan> spans) {
    editedSheet_ = std::move(sheet);
    for (RowSpan& s : spans) {
        // Swapping comes before clamping, so that a span given backwards is not taken for an empty
        // one. After clamping, a span wholly off the sheet has first > last and is dropped.
        if (s.first > s.last) std::swap(s.first, s.last);
        s.first = std::max(s.first, 1);
        s.last = std::min(s.last, kMaxRows);
    }
    std::erase_if(spans, [](const RowSpan& s) { return s.first > s.last; });
    std::sort(spans.begin(), spans.end(), [](const RowSpan& a, const RowSpan& b) { return a.first < b.first; });
    spans_.clear();
    for (const RowSpan& s : spans) {
        // The max keeps the longer end when a span lies inside the one before it: 2-9 followed by
        // 4-5 stays 2-9.
        if (!spans_.empty() && s.first <= spans_.back().last + 1)
            spans_.back().last = std::max(spans_.back().last, s.last);
        else
            spans_.push_back(s);
    }
    // Running totals parallel to spans_: the spans 2-3 and 7-9 give 2 and 5.
    deletedUpTo_.clear();
    int32_t total = 0;
    for (const RowSpan& s : spans_) deletedUpTo_.push_back(total += s.last - s.first + 1);
    return *this;
}

// The offset serves moveArea as well as the relative parts of references in formulas.
ReferenceRewriter& ReferenceRewriter::movingBy(int32_t rows, int32_t cols) {
    dRows_ = rows;
    dCols_ = cols;
    return *this;
}

// The block is given where it was copied from; its destination is worked out with the offset of
// movingBy, so both must be set for a paste to be judged rightly.
ReferenceRewriter& ReferenceRewriter::pastingBlock(const Area& block, bool ontoItsOwnSheet) {
    pasted_ = block;
    pastedOntoOwnSheet_ = ontoItsOwnSheet;
    return *this;
}

// The tab order is needed just for 3-D spans that lose an end sheet; when it is empty, such a span
// becomes #REF!.
ReferenceRewriter& ReferenceRewriter::mappingSheets(SheetMap map, std::vector<std::string> tabOrder) {
    sheetMap_ = std::move(map);
    tabOrder_ = std::move(tabOrder);
    return *this;
}

// Runs after the sheet map and gets its result, and it also sees references to linked workbooks.
// An empty answer makes the reference #REF!.
ReferenceRewriter& ReferenceRewriter::mappingRefs(RefMap map) {
    refMap_ = std::move(map);
    return *this;
}

// Asked about names without a sheet prefix. Here an empty answer leaves the name as it is, unlike
// in the sheet and reference maps.
ReferenceRewriter& ReferenceRewriter::mappingNames(NameMap map) {
    nameMap_ = std::move(map);
    return *this;
}

// The text is compared with letter case; a formula without it is left alone and reports no effect.
ReferenceRewriter& ReferenceRewriter::onlyWhereContains(std::string needle) {
    needle_ = std::move(needle);
    return *this;
}

bool ReferenceRewriter::deletesRowsOf(std::string_view sheet) const {
    return !spans_.empty() && equalsIgnoreCase(sheet, editedSheet_);
}

// As the spans are sorted and disjoint, the last one starting at or above the row is the sole
// candidate. The pointer leads into spans_ and does not outlive a new deletingRows call.
const RowSpan* ReferenceRewriter::spanHolding(int32_t row) const {
    auto it = std::upper_bound(spans_.begin(), spans_.end(), row,
                               [](int32_t r, const RowSpan& s) { return r < s.first; });
    if (it == spans_.begin()) return nullptr;
    --it;
    return it->last >= row ? &*it : nullptr;
}

// Counts the deleted rows above the given one, itself excluded. With the spans 2-3 and 7-9, row 8
// gives 5 - (9 - 8 + 1) = 3, for rows 2, 3 and 7.
int32_t ReferenceRewriter::deletedBefore(int32_t row) const {
    auto it = std::lower_bound(spans_.begin(), spans_.end(), row,
                               [](const RowSpan& s, int32_t r) { return s.first < r; });
    size_t k = size_t(it - spans_.begin());
    if (k == 0) return 0;
    int32_t count = deletedUpTo_[k - 1];
    if (spans_[k - 1].last >= row) count -= spans_[k - 1].last - row + 1;
    return count;
}

std::optional<int32_t> ReferenceRewriter::mapRow(int32_t row) const {
    if (spanHolding(row)) return std::nullopt;
    return row - deletedBefore(row);
}

// A deleted row maps to where the first row after its span ends up: with 2-3 and 7-9 deleted, row
// 8 becomes 10 - 5 = 5. The row after a span is surely kept, because touching spans were merged.
int32_t ReferenceRewriter::mapRowClamped(int32_t row) const {
    if (const RowSpan* s = spanHolding(row)) row = s->last + 1;
    return row - deletedBefore(row);
}

// Pulls deleted ends inward before shifting and expects r1 <= r2. With 2-3 and 7-9 deleted, rows
// 2-8 shrink to 4-6 and become 2-4. When no row is left it returns false and changes neither
// argument.
bool ReferenceRewriter::mapRows(int32_t& r1, int32_t& r2) const {
    int32_t lo = r1, hi = r2;
    if (const RowSpan* s = spanHolding(lo)) lo = s->last + 1;
    if (const RowSpan* s = spanHolding(hi)) hi = s->first - 1;
    if (lo > hi) return false;
    r1 = lo - deletedBefore(lo);
    r2 = hi - deletedBefore(hi);
    return true;
}

std::optional<Area> ReferenceRewriter::mapArea(const Area& area) const {
    // An area over the full height stays whole, as a reference to entire columns does in
    // rewriteIfChanged.
    if (spans_.empty() || (area.firstRow <= 1 && area.lastRow >= kMaxRows)) return area;
    Area out = area;
    if (!mapRows(out.firstRow, out.lastRow)) return std::nullopt;
    return out;
}

// Maps a space-separated list of areas. Areas whose rows are all deleted drop out, so the result
// may be empty; a part that does not parse is kept as it stands.
std::string ReferenceRewriter::mapAreaList(std::string_view list) const {
    std::string out;
    size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && list[i] == ' ') ++i;
        size_t j = i;
        while (j < list.size() && list[j] != ' ') ++j;
        if (j == i) break;
        std::string_view part = list.substr(i, j - i);
        std::string piece;
        if (auto a = parseAreaRef(part)) {
            if (auto m = mapArea(*a)) piece = areaRef(*m);
        } else {
            piece = std::string(part);
        }
        if (!piece.empty()) {
            if (!out.empty()) out += ' ';
            out += piece;
        }
        i = j;
    }
    return out;
}

// An area that would leave the sheet at any side gives nullopt; it is not clipped.
std::optional<Area> ReferenceRewriter::moveArea(const Area& area) const {
    Area out{area.firstRow + dRows_, area.firstCol + dCols_, area.lastRow + dRows_, area.lastCol + dCols_};
    if (!rowInSheet(out.firstRow) || !rowInSheet(out.lastRow) || !colInSheet(out.firstCol) ||
        !colInSheet(out.lastCol))
        return std::nullopt;
    return out;
}

std::string ReferenceRewriter::rewritten(std::string_view formula, std::string_view hostSheet,
                                         RewriteEffect* effect) const {
    if (auto t = rewriteIfChanged(formula, hostSheet, effect)) return std::move(*t);
    return std::string(formula);
}

// On false the formula is untouched, but the effect may still say that its inputs changed.
bool ReferenceRewriter::rewrite(std::string& formula, std::string_view hostSheet, RewriteEffect* effect) const {
    auto t = rewriteIfChanged(formula, hostSheet, effect);
    if (!t) return false;
    formula = std::move(*t);
    return true;
}

// A quick test that may say yes to a formula that then stays the same. It leaves pastes out of
// account; rewriteIfChanged handles those itself.
bool ReferenceRewriter::mayAffect(std::string_view formula, std::string_view hostSheet) const {
    if (!needle_.empty() && formula.find(needle_) == std::string_view::npos) return false;
    bool moving = dRows_ != 0 || dCols_ != 0;
    bool deleting = !spans_.empty();
    // Any relative reference may shift, so the text gives no cheap way to rule a formula out.
    if (moving) return true;
    if (deleting && (equalsIgnoreCase(hostSheet, editedSheet_) || mayMention(formula, editedSheet_))) return true;
    if (nameMap_) return true;
    return (sheetMap_ || refMap_) && formula.find('!') != std::string_view::npos;
}

// Returns nullopt when the text stays the same; the effect must be looked at separately.
std::optional<std::string> ReferenceRewriter::rewriteIfChanged(std::string_view formula, std::string_view hostSheet,
                                                               RewriteEffect* effect) const {
    bool moving = dRows_ != 0 || dCols_ != 0;
    bool deleting = !spans_.empty();
    bool onEditedSheet = deleting && equalsIgnoreCase(hostSheet, editedSheet_);
    RewriteEffect ignored;
    RewriteEffect& fx = effect ? *effect : ignored;
    // Reset before the early returns, so that a caller reusing one effect for many formulas sees
    // nothing left from the previous one.
    fx = RewriteEffect{};
    // A paste reads other cells wherever a reference does not follow the block, even
    // when the offset is nothing (another sheet or workbook): every formula is looked at.
    if (!pasted_ && !mayAffect(formula, hostSheet)) return std::nullopt;
    // A paste skips mayAffect, so the needle is tested here again.
    if (pasted_ && !needle_.empty() && formula.find(needle_) == std::string_view::npos) return std::nullopt;
    bool coordinatesMoved = false;  // for ROW and COLUMN

    const std::vector<Token> tokens = tokenize(formula);
    std::string out;
    bool changed = false;
    size_t copied = 0;  // formula[0, copied) is already in out
    // Works in one forward pass: tokens must be replaced in the order of their positions, each at
    // most once.
    auto replace = [&](const Token& t, std::string text) {
        out.append(formula.substr(copied, t.begin - copied));
        out += text;
        copied = t.end;
        changed = true;
    };

    for (const Token& t : tokens) {
        const bool external = t.type == TokenType::ExternalRef;
        if (t.type == TokenType::Function) {
            // Collected for a caller that wants the effect. After an early return above, the
            // traits were not gathered and say nothing about the formula's functions.
            if (effect) fx.traits |= functionTraits(t.text(formula));
            continue;
        }
        if (t.type == TokenType::Name && !t.sheet.present) {
            if (nameMap_) {
                if (auto n = nameMap_(std::string(t.text(formula)))) replace(t, *n);
            } else if (pasted_ && !pastedOntoOwnSheet_) {
                // A name of the source sheet means another name on another sheet.
                fx.inputsChanged = true;
            }
            continue;
        }
        // Of the names, those with a sheet prefix get this far; the others were dealt with above.
        if (external ? t.sheet.book == 0 : (t.type != TokenType::Reference && t.type != TokenType::Name)) continue;
        // "#REF!A3" names a sheet that is gone: nothing an edit does can change it.
        if (t.sheet.deleted) continue;
        const bool isName = t.type == TokenType::Name || (external && t.externalName);
        // A token is its sheet prefix, up to partBegin, followed by the cells or the name, up to
        // end. The two are rewritten independently.
        std::string_view prefixText = formula.substr(t.begin, t.partBegin - t.begin);
        std::string newPrefix(prefixText);
        bool prefixChanged = false;

        std::optional<SheetRef> mapped;
        if (t.sheet.present) {
            SheetRef ref{t.sheet.book, t.sheet.first, t.sheet.last};
            mapped = ref;
            // The sheet map knows this workbook's sheets, so references to linked workbooks pass
            // it by.
            if (ref.book == 0 && sheetMap_) {
                std::optional<std::string> first = sheetMap_(t.sheet.first);
                std::optional<std::string> last = t.sheet.isRange() ? sheetMap_(t.sheet.last) : first;
                if (t.sheet.isRange() && (!first || !last) && !tabOrder_.empty()) {
                    // A 3-D span loses an end sheet: it shrinks to the next sheet inward.
                    auto pos = [&](const std::string& n) -> std::ptrdiff_t {
                        for (size_t k = 0; k < tabOrder_.size(); ++k)
                            if (equalsIgnoreCase(tabOrder_[k], n)) return std::ptrdiff_t(k);
                        return -1;
                    };
                    std::ptrdiff_t a = pos(t.sheet.first), b = pos(t.sheet.last);
                    if (a >= 0 && b >= 0) {
                        // A span may name its later tab first.
                        if (a > b) std::swap(a, b);
                        first.reset();
                        last.reset();
                        // Searches inward from both ends. With tabs A, B, C and D, the span A:C
                        // without A becomes B:C; if just B is left, both ends are B; if none is
                        // left, it becomes #REF!.
                        for (std::ptrdiff_t k = a; k <= b && !first; ++k) first = sheetMap_(tabOrder_[size_t(k)]);
                        for (std::ptrdiff_t k = b; k >= a && !last; --k) last = sheetMap_(tabOrder_[size_t(k)]);
                        if (first && last) fx.inputsChanged = true;  // a span that lost an end sheet
                    }
                }
                if (first && last) mapped = SheetRef{0, *first, *last};
                else mapped.reset();
            }
            if (mapped && refMap_) mapped = refMap_(*mapped);
            // The error replaces the prefix too, as the sheet it named is no longer there; no
            // coordinates are left to adjust.
            if (!mapped) {
                replace(t, "#REF!");
                fx.refError = true;
                continue;
            }
            // An unchanged target keeps the prefix as it was written. A mapped reference with
            // neither book nor sheet name loses its prefix and so refers to the formula's own
            // sheet.
            if (*mapped != ref) {
                newPrefix = mapped->book == 0 ? (mapped->first.empty() ? std::string()
                                                                        : sheetPrefix(mapped->first, mapped->last))
                                              : externalPrefix(mapped->book, mapped->first, mapped->last);
                prefixChanged = true;
            }
        }

        // A name has no coordinates, so just its prefix can change.
        if (isName) {
            if (prefixChanged) replace(t, newPrefix + std::string(formula.substr(t.partBegin, t.end - t.partBegin)));
            continue;
        }

        CellRange r = t.range;
        bool rangeChanged = false;
        bool gone = false;
        // Compares the sheet name as written, before mapping, since the deletion is described in
        // those terms. A bare reference belongs to the host sheet; 3-D spans and linked workbooks
        // are not adjusted for deleted rows.
        bool targetsEdited = deleting && !external &&
                             (t.sheet.present ? (!t.sheet.isRange() && equalsIgnoreCase(t.sheet.first, editedSheet_))
                                              : onEditedSheet);
        const bool wholeColumns =
            r.form == CellRange::Form::Columns ||
            (r.form == CellRange::Form::Area && std::min(r.row1, r.row2) == 1 && std::max(r.row1, r.row2) == kMaxRows);
        if (r.form != CellRange::Form::Error && targetsEdited && wholeColumns) {
            // It stays, but the deleted rows' cells are no longer in it.
            fx.inputsChanged = true;
        } else if (r.form != CellRange::Form::Error && targetsEdited) {
            // mapRows needs ascending rows. The absolute marks travel with their rows, so that
            // each '$' stays on the right end.
            if (r.row1 > r.row2) {
                std::swap(r.row1, r.row2);
                std::swap(r.absRow1, r.absRow2);
            }
            int32_t a = r.row1, b = r.row2;
            // Absolute rows are mapped as well, because a deletion moves the cells themselves:
            // with rows 2-3 deleted, A$5 becomes A$3.
            if (!mapRows(a, b)) {
                gone = true;
            } else if (a != r.row1 || b != r.row2) {
                // With rows 2-3 deleted, 5-6 becomes 3-4 and reads the same cells, while 2-6
                // becomes 2-4 and has lost two of them.
                if (b - a != r.row2 - r.row1) fx.inputsChanged = true;  // cut, not only moved
                r.row1 = a;
                r.row2 = b;
                rangeChanged = true;
                coordinatesMoved = true;
            }
        }
        // Taken after the deletion, so that the paste test below sees the effect of the offset
        // alone.
        const CellRange before = r;
        if (!gone && moving && r.form != CellRange::Form::Error) {
            // Whole columns have no row to shift, and whole rows no column.
            bool rows = r.form != CellRange::Form::Columns, cols = r.form != CellRange::Form::Rows;
            auto shiftRow = [&](int32_t& v, bool abs) {
                if (!rows || abs || dRows_ == 0) return;
                int64_t n = int64_t(v) + dRows_;
                // One end off the sheet is enough to lose the whole reference: A2 moved up by 3
                // would be in row -1 and becomes #REF!.
                if (!rowInSheet(n)) gone = true;
                else { v = int32_t(n); rangeChanged = true; }
            };
            auto shiftCol = [&](int32_t& v, bool abs) {
                if (!cols || abs || dCols_ == 0) return;
                int64_t n = int64_t(v) + dCols_;
                if (!colInSheet(n)) gone = true;
                else { v = int32_t(n); rangeChanged = true; }
            };
            shiftRow(r.row1, r.absRow1);
            shiftCol(r.col1, r.absCol1);
            if (r.form != CellRange::Form::Cell) {
                shiftRow(r.row2, r.absRow2);
                shiftCol(r.col2, r.absCol2);
            }
            if (rangeChanged) coordinatesMoved = true;
        }
        if (!gone && pasted_ && r.form != CellRange::Form::Error) {
            // The pasted copies of what it read, or (on the block's own sheet, away from
            // the destination) the very cells it read: anything else reads other cells.
            const bool onHost = !t.sheet.present || (mapped && mapped->book == 0 && mapped->first == mapped->last &&
                                                     equalsIgnoreCase(mapped->first, hostSheet));
            const Area was = coveredArea(before), now = coveredArea(r);
            bool same;
            if (onHost) {
                // It read the block's own sheet (unqualified, or the paste stays on it), or
                // already the sheet it lands on (qualified with that sheet's name).
                const bool readSource = !t.sheet.present || pastedOntoOwnSheet_;
                const bool readHost = t.sheet.present || pastedOntoOwnSheet_;
                const std::optional<Area> copies = moveArea(was);
                const std::optional<Area> destination = moveArea(*pasted_);
                // Take A1:B2 pasted five rows down on its own sheet. A1 becomes A6, the copy of
                // what it read, and $D$1 still reads a cell outside the destination, so both count
                // as the same. D1 becomes D6, which is neither, so the inputs changed.
                same = (readSource && pasted_->contains(was) && copies && *copies == now) ||
                       (readHost && was == now && destination && !destination->intersects(now));
            } else {
                // On any other sheet no copies were made, so the reference must keep its
                // coordinates to read the same cells.
                same = was == now;
            }
            if (!same) fx.inputsChanged = true;
        }
        if (gone) {
            fx.refError = true;
            // With its sheet part the reference stays a reference ("Sheet1!#REF!"); a bare
            // one becomes the error itself.
            replace(t, (t.sheet.present ? newPrefix : std::string()) + "#REF!");
        } else if (rangeChanged || prefixChanged) {
            // An unchanged range is copied from the formula, which keeps its original spelling.
            std::string rangeText = rangeChanged ? formatRange(r)
                                                 : std::string(formula.substr(t.partBegin, t.end - t.partBegin));
            replace(t, newPrefix + rangeText);
        }
    }
    // Waits until all tokens are seen, as the function and the moved reference are separate
    // tokens. ROW(A5) turned into ROW(A3) reads the same cell but gives 3 instead of 5.
    if ((fx.traits & Positional) && coordinatesMoved) fx.inputsChanged = true;
    if (!changed) return std::nullopt;
    // Adds what follows the last replaced token.
    out.append(formula, copied, std::string::npos);
    return out;
}

}  // namespace korvane::engine::formula
