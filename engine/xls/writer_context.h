#pragma once
// State shared by the workbook writer and the sheet writer during one save.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/model/workbook.h"
#include "engine/xls/formula_compiler.h"
#include "engine/xls/xls_codec.h"
#include "engine/xls/xls_data.h"

namespace korvane::engine::xls {

struct WriterContext {
    WriterContext(Workbook& w, WorkbookData* d, WriteReport& r, std::string p)
        : wb(w), data(d), report(r), path(std::move(p)) {}

    Workbook& wb;
    WorkbookData* data = nullptr;  // the source's kept records; null for a workbook that was not an .xls
    WriteReport& report;
    std::string path;
    uint16_t cellXfBase = 15;
    std::vector<uint16_t> cellXfMap;  // model cell format -> BIFF XF index
    CompileContext compile;
    size_t currentSheet = 0;
    uint32_t sstReferences = 0;  // LABELSST records written, for the SST header
    // The pivot caches this save keeps, which the pivot tables name by position.
    const class PivotCachePlan* pivotCaches = nullptr;
    // The SST holds the strings the written cells use, and no other: a workbook cut down
    // to a part must not carry the texts of the rows and sheets it lost.
    std::vector<uint32_t> sstStrings;  // SST index -> model string

    // The SST index of a model string, taking it into the SST on first use.
    uint32_t sstIndex(uint32_t modelString) {
        if (modelString >= sstOf_.size()) sstOf_.resize(size_t(modelString) + 1, UINT32_MAX);
        uint32_t& at = sstOf_[modelString];
        if (at == UINT32_MAX) {
            at = uint32_t(sstStrings.size());
            sstStrings.push_back(modelString);
        }
        return at;
    }

    uint16_t xf(uint32_t style) const {
        return style < cellXfMap.size() ? cellXfMap[style] : cellXfBase;
    }
    void note(std::string text) { report.notes.push_back(std::move(text)); }

private:
    std::vector<uint32_t> sstOf_;  // model string -> SST index, UINT32_MAX while unused
};

// The whole substream (BOF to EOF) of a worksheet.
std::string writeWorksheet(WriterContext& ctx, const Sheet& sheet, size_t index, bool active);

}  // namespace korvane::engine::xls
