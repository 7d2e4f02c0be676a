/*
 * Carries a split run from opening the session to the closing message. Each source goes through
 * processSource, which either commits its staged parts or discards them and records why. The
 * outcomes and save notes gathered on the way end up in a RunReport, whose summaryText decides
 * what showSummary displays.
 */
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

// Declined files are counted with the failed ones. Each block ends in a line break, so the extra
// one put before the next block leaves a blank line between them; the last break is dropped at the
// end.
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

// A null result has already been reported to the user, so the caller only has to return.
std::unique_ptr<xl::RunSession> startSession(xl::ApplicationFactory& factory, RunHost& host) {
    try {
        return std::make_unique<xl::RunSession>(factory, "无法启动电子表格组件，拆分未能开始。");
    } catch (const Error& e) {
        host.message(e.what(), Icon::Critical, kAppTitle);
        return nullptr;
    }
}

void addSaveNotes(RunReport& report, const std::vector<xl::Application::SaveNote>& notes) {
    std::string text = xl::saveNotesText(notes);
    if (!text.empty()) report.notes.push_back(std::move(text));
}

void showSummary(const RunReport& report, RunHost& host, bool listEmpty) {
    std::string text = report.summaryText(listEmpty);
    if (text.empty()) return;
    // The information icon remains for a summary that lists nothing but files without content to
    // split.
    host.message(text, report.anySkipped() || !report.notes.empty() ? Icon::Exclamation : Icon::Information,
                 kAppTitle);
}

std::exception_ptr processSource(FileOutcome& out, xl::Application& app, StagedParts::Existing existing,
                                 std::vector<xl::Application::SaveNote>& notes,
                                 const std::function<void(StagedParts&)>& work) {
    StagedParts parts(existing);
    std::exception_ptr failure;
    try {
        work(parts);
        // The commit is inside the try, so a part that cannot be moved into place fails the whole
        // source. A status set by the work, such as Declined, stays as it is when nothing throws.
        out.outputs = parts.commit();
    } catch (const Error& e) {
        failure = std::current_exception();
        out.reason = parts.withTargetNames(e.what());
    } catch (const std::exception& e) {
        failure = std::current_exception();
        out.reason = std::string("处理时发生意外错误：") + parts.withTargetNames(e.what());
    }
    // Taken on failure as well, where they are dropped, so that they are not added under this
    // source.
    std::vector<xl::Application::SaveNote> taken = app.TakeSaveNotes();
    if (!failure) {
        for (xl::Application::SaveNote& n : taken) {
            n.file = parts.withTargetNames(n.file);
            notes.push_back(std::move(n));
        }
        return nullptr;
    }
    // What the removed parts could not carry no longer concerns anybody.
    out.status = FileOutcome::Status::Failed;
    out.outputs.clear();
    // Counted before discard, because the reason reports how many finished parts were removed.
    const size_t finished = parts.writtenCount();
    const std::vector<std::string> left = parts.discard();
    if (finished > 0) out.reason += "；已完成的 " + std::to_string(finished) + " 份已删除";
    // Whatever discard reports back is appended to the reason, so it reaches the user through the
    // summary.
    for (const std::string& sentence : left) out.reason += "；" + sentence;
    return failure;
}

}  // namespace korvane::split
