#include "engine/model/workbook.h"

#include <algorithm>
#include <atomic>

#include "engine/model/text_case.h"

namespace korvane::engine {

const char* fileFormatExtension(FileFormat f) {
    switch (f) {
        case FileFormat::Xlsx: return ".xlsx";
        case FileFormat::Xlsm: return ".xlsm";
        case FileFormat::Xltx: return ".xltx";
        case FileFormat::Xltm: return ".xltm";
        case FileFormat::Xls: return ".xls";
    }
    return ".xlsx";
}

namespace {
std::atomic<uint64_t> nextBookSerial{1};
}  // namespace

Workbook::Workbook() : serial_(nextBookSerial++) {}

std::unique_ptr<Workbook> Workbook::createDefault() {
    auto wb = std::make_unique<Workbook>();
    wb->styles = StyleTable::defaults();
    wb->insertSheet(0, "Sheet1");
    wb->structureChanged = true;
    return wb;
}

Sheet* Workbook::findSheet(std::string_view name) {
    for (auto& s : sheets_)
        if (equalsIgnoreCase(s->name(), name)) return s.get();
    return nullptr;
}

std::optional<size_t> Workbook::indexOf(const Sheet& s) const {
    for (size_t i = 0; i < sheets_.size(); ++i)
        if (sheets_[i].get() == &s) return i;
    return std::nullopt;
}

Sheet& Workbook::insertSheet(size_t position, std::string name, SheetKind kind) {
    return insertSheet(position, std::make_unique<Sheet>(*this, std::move(name), kind));
}

Sheet& Workbook::insertSheet(size_t position, std::unique_ptr<Sheet> sheet) {
    position = std::min(position, sheets_.size());
    Sheet& ref = *sheet;
    sheets_.insert(sheets_.begin() + std::ptrdiff_t(position), std::move(sheet));
    if (sheets_.size() > 1 && position <= active_) ++active_;
    structureChanged = true;
    return ref;
}

std::unique_ptr<Sheet> Workbook::removeSheet(size_t index) {
    // Deferred edits of the sheet must not outlive it.
    if (deferredEdits && deferredEdits->sheet == sheets_.at(index).get()) applyDeferredEdits();
    auto s = std::move(sheets_.at(index));
    sheets_.erase(sheets_.begin() + std::ptrdiff_t(index));
    if (index < active_ || (active_ >= sheets_.size() && active_ > 0)) --active_;
    if (firstVisibleTab >= sheets_.size()) firstVisibleTab = 0;
    structureChanged = true;
    return s;
}

void Workbook::moveSheet(size_t from, size_t to) {
    if (from == to || from >= sheets_.size()) return;
    Sheet* activeSheetPtr = sheets_.empty() ? nullptr : sheets_[active_].get();
    auto s = std::move(sheets_[from]);
    sheets_.erase(sheets_.begin() + std::ptrdiff_t(from));
    to = std::min(to, sheets_.size());
    sheets_.insert(sheets_.begin() + std::ptrdiff_t(to), std::move(s));
    for (size_t i = 0; i < sheets_.size(); ++i)
        if (sheets_[i].get() == activeSheetPtr) active_ = i;
    structureChanged = true;
}

void Workbook::applyDeferredEdits() {
    if (!deferredEdits) return;
    // The edited sheet loads first, while the edits can still tell its loader which
    // rows they drop.
    if (deferredEdits->sheet) deferredEdits->sheet->ensureLoaded();
    // Taken out first: applying them reads the sheets through members that would
    // otherwise try to apply them again.
    auto edits = std::move(deferredEdits);
    edits->apply(*this);
}

void Workbook::ResultChanges::note(const Sheet& sheet, const Area& area, Kind kind) {
    pending = true;
    if (kind != Kind::Shifted) contentChanged = true;
    if (!changes.empty()) {
        Change& last = changes.back();
        if (last.sheet == sheet.serial() && last.kind == kind) {
            Area& a = last.area;
            if (a.contains(area)) return;
            // A run of cells written along a row, or rows written under each other.
            if (area.firstRow == a.firstRow && area.lastRow == a.lastRow && area.firstCol <= a.lastCol + 1 &&
                area.lastCol >= a.firstCol - 1) {
                a.firstCol = std::min(a.firstCol, area.firstCol);
                a.lastCol = std::max(a.lastCol, area.lastCol);
                return;
            }
            if (area.firstCol == a.firstCol && area.lastCol == a.lastCol && area.firstRow <= a.lastRow + 1 &&
                area.lastRow >= a.firstRow - 1) {
                a.firstRow = std::min(a.firstRow, area.firstRow);
                a.lastRow = std::max(a.lastRow, area.lastRow);
                return;
            }
        }
    }
    changes.push_back({sheet.serial(), area, kind});
}

void Workbook::setActiveSheet(size_t index) {
    if (index < sheets_.size() && index != active_) {
        active_ = index;
        structureChanged = true;
    }
}

}  // namespace korvane::engine
