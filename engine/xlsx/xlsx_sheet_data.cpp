#include "engine/xlsx/xlsx_sheet_data.h"

#include <algorithm>

namespace korvane::engine::xlsx {

namespace {
XmlFragment* findIn(std::vector<XmlFragment>& v, std::string_view name) {
    for (XmlFragment& f : v)
        if (f.name == name) return &f;
    return nullptr;
}
size_t rankOf(std::string_view name) {
    auto it = std::find(std::begin(kAfterSheetDataOrder), std::end(kAfterSheetDataOrder), name);
    return size_t(it - std::begin(kAfterSheetDataOrder));  // unknown names rank last
}
}  // namespace

XmlFragment* XlsxSheetData::findBefore(std::string_view name) { return findIn(before, name); }
XmlFragment* XlsxSheetData::findAfter(std::string_view name) { return findIn(after, name); }

void XlsxSheetData::insertAfter(XmlFragment f) {
    size_t r = rankOf(f.name);
    auto it = std::find_if(after.begin(), after.end(), [&](const XmlFragment& x) { return rankOf(x.name) > r; });
    after.insert(it, std::move(f));
}

}  // namespace korvane::engine::xlsx

namespace korvane::engine::xlsx {

std::string XlsxSheetData::lostWhenSavedAs(const Sheet& sheet, FileFormat format) const {
    if (format != FileFormat::Xls || !loaded || !sheet.isWorksheet()) return {};
    // What the .xls writer cannot take from the kept XML, by the element that holds it.
    static constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
        {"conditionalFormatting", "条件格式"}, {"dataValidations", "数据有效性"}, {"hyperlinks", "超链接"},
        {"drawing", "图形"}, {"picture", "背景图片"}, {"legacyDrawing", "批注"}, {"tableParts", "表格"},
    };
    std::string kinds;
    for (const auto& [element, label] : kKinds) {
        bool present = false;
        for (const XmlFragment& f : after) present |= f.name == element;
        if (!present) continue;
        if (!kinds.empty()) kinds += "、";
        kinds += label;
    }
    // What pastes could not carry is said by the .xlsx writer; in another format, here.
    std::string text;
    for (const std::string& n : notes) text += (text.empty() ? "" : "；") + n;
    if (!kinds.empty())
        text += (text.empty() ? "" : "；") + ("工作表“" + sheet.name() + "”中的" + kinds + "无法保存到 .xls 文件，已省略");
    return text;
}

}  // namespace korvane::engine::xlsx
