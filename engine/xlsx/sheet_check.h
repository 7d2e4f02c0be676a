#pragma once
// Before a command works on a workbook read from a package: every worksheet not loaded
// yet is read through once without being built (part_check.h), so that damage inside a
// sheet part makes the file fail when it is opened, before anything is written, instead
// of in the middle of a command. The sheets stay unloaded: the lazy load, and with it
// a split's rows deleted before load, cost what they did.

#include "engine/model/workbook.h"

namespace korvane::engine::xlsx {

// Throws korvane::Error(Corrupt) "文件已损坏：FILE（PART：reason）" for the first sheet part
// that cannot be read. Does nothing for a workbook that is not an .xlsx package.
void checkUnloadedSheets(const Workbook& wb);

// The reason why a worksheet part whose check found `lastStringIndex` does not read
// with a shared-string table of `tableSize` entries; empty when it does.
std::string stringIndexDamage(const std::string& part, int64_t lastStringIndex, size_t tableSize);

}  // namespace korvane::engine::xlsx
