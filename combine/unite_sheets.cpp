#include "combine/unite_sheets.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "combine/run_messages.h"
#include "combine/run_steps.h"
#include "combine/save_checkpoint.h"
#include "combine/sheet_content.h"
#include "combine/source_clash.h"
#include "engine/model/text_case.h"
#include "engine/model/types.h"
#include "shared/automation/run_session.h"
#include "shared/public/mdl_public.h"

namespace korvane::combine {

namespace fs = std::filesystem;

namespace {

bool outputIsXlsx(const std::string& path) {
    return engine::equalsIgnoreCase(GetFileExt(path), ".xlsx");
}

enum class Placed { Copied, NothingToCopy, PastLastRow };

// The used range's last row and column are its first plus its count minus one: taking
// the counts alone would drop the end of a sheet whose used range does not start at A1.
struct Extent {
    int32_t firstRow, firstCol, lastRow, lastCol;
};

Extent usedExtent(const xl::Worksheet& sheet) {
    xl::Range used = sheet.UsedRange();
    Extent e{used.Row(), used.Column(), 0, 0};
    e.lastRow = int32_t(e.firstRow + used.Rows().Count() - 1);
    e.lastCol = int32_t(e.firstCol + used.Columns().Count() - 1);
    return e;
}

// Appends the block of x that the options select below the content of y. The destination
// starts on the row after y's last used row, in the block's first column, and moves below
// any merged area of more than one row it falls into. The whole block has to fit within
// the output format's last row.
Placed appendBlock(const xl::Worksheet& x, const xl::Worksheet& y, const UniteOptions& o, int32_t lastRowAllowed,
                   bool clipToXls) {
    Extent e = usedExtent(x);
    if (clipToXls) {
        // An .xls output holds no more than this of any source, as a conversion would keep.
        e.lastRow = std::min(e.lastRow, engine::kMaxRowsXls);
        e.lastCol = std::min(e.lastCol, engine::kMaxColsXls);
    }
    int32_t top = e.firstRow, left = e.firstCol, bottom = e.lastRow;
    if (o.selectRows) {
        top = o.startRow;
        left = 1;
        // Rows past the used range hold nothing; leaving them out changes no cell.
        bottom = std::min(e.lastRow, o.endRow);
    } else if (o.headerRows > 0) {
        top = o.headerRows + 1;
        left = 1;
    }
    // A sheet with no rows below its header contributes nothing (and must not contribute
    // its header rows again).
    if (top > bottom || left > e.lastCol) return Placed::NothingToCopy;

    xl::Range block = x.GetRange(x.Cells(top, left), x.Cells(bottom, e.lastCol));
    int64_t height = int64_t(bottom) - top + 1;

    int64_t row = int64_t(lastUsedRow(y)) + 1;
    for (;;) {
        if (row + height - 1 > lastRowAllowed) return Placed::PastLastRow;
        xl::Range area = y.Cells(int32_t(row), left).MergeArea();
        int64_t areaRows = area.Rows().Count();
        if (areaRows <= 1) break;
        // Below the bottom of the merged area: the row strictly grows, so the search ends.
        row = int64_t(area.Row()) + areaRows;
    }
    block.Copy(y.Cells(int32_t(row), left));
    return Placed::Copied;
}

// Leaves rows 1..H and S..E on the first workbook's active sheet (all rows, no 16-bit count).
void trimFirstSheet(const xl::Worksheet& sheet, const UniteOptions& o) {
    Extent e = usedExtent(sheet);
    if (e.lastRow > o.endRow)
        sheet.Rows(std::to_string(o.endRow + 1) + ":" + std::to_string(e.lastRow)).Delete();
    int32_t lastBeforeStart = std::min(o.startRow - 1, e.lastRow);
    if (lastBeforeStart >= o.headerRows + 1)
        sheet.Rows(std::to_string(o.headerRows + 1) + ":" + std::to_string(lastBeforeStart)).Delete();
}

// A whole sheet appended to an .xls output keeps the rows that format can hold.
void clipCopiedSheet(const xl::Worksheet& sheet) {
    Extent e = usedExtent(sheet);
    if (e.lastRow > engine::kMaxRowsXls)
        sheet.Rows(std::to_string(engine::kMaxRowsXls + 1) + ":" + std::to_string(e.lastRow)).Delete();
}

std::optional<xl::Worksheet> findSameNamed(const xl::Workbook& book, const std::string& name) {
    for (const xl::Worksheet& sheet : book.Worksheets().all())
        if (engine::equalsIgnoreCase(sheet.Name(), name)) return sheet;
    return std::nullopt;
}

// A failed run must not leave a half-written output (never a source: refused before the run).
void removePartialOutput(const UniteOptions& o) {
    if (findSourceClash(o.files, o.outputPath, 0)) return;
    std::error_code ec;
    fs::remove(o.outputPath, ec);
}

class UniteRun {
public:
    UniteRun(const UniteOptions& o, RunHost& host, xl::ApplicationFactory& factory)
        : o_(o), host_(host), factory_(factory), xlsx_(outputIsXlsx(o.outputPath)),
          lastRow_(xlsx_ ? engine::kMaxRows : engine::kMaxRowsXls) {
        report_.outputPath = o.outputPath;
    }

