// Times the structural edits on a generated 100,000 x 20 sheet:
//   1. deleting every other row one by one from the bottom up (with a read of the row
//      above between deletions, as the split functions do), then saving;
//   2. copying a 50,000-row block into another workbook, then saving that;
//   3. a 100,000-row sheet of running totals (a chain, and sums over growing ranges) cut
//      into parts of 10,000 rows as the row split does, the pass that settles the
//      formula results timed apart from the edits and the save; and the whole chain made
//      stale by a cut at its top.
// Prints the figures; never run by the tests.

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "engine/edit/results.h"
#include "engine/edit/structure.h"
#include "engine/io/workbook_io.h"

using namespace korvane::engine;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int32_t kRows = 100000, kCols = 20;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::unique_ptr<Workbook> generated() {
    auto wb = Workbook::createDefault();
    Sheet& s = wb->sheet(0);
    CellFormat xf;
    xf.numFmtId = wb->styles.findOrAddNumberFormat("0.00");
    uint32_t style = wb->styles.findOrAddCellFormat(xf);
    for (int32_t r = 1; r <= kRows; ++r)
        for (int32_t c = 1; c <= kCols; ++c) {
            if (c % 4 == 0) s.setValue(r, c, Value::fromString("text " + std::to_string(r % 1000)));
            else s.setValue(r, c, Value::fromNumber(r * 100.0 + c));
            if (c % 5 == 0) s.setStyle(r, c, style);
        }
    // Some formulas that must follow the rows, and a name.
    for (int32_t r = 1; r <= kRows; r += 100) s.setFormula(r, kCols + 1, "SUM(A" + std::to_string(r) + ":T" + std::to_string(r) + ")", Value::fromNumber(0));
    wb->names.push_back({"Everything", "Sheet1!$A$1:$T$100000", -1});
    return wb;
}

void saveTimed(Workbook& wb, const std::filesystem::path& path, const char* what) {
    auto t = Clock::now();
    try {
        saveWorkbook(wb, path.string(), FileFormat::Xlsx);
        std::printf("  %-44s %8.3f s (%.1f MB)\n", what, seconds(t), std::filesystem::file_size(path) / 1e6);
    } catch (const std::exception& e) {
        std::printf("  %-44s not measured: %s\n", what, e.what());
    }
}

// Running totals: A the amount, B the chain "=B<r-1>+A<r>", C "=SUM(A$1:A<r>)".
std::unique_ptr<Workbook> runningTotals() {
    auto wb = Workbook::createDefault();
    Sheet& s = wb->sheet(0);
    double total = 0;
    for (int32_t r = 1; r <= kRows; ++r) {
        s.setValue(r, 1, Value::fromNumber(r % 97));
        total += r % 97;
        const std::string row = std::to_string(r);
        s.setFormula(r, 2, r == 1 ? "A1" : "B" + std::to_string(r - 1) + "+A" + row, Value::fromNumber(total));
        s.setFormula(r, 3, "SUM(A$1:A" + row + ")", Value::fromNumber(total));
    }
    return wb;
}

