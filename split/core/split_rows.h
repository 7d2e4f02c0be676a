#pragma once
// Splitting the active sheet of each workbook by rows into new workbooks
// (function 2, window frmSplit): a fixed number of rows per file or a fixed
// number of files, each new file a copy of the source with only its part of the
// active sheet's rows below the header rows.

#include <string>
#include <vector>

#include "shared/automation/excel.h"
#include "shared/run_host.h"
#include "split/core/split_report.h"
#include "split/core/validation.h"

namespace korvane::split {

// The most files one workbook may be split into (the rows of a 97-2003 sheet): a
// larger count is refused before the run, as it would only fill the disk.
inline constexpr int32_t kMaxFilesCount = 65536;

struct SplitRowsOptions {
    enum class Mode { RowsPerFile, NumberOfFiles };        // OptSplit(0) / OptSplit(1)
    enum class Naming { RowRange, Number };                // OptNewDocName(0) / (1)

    std::vector<std::string> files;  // full paths, in list order
    std::string headerText;          // txtHeader
    Mode mode = Mode::RowsPerFile;
    std::string linesText;           // txtLines
    std::string newDocsText;         // txtNewDocs
    Naming naming = Naming::Number;
    bool toNewFolder = false;        // OptOutDir(1)
    std::string outputFolder;        // txtOutDir; validation appends the closing "/"
};

// The checks before a run, in the window's order, with their messages.
Validation validate(SplitRowsOptions& options, RunHost& host);

// One part: its first and last row of the active sheet.
struct RowPart {
    int32_t first = 0;
    int32_t last = 0;
};

// The parts for a sheet whose last row is lastRow, below headerRows header rows;
// empty when there are no data rows. count is the rows per file or the number of
// files, by mode (1 or more).
std::vector<RowPart> planRowParts(SplitRowsOptions::Mode mode, int32_t count, int32_t headerRows,
                                  int32_t lastRow);

// The target name of part j (1-based) of source in folder (ending with "/").
std::string rowPartName(const std::string& folder, const std::string& source, SplitRowsOptions::Naming naming,
                        int32_t j, const RowPart& part);

// Runs the split over every listed file. options must have passed validate. A source
// whose parts would hold the header rows only (more files than data rows) is split only
// after a Yes to the question asked for it, else listed as declined.
RunReport run(const SplitRowsOptions& options, RunHost& host, xl::ApplicationFactory& factory);

}  // namespace korvane::split
