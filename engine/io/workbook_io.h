#pragma once
// Opening and saving workbooks: picks the codec by the file's content, and saves
// atomically (a temporary file beside the target, flushed, then renamed over it).

#include <memory>
#include <string>

#include "engine/model/workbook.h"

namespace korvane::engine {

// Reads a workbook; throws korvane::Error with a message naming the file and the reason.
// Sheets of an .xlsx are parsed when first touched, so damage inside a sheet part
// surfaces there, unless checkSheets is called first.
std::unique_ptr<Workbook> openWorkbook(const std::string& path);

// Reads every sheet of a workbook just opened that is still unparsed through once,
// without parsing it into the model (a fast scan): throws korvane::Error(Corrupt)
// naming the file, the part and the reason for the first that could not be read. A
// command calls it before it works on the workbook, so a damaged sheet makes the file
// fail before anything is written.
void checkSheets(const Workbook& wb);

// Writes the workbook to path in the given format; on success wb.path and wb.format
// follow the new file. The file is written beside path, read back and checked as a
// reader would read it, flushed, and only then renamed over path: a failure (the check's
// too) leaves any file at path as it was and names path, never the temporary file.
void saveWorkbook(Workbook& wb, const std::string& path, FileFormat format);

// Writes a copy of `from`, the file wb was read from and still is (the caller knows that
// nothing changed since), to path the way saveWorkbook writes: beside it, read back and
// checked against wb, flushed and renamed over it.
void copyWorkbookFile(const Workbook& wb, const std::string& from, const std::string& path);

// The format a file name's extension asks for (".xls" -> Xls, ".xlsm" -> Xlsm, anything else Xlsx).
FileFormat formatForExtension(const std::string& path);

}  // namespace korvane::engine
