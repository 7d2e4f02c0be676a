#include "inplace/core/insert_sheets.h"

#include "engine/model/error.h"

#include <filesystem>

#include "engine/model/sheet.h"
#include "engine/model/workbook.h"
#include "inplace/core/session_start.h"
#include "inplace/core/in_place_file.h"

namespace korvane::inplace {

namespace {

bool isExistingFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

bool isSameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

bool holdsValue(const engine::Sheet& s, const engine::Cell& cell) {
    switch (cell.kind) {
        case engine::CellKind::Blank: return false;
        case engine::CellKind::String: return !s.workbook().strings.at(cell.v.string).text.empty();
        default: return true;
    }
}

}  // namespace

InsertSheets::Check InsertSheets::validate(const Options& options, RunHost& host) {
    if (!isExistingFile(options.source)) {
        host.message(kNoSourceMessage, Icon::Information, kAppTitle);
        return {false, Focus::Source};
    }
    if (options.files.empty()) {
        host.message(kNoFilesMessage, Icon::Information, kAppTitle);
        return {false, Focus::None};
    }
    return {true, Focus::None};
}

bool InsertSheets::isEmptySheet(const xl::Worksheet& ws) {
    const engine::Sheet& s = ws.sheet();
    for (const engine::Row& row : s.rows())
        for (const engine::Cell& cell : row.cells)
            if (holdsValue(s, cell)) return false;
    return true;
}

void InsertSheets::insertInto(const std::vector<xl::Worksheet>& sheets, const xl::Workbook& target) {
    if (!sheets.empty() && target.ProtectStructure())
        throw Error(ErrorKind::Refused, "工作簿结构受保护，不能添加工作表：" + target.FullName());
    for (const xl::Worksheet& ws : sheets) ws.CopyBefore(target.Worksheets().Item(1));
}

RunReport InsertSheets::run(const Options& options, RunHost& host, xl::ApplicationFactory& factory) {
    RunReport report;
    if (options.files.empty() || !isExistingFile(options.source)) return report;
    std::optional<xl::RunSession> session;
    if (!startSession(session, factory, host, report)) return report;

    std::vector<xl::Worksheet> toCopy;
    try {
        // The source stays open for the whole run and is never saved.
        xl::Workbook source = session->app().Workbooks().Open(options.source);
        for (const xl::Worksheet& ws : source.Worksheets().all())
            if (!isEmptySheet(ws)) toCopy.push_back(ws);
    } catch (const std::exception& e) {
        report.failure = e.what();
        host.progress("");
        host.message("无法打开源工作簿，未处理任何文件：\n" + options.source + "\n原因：" + e.what(),
                     Icon::Exclamation, kAppTitle);
        return report;
    }

    for (const std::string& path : options.files) {
        if (host.stopRequested()) break;  // the window was closed: end after the current file
        host.progress(kInsertProgressPrefix + path);
        host.yield();
        if (isSameFile(path, options.source)) {
            report.files.push_back({path, false, "这是源工作簿本身，不能把它的工作表再添加到它自己中。"});
            continue;
        }
        report.files.push_back(editInPlace(session->app(), path, [&](xl::Workbook& target) {
            insertInto(toCopy, target);
            return std::string("源工作簿中没有非空的工作表可以添加");
        }));
    }
    host.progress("");
    takeSaveNotes(report, session->app());
    showCompletion(report, host);
    return report;
}

}  // namespace korvane::inplace
