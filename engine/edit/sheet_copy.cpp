#include <charconv>
#include <filesystem>
#include <optional>
#include <unordered_set>

#include "engine/edit/copy_map.h"
#include "engine/edit/cross_book.h"
#include "engine/edit/formula_pass.h"
#include "engine/edit/results.h"
#include "engine/edit/sheet_map.h"
#include "engine/edit/structure.h"
#include "engine/formula/tokenizer.h"
#include "engine/model/error.h"
#include "engine/model/text_case.h"

namespace korvane::engine::edit {

namespace {

constexpr size_t kMaxSheetName = 31;

std::string absolutePath(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    return (ec ? std::filesystem::path(path) : p).lexically_normal().generic_string();
}

}  // namespace

formula::ReferenceRewriter::SheetMap copiedSheetMap(const Workbook& source, Workbook& target,
                                                    std::string renamedFrom, std::string renamedTo) {
    return [from = std::move(renamedFrom), to = std::move(renamedTo)](const std::string& name) -> std::optional<std::string> {
        if (!from.empty() && equalsIgnoreCase(name, from)) return to;
        return name;
    };
}

namespace {

// The number n of a name "stem (n)" (n from 1, no leading zero); 0 for other names.
int64_t copyNumber(std::string_view name, std::string_view& stem) {
    if (name.size() < 4 || name.back() != ')') return 0;
    size_t open = name.rfind(" (");
    if (open == std::string_view::npos || open + 2 >= name.size() - 1 || name[open + 2] == '0') return 0;
    int64_t v = 0;
    auto [p, ec] = std::from_chars(name.data() + open + 2, name.data() + name.size() - 1, v);
    if (ec != std::errc() || p != name.data() + name.size() - 1 || v < 1) return 0;
    stem = name.substr(0, open);
    return v;
}

}  // namespace

std::string copyName(const Workbook& target, const std::string& sourceName) {
    // "Data (2)" copied again gives "Data (3)", not "Data (2) (2)".
    std::string base = sourceName;
    int64_t first = 2;
    std::string_view stem;
    if (int64_t v = copyNumber(sourceName, stem)) {
        first = v + 1;
        base = std::string(stem);
    }
    auto candidatePrefix = [&](int64_t n) {
        return utf8Prefix(base, kMaxSheetName - (std::to_string(n).size() + 3));
    };
    // One pass over the sheets: whether the name is free, and which numbers are
    // taken (a workbook merging a thousand files holds a thousand "Data (n)").
    bool taken = false;
    std::unordered_set<int64_t> used;
    for (size_t i = 0; i < target.sheetCount(); ++i) {
        const std::string& name = target.sheet(i).name();
        if (!taken && equalsIgnoreCase(name, sourceName)) taken = true;
        std::string_view other;
        if (int64_t v = copyNumber(name, other); v >= first && equalsIgnoreCase(other, candidatePrefix(v)))
            used.insert(v);
    }
    if (!taken) return sourceName;
    int64_t n = first;
    while (used.count(n)) ++n;
    return candidatePrefix(n) + " (" + std::to_string(n) + ")";
}

Sheet& copySheet(Sheet& source, Workbook& target, size_t position) {
    Workbook& from = source.workbook();
    // The copy takes the source's results as they stand after its edits.
    settleResults(from);
    target.applyDeferredEdits();
    position = std::min(position, target.sheetCount());
    const size_t sourceIndex = *from.indexOf(source);
    const bool sameBook = &from == &target;

    std::string name = copyName(target, source.name());
    auto owned = std::make_unique<Sheet>(target, name, source.kind());
    Sheet& copy = *owned;
    copy.setVisibility(source.visibility());
    // The copy takes its place first, so that references can find it where it stands.
    for (DefinedName& n : target.names)
        if (n.localSheet >= int32_t(position)) ++n.localSheet;
    target.insertSheet(position, std::move(owned));
    if (!sameBook)
        target.copiedSheets.push_back({from.serial(), from.path.empty() ? std::string() : absolutePath(from.path),
                                       source.name(), copy.serial()});

    CopyMap map(from, target);
    formula::ReferenceRewriter rw;
    std::optional<CrossBook> cross;
    if (sameBook) {
        rw.mappingSheets(copiedSheetMap(from, target, source.name(), name));
    } else {
        cross.emplace(from, target, source, copy, true);
        cross->install(rw);
    }

    if (source.isWorksheet()) {
        std::vector<Row> rows = source.rows();
        for (Row& r : rows) {
            r.style = map.style(r.style);
            for (Cell& c : r.cells) {
                c.style = map.style(c.style);
                if (c.kind == CellKind::String) c.v.string = map.string(c.v.string);
            }
        }
        std::vector<FormulaCell> formulas = source.formulas();
        for (FormulaCell& f : formulas) {
            formula::RewriteEffect effect;
            rw.rewrite(f.text, name, &effect);
            raiseOutcome(f, outcomeOf(effect));
            if (cross) cross->noteFormula(f.text);
        }
        if (!formulas.empty()) target.results.recalculateOnLoad = true;
        std::vector<ColumnInfo> columns = source.columns();
        for (ColumnInfo& ci : columns) ci.style = map.style(ci.style);

        copy.mutableRows() = std::move(rows);
        copy.mutableFormulas() = std::move(formulas);
        copy.mutableMerges() = source.merges();
        copy.mutableColumns() = std::move(columns);
        copy.extras() = source.extras();
    }

    // Sheet-scoped names come along. Into another workbook, so do the workbook's names
    // that point into the sheet (the ranges its lists and lookups use), unless the target
    // has a name of its own so called; the names its formulas use came along already.
    std::vector<DefinedName> scoped;
    std::vector<std::string> pointingIn;
    for (const DefinedName& n : from.names) {
        if (n.localSheet == int32_t(sourceIndex)) scoped.push_back(n);
        else if (!sameBook && n.localSheet < 0 && formula::mentionsSheet(n.formula, source.name()) &&
                 std::none_of(target.names.begin(), target.names.end(), [&](const DefinedName& t) {
                     return t.localSheet < 0 && equalsIgnoreCase(t.name, n.name);
                 }))
            pointingIn.push_back(n.name);
    }
    for (DefinedName& n : scoped) {
        n.localSheet = int32_t(position);
        formula::RewriteEffect effect;
        rw.rewrite(n.formula, name, &effect);
        n.referenceChanged = outcomeOf(effect) != FormulaCell::Outcome::Kept;
        if (cross) {
            cross->noteFormula(n.formula);
            n.copiedFrom = from.serial();
            n.copiedName = n.name;
        }
        target.names.push_back(std::move(n));
    }
    for (const std::string& n : pointingIn) cross->bring(n);

    if (source.codecData) {
        std::function<uint32_t(uint32_t)> mapStyle = [&map](uint32_t xf) { return map.style(xf); };
        copy.codecData = source.codecData->copyFor(source, copy, rw, mapStyle);
    }
    if (cross) {
        cross->fillCaches();
        resolveLinksToCopies(target, from, source.name());
    }
    copy.markDirty();
    target.results.pending = true;
    target.results.sheetsChanged = true;
    // The spreadsheet program shows the copy it just made.
    if (copy.visibility() == Visibility::Visible) target.setActiveSheet(position);
    target.structureChanged = true;
    return copy;
}

}  // namespace korvane::engine::edit
