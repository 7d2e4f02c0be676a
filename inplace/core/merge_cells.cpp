#include "inplace/core/merge_cells.h"

#include <algorithm>
#include <chrono>

#include "engine/model/sheet.h"
#include "engine/model/workbook.h"
#include "inplace/core/cell_text.h"
#include "inplace/core/session_start.h"
#include "inplace/core/in_place_file.h"

namespace korvane::inplace {

namespace {

// Lets the window breathe every few dozen milliseconds instead of at every step:
// a yield per cell would cost more than the scan itself.
class Breather {
public:
    explicit Breather(RunHost& host) : host_(host), last_(std::chrono::steady_clock::now()) {}
    void step() {
        if (++count_ % 512 != 0) return;
        auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(30)) return;
        last_ = now;
        host_.yield();
    }

private:
    RunHost& host_;
    std::chrono::steady_clock::time_point last_;
    uint32_t count_ = 0;
};

// The block a merge of run turns into: grown over every merged area it meets.
engine::Area grownBlock(const engine::Sheet& s, engine::Area block) {
    for (bool grew = true; grew;) {
        grew = false;
        for (const engine::Area& a : s.mergesIntersecting(block)) {
            if (block.contains(a)) continue;
            block = {std::min(block.firstRow, a.firstRow), std::min(block.firstCol, a.firstCol),
                     std::max(block.lastRow, a.lastRow), std::max(block.lastCol, a.lastCol)};
            grew = true;
        }
    }
    return block;
}

// A grown block may start at an empty cell, and then the merge would drop every value
// the run showed: the first value in reading order moves to the corner first.
void keepFirstValue(const xl::Worksheet& ws, const engine::Area& block) {
    const engine::Sheet& s = ws.sheet();
    if (!s.value(block.firstRow, block.firstCol).isEmpty()) return;
    for (int32_t r = block.firstRow; r <= block.lastRow; ++r) {
        const engine::Row* row = s.findRow(r);
        if (!row) continue;
        for (const engine::Cell& cell : row->cells) {
            if (cell.col < block.firstCol || cell.col > block.lastCol) continue;
            const engine::Value v = s.value(r, cell.col);
            if (v.isEmpty()) continue;
            ws.Cells(block.firstRow, block.firstCol).SetValue(v);
            return;
        }
    }
}

// Whether merging the block would lose a value: the merge keeps one value for the whole
// block, so every cell in it must be empty or give the run's text.
bool holdsOtherValue(const engine::Sheet& s, const engine::Area& block, const std::string& text) {
    const std::vector<engine::Row>& rows = s.rows();
    auto row = std::lower_bound(rows.begin(), rows.end(), block.firstRow,
                                [](const engine::Row& r, int32_t v) { return r.index < v; });
    for (; row != rows.end() && row->index <= block.lastRow; ++row)
        for (const engine::Cell& cell : row->cells) {
            if (cell.col < block.firstCol || cell.col > block.lastCol) continue;
            if (s.value(row->index, cell.col).isEmpty()) continue;
            if (!sameCellText(mergeCellText(s, row->index, cell.col), text)) return true;
        }
    return false;
}

// Merges one piece of a run and centres it. A piece that cuts an existing merged area
// is merged the way the spreadsheet program merges such a range: the merge grows to
// the smallest block that holds it and every merged area it meets, those areas become
// part of it, and only the block's top-left cell keeps its content. So no two merged
// areas ever overlap.
void mergePiece(const xl::Worksheet& ws, const engine::Area& piece, bool horizontal) {
    engine::Area block = piece;
    if (!piece.isSingleCell()) {  // one cell cannot be merged; it is only centred
        block = grownBlock(ws.sheet(), piece);
        if (!(block == piece)) keepFirstValue(ws, block);
        ws.GetRange(ws.Cells(piece.firstRow, piece.firstCol), ws.Cells(piece.lastRow, piece.lastCol)).Merge();
    }
    // Formatting part of a merged area formats all of it: centre the whole block.
    const xl::Range merged =
        ws.GetRange(ws.Cells(block.firstRow, block.firstCol), ws.Cells(block.lastRow, block.lastCol));
    if (horizontal)
        merged.SetHorizontalAlignment(xl::xlCenter);
    else
        merged.SetVerticalAlignment(xl::xlCenter);
}

// Merges a run of cells giving `text`. Growing over an existing merged area would hide
// whatever that area and the cells the growth reaches hold, so a piece of the run may
// take in an area only when all of it is empty or gives the same text; otherwise the
// piece stops before that area, and the cells after it form pieces of their own.
// Each piece is the longest that fits: a longer piece grows at least as far.
void mergeRun(const xl::Worksheet& ws, const engine::Area& run, bool horizontal, const std::string& text) {
    if (run.isSingleCell()) {
        mergePiece(ws, run, horizontal);
        return;
    }
    const engine::Sheet& s = ws.sheet();
    const int32_t length = horizontal ? run.colCount() : run.rowCount();
    auto piece = [&](int32_t from, int32_t to) {
        return horizontal ? engine::Area{run.firstRow, run.firstCol + from, run.firstRow, run.firstCol + to}
                          : engine::Area{run.firstRow + from, run.firstCol, run.firstRow + to, run.firstCol};
    };
    auto fits = [&](int32_t from, int32_t to) {
        const engine::Area p = piece(from, to);
        const engine::Area block = grownBlock(s, p);
        return block == p || !holdsOtherValue(s, block, text);
    };
    for (int32_t from = 0; from + 1 < length;) {
        if (!fits(from, from + 1)) {
            ++from;  // this cell cannot open a piece
            continue;
        }
        // The whole rest usually fits; else halve between a piece that fits and one that does not.
        int32_t fit = length - 1;
        if (!fits(from, fit)) {
            int32_t tooLong = fit;
            fit = from + 1;
            while (tooLong - fit > 1) {
                const int32_t mid = fit + (tooLong - fit) / 2;
                if (fits(from, mid))
                    fit = mid;
                else
                    tooLong = mid;
            }
        }
        mergePiece(ws, piece(from, fit), horizontal);
        from = fit + 1;
    }
}

// Last column of the row whose cell text is not empty; 0 when there is none.
int32_t lastFilledColumn(const engine::Sheet& s, int32_t r) {
    const engine::Row* row = s.findRow(r);
    if (!row) return 0;
    for (auto it = row->cells.rbegin(); it != row->cells.rend(); ++it)
        if (!mergeCellText(s, r, it->col).empty()) return it->col;
    return 0;
}

// A row's width and a column's height as the program reports them: the old format's
// limits for a workbook kept in it.
int32_t sheetWidth(const xl::Worksheet& ws) {
    if (ws.sheet().workbook().format == engine::FileFormat::Xls) return engine::kMaxColsXls;
    return int32_t(ws.Rows(1).Columns().Count());
}

int32_t sheetHeight(const xl::Worksheet& ws) {
    if (ws.sheet().workbook().format == engine::FileFormat::Xls) return engine::kMaxRowsXls;
    return int32_t(ws.Columns(1).Rows().Count());
}

int32_t lastUsedRow(const xl::Worksheet& ws) {
    const xl::Range used = ws.UsedRange();
    return used.Row() + int32_t(used.Rows().Count()) - 1;
}

int32_t lastUsedColumn(const xl::Worksheet& ws) {
    const xl::Range used = ws.UsedRange();
    return used.Column() + int32_t(used.Columns().Count()) - 1;
}

}  // namespace

