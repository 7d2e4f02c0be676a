#include "inplace/core/sheet_choice.h"

#include "engine/model/error.h"
#include "engine/model/text_case.h"

namespace korvane::inplace {

std::string trimSpaces(const std::string& text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

std::string noSheetChosen(const SheetChoice& choice) {
    switch (choice.mode) {
        case SheetChoice::Mode::Named: return "没有匹配的工作表（" + trimSpaces(choice.name) + "）";
        case SheetChoice::Mode::Active: return "活动工作表不是普通工作表（是图表或其他工作表）";
        case SheetChoice::Mode::All: break;
    }
    return "工作簿中没有普通工作表";
}

std::vector<xl::Worksheet> chooseSheets(const xl::Workbook& book, const SheetChoice& choice) {
    std::vector<xl::Worksheet> chosen;
    switch (choice.mode) {
        case SheetChoice::Mode::Active: {
            xl::Worksheet active = book.ActiveSheet();
            if (!active.IsNothing() && active.IsWorksheet()) chosen.push_back(active);
            break;
        }
        case SheetChoice::Mode::Named: {
            const std::string wanted = trimSpaces(choice.name);
            if (wanted.empty()) break;  // no sheet can carry an empty name
            for (const xl::Worksheet& ws : book.Sheets().all())
                if (ws.IsWorksheet() && engine::equalsIgnoreCase(ws.Name(), wanted)) chosen.push_back(ws);
            break;
        }
        case SheetChoice::Mode::All:
            for (const xl::Worksheet& ws : book.Sheets().all())
                if (ws.IsWorksheet()) chosen.push_back(ws);
            break;
    }
    // A protected sheet cannot be changed: the file is left as it is and skipped.
    for (const xl::Worksheet& ws : chosen)
        if (ws.ProtectContents())
            throw Error(ErrorKind::Refused, "工作表“" + ws.Name() + "”受保护，不能修改：" + book.FullName());
    return chosen;
}

}  // namespace korvane::inplace