void runningTotalsCut(const fs::path& dir) {
    const fs::path file = dir / "totals.xlsx";
    {
        auto made = runningTotals();
        saveWorkbook(*made, file.string(), FileFormat::Xlsx);
    }
    constexpr int32_t kPart = 10000;
    double edits = 0, pass = 0, save = 0;
    for (int32_t first = 1; first <= kRows; first += kPart) {
        auto wb = openWorkbook(file.string());
        Sheet& s = wb->sheet(0);
        auto t0 = Clock::now();
        const int32_t last = first + kPart - 1;
        if (last < kRows) edit::deleteRows(s, last + 1, kRows);
        if (first > 1) edit::deleteRows(s, 1, first - 1);
        wb->applyDeferredEdits();
        auto t1 = Clock::now();
        edit::settleResults(*wb);
        auto t2 = Clock::now();
        saveWorkbook(*wb, (dir / ("part" + std::to_string(first) + ".xlsx")).string(), FileFormat::Xlsx);
        edits += std::chrono::duration<double>(t1 - t0).count();
        pass += std::chrono::duration<double>(t2 - t1).count();
        save += seconds(t2);
    }
    std::printf("  %-44s %8.3f s (edits %.3f, results pass %.3f, saves %.3f)\n",
                "10 parts of a 100,000-row running total", edits + pass + save, edits, pass, save);
    std::printf("  %-44s %8.3f s\n", "  the same without the results pass", edits + save);

    // A cut at the top: all 200,000 formulas below lose their results, the chain included.
    auto wb = openWorkbook(file.string());
    edit::deleteRows(wb->sheet(0), 1, 1);
    auto t0 = Clock::now();
    wb->applyDeferredEdits();
    auto t1 = Clock::now();
    edit::settleResults(*wb);
    std::printf("  %-44s %8.3f s (results pass %.3f s)\n", "a cut at the top of the chain, applied", seconds(t0),
                std::chrono::duration<double>(Clock::now() - t1).count());
}

}  // namespace

int main() {
    auto dir = std::filesystem::temp_directory_path() / "korvane-edit-bench";
    std::filesystem::create_directories(dir);
    std::printf("structural edits on a %d x %d sheet\n", kRows, kCols);

    auto wb = generated();
    Sheet& s = wb->sheet(0);
    auto t = Clock::now();
    double sink = 0;
    int deletions = 0;
    for (int32_t r = kRows; r >= 2; r -= 2) {
        edit::deleteRows(s, r, r);
        sink += s.value(r - 1, 1).number;
        ++deletions;
    }
    std::printf("  %-44s %8.3f s\n", (std::to_string(deletions) + " single-row deletions, bottom up").c_str(), seconds(t));
    t = Clock::now();
    wb->applyDeferredEdits();
    std::printf("  %-44s %8.3f s (rows left: %zu, name: %s)\n", "applying them (one pass)", seconds(t), s.rows().size(),
                wb->names[0].formula.c_str());
    saveTimed(*wb, dir / "deleted.xlsx", "saving the cut sheet");

    // The same on a workbook read from a file, as the split functions meet it.
    {
        auto made = generated();
        fs::path file = dir / "source.xlsx";
        try {
            saveWorkbook(*made, file.string(), FileFormat::Xlsx);
            auto t0 = Clock::now();
            auto opened = openWorkbook(file.string());
            Sheet& o = opened->sheet(0);
            (void)o.value(1, 1);
            std::printf("  %-44s %8.3f s\n", "opening it from a file (first read)", seconds(t0));
            t0 = Clock::now();
            for (int32_t r = kRows; r >= 2; r -= 2) {
                edit::deleteRows(o, r, r);
                sink += o.value(r - 1, 1).number;
            }
            opened->applyDeferredEdits();
            std::printf("  %-44s %8.3f s\n", "the deletions on it, applied", seconds(t0));
            saveTimed(*opened, dir / "opened-cut.xlsx", "saving it");
        } catch (const std::exception& e) {
            std::printf("  %-44s not measured: %s\n", "the same on a file", e.what());
        }
    }

    auto src = generated();
    auto dst = Workbook::createDefault();
    t = Clock::now();
    edit::copyRange(src->sheet(0), Area{1, 1, 50000, kCols + 1}, dst->sheet(0), CellAddress{1, 1});
    std::printf("  %-44s %8.3f s\n", "copying 50,000 rows into another workbook", seconds(t));
    saveTimed(*dst, dir / "copied.xlsx", "saving the copy");

    t = Clock::now();
    auto dst2 = Workbook::createDefault();
    edit::copySheet(src->sheet(0), *dst2, 1);
    std::printf("  %-44s %8.3f s\n", "copying the whole sheet into another workbook", seconds(t));
    try {
        runningTotalsCut(dir);
    } catch (const std::exception& e) {
        std::printf("  %-44s not measured: %s\n", "running totals cut into parts", e.what());
    }
    std::filesystem::remove_all(dir);
    return sink < 0 ? 1 : 0;
}