bool MergeCells::validate(const Options& options, RunHost& host) {
    if (options.files.empty()) {
        host.message(kNoFilesMessage, Icon::Information, kAppTitle);
        return false;
    }
    return true;
}

void MergeCells::mergeRows(const xl::Worksheet& ws, RunHost& host) {
    const engine::Sheet& s = ws.sheet();
    // Every row down to the used range's last one, whichever row that range starts at.
    const int32_t lastRow = lastUsedRow(ws);
    const int32_t width = sheetWidth(ws);
    Breather breather(host);
    for (int32_t r = 1; r <= lastRow; ++r) {
        breather.step();
        // Once the scan has passed the row's last non-empty cell, the current value
        // stays empty and nothing more can merge: stop one column after that cell.
        const int32_t last = lastFilledColumn(s, r);
        if (last == 0) continue;
        const int32_t limit = std::min(width, last + 1);
        int32_t start = 1, j = 2;
        std::string v = mergeCellText(s, r, 1);
        while (start < width && j <= width && j <= limit) {
            std::string w = mergeCellText(s, r, j);
            if (v.empty()) {
                start = j++;
                v = std::move(w);
            } else if (sameCellText(w, v)) {
                ++j;
            } else {
                if (j == width || j > start + 1) mergeRun(ws, {r, start, r, j - 1}, true, v);
                start = j++;
                v = mergeCellText(s, r, start);
            }
        }
    }
}

void MergeCells::mergeColumns(const xl::Worksheet& ws, RunHost& host) {
    const engine::Sheet& s = ws.sheet();
    const int32_t lastCol = lastUsedColumn(ws);
    const int32_t height = sheetHeight(ws);
    Breather breather(host);
    for (int32_t c = 1; c <= lastCol; ++c) {
        int32_t start = 1, j = 2, emptySteps = 0;
        std::string v = mergeCellText(s, 1, c);
        while (start < height && j <= height && emptySteps < 100) {
            breather.step();
            std::string w = mergeCellText(s, j, c);
            if (v.empty()) {
                ++emptySteps;
                start = j++;
                v = std::move(w);
            } else if (sameCellText(w, v)) {
                ++j;
                emptySteps = 0;
            } else {
                emptySteps = 0;
                if (j == height || j > start + 1) mergeRun(ws, {start, c, j - 1, c}, false, v);
                start = j++;
                v = mergeCellText(s, start, c);
            }
        }
        host.yield();
    }
}

RunReport MergeCells::run(const Options& options, RunHost& host, xl::ApplicationFactory& factory) {
    RunReport report;
    if (options.files.empty()) return report;
    std::optional<xl::RunSession> session;
    if (!startSession(session, factory, host, report)) return report;
    for (const std::string& path : options.files) {
        if (host.stopRequested()) break;  // the window was closed: end after the current file
        report.files.push_back(editInPlace(session->app(), path, [&](xl::Workbook& book) {
            const std::vector<xl::Worksheet> chosen = chooseSheets(book, options.sheets);
            for (const xl::Worksheet& ws : chosen) {
                if (options.mode == MergeMode::Rows)
                    mergeRows(ws, host);
                else
                    mergeColumns(ws, host);
            }
            return chosen.empty() ? noSheetChosen(options.sheets) : std::string("没有相邻且内容相同、可以合并的单元格");
        }));
    }
    takeSaveNotes(report, session->app());
    showCompletion(report, host);
    return report;
}

}  // namespace korvane::inplace
