/*
 * Runs a reference rewriter over the formulas of sheets, over defined names and over the codecs'
 * own data, and leaves marks for the results that a rewrite put in doubt. rewriteOtherSheets goes
 * through the sheets and hands each to rewriteSheetFormulas, which first expands the shared groups
 * the rewriter may affect and then rewrites the texts in the formula table. A text and its outcome
 * are tracked apart, because a formula can keep its text and still read other inputs. No result is
 * computed here: the pending and recalculateOnLoad flags pass that on.
 */
#include "engine/edit/formula_pass.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace korvane::engine::edit {

void expandSharedFormulas(Sheet& sheet, const std::function<bool(const FormulaCell& master)>& select) {
    const std::vector<FormulaCell>& fs = sheet.formulas();
    bool any = false;
    for (const FormulaCell& f : fs)
        if (f.kind == FormulaCell::Kind::SharedMaster) { any = true; break; }
    if (!any) return;

    // Holds the master's cell and its index in the formula table. The cell is the origin from
    // which each dependent's offset is measured.
    struct Master {
        int32_t row, col;
        uint32_t index;
    };
    std::unordered_map<int32_t, Master> masters;
    for (const Row& r : sheet.rows())
        for (const Cell& c : r.cells)
            if (c.kind == CellKind::Formula && c.v.formula < fs.size()) {
                const FormulaCell& f = fs[c.v.formula];
                if (f.kind == FormulaCell::Kind::SharedMaster && select(f))
                    masters.emplace(f.sharedIndex, Master{r.index, c.col, c.v.formula});
            }
    if (masters.empty()) return;

    std::vector<FormulaCell>& mf = sheet.mutableFormulas();
    const std::string& host = sheet.name();
    for (const Row& r : sheet.rows())
        for (const Cell& c : r.cells) {
            if (c.kind != CellKind::Formula || c.v.formula >= mf.size()) continue;
            FormulaCell& f = mf[c.v.formula];
            if (f.kind != FormulaCell::Kind::SharedChild) continue;
            auto it = masters.find(f.sharedIndex);
            // The group was not selected, or its master sits in no cell, so the dependent stays
            // shared.
            if (it == masters.end()) continue;
            // A dependent with a text of its own keeps it. Otherwise the master's text is moved by
            // the distance between the cells: with a master in B2 reading A2*2, the dependent in
            // B5 moves by 3 rows and 0 columns and gets A5*2.
            if (f.text.empty()) {
                formula::ReferenceRewriter move;
                move.movingBy(r.index - it->second.row, c.col - it->second.col);
                f.text = move.rewritten(mf[it->second.index].text, host);
            }
            f.kind = FormulaCell::Kind::Normal;
            f.sharedIndex = -1;
            f.ref = Area{};
        }
    for (auto& [si, m] : masters) {
        FormulaCell& f = mf[m.index];
        f.kind = FormulaCell::Kind::Normal;
        f.sharedIndex = -1;
        f.ref = Area{};
    }
}

FormulaCell::Outcome outcomeOf(const formula::RewriteEffect& effect) {
    // Tested first, so that a lost reference wins when both flags are set.
    if (effect.refError) return FormulaCell::Outcome::RefError;
    if (effect.inputsChanged) return FormulaCell::Outcome::InputsChanged;
    return FormulaCell::Outcome::Kept;
}

// Relies on the enumerators being ordered from Kept to the worst; a later, milder rewrite cannot
// lower what an earlier one left.
void raiseOutcome(FormulaCell& f, FormulaCell::Outcome outcome) { f.outcome = std::max(f.outcome, outcome); }

void rewriteSheetFormulas(Sheet& sheet, const formula::ReferenceRewriter& rw) {
    if (!sheet.isWorksheet()) return;
    const std::string host = sheet.name();
    expandSharedFormulas(sheet, [&](const FormulaCell& m) { return rw.mayAffect(m.text, host); });
    const std::vector<FormulaCell>& fs = sheet.formulas();
    struct Change {
        size_t index;
        std::optional<std::string> text;
        FormulaCell::Outcome outcome;
    };
    // Changes are gathered first, so that this loop asks for the mutable table only when there is
    // something to write.
    std::vector<Change> changes;
    for (size_t i = 0; i < fs.size(); ++i) {
        // Dependents of groups left shared keep their master's meaning.
        if (fs[i].kind == FormulaCell::Kind::SharedChild) continue;
        formula::RewriteEffect effect;
        std::optional<std::string> t = rw.rewriteIfChanged(fs[i].text, host, &effect);
        FormulaCell::Outcome o = outcomeOf(effect);
        // An entry without a text is still needed when only the inputs changed.
        if (t || o != FormulaCell::Outcome::Kept) changes.push_back({i, std::move(t), o});
    }
    if (changes.empty()) return;
    std::vector<FormulaCell>& mf = sheet.mutableFormulas();
    for (Change& c : changes) {
        if (c.text) mf[c.index].text = std::move(*c.text);
        raiseOutcome(mf[c.index], c.outcome);
    }
    Workbook::ResultChanges& results = sheet.workbook().results;
    results.recalculateOnLoad = true;
    results.pending = true;
}

void rewriteNames(Workbook& book, const formula::ReferenceRewriter& rw) {
    bool changed = false;
    for (DefinedName& n : book.names) {
        std::string host;
        // A name of the workbook, or one whose sheet position is out of range, is rewritten with
        // an empty host.
        if (n.localSheet >= 0 && size_t(n.localSheet) < book.sheetCount()) host = book.sheet(size_t(n.localSheet)).name();
        formula::RewriteEffect effect;
        changed |= rw.rewrite(n.formula, host, &effect);
        if (outcomeOf(effect) != FormulaCell::Outcome::Kept) {
            n.referenceChanged = true;
            book.results.pending = true;
        }
    }
    if (changed) {
        book.structureChanged = true;
        book.results.recalculateOnLoad = true;
        book.results.pending = true;
    }
}

void rewriteOtherSheets(Workbook& book, const Sheet* except, const formula::ReferenceRewriter& rw,
                        const std::string& about) {
    for (size_t i = 0; i < book.sheetCount(); ++i) {
        Sheet& s = book.sheet(i);
        if (&s == except) continue;
        // The shortcut needs a sheet name to ask about and a codec to answer; without either the
        // sheet is rewritten in full.
        if (!about.empty() && !s.isLoaded() && s.codecData && !s.codecData->mayMention(s, about)) continue;
        rewriteSheetFormulas(s, rw);
        if (s.codecData) s.codecData->referencesRewritten(&s, rw);
    }
    if (book.codecData) book.codecData->referencesRewritten(nullptr, rw);
}

}  // namespace korvane::engine::edit
