#pragma once
// Writing a worksheet part from the model: the kept fragments verbatim around the
// regenerated <dimension>, <cols>, <sheetData> and <mergeCells>, streamed into
// the ZIP writer in chunks.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/model/sheet.h"
#include "engine/xlsx/package.h"
#include "engine/xlsx/xlsx_sheet_data.h"

namespace korvane::engine::zip { class Writer; }

namespace korvane::engine::xlsx {

// data may be nullptr (a sheet the codec never read): a minimal part is written.
// stringMap, when given, maps the workbook's string indices to those of the table
// written beside it (a table cut down to the strings the kept cells use).
void writeWorksheet(zip::Writer& out, const std::string& part, const Sheet& sheet, const XlsxSheetData* data,
                    bool tabSelected, const Dialect& dialect, const std::vector<uint32_t>* stringMap = nullptr);

}  // namespace korvane::engine::xlsx
