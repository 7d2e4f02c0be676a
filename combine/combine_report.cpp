#include "combine/combine_report.h"

namespace korvane::combine {

namespace {
// A message box must stay on the screen; the rest of a long list is counted.
constexpr size_t kMaxSummaryLines = 20;
}  // namespace

void CombineReport::leaveOut(std::string file, std::string sheet, std::string reason) {
    leftOut.push_back({std::move(file), std::move(sheet), std::move(reason)});
}

int CombineReport::exitStatus() const {
    return written && !abandoned && leftOut.empty() ? 0 : 1;
}

std::string CombineReport::summaryText() const {
    std::string text;
    if (!leftOut.empty()) {
        text = "以下内容未能合并：";
        size_t shown = 0;
        for (const LeftOut& item : leftOut) {
            if (shown == kMaxSummaryLines) {
                text += "\n……另有 " + std::to_string(leftOut.size() - shown) + " 项";
                break;
            }
            text += "\n" + item.file;
            if (!item.sheet.empty()) text += " 的工作表“" + item.sheet + "”";
            // The engine's reasons name the file themselves; the line starts with it already.
            std::string reason = item.reason;
            std::string tail = "：" + item.file;
            if (reason.size() > tail.size() && reason.compare(reason.size() - tail.size(), tail.size(), tail) == 0)
                reason.resize(reason.size() - tail.size());
            text += "：" + reason;
            ++shown;
        }
    }
    for (const std::string& n : notes) text += (text.empty() ? "" : "\n") + n;
    return text;
}

}  // namespace korvane::combine
