// Both combining runs on workbooks written by other programs (styles, merged areas,
// formulas, hidden sheets): every cell of every source reaches the output unchanged.

#include <gtest/gtest.h>

#include <filesystem>

#include "combine/merge_workbooks.h"
#include "combine/tests/fixture_books.h"
#include "combine/tests/scripted_host.h"
#include "combine/unite_sheets.h"
#include "engine/io/workbook_io.h"

using namespace korvane;
using namespace korvane::combine;
using namespace korvane::combine::testing;
namespace fs = std::filesystem;

namespace {

const char* kBooks[] = {
    "PHPOffice-PhpSpreadsheet/samples/templates/32readwriteComboChart1.xlsx",
    "apache-poi/test-data/spreadsheet/51222.xlsx",
    "PHPOffice-PhpSpreadsheet/tests/data/Reader/XLSX/issue.3552.xlsx",
    "PHPOffice-PhpSpreadsheet/tests/data/Reader/XLSX/dataValidation2Test.xlsx",
};

std::string corpusDir() {
    const char* env = std::getenv("KORVANE_CORPUS_DIR");
    std::string dir = env && *env ? env : KORVANE_CORPUS_DIR;
    return fs::exists(fs::path(dir) / kBooks[0]) ? dir : std::string();
}

// Values and formulas of every cell of a's used range equal those of b, b's rows offset by rowShift.
void expectSameCells(const engine::Sheet& a, const engine::Sheet& b, int32_t firstRow, int32_t rowShift,
                     const std::string& where) {
    engine::Area used = a.usedRange();
    int differences = 0;
    for (int32_t r = std::max(used.firstRow, firstRow); r <= used.lastRow && differences < 5; ++r)
        for (int32_t c = used.firstCol; c <= used.lastCol && differences < 5; ++c) {
            if (a.value(r, c) == b.value(r + rowShift, c)) continue;
            ++differences;
            ADD_FAILURE() << where << " row " << r << " col " << c << ": " << cellText(a, r, c) << " vs "
                          << cellText(b, r + rowShift, c);
        }
}

bool holdsNoValue(const engine::Sheet& s) {
    for (const engine::Row& row : s.rows())
        for (const engine::Cell& c : row.cells)
            if (c.kind != engine::CellKind::Blank) return false;
    return true;
}

TEST(CombineCorpus, MergedWorkbooksHoldEverySheetOfTheirSources) {
    std::string dir = corpusDir();
    if (dir.empty()) GTEST_SKIP() << "the workbook corpus is not here";
    TempDir tmp("combine-corpus");
    MergeOptions o;
    for (const char* b : kBooks) o.files.push_back((fs::path(dir) / b).string());
    o.outputPath = tmp.file("merged.xlsx");
    o.skipEmptySheets = false;
    ScriptedHost host;
    CombineReport report = MergeWorkbooks::run(o, host, xl::defaultApplicationFactory());
    ASSERT_EQ(report.exitStatus(), 0) << report.summaryText();

    auto out = engine::openWorkbook(o.outputPath);
    // The expected sheets: every worksheet in file order, but the last file's empty ones
    // go in the clean-up after it.
    std::vector<std::pair<std::unique_ptr<engine::Workbook>, size_t>> expected;
    std::vector<std::unique_ptr<engine::Workbook>> sources;
    size_t outIndex = 0;
    for (size_t f = 0; f < o.files.size(); ++f) {
        sources.push_back(engine::openWorkbook(o.files[f]));
        engine::Workbook& src = *sources.back();
        for (size_t i = 0; i < src.sheetCount(); ++i) {
            const engine::Sheet& s = src.sheet(i);
            if (!s.isWorksheet()) continue;
            if (f + 1 == o.files.size() && holdsNoValue(s) && s.merges().empty() && s.usedRange().isSingleCell())
                continue;
            ASSERT_LT(outIndex, out->sheetCount());
            const engine::Sheet& copy = out->sheet(outIndex++);
            EXPECT_EQ(copy.usedRange(), s.usedRange()) << o.files[f] << " " << s.name();
            EXPECT_EQ(copy.merges().size(), s.merges().size()) << o.files[f] << " " << s.name();
            EXPECT_EQ(copy.visibility(), s.visibility()) << o.files[f] << " " << s.name();
            expectSameCells(s, copy, 1, 0, o.files[f] + " " + s.name());
        }
    }
    EXPECT_EQ(outIndex, out->sheetCount());
}

TEST(CombineCorpus, UnitedRowsOfARealSheetFollowItsOwnRows) {
    std::string dir = corpusDir();
    if (dir.empty()) GTEST_SKIP() << "the workbook corpus is not here";
    TempDir tmp("combine-corpus");
    std::string book = (fs::path(dir) / kBooks[2]).string();
    UniteOptions o;
    o.files = {book, book};
    o.headerRows = 1;
    o.outputPath = tmp.file("united.xlsx");
    ScriptedHost host;
    CombineReport report = UniteSheets::run(o, host, xl::defaultApplicationFactory());
    ASSERT_EQ(report.exitStatus(), 0) << report.summaryText();

    auto src = engine::openWorkbook(book);
    auto out = engine::openWorkbook(o.outputPath);
    const engine::Sheet& s = src->sheet(src->activeSheet());
    const engine::Sheet& u = out->sheet(out->activeSheet());
    engine::Area used = s.usedRange();
    // The first copy is the source itself; the second follows from the row after its end.
    expectSameCells(s, u, 1, 0, "first copy");
    expectSameCells(s, u, 2, used.lastRow - 1, "appended rows");
    EXPECT_EQ(u.usedRange().lastRow, used.lastRow + used.lastRow - 1);
}

}  // namespace

// What an .xls output cannot hold of its .xlsx sources (validations, conditional
// formats) is said after the run, naming the output; an .xlsx output holds it all.
TEST(CombineCorpus, WhatTheOutputFormatCannotHoldIsSaidAfterTheRun) {
    std::string dir = corpusDir();
    if (dir.empty()) GTEST_SKIP() << "the workbook corpus is not here";
    const fs::path formats = fs::path(dir) / "PHPOffice-PhpSpreadsheet/samples/templates/BasicConditionalFormatting.xlsx";
    const fs::path validations = fs::path(dir) / "PHPOffice-PhpSpreadsheet/tests/data/Reader/XLSX/dataValidation2Test.xlsx";
    if (!fs::exists(formats) || !fs::exists(validations)) GTEST_SKIP() << "corpus files missing";
    TempDir tmp("combine-notes");
    for (const char* name : {"merged.xls", "merged.xlsx"}) {
        MergeOptions o;
        o.files = {formats.string(), validations.string()};
        o.outputPath = tmp.file(name);
        ScriptedHost host;
        CombineReport report = MergeWorkbooks::run(o, host, xl::defaultApplicationFactory());
        EXPECT_EQ(report.exitStatus(), 0) << report.summaryText();
        const std::string summary = report.summaryText();
        if (std::string(name) == "merged.xlsx") {
            EXPECT_EQ(summary, "");
            continue;
        }
        EXPECT_EQ(summary.rfind("以下内容未能完整保存：\n" + o.outputPath + "：工作表“", 0), 0u) << summary;
        EXPECT_NE(summary.find("条件格式"), std::string::npos) << summary;
        EXPECT_NE(summary.find("数据有效性"), std::string::npos) << summary;
        EXPECT_NE(summary.find("无法保存到 .xls 文件，已省略"), std::string::npos) << summary;
        // The user sees it, after the completion message.
        const auto texts = host.texts();
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), summary);
    }
}