    CombineReport run() {
        if (!startRunSession(session_, factory_, host_)) return report_;
        size_t next = openBase();
        if (w_.IsNothing()) {
            finishWithout("没有能够打开的文件，未生成合并文档！");
            return report_;
        }
        try {
            w_.SaveAs(o_.outputPath, xlsx_ ? xl::xlOpenXMLWorkbook : xl::xlExcel9795, xl::xlNoChange);
            report_.written = true;
            report_.outputPath = w_.FullName();
            if (o_.selectRows) trimFirstSheet(w_.ActiveSheet(), o_);
        } catch (const std::exception& e) {
            failOutput(e);
            return report_;
        }

        SaveCheckpoint checkpoint;
        for (size_t i = next; i < o_.files.size() && !report_.abandoned; ++i) {
            host_.progress("共 " + std::to_string(o_.files.size()) + " 个，合并第 " + std::to_string(i + 1) + " 个");
            host_.yield();
            mergeFile(o_.files[i]);
            if (checkpoint.due()) {
                try {
                    w_.Save();
                } catch (const std::exception& e) {
                    failOutput(e);
                    return report_;
                }
            }
        }

        try {
            w_.Close(true);
        } catch (const std::exception& e) {
            failOutput(e);
            return report_;
        }
        finishRun(session_, "文档合并完成！", report_, host_);
        return report_;
    }

private:
    // The first listed workbook that opens becomes the output; one that cannot be opened
    // is left out like any other source.
    size_t openBase() {
        for (size_t i = 0; i < o_.files.size(); ++i) {
            if (std::optional<xl::Workbook> b = openSource(*session_, o_.files[i], report_)) {
                w_ = *b;
                return i + 1;
            }
        }
        return o_.files.size();
    }

    // The engine copies between .xls and .xlsx workbooks directly, so a source of the
    // other format needs no conversion through a temporary file (nor a restart).
    void mergeFile(const std::string& file) {
        std::optional<xl::Workbook> opened = openSource(*session_, file, report_);
        if (!opened) return;
        const xl::Workbook& b = *opened;
        if (o_.mode == UniteMode::ActiveSheet) {
            mergeSheet(file, [&] { return b.ActiveSheet(); }, true);
        } else {
            std::vector<xl::Worksheet> sheets;
            try {
                sheets = b.Worksheets().all();
            } catch (const std::exception& e) {
                report_.leaveOut(file, "", reasonOf(e));
            }
            for (const xl::Worksheet& x : sheets) {
                if (report_.abandoned) break;
                mergeSheet(file, [&] { return x; }, false);
            }
        }
        try {
            b.Close();
        } catch (...) {
            // The source was only read; a failing close loses nothing.
        }
    }

    template <class SourceSheet>
    void mergeSheet(const std::string& file, SourceSheet source, bool activeOnly) {
        std::string name;
        try {
            xl::Worksheet x = source();
            name = x.Name();
            Placed placed;
            if (activeOnly) {
                placed = appendBlock(x, w_.ActiveSheet(), o_, lastRow_, !xlsx_);
            } else {
                if (sheetLooksEmpty(x)) return;
                std::optional<xl::Worksheet> y = findSameNamed(w_, name);
                if (!y) {
                    // A sheet the output does not have yet goes in whole, after its last
                    // worksheet; same-named sheets of later files then match the copy.
                    xl::Sheets targets = w_.Worksheets();
                    x.CopyAfter(targets(targets.Count()));
                    if (!xlsx_) clipCopiedSheet(w_.Worksheets()(w_.Worksheets().Count()));
                    return;
                }
                placed = appendBlock(x, *y, o_, lastRow_, !xlsx_);
            }
            if (placed == Placed::PastLastRow) askAbandon(file, name);
        } catch (const std::exception& e) {
            report_.leaveOut(file, name, reasonOf(e));
        }
    }

    void askAbandon(const std::string& file, const std::string& sheet) {
        inform(host_, "超出Excel最大行数限制，合并取消！");
        Answer a = host_.ask("是否完全放弃合并操作？", Icon::Question, Buttons::YesNo, Answer::Yes, kAppTitle);
        if (a == Answer::Yes) {
            report_.abandoned = true;
        } else {
            report_.leaveOut(file, sheet,
                             "合并后将超过输出文件的最大行数（" + std::to_string(lastRow_) + " 行），未合并");
        }
    }

    void failOutput(const std::exception& e) {
        closeFailedOutput(w_, session_);
        removePartialOutput(o_);
        reportOutputFailure(o_.outputPath, e, report_, host_);
    }

    void finishWithout(const std::string& text) {
        if (session_) session_->quit();
        host_.progress("");
        host_.message(text, Icon::Exclamation, kAppTitle);
        showSummary(report_, host_);
    }

    const UniteOptions& o_;
    RunHost& host_;
    xl::ApplicationFactory& factory_;
    std::optional<xl::RunSession> session_;
    const bool xlsx_;
    const int32_t lastRow_;
    xl::Workbook w_;
    CombineReport report_;
};

}  // namespace

CombineReport UniteSheets::run(const UniteOptions& options, RunHost& host, xl::ApplicationFactory& factory) {
    UniteRun run(options, host, factory);
    return run.run();
}

}  // namespace korvane::combine
