#include "split/core/split_report.h"

#include "engine/model/error.h"
#include "shared/automation/run_session.h"
#include "shared/automation/save_notes.h"

namespace korvane::split {

bool RunReport::anySkipped() const {
    for (const auto& f : files)
        if (f.status == FileOutcome::Status::Declined || f.status == FileOutcome::Status::Failed) return true;
    return false;
}

std::string RunReport::summaryText(bool listEmpty) const {
    std::string failed, empty;
    int failedCount = 0, emptyCount = 0;
    for (const auto& f : files) {
        switch (f.status) {
            case FileOutcome::Status::Done:
                break;
            case FileOutcome::Status::NothingToSplit:
                if (!listEmpty) break;
                ++emptyCount;
                empty += f.source + "：" + f.reason + "\n";
                break;
            case FileOutcome::Status::Declined:
            case FileOutcome::Status::Failed:
                ++failedCount;
                failed += f.source + "：" + f.reason + "\n";
                break;
        }
    }
    std::string text;
    if (failedCount > 0)
        text += "以下 " + std::to_string(failedCount) + " 个文件未拆分：\n" + failed;
    if (emptyCount > 0) {
        if (!text.empty()) text += "\n";
        text += "以下 " + std::to_string(emptyCount) + " 个文件没有可拆分的内容：\n" + empty;
    }
    for (const auto& note : notes) {
        if (!text.empty()) text += "\n";
        text += note + "\n";
    }
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::unique_ptr<xl::RunSession> startSession(xl::ApplicationFactory& factory, RunHost& host) {
    try {
        return std::make_unique<xl::RunSession>(factory, "无法启动电子表格组件，拆分未能开始。");
    } catch (const Error& e) {
        host.message(e.what(), Icon::Critical, kAppTitle);
        return nullptr;
    }
}

void takeSaveNotes(RunReport& report, xl::Application& app) {
    std::string text = xl::saveNotesText(app.TakeSaveNotes());
    if (!text.empty()) report.notes.push_back(std::move(text));
}

void showSummary(const RunReport& report, RunHost& host, bool listEmpty) {
    std::string text = report.summaryText(listEmpty);
    if (text.empty()) return;
    host.message(text, report.anySkipped() || !report.notes.empty() ? Icon::Exclamation : Icon::Information,
                 kAppTitle);
}

void processSource(FileOutcome& out, const std::function<void()>& work) {
    try {
        work();
    } catch (const Error& e) {
        out.status = FileOutcome::Status::Failed;
        out.reason = e.what();
    } catch (const std::exception& e) {
        out.status = FileOutcome::Status::Failed;
        out.reason = std::string("处理时发生意外错误：") + e.what();
    }
}

}  // namespace korvane::split
