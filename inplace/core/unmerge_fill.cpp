#include "inplace/core/unmerge_fill.h"

#include <algorithm>
#include <unordered_map>

#include "engine/model/sheet.h"
#include "engine/model/text_case.h"
#include "engine/model/workbook.h"
#include "engine/numfmt/builtin_formats.h"
#include "inplace/core/session_start.h"
#include "inplace/core/in_place_file.h"

namespace korvane::inplace {

namespace {

// Whether a cell format shows its value as General: no code of its own and no built-in
// meaning for its id, or the code General itself.
bool showsGeneral(const engine::StyleTable& styles, uint32_t xf) {
    const uint32_t id = styles.cellFormat(xf).numFmtId;
    auto own = styles.numberFormats.find(id);
    std::string_view code = own != styles.numberFormats.end() ? std::string_view(own->second)
                                                              : engine::numfmt::builtinFormatCode(id);
    while (!code.empty() && code.front() == ' ') code.remove_prefix(1);
    while (!code.empty() && code.back() == ' ') code.remove_suffix(1);
    return code.empty() || engine::equalsIgnoreCase(code, "General");
}

// A filled cell of General format would show a date as its serial number: like a cell
// the spreadsheet program writes a date into, it takes the number format of the
// area's top-left cell, and keeps its own font, borders and fill. The format's id is
// copied, not its code, so a locale-dependent built-in format keeps its meaning.
void takeCornerNumberFormat(engine::Sheet& s, const engine::Area& a) {
    engine::StyleTable& styles = s.workbook().styles;
    const uint32_t corner = s.effectiveStyle(a.firstRow, a.firstCol);
    if (showsGeneral(styles, corner)) return;
    const uint32_t numFmtId = styles.cellFormat(corner).numFmtId;
    // The fill wrote a cell record for every cell it filled (a whole-column area only as
    // far as the sheet's content reaches), so the filled cells are the records in the area.
    std::vector<engine::CellAddress> filled;
    const std::vector<engine::Row>& rows = s.rows();
    auto row = std::lower_bound(rows.begin(), rows.end(), a.firstRow,
                                [](const engine::Row& r, int32_t v) { return r.index < v; });
    for (; row != rows.end() && row->index <= a.lastRow; ++row)
        for (const engine::Cell& cell : row->cells)
            if (cell.col >= a.firstCol && cell.col <= a.lastCol && !(row->index == a.firstRow && cell.col == a.firstCol))
                filled.push_back({row->index, cell.col});
    std::unordered_map<uint32_t, uint32_t> mapped;  // own format -> with the corner's number format
    for (const engine::CellAddress& at : filled) {
        const uint32_t old = s.effectiveStyle(at.row, at.col);
        auto it = mapped.find(old);
        if (it == mapped.end()) {
            uint32_t now = old;
            if (showsGeneral(styles, old)) {
                engine::CellFormat f = styles.cellFormat(old);
                f.numFmtId = numFmtId;
                f.applyNumberFormat = true;
                now = styles.findOrAddCellFormat(f);
            }
            it = mapped.emplace(old, now).first;
        }
        if (it->second != old) s.setStyle(at.row, at.col, it->second);
    }
}

}  // namespace

bool UnMergeFill::validate(const Options& options, RunHost& host) {
    if (options.files.empty()) {
        host.message(kNoFilesMessage, Icon::Information, kAppTitle);
        return false;
    }
    return true;
}

void UnMergeFill::unmergeSheet(const xl::Worksheet& ws) {
    // Walking the merged areas in reading order of their top-left cells meets them in
    // the order a cell-by-cell walk of the used range would, without testing every cell.
    std::vector<engine::Area> areas = ws.sheet().merges();
    if (areas.empty()) return;
    std::sort(areas.begin(), areas.end(), [](const engine::Area& a, const engine::Area& b) {
        return a.firstRow != b.firstRow ? a.firstRow < b.firstRow : a.firstCol < b.firstCol;
    });
    // Every merged area lies in the used range, so one UnMerge of that range splits them
    // all at once; splitting changes no value, so the fill can follow area by area.
    ws.UsedRange().UnMerge();
    for (const engine::Area& a : areas) {
        const engine::Value value = ws.Cells(a.firstRow, a.firstCol).GetValue();
        if (a.lastCol > a.firstCol)
            ws.GetRange(ws.Cells(a.firstRow, a.firstCol + 1), ws.Cells(a.firstRow, a.lastCol)).SetValue(value);
        if (a.lastRow > a.firstRow)
            ws.GetRange(ws.Cells(a.firstRow + 1, a.firstCol), ws.Cells(a.lastRow, a.lastCol)).SetValue(value);
        if (!value.isEmpty()) takeCornerNumberFormat(ws.sheet(), a);
    }
}

RunReport UnMergeFill::run(const Options& options, RunHost& host, xl::ApplicationFactory& factory) {
    RunReport report;
    if (options.files.empty()) return report;
    std::optional<xl::RunSession> session;
    if (!startSession(session, factory, host, report)) return report;
    for (const std::string& path : options.files) {
        if (host.stopRequested()) break;  // the window was closed: end after the current file
        report.files.push_back(editInPlace(session->app(), path, [&](xl::Workbook& book) {
            const std::vector<xl::Worksheet> chosen = chooseSheets(book, options.sheets);
            for (const xl::Worksheet& ws : chosen) unmergeSheet(ws);
            return chosen.empty() ? noSheetChosen(options.sheets) : std::string("所选工作表中没有合并的单元格");
        }));
    }
    takeSaveNotes(report, session->app());
    showCompletion(report, host);
    return report;
}

}  // namespace korvane::inplace
