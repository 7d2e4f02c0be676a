#pragma once
// What LibreOffice computes for every formula cell of workbooks, recalculating them
// on load (tests/support: a profile that recalculates .xlsx files on load).

#include <map>
#include <string>
#include <vector>

#include "engine/model/value.h"

namespace korvane::engine::calc::test {

struct LibreOfficeResults {
    std::string skipped;  // why LibreOffice or openpyxl could not be asked
    // Per book, by "Sheet!A1": the value LibreOffice computes for each formula cell;
    // empty when the book failed (said in problems).
    std::vector<std::map<std::string, Value>> books;
    std::vector<std::string> problems;
};

LibreOfficeResults libreOfficeResults(const std::vector<std::string>& books, const std::string& workDir,
                                      int timeoutSeconds = 600);

// "Sheet!A1" for a cell.
std::string cellKey(const std::string& sheet, int32_t row, int32_t col);

}  // namespace korvane::engine::calc::test
