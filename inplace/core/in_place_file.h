#pragma once
// Editing a listed workbook where it lies: open it, change it in memory, and replace
// the file only by a complete save. Any failure before or during the save closes the
// workbook unsaved, so the file on disk stays exactly as it was.

#include <functional>
#include <string>

#include "inplace/core/run_report.h"
#include "shared/automation/excel.h"

namespace korvane::inplace {

// Locks the listed file (edit_lock.h), opens it, runs edit on it, saves it over itself
// and closes it. A failure anywhere, or a file in use by another program, gives a
// skipped outcome whose reason names the file and the cause. A workbook the edit left
// unchanged is closed without being written: the outcome is done and unchanged, with
// the reason edit returns for that case ("没有匹配的工作表" …).
FileOutcome editInPlace(xl::Application& app, const std::string& listedPath,
                        const std::function<std::string(xl::Workbook&)>& edit);

// The path whose file a save must replace: symbolic links followed, so that the
// user's real file is updated instead of the link being swapped for a new file.
std::string realPathOf(const std::string& listedPath);

// Saves and closes an open workbook over its file. A file its owner may not write is
// given the owner's write permission first (other bits unchanged); the file keeps its
// permissions otherwise, and gets the old ones back when the save fails.
void saveOverOwnFile(xl::Workbook& book, const std::string& path);

// Closes without saving; a failure here cannot harm the file, so it is not reported.
void closeUnsaved(xl::Workbook& book) noexcept;

}  // namespace korvane::inplace
