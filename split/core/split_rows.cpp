#include "split/core/split_rows.h"

#include <algorithm>
#include <memory>

#include "engine/model/error.h"
#include "shared/public/mdl_public.h"
#include "shared/automation/run_session.h"
#include "split/core/open_book_guard.h"
#include "split/core/option_text.h"

namespace korvane::split {

namespace {

using Mode = SplitRowsOptions::Mode;
using Naming = SplitRowsOptions::Naming;

struct FileJob {
    const SplitRowsOptions& options;
    int32_t headerRows;
    int32_t count;
    int32_t listIndex;
    xl::Application& app;
    RunHost& host;
};

void splitOneFile(const FileJob& job, const std::string& source, FileOutcome& out, StagedParts& staged) {
    const SplitRowsOptions& o = job.options;
    const std::string folder = o.toNewFolder ? o.outputFolder : GetFileFolder(source);
    GetFileBaseName(source);  // refuses a name without extension before anything is opened

    OpenBookGuard guard;
    xl::Workbook book = job.app.Workbooks().Open(source);
    guard.opened(book);
    xl::Worksheet sheet = book.ActiveSheet();
    if (!sheet.IsWorksheet())
        throw Error(ErrorKind::Unsupported, "活动工作表“" + sheet.Name() + "”不是普通工作表，无法按行拆分：" + source);

    // The used range's own last row: a used range that starts below row 1 still
    // ends at the sheet's last row. An untouched sheet has nothing to split.
    xl::Range used = sheet.UsedRange();
    int32_t lastRow = used.Row() + int32_t(used.Rows().Count()) - 1;
    if (used.ValueIsEmpty()) lastRow = 0;

    std::vector<RowPart> parts = planRowParts(o.mode, job.count, job.headerRows, lastRow);
    if (parts.empty()) {
        out.status = FileOutcome::Status::NothingToSplit;
        out.reason = "活动工作表“" + sheet.Name() + "”在前 " + std::to_string(job.headerRows) +
                     " 行表头以下没有数据行，未生成文件";
        return;  // the guard closes the source unsaved
    }

    // More files than data rows: every part but the last holds the header rows only.
    const size_t headerOnly = size_t(std::count_if(parts.begin(), parts.end(),
                                                   [](const RowPart& p) { return p.first > p.last; }));
    if (headerOnly > 0) {
        const std::string counts = std::to_string(parts.size()) + " 个文件，其中 " + std::to_string(headerOnly) +
                                   " 个只有表头行";
        Answer a = job.host.ask("将生成 " + counts + "，是否继续？", Icon::Question, Buttons::YesNo, Answer::No,
                                kAppTitle);
        if (a != Answer::Yes) {
            out.status = FileOutcome::Status::Declined;
            out.reason = "将生成 " + counts + "，按选择未拆分";
            return;  // the guard closes the source unsaved
        }
    }

    const int32_t H = job.headerRows;
    for (size_t p = 0; p < parts.size(); ++p) {
        const int32_t j = int32_t(p) + 1;
        const RowPart& part = parts[p];
        job.host.progress("拆分第" + std::to_string(job.listIndex + 1) + "个文件的第 " + std::to_string(j) + " 份");
        if (j > 1) {
            book = job.app.Workbooks().Open(source);
            guard.opened(book);
            sheet = book.ActiveSheet();
        }
        // A plain temporary name (no brackets, never too long) until every part is written.
        const std::string saveName = staged.stage(rowPartName(folder, source, o.naming, j, part));

        book.SaveAs(saveName, std::nullopt, xl::xlNoChange);
        guard.begun(saveName);
        if (part.last < lastRow)
            sheet.Rows(std::to_string(part.last + 1) + ":" + std::to_string(lastRow)).Delete();
        if (H + 1 < part.first)
            sheet.Rows(std::to_string(H + 1) + ":" + std::to_string(part.first - 1)).Delete();
        book.Close(true);
        guard.closed();
        guard.finished();
        staged.written();
        job.host.yield();
    }
}

}  // namespace

RunReport run(const SplitRowsOptions& o, RunHost& host, xl::ApplicationFactory& factory) {
    RunReport report;
    auto header = parseHeaderRows(o.headerText);
    auto count = parseWholeNumber(o.mode == Mode::RowsPerFile ? o.linesText : o.newDocsText);
    if (!header || !count || *count == 0 || (o.mode == Mode::NumberOfFiles && *count > kMaxFilesCount))
        throw Error(ErrorKind::InvalidArgument, "拆分选项未通过检查，不能开始拆分。");

    std::unique_ptr<xl::RunSession> session = startSession(factory, host);
    if (!session) return report;
    report.started = true;

    std::vector<xl::Application::SaveNote> notes;
    for (size_t i = 0; i < o.files.size(); ++i) {
        if (host.stopRequested()) break;  // the window was closed: end after the current file
        FileOutcome out;
        out.source = o.files[i];
        // A part name that exists already is replaced, but only once every part of the source is written.
        processSource(out, session->app(), StagedParts::Existing::Replace, notes, [&](StagedParts& staged) {
            splitOneFile({o, *header, *count, int32_t(i), session->app(), host}, o.files[i], out, staged);
        });
        report.files.push_back(std::move(out));
    }

    addSaveNotes(report, notes);
    host.progress("");
    host.message("文档分拆完成！", Icon::Information, kAppTitle);
    session->quit();
    showSummary(report, host);
    return report;
}

}  // namespace korvane::split
