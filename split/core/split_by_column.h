#pragma once
// Splitting the active sheet of each workbook by the displayed texts of one
// column (function 6, window frmSlpitSheetByColumn): one new workbook per distinct
// text, holding the header rows and the rows of that text.

#include <string>
#include <vector>

#include "shared/automation/excel.h"
#include "shared/run_host.h"
#include "split/core/split_report.h"
#include "split/core/validation.h"

namespace korvane::split {

// The window caption, also the title of its two run-time boxes.
inline constexpr const char* kSplitByColumnCaption = "按某列内容拆分活动工作表";
// Above this many distinct texts the user is asked before the workbook is split.
inline constexpr int kDistinctTextsWithoutQuestion = 100;
// Column choices of the drop-down list: "A" to "Z", then "AA" to "AZ".
inline constexpr int kColumnChoices = 52;

struct SplitByColumnOptions {
    enum class Naming { CellText, Number };  // OptNewDocName(0) / (1)

    std::vector<std::string> files;
    std::string headerText;  // txtHeader
    int32_t column = 1;      // CmbColID's index + 1
    Naming naming = Naming::Number;
    bool toNewFolder = true;  // OptOutDir(1)
    std::string outputFolder;
};

// The letters of a column choice (1 -> "A", 27 -> "AA").
std::string columnChoiceLetters(int32_t column);

Validation validate(SplitByColumnOptions& options, RunHost& host);

struct GroupFileName {
    std::string path;
    std::string refusedLongName;  // the text-built name refused for its length, else empty
};

// The target names of the groups of one workbook, in key order. The key part is
// made safe for a file name (fileNameText); a text that names nothing (empty, dots,
// blanks), a name of 255 characters or more (or a file name beyond 255 bytes), or one
// an earlier group of the workbook already has, gives way to the numbered name, so no
// group replaces another.
std::vector<GroupFileName> groupFileNames(const std::string& folder, const std::string& source,
                                          SplitByColumnOptions::Naming naming,
                                          const std::vector<std::string>& keys);

RunReport run(const SplitByColumnOptions& options, RunHost& host, xl::ApplicationFactory& factory);

}  // namespace korvane::split
