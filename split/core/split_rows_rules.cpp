#include "split/core/split_rows.h"

#include <algorithm>
#include <cstdint>

#include "shared/public/mdl_public.h"
#include "split/core/option_text.h"

namespace korvane::split {

namespace {

using Mode = SplitRowsOptions::Mode;
using Naming = SplitRowsOptions::Naming;

constexpr const char* kMeaningless = "输入值无意义！";

// A count box: empty asks for a value, anything but a whole number of 1 or more (up
// to most) is refused as meaningless (the box takes any text, and a negative count or
// one with a fraction makes no parts either).
bool checkCount(const std::string& text, const char* emptyMessage, int32_t most, Field field, RunHost& host,
                Validation& v) {
    const char* message = nullptr;
    if (trimSpaces(text).empty())
        message = emptyMessage;
    else if (auto n = parseWholeNumber(text); !n || *n == 0 || *n > most)
        message = kMeaningless;
    if (!message) return true;
    host.message(message, Icon::Question, kAppTitle);
    v.focus = field;
    return false;
}

}  // namespace

Validation validate(SplitRowsOptions& o, RunHost& host) {
    Validation v = validateListAndFolder(o.files.empty(), o.toNewFolder, o.outputFolder, host);
    if (!v.ok) return v;
    v = Validation{};
    if (o.mode == Mode::RowsPerFile) {
        if (!checkCount(o.linesText, "请输入每几行分拆为一个新工作簿？", INT32_MAX, Field::Lines, host, v)) return v;
    } else {
        if (!checkCount(o.newDocsText, "请输入分拆为几个新工作簿？", kMaxFilesCount, Field::NewDocs, host, v)) return v;
    }
    // The header box filters keys, but pasted text can still reach it.
    if (!parseHeaderRows(o.headerText)) {
        host.message(kMeaningless, Icon::Question, kAppTitle);
        v.focus = Field::Header;
        return v;
    }
    v.ok = true;
    return v;
}

std::vector<RowPart> planRowParts(Mode mode, int32_t count, int32_t headerRows, int32_t lastRow) {
    std::vector<RowPart> parts;
    const int64_t data = int64_t(lastRow) - headerRows;
    if (data <= 0 || count <= 0) return parts;
    int64_t size, n;
    if (mode == Mode::RowsPerFile) {
        size = count;
        n = (data + size - 1) / size;
    } else {
        n = count;
        size = data / n;
    }
    parts.reserve(size_t(n));
    for (int64_t j = 1; j <= n; ++j) {
        int64_t first = headerRows + size * (j - 1) + 1;
        int64_t last = first + size - 1;
        if (last > lastRow) last = lastRow;
        // In the number-of-files mode the last part takes what the division leaves over.
        if (mode == Mode::NumberOfFiles && j == n) last = lastRow;
        parts.push_back({int32_t(std::min<int64_t>(first, INT32_MAX)), int32_t(last)});
    }
    return parts;
}

std::string rowPartName(const std::string& folder, const std::string& source, Naming naming, int32_t j,
                        const RowPart& part) {
    std::string name = folder + GetFileBaseName(source) + "_";
    // A part that holds only the header rows (more files than data rows) has no range of
    // its own: its number tells the parts apart.
    if (naming == Naming::RowRange && part.last >= part.first)
        name += std::to_string(part.first) + "行-" + std::to_string(part.last) + "行";
    else
        name += std::to_string(j);
    return name + GetFileExt(source);
}

}  // namespace korvane::split
