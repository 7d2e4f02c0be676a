#include "split/core/split_rows.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "engine/model/error.h"
#include "shared/public/mdl_public.h"
#include "shared/automation/run_session.h"
#include "split/core/open_book_guard.h"
#include "split/core/option_text.h"
#include "split/core/system_reason.h"

namespace korvane::split {

namespace {

using Mode = SplitRowsOptions::Mode;
using Naming = SplitRowsOptions::Naming;

void moveReplacing(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec)
        throw Error(ErrorKind::WriteFailed, "无法把临时文件移动为“" + to + "”（" + systemReason(ec) + "）");
}

struct FileJob {
    const SplitRowsOptions& options;
    int32_t headerRows;
    int32_t count;
    int32_t listIndex;
    xl::Application& app;
    RunHost& host;
};

void splitOneFile(const FileJob& job, const std::string& source, FileOutcome& out) {
    const SplitRowsOptions& o = job.options;
    const std::string folder = o.toNewFolder ? o.outputFolder : GetFileFolder(source);
    const std::string ext = GetFileExt(source);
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
        const std::string target = rowPartName(folder, source, o.naming, j, part);
        // Names with brackets go through a plain temporary name in the same folder.
        const bool viaTemp = target.find_first_of("[]") != std::string::npos;
        const std::string saveName = viaTemp ? folder + "~tmp" + ext : target;

        book.SaveAs(saveName, std::nullopt, xl::xlNoChange);
        guard.begun(saveName);
        if (part.last < lastRow)
            sheet.Rows(std::to_string(part.last + 1) + ":" + std::to_string(lastRow)).Delete();
        if (H + 1 < part.first)
            sheet.Rows(std::to_string(H + 1) + ":" + std::to_string(part.first - 1)).Delete();
        book.Close(true);
        guard.closed();
        if (viaTemp) moveReplacing(saveName, target);
        guard.finished();
        out.outputs.push_back(target);
        job.host.yield();
    }
}

}  // namespace

RunReport run(const SplitRowsOptions& o, RunHost& host, xl::ApplicationFactory& factory) {
    RunReport report;
    auto header = parseHeaderRows(o.headerText);
    auto count = parseWholeNumber(o.mode == Mode::RowsPerFile ? o.linesText : o.newDocsText);
    if (!header || !count || *count == 0)
        throw Error(ErrorKind::InvalidArgument, "拆分选项未通过检查，不能开始拆分。");

    std::unique_ptr<xl::RunSession> session = startSession(factory, host);
    if (!session) return report;
    report.started = true;

    for (size_t i = 0; i < o.files.size(); ++i) {
        if (host.stopRequested()) break;  // the window was closed: end after the current file
        FileOutcome out;
        out.source = o.files[i];
        processSource(out, [&] { splitOneFile({o, *header, *count, int32_t(i), session->app(), host}, o.files[i], out); });
        report.files.push_back(std::move(out));
    }

    takeSaveNotes(report, session->app());
    host.progress("");
    host.message("文档分拆完成！", Icon::Information, kAppTitle);
    session->quit();
    showSummary(report, host);
    return report;
}

}  // namespace korvane::split
