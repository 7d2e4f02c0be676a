#pragma once
// Splitting each workbook into one new workbook per non-empty sheet (function 4,
// window frmSplitSheet). Names that exist already get the prefix "复件_" until
// they are free, so nothing is ever replaced; a workbook gives all its sheet files
// or none; failing workbooks go to a log.

#include <set>
#include <string>
#include <vector>

#include "shared/automation/excel.h"
#include "shared/run_host.h"
#include "split/core/split_report.h"
#include "split/core/validation.h"

namespace korvane::split {

struct SplitSheetsOptions {
    enum class Naming { SourceAndSheetName, SourceAndSheetNumber, SheetName };  // OptNewDocName(0..2)

    std::vector<std::string> files;
    Naming naming = Naming::SheetName;
    bool toNewFolder = true;  // OptOutDir(1)
    std::string outputFolder;
    // The error log (txtLog) when ChkLog is ticked; empty: no log.
    std::string logPath;
};

Validation validate(SplitSheetsOptions& options, RunHost& host);

// The name for sheet number position (1-based, among all sheets) called sheetName,
// before the "复件_" prefixes. The sheet's name is made safe for a file name
// (fileNameText); one that names nothing gives the numbered name (source name, "-",
// position), and under the sheet-name-only rule leading dots become "_", so no sheet
// gives a hidden file.
std::string sheetFileName(const std::string& folder, const std::string& source, SplitSheetsOptions::Naming naming,
                          int32_t position, const std::string& sheetName);

// Prefixes "复件_" to the file name while a file of that name exists or the name is
// one of taken (names given to parts not on disk yet).
std::string freeFileName(std::string path, const std::set<std::string>& taken = {});

// The error number written in the log for a failure of this kind.
int errorNumber(const std::exception& e);

// Runs the split; when failures were logged it ends with the question whether to
// see the log (the answer is in the report: the front end opens the log).
RunReport run(const SplitSheetsOptions& options, RunHost& host, xl::ApplicationFactory& factory);

// The question after a run that logged failures; true when the user wants to see the log.
bool askToShowLog(RunHost& host);

}  // namespace korvane::split
