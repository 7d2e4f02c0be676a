// Figures for the three in-place functions on large sheets, in memory and through files.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "engine/io/workbook_io.h"
#include "engine/model/workbook.h"
#include "inplace/core/insert_sheets.h"
#include "inplace/core/merge_cells.h"
#include "inplace/core/unmerge_fill.h"

using namespace korvane;
using Clock = std::chrono::steady_clock;

namespace {

struct QuietHost : RunHost {
    void message(const std::string&, Icon, const std::string&) override {}
    Answer ask(const std::string&, Icon, Buttons, Answer d, const std::string&) override { return d; }
    void progress(const std::string&) override {}
    void yield() override {}
};

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// 60,000 rows: columns A:B of rows 1-50,000 merged pairwise with a value, C numbered.
void fillMergedSheet(engine::Sheet& s) {
    for (int32_t r = 1; r <= 60000; ++r) s.setValue(r, 3, engine::Value::fromNumber(r));
    for (int32_t r = 1; r <= 50000; ++r) {
        s.setValue(r, 1, engine::Value::fromString("组" + std::to_string(r % 97)));
        s.addMerge({r, 1, r, 2});
    }
}

// 100,000 rows by 10 columns in runs of 1 to 4 equal values.
void fillRunSheet(engine::Sheet& s) {
    for (int32_t r = 1; r <= 100000; ++r)
        for (int32_t c = 1; c <= 10; ++c)
            s.setValue(r, c, engine::Value::fromString("v" + std::to_string((r + c) / (1 + c % 4))));
}

// 100,000 rows: column A in runs of 50 equal values, A:B merged on every 10th row, and
// a different value in column B on every 40th row, so that many runs may take in only
// some of the areas they meet.
void fillRunsOverAreasSheet(engine::Sheet& s) {
    for (int32_t r = 1; r <= 100000; ++r) {
        s.setValue(r, 1, engine::Value::fromString("g" + std::to_string((r - 1) / 50)));
        if (r % 10 == 0) s.addMerge({r, 1, r, 2});
        else if (r % 40 == 1) s.setValue(r, 2, engine::Value::fromString("x"));
    }
}

std::string tempDir() {
    auto d = std::filesystem::temp_directory_path() / ("korvane-inplace-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d.string();
}

}  // namespace

int main() {
    QuietHost host;
    auto app = xl::defaultApplicationFactory().create();

    {
        xl::Workbook wb = app->Workbooks().Add();
        xl::Worksheet ws = wb.ActiveSheet();
        fillMergedSheet(ws.sheet());
        auto t = Clock::now();
        inplace::UnMergeFill::unmergeSheet(ws);
        std::printf("unmerge and fill, 50,000 merged areas on 60,000 rows (in memory): %.3f s\n", seconds(t));
        wb.Close(false);
    }
    {
        xl::Workbook wb = app->Workbooks().Add();
        xl::Worksheet ws = wb.ActiveSheet();
        fillRunSheet(ws.sheet());
        auto t = Clock::now();
        inplace::MergeCells::mergeColumns(ws, host);
        std::printf("column-mode merge, 100,000 rows x 10 columns (in memory): %.3f s, %zu merged areas\n",
                    seconds(t), ws.sheet().merges().size());
        wb.Close(false);
    }
    {
        xl::Workbook wb = app->Workbooks().Add();
        xl::Worksheet ws = wb.ActiveSheet();
        fillRunSheet(ws.sheet());
        auto t = Clock::now();
        inplace::MergeCells::mergeRows(ws, host);
        std::printf("row-mode merge, 100,000 rows x 10 columns (in memory): %.3f s, %zu merged areas\n",
                    seconds(t), ws.sheet().merges().size());
        wb.Close(false);
    }

    {
        xl::Workbook wb = app->Workbooks().Add();
        xl::Worksheet ws = wb.ActiveSheet();
        fillRunsOverAreasSheet(ws.sheet());
        auto t = Clock::now();
        inplace::MergeCells::mergeColumns(ws, host);
        std::printf("column-mode merge, 100,000 rows of runs over 10,000 merged areas (in memory): %.3f s, %zu merged areas\n",
                    seconds(t), ws.sheet().merges().size());
        wb.Close(false);
    }

    // Through files: the whole run, open to save.
    const std::string dir = tempDir();
    try {
        auto book = engine::Workbook::createDefault();
        fillMergedSheet(book->sheet(0));
        engine::saveWorkbook(*book, dir + "/merged.xlsx", engine::FileFormat::Xlsx);
        book = engine::Workbook::createDefault();
        fillRunSheet(book->sheet(0));
        engine::saveWorkbook(*book, dir + "/runs.xlsx", engine::FileFormat::Xlsx);

        auto t = Clock::now();
        inplace::UnMergeFill::run({{dir + "/merged.xlsx"}, {}}, host, xl::defaultApplicationFactory());
        std::printf("unmerge run, open + fill + save of that sheet: %.3f s\n", seconds(t));
        t = Clock::now();
        inplace::MergeCells::run({{dir + "/runs.xlsx"}, {}, inplace::MergeMode::Columns}, host,
                                 xl::defaultApplicationFactory());
        std::printf("column-mode merge run, open + merge + save: %.3f s\n", seconds(t));

        // Three sheets of 200 rows into 200 workbooks.
        auto source = engine::Workbook::createDefault();
        for (int k = 0; k < 3; ++k) {
            engine::Sheet& s = k == 0 ? source->sheet(0) : source->insertSheet(size_t(k), "S" + std::to_string(k + 1));
            for (int32_t r = 1; r <= 200; ++r)
                for (int32_t c = 1; c <= 8; ++c) s.setValue(r, c, engine::Value::fromNumber(r * c + k));
        }
        engine::saveWorkbook(*source, dir + "/source.xlsx", engine::FileFormat::Xlsx);
        inplace::InsertSheets::Options options{dir + "/source.xlsx", {}};
        for (int i = 0; i < 200; ++i) {
            auto target = engine::Workbook::createDefault();
            target->sheet(0).setValue(1, 1, engine::Value::fromString("target " + std::to_string(i)));
            std::string path = dir + "/target" + std::to_string(i) + ".xlsx";
            engine::saveWorkbook(*target, path, engine::FileFormat::Xlsx);
            options.files.push_back(path);
        }
        t = Clock::now();
        auto report = inplace::InsertSheets::run(options, host, xl::defaultApplicationFactory());
        std::printf("insert 3 sheets of 200 rows into 200 workbooks: %.3f s (%zu skipped)\n", seconds(t),
                    report.skippedCount());
    } catch (const std::exception& e) {
        std::printf("file runs not measured: %s\n", e.what());
    }
    std::filesystem::remove_all(dir);
    return 0;
}
