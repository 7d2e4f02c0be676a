#pragma once
// Whether a workbook the program wrote stores formula results that are not what its
// formulas compute. LibreOffice is the oracle: once with every formula recalculated on
// load (what the formulas compute), once opening the file as it is (what a reader that
// trusts stored results and computes only the missing ones shows). The stored results
// are read by python3-openpyxl (.xlsx) or python3-xlrd (.xls).

#include <string>
#include <vector>

namespace korvane::test_support {

struct StoredResult {
    std::string sheet, cell;  // "Data", "B7"
    std::string formula;      // as LibreOffice writes it, with "="
    bool stored = false;      // the file stores a result
    std::string value;        // the stored result ("n:550", "s:text", "b:TRUE", "e:#REF!"); empty when none
    std::string recalculated; // what LibreOffice computes, in the same form
    std::string opened;       // what LibreOffice shows opening the file as it is (.xlsx only)
};

struct StoredResultsCheck {
    std::string skipped;  // why the check could not run; empty when it ran
    std::vector<StoredResult> formulas;
    // Every stored result that differs from the recalculated one, and (.xlsx) every
    // formula shown differently when the file is opened as it is; formulas whose results
    // change on every recalculation (NOW, RAND …) only count where they store a result.
    std::vector<std::string> problems;

    const StoredResult* find(const std::string& sheet, const std::string& cell) const;
    // The problems, one a line.
    std::string report() const;
};

// Runs the check on book (.xlsx or .xls), with scratch files under workDir.
StoredResultsCheck checkStoredResults(const std::string& book, const std::string& workDir);
// The same for many books, with one start of LibreOffice for each way of opening them.
std::vector<StoredResultsCheck> checkStoredResults(const std::vector<std::string>& books, const std::string& workDir);

// Workbooks with formulas and their results as a spreadsheet program leaves them: each
// written by openpyxl from a script (run after "import openpyxl", saving to sys.argv[1]),
// then saved by LibreOffice with every result computed, in the format `filter` names
// ("xlsx", "xls:MS Excel 97"), under workDir. The paths in the order of the scripts; a
// failure is said in `why` and leaves its path empty.
std::vector<std::string> workbooksWithResults(const std::vector<std::string>& scripts, const std::string& filter,
                                              const std::string& workDir, std::string* why = nullptr);

// "n:550" for a number, in the form StoredResult uses.
std::string numberResult(double v);

}  // namespace korvane::test_support
