#pragma once
// Function 0: split every merged area of the chosen sheets back into single cells and
// give each of them the area's value, saving each workbook in place.

#include <string>
#include <vector>

#include "inplace/core/run_report.h"
#include "inplace/core/sheet_choice.h"
#include "shared/automation/excel.h"
#include "shared/run_host.h"

namespace korvane::inplace {

class UnMergeFill {
public:
    struct Options {
        std::vector<std::string> files;
        SheetChoice sheets;
    };

    // The checks before a run, with their messages; false when the run must not start.
    static bool validate(const Options& options, RunHost& host);
    // Processes every listed file, shows the completion message and the list of skipped
    // files, and quits the application after them.
    static RunReport run(const Options& options, RunHost& host, xl::ApplicationFactory& factory);

    // One sheet: every merged area, top to bottom and left to right, is split and its
    // cells filled. The top-left cell keeps what it holds (a formula stays a formula);
    // the other cells receive its value, and those whose number format is General take
    // the top-left cell's number format (a date shows as a date), keeping the rest of
    // their own format.
    static void unmergeSheet(const xl::Worksheet& sheet);
};

}  // namespace korvane::inplace
