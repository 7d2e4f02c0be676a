// Times the three splits on large workbooks built here and checks each output opens.
//   split_bench [WORK_FOLDER [rows|rows-other|column|column-many|sheets]]
// With a work folder the fixtures are kept there (and reused when present).
// Then a size table: the bytes each output spends per cell it keeps, against the same
// cells saved as a workbook of their own (a part should be about that size).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "engine/edit/structure.h"
#include "engine/io/workbook_io.h"
#include "engine/model/error.h"
#include "shared/automation/excel.h"
#include "split/core/split_by_column.h"
#include "split/core/split_rows.h"
#include "split/core/split_sheets.h"

using namespace korvane;
namespace fs = std::filesystem;

namespace {

class QuietHost : public RunHost {
public:
    void message(const std::string& text, Icon, const std::string&) override {
        if (text != "文档分拆完成！") std::fprintf(stderr, "  message: %s\n", text.c_str());
    }
    Answer ask(const std::string&, Icon, Buttons buttons, Answer, const std::string&) override {
        return buttons == Buttons::YesNo ? Answer::Yes : Answer::Cancel;
    }
    void progress(const std::string&) override {}
    void yield() override {}
};

// A header row, then rows data rows of 20 columns: a category text (categories
// distinct values), numbers, texts and a formula.
void buildTable(engine::Sheet& s, int32_t rows, int categories) {
    using engine::Value;
    for (int c = 1; c <= 20; ++c) s.setValue(1, c, Value::fromString("列" + std::to_string(c)));
    for (int32_t r = 2; r <= rows + 1; ++r) {
        s.setValue(r, 1, Value::fromString("类别" + std::to_string(r % categories)));
        for (int c = 2; c <= 18; ++c) s.setValue(r, c, Value::fromNumber(r * 0.5 + c));
        s.setValue(r, 19, Value::fromString("文本" + std::to_string(r)));
        s.setFormula(r, 20, "B" + std::to_string(r) + "+C" + std::to_string(r), Value::fromNumber(r + 5.0));
    }
}

// A second sheet with texts of its own (a lookup list beside the data): a part copies it
// as it stands, renumbered to the part's strings.
void buildLookup(engine::Sheet& s, int32_t rows) {
    using engine::Value;
    s.setValue(1, 1, Value::fromString("编号"));
    s.setValue(1, 2, Value::fromString("说明"));
    for (int32_t r = 2; r <= rows + 1; ++r) {
        s.setValue(r, 1, Value::fromString("编号" + std::to_string(r)));
        s.setValue(r, 2, Value::fromString("说明文字" + std::to_string(r % 997)));
        s.setValue(r, 3, Value::fromNumber(r));
    }
}

double seconds(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

size_t checkOutputs(const split::RunReport& report) {
    size_t n = 0;
    for (const auto& f : report.files) {
        if (f.status != split::FileOutcome::Status::Done)
            std::fprintf(stderr, "  %s: %s\n", f.source.c_str(), f.reason.c_str());
        for (size_t i = 0; i < f.outputs.size(); ++i) {
            // Opening every output doubles the time; the first, one in the middle and the last show enough.
            if (i == 0 || i == f.outputs.size() / 2 || i + 1 == f.outputs.size()) {
                auto wb = engine::openWorkbook(f.outputs[i]);
                wb->sheet(wb->activeSheet()).ensureLoaded();
            }
            ++n;
        }
    }
    return n;
}

struct SizeRow {
    std::string name;
    uint64_t bytes = 0, aloneBytes = 0, cells = 0;
    size_t files = 0;
};

uint64_t keptCells(const engine::Workbook& wb) {
    uint64_t n = 0;
    for (size_t i = 0; i < wb.sheetCount(); ++i)
        if (wb.sheet(i).isWorksheet())
            for (const engine::Row& r : wb.sheet(i).rows()) n += r.cells.size();
    return n;
}

// The first, a middle and the last output against their sheets copied into new workbooks.
SizeRow sizeOf(const std::string& name, const split::RunReport& report, const fs::path& scratch) {
    SizeRow row{name};
    for (const auto& f : report.files)
        for (size_t i = 0; i < f.outputs.size(); ++i) {
            if (i != 0 && i != f.outputs.size() / 2 && i + 1 != f.outputs.size()) continue;
            auto part = engine::openWorkbook(f.outputs[i]);
            auto alone = engine::Workbook::createDefault();
            for (size_t s = 0; s < part->sheetCount(); ++s)
                if (part->sheet(s).isWorksheet())
                    engine::edit::copySheet(part->sheet(s), *alone, alone->sheetCount());
            engine::edit::deleteSheet(*alone, 0);
            std::string path = (scratch / "alone.xlsx").string();
            engine::saveWorkbook(*alone, path, engine::FileFormat::Xlsx);
            row.bytes += fs::file_size(f.outputs[i]);
            row.aloneBytes += fs::file_size(path);
            row.cells += keptCells(*part);
            ++row.files;
        }
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("korvane-split-bench-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const std::string only = argc > 2 ? argv[2] : "";
    auto wanted = [&](const char* name) { return only.empty() || only == name; };
    try {
        std::string big = (work / "big.xlsx").string();
        std::string many = (work / "sheets.xlsx").string();
        double buildSeconds = 0;
        if (!fs::exists(big) || !fs::exists(many)) buildSeconds = seconds([&] {
            auto wb = engine::Workbook::createDefault();
            buildTable(wb->sheet(0), 100000, 50);
            engine::saveWorkbook(*wb, big, engine::FileFormat::Xlsx);
            auto sheets = engine::Workbook::createDefault();
            buildTable(sheets->sheet(0), 2000, 50);
            for (int i = 2; i <= 50; ++i) buildTable(sheets->insertSheet(size_t(i - 1), "表" + std::to_string(i)), 2000, 50);
            engine::saveWorkbook(*sheets, many, engine::FileFormat::Xlsx);
        });
        std::printf("fixtures built in %.2f s (%s: %.1f MB, %s: %.1f MB)\n", buildSeconds, big.c_str(),
                    fs::file_size(big) / 1e6, many.c_str(), fs::file_size(many) / 1e6);

        QuietHost host;
        std::vector<SizeRow> sizes;
        if (wanted("rows")) {
            fs::path out = work / "rows";
            fs::create_directories(out);
            split::SplitRowsOptions o;
            o.files = {big};
            o.headerText = "1";
            o.mode = split::SplitRowsOptions::Mode::RowsPerFile;
            o.linesText = "1000";
            o.toNewFolder = true;
            o.outputFolder = out.string() + "/";
            split::RunReport report;
            double t = seconds([&] { report = split::run(o, host, xl::defaultApplicationFactory()); });
            std::printf("split-rows   100,000 x 20 into files of 1,000 rows: %.2f s, %zu files (target < 3 s)\n", t,
                        checkOutputs(report));
            sizes.push_back(sizeOf("split-rows", report, work));
        }
        if (wanted("rows-other")) {
            std::string two = (work / "two.xlsx").string();
            if (!fs::exists(two)) {
                auto wb = engine::Workbook::createDefault();
                buildTable(wb->sheet(0), 100000, 50);
                buildLookup(wb->insertSheet(1, "查找"), 20000);
                engine::saveWorkbook(*wb, two, engine::FileFormat::Xlsx);
            }
            fs::path out = work / "rows-other";
            fs::create_directories(out);
            split::SplitRowsOptions o;
            o.files = {two};
            o.headerText = "1";
            o.mode = split::SplitRowsOptions::Mode::RowsPerFile;
            o.linesText = "1000";
            o.toNewFolder = true;
            o.outputFolder = out.string() + "/";
            split::RunReport report;
            double t = seconds([&] { report = split::run(o, host, xl::defaultApplicationFactory()); });
            std::printf("split-rows   the same beside a sheet of 20,000 rows of its own texts: %.2f s, %zu files (no target)\n", t,
                        checkOutputs(report));
            sizes.push_back(sizeOf("rows-other", report, work));
        }
        if (wanted("column")) {
            fs::path out = work / "column";
            fs::create_directories(out);
            split::SplitByColumnOptions o;
            o.files = {big};
            o.headerText = "1";
            o.column = 1;
            o.naming = split::SplitByColumnOptions::Naming::CellText;
            o.outputFolder = out.string() + "/";
            split::RunReport report;
            double t = seconds([&] { report = split::run(o, host, xl::defaultApplicationFactory()); });
            std::printf("split-column 100,000 x 20 by 50 distinct values:  %.2f s, %zu files (target < 5 s)\n", t,
                        checkOutputs(report));
            sizes.push_back(sizeOf("split-column", report, work));
        }
        if (wanted("column-many")) {
            // Splitting by a column such as a customer or an order number: many small parts.
            std::string keyed = (work / "keys.xlsx").string();
            if (!fs::exists(keyed)) {
                auto wb = engine::Workbook::createDefault();
                buildTable(wb->sheet(0), 50000, 2000);
                engine::saveWorkbook(*wb, keyed, engine::FileFormat::Xlsx);
            }
            fs::path out = work / "column-many";
            fs::create_directories(out);
            split::SplitByColumnOptions o;
            o.files = {keyed};
            o.headerText = "1";
            o.column = 1;
            o.naming = split::SplitByColumnOptions::Naming::CellText;
            o.outputFolder = out.string() + "/";
            split::RunReport report;
            double t = seconds([&] { report = split::run(o, host, xl::defaultApplicationFactory()); });
            std::printf("split-column 50,000 x 20 by 2,000 distinct values: %.2f s, %zu files (no target)\n", t,
                        checkOutputs(report));
            sizes.push_back(sizeOf("column-many", report, work));
        }
        if (wanted("sheets")) {
            fs::path out = work / "sheets";
            fs::create_directories(out);
            split::SplitSheetsOptions o;
            o.files = {many};
            o.naming = split::SplitSheetsOptions::Naming::SourceAndSheetName;
            o.outputFolder = out.string() + "/";
            split::RunReport report;
            double t = seconds([&] { report = split::run(o, host, xl::defaultApplicationFactory()); });
            std::printf("split-sheets 50 sheets x 2,000 rows into 50 files: %.2f s, %zu files (target < 3 s)\n", t,
                        checkOutputs(report));
            sizes.push_back(sizeOf("split-sheets", report, work));
        }
        std::printf("\n%-13s %9s %11s %13s %13s %7s\n", "output sizes", "files", "kept cells", "bytes/cell",
                    "alone b/cell", "ratio");
        for (const SizeRow& r : sizes)
            std::printf("%-13s %9zu %11llu %13.2f %13.2f %7.2f\n", r.name.c_str(), r.files,
                        (unsigned long long)r.cells, double(r.bytes) / double(r.cells),
                        double(r.aloneBytes) / double(r.cells), double(r.bytes) / double(r.aloneBytes));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "benchmark stopped: %s\n", e.what());
        if (argc <= 1) fs::remove_all(work);
        return 1;
    }
    if (argc <= 1) fs::remove_all(work);
    return 0;
}
