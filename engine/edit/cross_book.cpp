#include "engine/edit/cross_book.h"

#include <algorithm>
#include <filesystem>

#include "engine/edit/formula_pass.h"
#include "engine/edit/results.h"
#include "engine/formula/tokenizer.h"
#include "engine/model/text_case.h"

namespace korvane::engine::edit {

namespace {

using formula::SheetRef;

std::string absolutePath(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    return (ec ? std::filesystem::path(path) : p).lexically_normal().generic_string();
}

int32_t indexIn(const std::vector<std::string>& tabs, std::string_view name) {
    for (size_t i = 0; i < tabs.size(); ++i)
        if (equalsIgnoreCase(tabs[i], name)) return int32_t(i);
    return -1;
}

std::vector<std::string> tabsOf(const Workbook& book) {
    std::vector<std::string> tabs;
    for (size_t i = 0; i < book.sheetCount(); ++i) tabs.push_back(book.sheet(i).name());
    return tabs;
}

// The target's link (1-based) to the file at absPath, 0 when it has none.
int32_t findLink(const Workbook& to, const std::string& absPath) {
    if (absPath.empty()) return 0;
    for (size_t i = 0; i < to.externalLinks.size(); ++i) {
        const ExternalLink& l = to.externalLinks[i];
        if (l.kind == ExternalLink::Kind::Workbook && resolveLinkTarget(l.target, to.path) == absPath)
            return int32_t(i + 1);
    }
    return 0;
}

int32_t ensureLink(Workbook& to, const std::string& absPath) {
    if (absPath.empty()) return 0;
    if (int32_t k = findLink(to, absPath)) return k;
    ExternalLink link;
    link.target = linkTargetFor(absPath, to.path);
    link.addedByEdit = true;
    to.externalLinks.push_back(std::move(link));
    to.structureChanged = true;
    return int32_t(to.externalLinks.size());
}

// The area a reference token covers (whole rows and columns as far as the sheet goes).
std::optional<Area> tokenArea(const formula::CellRange& r) {
    switch (r.form) {
        case formula::CellRange::Form::Error: return std::nullopt;
        case formula::CellRange::Form::Cell: return Area{r.row1, r.col1, r.row1, r.col1};
        default:
            return Area{std::min(r.row1, r.row2), std::min(r.col1, r.col2), std::max(r.row1, r.row2),
                        std::max(r.col1, r.col2)};
    }
}

// Every value `sheet` holds inside `area`, kept in the link's copy of that sheet.
void cacheArea(const Sheet& sheet, Area area, ExternalSheet& into) {
    std::optional<Area> bounds = sheet.contentBounds();
    if (!bounds || !area.intersects(*bounds)) return;
    area = Area{std::max(area.firstRow, bounds->firstRow), std::max(area.firstCol, bounds->firstCol),
                std::min(area.lastRow, bounds->lastRow), std::min(area.lastCol, bounds->lastCol)};
    const std::vector<Row>& rows = sheet.rows();
    auto it = std::lower_bound(rows.begin(), rows.end(), area.firstRow,
                               [](const Row& r, int32_t v) { return r.index < v; });
    for (; it != rows.end() && it->index <= area.lastRow; ++it)
        for (const Cell& c : it->cells) {
            if (c.col < area.firstCol) continue;
            if (c.col > area.lastCol) break;
            Value v = sheet.value(it->index, c.col);
            if (!v.isEmpty()) into.put(it->index, c.col, std::move(v));
        }
}

// Live copies made from the source `book` (its serial), by their position in `to`.
std::vector<size_t> copiesFrom(const Workbook& to, uint64_t book, uint64_t except = 0) {
    std::vector<size_t> out;
    for (size_t i = 0; i < to.sheetCount(); ++i) {
        uint64_t serial = to.sheet(i).serial();
        if (serial == except) continue;
        for (const Workbook::SheetOrigin& o : to.copiedSheets)
            if (o.book == book && o.copy == serial) {
                out.push_back(i);
                break;
            }
    }
    return out;
}

// Rewrites what came from the source `book` into `to`: its live copies (formulas and
// what their codecs keep) and the names brought with them.
void rewriteCopies(Workbook& to, uint64_t book, const formula::ReferenceRewriter& rw, uint64_t except = 0) {
    for (size_t i : copiesFrom(to, book, except)) {
        Sheet& s = to.sheet(i);
        rewriteSheetFormulas(s, rw);
        if (s.codecData) s.codecData->referencesRewritten(&s, rw);
    }
    bool changed = false;
    for (DefinedName& n : to.names) {
        if (n.copiedFrom != book) continue;
        std::string host;
        if (n.localSheet >= 0 && size_t(n.localSheet) < to.sheetCount()) host = to.sheet(size_t(n.localSheet)).name();
        changed |= rw.rewrite(n.formula, host);
    }
    if (changed) to.structureChanged = true;
}

// Each formula text of `to` that came from the source `book`.
template <class F>
void forEachCopiedText(const Workbook& to, uint64_t book, F&& f) {
    for (size_t i : copiesFrom(to, book)) {
        const Sheet& s = to.sheet(i);
        if (!s.isWorksheet()) continue;
        for (const FormulaCell& fc : s.formulas()) f(std::string_view(fc.text));
    }
    for (const DefinedName& n : to.names)
        if (n.copiedFrom == book) f(std::string_view(n.formula));
}

// The name a brought name takes when the target already uses its own: "Rate_2", "Rate_3" …
std::string freshName(const Workbook& to, const std::string& name) {
    for (int n = 2;; ++n) {
        std::string candidate = name + "_" + std::to_string(n);
        bool taken = std::any_of(to.names.begin(), to.names.end(),
                                 [&](const DefinedName& d) { return equalsIgnoreCase(d.name, candidate); });
        if (!taken) return candidate;
    }
}

}  // namespace

CrossBook::CrossBook(Workbook& from, Workbook& to, const Sheet& host, const Sheet& hostTarget, bool sheetCopy)
    : from_(from), to_(to), host_(host), hostTarget_(hostTarget), sheetCopy_(sheetCopy), fromTabs_(tabsOf(from)) {
    nameRw_.mappingRefs([this](const SheetRef& r) { return mapRef(r, sheetCopy_); });
    nameRw_.mappingNames([this](const std::string& n) { return mapName(n); });
}

void CrossBook::install(formula::ReferenceRewriter& rw) {
    rw.mappingRefs([this](const SheetRef& r) { return mapRef(r, sheetCopy_); });
    rw.mappingNames([this](const std::string& n) { return mapName(n); });
}

void CrossBook::installForPlaces(formula::ReferenceRewriter& rw) {
    rw.mappingRefs([this](const SheetRef& r) { return mapRef(r, true); });
    rw.mappingNames([this](const std::string& n) { return mapName(n); });
}

std::optional<SheetRef> CrossBook::copiesOf(const Workbook& to, uint64_t fromSerial,
                                            const std::vector<std::string>& fromTabs, const std::string& first,
                                            const std::string& last) {
    int32_t a = indexIn(fromTabs, first), b = indexIn(fromTabs, last);
    if (a < 0 || b < 0) return std::nullopt;
    if (a > b) std::swap(a, b);
    std::optional<size_t> previous;
    size_t firstPos = 0;
    for (int32_t k = a; k <= b; ++k) {
        std::optional<size_t> pos;
        // The latest copy of that sheet wins (a sheet copied twice from one open source).
        for (auto o = to.copiedSheets.rbegin(); o != to.copiedSheets.rend() && !pos; ++o) {
            if (o->book != fromSerial || !equalsIgnoreCase(o->name, fromTabs[size_t(k)])) continue;
            for (size_t i = 0; i < to.sheetCount(); ++i)
                if (to.sheet(i).serial() == o->copy) {
                    pos = i;
                    break;
                }
        }
        if (!pos || (previous && *pos != *previous + 1)) return std::nullopt;
        if (!previous) firstPos = *pos;
        previous = pos;
    }
    return SheetRef{0, to.sheet(firstPos).name(), to.sheet(*previous).name()};
}

std::optional<SheetRef> CrossBook::mapRef(const SheetRef& ref, bool hostIsTarget) {
    if (ref.book > 0) {
        // A link of the source to the target itself: its sheets are here.
        if (ref.book <= int32_t(from_.externalLinks.size()) && !ref.first.empty() && !to_.path.empty() &&
            from_.externalLinks[size_t(ref.book - 1)].kind == ExternalLink::Kind::Workbook &&
            resolveLinkTarget(from_.externalLinks[size_t(ref.book - 1)].target, from_.path) == absolutePath(to_.path)) {
            const Sheet* first = to_.findSheet(ref.first);
            const Sheet* last = to_.findSheet(ref.last);
            if (first && last) return SheetRef{0, first->name(), last->name()};
        }
        int32_t k = linkFor(ref.book);
        if (!k) return std::nullopt;
        return SheetRef{k, ref.first, ref.last};
    }
    if (hostIsTarget && equalsIgnoreCase(ref.first, host_.name()) && equalsIgnoreCase(ref.last, host_.name()))
        return SheetRef{0, hostTarget_.name(), hostTarget_.name()};
    int32_t a = indexIn(fromTabs_, ref.first), b = indexIn(fromTabs_, ref.last);
    // A sheet the source does not have must not land on a sheet the target has.
    if (a < 0 || b < 0) return std::nullopt;
    auto key = std::make_pair(upperCase(ref.first), upperCase(ref.last));
    if (auto it = spans_.find(key); it != spans_.end()) return it->second;
    std::optional<SheetRef> out = copiesOf(to_, from_.serial(), fromTabs_, ref.first, ref.last);
    if (!out) {
        if (int32_t k = linkToSource()) out = SheetRef{k, fromTabs_[size_t(a)], fromTabs_[size_t(b)]};
    }
    spans_[key] = out;
    return out;
}

std::optional<std::string> CrossBook::mapName(const std::string& name) {
    std::string key = upperCase(name);
    if (auto it = names_.find(key); it != names_.end()) return it->second;
    if (bringing_.count(key)) return std::nullopt;  // a name that refers to itself

    const int32_t hostIndex = int32_t(*from_.indexOf(host_));
    const DefinedName* global = nullptr;
    const DefinedName* scoped = nullptr;
    for (const DefinedName& n : from_.names) {
        if (!equalsIgnoreCase(n.name, name)) continue;
        if (n.localSheet == hostIndex) scoped = &n;
        else if (n.localSheet < 0) global = &n;
    }
    // A name of the copied sheet comes along with it; a block brings its sheet's name as
    // a name of the sheet it lands on.
    if (scoped && sheetCopy_) return names_[key] = std::nullopt;
    const DefinedName* source = scoped ? scoped : global;
    if (!source) return names_[key] = std::nullopt;
    const int32_t scope = scoped ? int32_t(*to_.indexOf(hostTarget_)) : -1;

    // Brought already by another copy from the same source: that one it is.
    for (const DefinedName& n : to_.names)
        if (n.copiedFrom == from_.serial() && n.localSheet == scope && equalsIgnoreCase(n.copiedName, name))
            return names_[key] = (n.name == name ? std::nullopt : std::optional<std::string>(n.name));

    bringing_.insert(key);
    std::string text = nameRw_.rewritten(source->formula, scoped ? hostTarget_.name() : std::string());
    bringing_.erase(key);
    noteFormula(text);

    std::optional<std::string> result;
    std::string newName = source->name;
    for (const DefinedName& n : to_.names) {
        if (n.localSheet != scope || !equalsIgnoreCase(n.name, name)) continue;
        if (n.formula == text) return names_[key] = std::nullopt;  // the target's own means the same
        newName = freshName(to_, source->name);
        result = newName;
        break;
    }
    DefinedName brought = *source;
    brought.name = newName;
    brought.formula = std::move(text);
    brought.localSheet = scope;
    brought.copiedFrom = from_.serial();
    brought.copiedName = source->name;
    to_.names.push_back(std::move(brought));
    to_.structureChanged = true;
    return names_[key] = result;
}

int32_t CrossBook::linkToSource() {
    if (!sourceLink_) sourceLink_ = ensureLink(to_, absolutePath(from_.path));
    return sourceLink_;
}

int32_t CrossBook::linkFor(int32_t sourceBook) {
    if (auto it = links_.find(sourceBook); it != links_.end()) return it->second;
    if (sourceBook < 1 || size_t(sourceBook) > from_.externalLinks.size()) return links_[sourceBook] = 0;
    const ExternalLink& src = from_.externalLinks[size_t(sourceBook - 1)];
    std::string resolved = resolveLinkTarget(src.target, from_.path);
    int32_t k = 0;
    if (src.kind == ExternalLink::Kind::Workbook) {
        if (!resolved.empty() && resolved[0] == '/') {
            k = ensureLink(to_, resolved);
        } else {
            // Another machine's drive or a web address: the same target text names it.
            for (size_t i = 0; i < to_.externalLinks.size() && !k; ++i)
                if (to_.externalLinks[i].kind == ExternalLink::Kind::Workbook && to_.externalLinks[i].target == src.target)
                    k = int32_t(i + 1);
            if (!k) {
                ExternalLink l;
                l.target = src.target;
                l.addedByEdit = true;
                to_.externalLinks.push_back(std::move(l));
                k = int32_t(to_.externalLinks.size());
            }
        }
    } else {
        ExternalLink l = src;
        l.addedByEdit = true;
        to_.externalLinks.push_back(std::move(l));
        k = int32_t(to_.externalLinks.size());
    }
    // What the source kept of the other file comes along; values the target already has
    // of it stay.
    ExternalLink& dst = to_.externalLinks[size_t(k - 1)];
    if (src.kind == ExternalLink::Kind::Workbook) {
        for (const ExternalSheet& s : src.sheets) {
            ExternalSheet& d = dst.sheet(s.name);
            for (const ExternalCell& c : s.cells)
                if (!d.find(c.row, c.col)) d.put(c.row, c.col, c.value);
        }
        for (const ExternalName& n : src.names) {
            ExternalName copy = n;
            copy.sheet = n.sheet >= 0 && size_t(n.sheet) < src.sheets.size() ? dst.findSheet(src.sheets[size_t(n.sheet)].name)
                                                                             : -1;
            bool have = std::any_of(dst.names.begin(), dst.names.end(), [&](const ExternalName& x) {
                return x.sheet == copy.sheet && equalsIgnoreCase(x.name, copy.name);
            });
            if (!have) dst.names.push_back(std::move(copy));
        }
    }
    to_.structureChanged = true;
    return links_[sourceBook] = k;
}

void CrossBook::noteFormula(std::string_view text) {
    if (!sourceLink_) return;
    std::string needle = "[" + std::to_string(sourceLink_) + "]";
    if (text.find(needle) == std::string_view::npos) return;
    for (const formula::Token& t : formula::tokenize(text)) {
        if (t.type != formula::TokenType::ExternalRef || t.sheet.book != sourceLink_ || t.sheet.first.empty()) continue;
        int32_t a = indexIn(fromTabs_, t.sheet.first), b = indexIn(fromTabs_, t.sheet.last);
        if (a < 0 || b < 0) continue;
        if (a > b) std::swap(a, b);
        if (t.externalName) {
            nameReads_.insert({fromTabs_[size_t(a)], std::string(text.substr(t.partBegin, t.end - t.partBegin))});
            continue;
        }
        std::optional<Area> area = tokenArea(t.range);
        for (int32_t k = a; k <= b; ++k) {
            if (area) reads_.insert({fromTabs_[size_t(k)], area->firstRow, area->firstCol, area->lastRow, area->lastCol});
            else listed_.insert(fromTabs_[size_t(k)]);
        }
    }
}

void CrossBook::fillCaches() {
    if (!sourceLink_) return;
    ExternalLink& link = to_.externalLinks[size_t(sourceLink_ - 1)];
    for (const std::string& name : listed_) link.sheet(name);
    for (const auto& [name, r1, c1, r2, c2] : reads_) {
        ExternalSheet& into = link.sheet(name);
        if (const Sheet* s = from_.findSheet(name)) cacheArea(*s, Area{r1, c1, r2, c2}, into);
    }
    int32_t sheetIndex = -1;
    for (const auto& [sheetName, name] : nameReads_) {
        link.sheet(sheetName);
        sheetIndex = link.findSheet(sheetName);
        int32_t fromIndex = indexIn(fromTabs_, sheetName);
        const DefinedName* def = nullptr;
        for (const DefinedName& n : from_.names)
            if (n.localSheet == fromIndex && equalsIgnoreCase(n.name, name)) def = &n;
        bool have = std::any_of(link.names.begin(), link.names.end(), [&](const ExternalName& x) {
            return x.sheet == sheetIndex && equalsIgnoreCase(x.name, name);
        });
        if (!have) link.names.push_back(ExternalName{def ? def->name : name, sheetIndex, def ? def->formula : ""});
    }
    reads_.clear();
    nameReads_.clear();
    listed_.clear();
}

void resolveLinksToCopies(Workbook& to, const Workbook& from, const std::string& copiedName) {
    const int32_t k = findLink(to, absolutePath(from.path));
    if (!k) return;
    // Only a sheet the link lists can have been read through it (the ends of every span
    // are listed): a copy of any other sheet changes nothing.
    if (to.externalLinks[size_t(k - 1)].findSheet(copiedName) < 0) return;
    const std::vector<std::string> fromTabs = tabsOf(from);
    std::map<std::pair<std::string, std::string>, std::optional<SheetRef>> spans;
    formula::ReferenceRewriter rw;
    rw.onlyWhereContains("[" + std::to_string(k) + "]");
    rw.mappingRefs([&](const SheetRef& r) -> std::optional<SheetRef> {
        if (r.book != k || r.first.empty()) return r;
        auto key = std::make_pair(upperCase(r.first), upperCase(r.last));
        auto it = spans.find(key);
        if (it == spans.end()) it = spans.emplace(key, CrossBook::copiesOf(to, from.serial(), fromTabs, r.first, r.last)).first;
        return it->second ? *it->second : r;
    });
    rewriteCopies(to, from.serial(), rw);
}

void linkReferencesToDeletedCopy(Workbook& to, const Sheet& copy) {
    auto origin = std::find_if(to.copiedSheets.begin(), to.copiedSheets.end(),
                               [&](const Workbook::SheetOrigin& o) { return o.copy == copy.serial(); });
    if (origin == to.copiedSheets.end()) return;
    const Workbook::SheetOrigin o = *origin;
    to.copiedSheets.erase(origin);
    if (o.path.empty()) return;
    bool referenced = false;
    forEachCopiedText(to, o.book, [&](std::string_view text) {
        referenced = referenced || formula::mentionsSheet(text, copy.name());
    });
    if (!referenced) return;
    // The link keeps the copy's results as they stand after the edits.
    settleResults(to);

    const int32_t k = ensureLink(to, absolutePath(o.path));
    const std::string name = copy.name();
    formula::ReferenceRewriter rw;
    rw.mappingRefs([&](const SheetRef& r) -> std::optional<SheetRef> {
        if (r.book == 0 && equalsIgnoreCase(r.first, name) && equalsIgnoreCase(r.last, name)) return SheetRef{k, o.name, o.name};
        return r;
    });
    rewriteCopies(to, o.book, rw, copy.serial());

    // The copy holds what the source sheet held: the link keeps that.
    ExternalSheet& cached = to.externalLinks[size_t(k - 1)].sheet(o.name);
    const std::string needle = "[" + std::to_string(k) + "]";
    forEachCopiedText(to, o.book, [&](std::string_view text) {
        if (text.find(needle) == std::string_view::npos) return;
        for (const formula::Token& t : formula::tokenize(text))
            if (t.type == formula::TokenType::ExternalRef && t.sheet.book == k && equalsIgnoreCase(t.sheet.first, o.name) &&
                !t.externalName)
                if (std::optional<Area> a = tokenArea(t.range)) cacheArea(copy, *a, cached);
    });
}

void dropUnusedLinks(Workbook& book) {
    if (std::none_of(book.externalLinks.begin(), book.externalLinks.end(),
                     [](const ExternalLink& l) { return l.addedByEdit; }))
        return;
    std::vector<bool> used(book.externalLinks.size(), false);
    auto note = [&](std::string_view text) {
        if (text.find('[') == std::string_view::npos) return;
        for (const formula::Token& t : formula::tokenize(text))
            if (t.type == formula::TokenType::ExternalRef && t.sheet.book > 0 && size_t(t.sheet.book) <= used.size())
                used[size_t(t.sheet.book - 1)] = true;
    };
    // Links made by edits are used only by what the edits brought, which is loaded.
    formula::ReferenceRewriter probe;
    probe.mappingRefs([&](const SheetRef& r) -> std::optional<SheetRef> {
        if (r.book > 0 && size_t(r.book) <= used.size()) used[size_t(r.book - 1)] = true;
        return r;
    });
    for (size_t i = 0; i < book.sheetCount(); ++i) {
        Sheet& s = book.sheet(i);
        if (!s.isLoaded()) continue;
        if (s.isWorksheet())
            for (const FormulaCell& f : s.formulas()) note(f.text);
        if (s.codecData) s.codecData->referencesRewritten(&s, probe);
    }
    for (const DefinedName& n : book.names) note(n.formula);

    std::vector<int32_t> renumber(book.externalLinks.size() + 1, 0);
    int32_t next = 0;
    bool dropping = false;
    for (size_t i = 0; i < book.externalLinks.size(); ++i) {
        if (book.externalLinks[i].addedByEdit && !used[i]) dropping = true;
        else renumber[i + 1] = ++next;
    }
    if (!dropping) return;
    formula::ReferenceRewriter rw;
    rw.onlyWhereContains("[");
    rw.mappingRefs([&](const SheetRef& r) -> std::optional<SheetRef> {
        if (r.book <= 0 || size_t(r.book) >= renumber.size()) return r;
        return SheetRef{renumber[size_t(r.book)], r.first, r.last};
    });
    for (size_t i = 0; i < book.sheetCount(); ++i) {
        Sheet& s = book.sheet(i);
        if (!s.isLoaded()) continue;
        rewriteSheetFormulas(s, rw);
        if (s.codecData) s.codecData->referencesRewritten(&s, rw);
    }
    rewriteNames(book, rw);
    std::vector<ExternalLink> kept;
    for (size_t i = 0; i < book.externalLinks.size(); ++i)
        if (renumber[i + 1]) kept.push_back(std::move(book.externalLinks[i]));
    book.externalLinks = std::move(kept);
    book.structureChanged = true;
}

void prepareLinksForSave(Workbook& book, const std::string& path) {
    dropUnusedLinks(book);
    if (book.externalLinks.empty() || book.path.empty()) return;
    const std::string oldPath = absolutePath(book.path), newPath = absolutePath(path);
    auto folder = [](const std::string& p) { return p.substr(0, p.rfind('/') + 1); };
    if (folder(oldPath) == folder(newPath)) return;
    for (ExternalLink& l : book.externalLinks) {
        if (l.kind != ExternalLink::Kind::Workbook) continue;
        std::string resolved = resolveLinkTarget(l.target, oldPath);
        if (resolved.empty() || resolved[0] != '/') continue;  // not a file of this machine
        // A link to a file this machine does not have (written elsewhere, relative to a
        // folder that is not here) stays as written: it may be right where the file goes.
        std::error_code ec;
        if (!l.addedByEdit && !std::filesystem::exists(resolved, ec)) continue;
        std::string target = linkTargetFor(resolved, newPath);
        if (target != l.target) {
            l.target = std::move(target);
            book.structureChanged = true;
        }
    }
}

}  // namespace korvane::engine::edit
