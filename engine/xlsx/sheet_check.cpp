/*
 * Checks the worksheets that are still unloaded in a workbook read from a package, and throws for
 * the first one whose XML is damaged or whose cells point past the shared-string table.
 */
#include "engine/xlsx/sheet_check.h"

#include "engine/model/error.h"
#include "engine/xlsx/checked_parts.h"
#include "engine/xlsx/xlsx_sheet_data.h"
#include "engine/zip/zip_archive.h"

namespace korvane::engine::xlsx {

std::string stringIndexDamage(const std::string& part, int64_t lastStringIndex, size_t tableSize) {
    // Indices count from 0, so a table of 5 entries accepts 4 and refuses 5. A negative index
    // passes for any table, even an empty one.
    if (lastStringIndex < int64_t(tableSize)) return {};
    return part + "：共享字符串索引超出范围（" + std::to_string(lastStringIndex) + "，共享字符串表只有 " +
           std::to_string(tableSize) + " 项）";
}

void checkUnloadedSheets(const Workbook& wb) {
    auto* book = dynamic_cast<const XlsxBookData*>(wb.codecData.get());
    if (!book) return;
    for (size_t i = 0; i < wb.sheetCount(); ++i) {
        const Sheet& s = wb.sheet(i);
        if (!s.isWorksheet() || s.isLoaded()) continue;
        auto* data = dynamic_cast<const XlsxSheetData*>(s.codecData.get());
        if (!data || !data->archive) continue;
        const zip::Archive& archive = *data->archive;
        const zip::Entry* entry = archive.find(data->part);
        if (!entry) continue;  // the reader refused a missing part already
        PartCheck c = CheckedParts::instance().check(archive, *entry, PartKind::Worksheet);
        std::string damage = c.damage;
        // sharedStringCount belongs to the book's own archive, so a sheet backed by another
        // archive is not measured against it.
        if (damage.empty() && data->archive == book->archive)
            damage = stringIndexDamage(entry->name, c.lastStringIndex, book->sharedStringCount);
        if (!damage.empty()) throw Error(ErrorKind::Corrupt, "文件已损坏：" + archive.path() + "（" + damage + "）");
    }
}

}  // namespace korvane::engine::xlsx
