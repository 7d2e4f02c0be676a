#pragma once
// The check of a package just written, before it replaces anything: the file is read
// back from disk as the reader would read it. Its ZIP directory, content types and
// relationships must hold together (every sheet's part present, every part typed);
// every part the save wrote anew is read through (part_check.h: XML well formed, sheet
// parts as the sheet reader needs them, shared-string indices inside the table); every
// entry copied raw from the source must be that entry byte for byte, with contents that
// inflate to their CRC.

#include <string>

#include "engine/model/workbook.h"

namespace korvane::engine::xlsx {

// `written` is the file on disk; `source` the workbook it was written from (its source
// package tells the copied entries from the written ones). Throws korvane::Error
// "文件已损坏：SHOWN（reason）", naming `shown` (the file the user asked for).
void checkWrittenPackage(const std::string& written, const std::string& shown, const Workbook& source);

}  // namespace korvane::engine::xlsx
