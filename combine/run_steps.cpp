#include "combine/run_steps.h"

#include "combine/run_messages.h"
#include "combine/sheet_content.h"
#include "shared/automation/save_notes.h"
#include "shared/public/mdl_public.h"

namespace korvane::combine {

bool startRunSession(std::optional<xl::RunSession>& session, xl::ApplicationFactory& factory, RunHost& host) {
    try {
        session.emplace(factory, "无法启动电子表格组件，合并取消！");
        return true;
    } catch (const Error& e) {
        host.message(e.what(), Icon::Critical, kAppTitle);
        return false;
    }
}

std::optional<xl::Workbook> openSource(xl::RunSession& session, const std::string& file, CombineReport& report) {
    try {
        xl::Workbook b = session.app().Workbooks().Open(file);
        report.merged.push_back(file);
        return b;
    } catch (const std::exception& e) {
        report.leaveOut(file, "", reasonOf(e));
        return std::nullopt;
    }
}

bool sheetLooksEmpty(const xl::Worksheet& sheet) {
    try {
        return sheetHoldsNoValue(sheet);
    } catch (const std::exception&) {
        return false;
    }
}

void closeFailedOutput(const xl::Workbook& output, std::optional<xl::RunSession>& session) {
    try {
        if (!output.IsNothing()) output.Close(false);
    } catch (...) {
        // Closing unsaved only gives up what the failure lost already.
    }
    if (session) session->quit();
}

void reportOutputFailure(const std::string& outputPath, const std::exception& e, CombineReport& report, RunHost& host) {
    std::string text = "无法保存合并文档“" + outputPath + "”：" + reasonOf(e);
    report.written = false;
    host.progress("");
    host.message(text, Icon::Critical, kAppTitle);
    showSummary(report, host);
}

void finishRun(std::optional<xl::RunSession>& session, const std::string& completion, CombineReport& report,
               RunHost& host) {
    if (session) {
        std::string notes = xl::saveNotesText(session->app().TakeSaveNotes());
        if (!notes.empty()) report.notes.push_back(std::move(notes));
        session->quit();
    }
    host.progress("");
    inform(host, completion);
    showSummary(report, host);
}

}  // namespace korvane::combine
