#include "inplace/core/run_report.h"

#include "shared/automation/save_notes.h"

namespace korvane::inplace {

size_t RunReport::skippedCount() const {
    size_t n = 0;
    for (const FileOutcome& f : files)
        if (!f.done) ++n;
    return n;
}

std::string skippedSummary(const RunReport& report) {
    const size_t skipped = report.skippedCount();
    if (skipped == 0) return {};
    std::string text = "以下 " + std::to_string(skipped) + " 个文件未处理，文件保持原样：\n";
    size_t n = 0;
    for (const FileOutcome& f : report.files) {
        if (f.done) continue;
        text += "\n" + std::to_string(++n) + ". " + f.path + "\n    原因：" + f.reason;
    }
    return text;
}

std::string unchangedSummary(const RunReport& report) {
    std::string text;
    size_t n = 0;
    for (const FileOutcome& f : report.files) {
        if (!f.done || !f.unchanged) continue;
        text += "\n" + std::to_string(++n) + ". " + f.path + "\n    原因：" + f.reason;
    }
    if (n == 0) return {};
    return "以下 " + std::to_string(n) + " 个文件没有需要修改的内容，未重新保存：\n" + text;
}

void takeSaveNotes(RunReport& report, xl::Application& app) {
    std::string text = xl::saveNotesText(app.TakeSaveNotes());
    if (!text.empty()) report.notes.push_back(std::move(text));
}

void showCompletion(const RunReport& report, RunHost& host) {
    host.message(kDoneMessage, Icon::Information, kAppTitle);
    std::string summary = skippedSummary(report);
    if (std::string same = unchangedSummary(report); !same.empty()) summary += (summary.empty() ? "" : "\n\n") + same;
    for (const std::string& n : report.notes) summary += (summary.empty() ? "" : "\n") + n;
    if (!summary.empty()) host.message(summary, Icon::Exclamation, kAppTitle);
}

}  // namespace korvane::inplace
