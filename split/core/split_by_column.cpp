#include "split/core/split_by_column.h"

#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "engine/model/error.h"
#include "engine/model/types.h"
#include "shared/public/mdl_public.h"
#include "shared/automation/run_session.h"
#include "split/core/file_name.h"
#include "split/core/open_book_guard.h"
#include "split/core/option_text.h"

namespace korvane::split {

namespace {

using Naming = SplitByColumnOptions::Naming;

// Distinct texts in the order of their first appearance, compared exactly (case included).
class KeyList {
public:
    void add(std::string key) {
        if (index_.find(key) != index_.end()) return;
        index_.emplace(key, keys_.size());
        keys_.push_back(std::move(key));
    }
    const std::vector<std::string>& keys() const { return keys_; }

private:
    std::unordered_map<std::string, size_t> index_;
    std::vector<std::string> keys_;
};

struct FileJob {
    const SplitByColumnOptions& options;
    int32_t headerRows;
    xl::Application& app;
    RunHost& host;
};

void splitOneFile(const FileJob& job, const std::string& source, FileOutcome& out, StagedParts& staged) {
    const SplitByColumnOptions& o = job.options;
    const int32_t H = job.headerRows;
    const int32_t C = o.column;
    const std::string folder = o.toNewFolder ? o.outputFolder : GetFileFolder(source);
    GetFileBaseName(source);  // refuses a name without extension before anything is opened

    OpenBookGuard guard;
    // Grouping pass.
    xl::Workbook book = job.app.Workbooks().Open(source);
    guard.opened(book);
    xl::Worksheet sheet = book.ActiveSheet();
    if (!sheet.IsWorksheet())
        throw Error(ErrorKind::Unsupported, "活动工作表“" + sheet.Name() + "”不是普通工作表，无法按列拆分：" + source);
    xl::Range found = sheet.Cells().Find("*", xl::xlByRows, xl::xlPrevious);
    if (found.IsNothing()) {
        out.status = FileOutcome::Status::NothingToSplit;
        out.reason = "活动工作表“" + sheet.Name() + "”没有任何内容，未生成文件";
        return;
    }
    const int32_t lastRow = GetAddressLastRow(found.EntireRow().Address());
    KeyList keys;
    const int64_t firstData = int64_t(H) + 1;  // a header of 2,147,483,647 rows must not wrap
    // Each row's text is kept for the cuts below: every part reopens the same file and
    // deletes bottom up, so when row k is looked at it still shows what it shows here.
    std::vector<std::string> rowTexts;
    for (int64_t r = firstData; r <= lastRow; ++r) {
        rowTexts.push_back(sheet.Cells(int32_t(r), C).Text());
        keys.add(rowTexts.back());
    }
    const std::string sheetName = sheet.Name();
    book.Close(false);
    guard.closed();

    const size_t K = keys.keys().size();
    if (K == 0) {
        out.status = FileOutcome::Status::NothingToSplit;
        out.reason = "活动工作表“" + sheetName + "”在前 " + std::to_string(H) + " 行表头以下没有数据行，未生成文件";
        return;
    }
    if (K > size_t(kDistinctTextsWithoutQuestion)) {
        Answer a = job.host.ask("“" + columnChoiceLetters(C) + "”列不同的值较多，共有：" + std::to_string(K) +
                                    "项。是否仍然按此列内容拆分？",
                                Icon::Question, Buttons::YesNo, Answer::No, kSplitByColumnCaption);
        if (a != Answer::Yes) {
            out.status = FileOutcome::Status::Declined;
            out.reason = "“" + columnChoiceLetters(C) + "”列共有 " + std::to_string(K) + " 项不同的值，按选择未拆分";
            return;
        }
    }

    const std::vector<GroupFileName> names = groupFileNames(folder, source, o.naming, keys.keys());
    for (size_t j = 0; j < K; ++j) {
        const std::string& key = keys.keys()[j];
        if (!names[j].refusedLongName.empty())
            job.host.message("文件名：" + names[j].refusedLongName + "超出系统允许长度！已自动重命名。",
                             Icon::Information, kSplitByColumnCaption);
        const std::string saveName = staged.stage(names[j].path);
        book = job.app.Workbooks().Open(source);
        guard.opened(book);
        sheet = book.ActiveSheet();
        book.SaveAs(saveName, std::nullopt, xl::xlNoChange);
        guard.begun(saveName);
        job.host.yield();
        job.host.progress("拆分第 " + std::to_string(j + 1) + " 份...");
        // Bottom up, so the rows still to visit keep their numbers. Nothing is read
        // before the deletions: the sheet then loads only the rows this part keeps.
        for (int32_t k = lastRow; k >= firstData; --k)
            if (rowTexts[size_t(k - firstData)] != key) sheet.Rows(k).Delete();
        book.Close(true);
        guard.closed();
        guard.finished();
        staged.written();
    }
}

}  // namespace

RunReport run(const SplitByColumnOptions& o, RunHost& host, xl::ApplicationFactory& factory) {
    RunReport report;
    auto header = parseHeaderRows(o.headerText);
    if (!header || o.column < 1 || o.column > engine::kMaxCols)
        throw Error(ErrorKind::InvalidArgument, "拆分选项未通过检查，不能开始拆分。");

    std::unique_ptr<xl::RunSession> session = startSession(factory, host);
    if (!session) return report;
    report.started = true;

    std::vector<xl::Application::SaveNote> notes;
    for (const std::string& source : o.files) {
        if (host.stopRequested()) break;  // the window was closed: end after the current file
        FileOutcome out;
        out.source = source;
        // A group name that exists already is replaced, but only once every group of the source is written.
        processSource(out, session->app(), StagedParts::Existing::Replace, notes, [&](StagedParts& staged) {
            splitOneFile({o, *header, session->app(), host}, source, out, staged);
        });
        report.files.push_back(std::move(out));
    }

    host.progress("");
    addSaveNotes(report, notes);
    session->quit();
    host.message("文档分拆完成！", Icon::Information, kAppTitle);
    // A sheet without rows below its header simply gives no file here, without a word.
    showSummary(report, host, /*listEmpty=*/false);
    return report;
}

}  // namespace korvane::split
