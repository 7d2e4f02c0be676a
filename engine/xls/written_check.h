#pragma once
// The check of an .xls just written, before it replaces anything: the file is read
// back from disk, its compound file walked (header, sector chains, directory, every
// stream followed) and the workbook stream's records read substream by substream:
// the globals from their BOF to their EOF, then each sheet from the BOF its BOUNDSHEET
// record points at to its EOF, every record whole and within BIFF8's length limit.

#include <string>

namespace korvane::engine::xls {

// Throws korvane::Error "文件已损坏：SHOWN（reason）", naming `shown` (the file the user
// asked for) rather than `written` (the temporary file on disk).
void checkWrittenFile(const std::string& written, const std::string& shown);

}  // namespace korvane::engine::xls
