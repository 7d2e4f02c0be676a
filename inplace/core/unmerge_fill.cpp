#include "inplace/core/unmerge_fill.h"

#include <algorithm>

#include "engine/model/sheet.h"
#include "inplace/core/session_start.h"
#include "inplace/core/in_place_file.h"

namespace korvane::inplace {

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
            for (const xl::Worksheet& ws : chooseSheets(book, options.sheets)) unmergeSheet(ws);
        }));
    }
    takeSaveNotes(report, session->app());
    showCompletion(report, host);
    return report;
}

}  // namespace korvane::inplace
