#include "split/core/split_sheets.h"

#include <exception>
#include <memory>
#include <set>

#include "engine/model/error.h"
#include "shared/public/mdl_public.h"
#include "shared/automation/run_session.h"
#include "shared/automation/save_notes.h"
#include "split/core/file_name.h"
#include "split/core/open_book_guard.h"

namespace korvane::split {

namespace {

using Naming = SplitSheetsOptions::Naming;

struct FileJob {
    const SplitSheetsOptions& options;
    xl::Application& app;
};

void splitOneFile(const FileJob& job, const std::string& source, FileOutcome& out, StagedParts& staged) {
    const SplitSheetsOptions& o = job.options;
    const std::string folder = o.toNewFolder ? o.outputFolder : GetFileFolder(source);
    GetFileBaseName(source);  // refuses a name without extension before anything is opened

    OpenBookGuard guard;
    xl::Workbook book = job.app.Workbooks().Open(source);
    guard.opened(book);
    const int32_t n = book.Sheets().Count();
    std::set<std::string> named;  // names of the sheets before, not on disk until all are written
    for (int32_t b = 1; b <= n; ++b) {
        xl::Worksheet sheet = book.Sheets()(b);
        // A chart sheet has no cells: it is neither written nor a failure.
        if (!sheet.IsWorksheet()) continue;
        if (sheet.UsedRange().ValueIsEmpty()) continue;

        const std::string target = freeFileName(sheetFileName(folder, source, o.naming, b, sheet.Name()), named);
        named.insert(target);
        const std::string saveName = staged.stage(target);
        book.SaveAs(saveName, std::nullopt, xl::xlNoChange);
        guard.begun(saveName);
        if (sheet.Visible() != xl::xlSheetVisible) sheet.SetVisible(xl::xlSheetVisible);
        for (int32_t a = n; a >= b + 1; --a) book.Sheets()(a).Delete();
        for (int32_t a = b - 1; a >= 1; --a) book.Sheets()(a).Delete();
        book.Close(true);  // saves once
        guard.closed();
        guard.finished();
        staged.written();

        book = job.app.Workbooks().Open(source);
        guard.opened(book);
    }
    book.Close();
    guard.closed();
    if (named.empty()) {
        out.status = FileOutcome::Status::NothingToSplit;
        out.reason = "没有非空工作表，未生成文件";
    }
}

// The number the log gives a failure.
int errorNumberOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return errorNumber(e);
    } catch (...) {
        return 1004;
    }
}

}  // namespace

RunReport run(const SplitSheetsOptions& o, RunHost& host, xl::ApplicationFactory& factory) {
    RunReport report;
    const std::string total = std::to_string(o.files.size());
    host.progress("共" + total + "个文件");

    std::unique_ptr<xl::RunSession> session;
    try {
        session = std::make_unique<xl::RunSession>(factory, "无法启动电子表格组件，拆分未能开始。");
    } catch (const Error& e) {
        host.progress("");
        host.message(e.what(), Icon::Critical, kAppTitle);
        return report;
    }
    report.started = true;

    bool logged = false;
    std::string logFailure;
    std::vector<xl::Application::SaveNote> notes;
    for (size_t i = 0; i < o.files.size(); ++i) {
        if (host.stopRequested()) break;  // the window was closed: end after the current file
        const std::string& source = o.files[i];
        host.progress("共 " + total + " 个文件，拆分第：" + std::to_string(i + 1) + " 个");
        FileOutcome out;
        out.source = source;
        std::string errorText;
        // Nothing is replaced: a file that takes a chosen name during the run fails the source.
        if (std::exception_ptr failure = processSource(out, session->app(), StagedParts::Existing::Keep, notes,
                                                       [&](StagedParts& staged) {
                                                           splitOneFile({o, session->app()}, source, out, staged);
                                                       }))
            errorText = std::to_string(errorNumberOf(failure)) + "，" + out.reason;
        if (!errorText.empty() && !o.logPath.empty()) {
            try {
                AppendErrorLog(o.logPath, source, errorText);
                logged = true;
            } catch (const std::exception& e) {
                logFailure = e.what();
            }
        }
        report.files.push_back(std::move(out));
        host.yield();
    }

    // Every step of the end is attempted, whatever failed before.
    try { host.progress(""); } catch (...) {}
    const std::string saveNotes = xl::saveNotesText(notes);
    session->quit();
    try { host.message("文档分拆完成！", Icon::Information, kAppTitle); } catch (...) {}
    if (!logFailure.empty()) report.notes.push_back("错误日志未能写入：" + logFailure);
    // Without a log (or when the log could not take them) the skipped files are listed here.
    if (!saveNotes.empty()) report.notes.push_back(saveNotes);
    if ((o.logPath.empty() || !logFailure.empty()) && (report.anySkipped() || !report.notes.empty()))
        showSummary(report, host);
    else if (!saveNotes.empty())  // the log holds the skipped files, not what the saves left out
        try { host.message(saveNotes, Icon::Exclamation, kAppTitle); } catch (...) {}
    report.logWritten = logged;
    if (logged) report.openLogRequested = askToShowLog(host);
    return report;
}

}  // namespace korvane::split
