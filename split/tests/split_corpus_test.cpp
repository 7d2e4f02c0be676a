// Real workbooks from the corpus split by rows: every part opens, carries the
// header row on top and exactly its rows, and the other sheets travel along.

#include "engine/model/error.h"
#include "engine/numfmt/number_format.h"
#include "shared/public/mdl_public.h"
#include "split/core/split_rows.h"
#include "split/tests/run_test_support.h"

using namespace korvane;
using namespace korvane::split;
using namespace korvane::split::test;

namespace {

// The texts of one row, first columns only.
std::vector<std::string> rowTexts(const engine::Sheet& s, int32_t row, int32_t cols) {
    std::vector<std::string> out;
    for (int32_t c = 1; c <= cols; ++c) out.push_back(engine::numfmt::cellText(s, row, c));
    return out;
}

// The part's row shows the source row's texts, except that a formula whose inputs the
// cut changed shows no result (or #REF!, where its reference was cut away).
void expectRowKept(const engine::Sheet& part, int32_t partRow, const engine::Sheet& source, int32_t row, int32_t cols,
                   const std::string& where) {
    for (int32_t c = 1; c <= cols; ++c) {
        const std::string got = engine::numfmt::cellText(part, partRow, c);
        const std::string want = engine::numfmt::cellText(source, row, c);
        if (got == want) continue;
        const bool dropped = source.formula(row, c) && part.formula(partRow, c) && (got.empty() || got == "#REF!");
        EXPECT_TRUE(dropped) << where << " column " << c << ": " << got << " instead of " << want;
    }
}

class CorpusRowSplit : public RunTest, public ::testing::WithParamInterface<const char*> {};

}  // namespace

TEST_P(CorpusRowSplit, PartsHoldTheHeaderAndTheirRows) {
    std::string corpus = corpusDir();
    if (corpus.empty()) GTEST_SKIP() << "the workbook corpus is not here";
    const std::string src = corpus + "/" + GetParam();
    std::unique_ptr<engine::Workbook> source;
    try {
        source = open(src);
    } catch (const Error& e) {
        if (e.kind() == ErrorKind::NotImplemented || e.kind() == ErrorKind::Unsupported)
            GTEST_SKIP() << "the engine does not read this format yet: " << e.what();
        throw;
    }
    const engine::Sheet& active = source->sheet(source->activeSheet());
    const engine::Area used = active.usedRange();
    const int32_t cols = std::min(used.lastCol, 12);
    {
        // A split can keep no more than a plain save keeps.
        auto copy = open(src);
        const std::string resaved = in / ("resaved" + GetFileExt(src));
        engine::saveWorkbook(*copy, resaved, copy->format);
        auto back = open(resaved);
        if (rowTexts(back->sheet(back->activeSheet()), 1, cols) != rowTexts(active, 1, cols))
            GTEST_SKIP() << "the engine's writer does not keep this workbook's cells yet (a plain save loses them)";
    }
    constexpr int32_t kRows = 5;

    SplitRowsOptions o;
    o.files = {src};
    o.headerText = "1";
    o.linesText = std::to_string(kRows);
    o.toNewFolder = true;
    o.outputFolder = out.path() + "/";
    RunReport report = run(o, host, xl::defaultApplicationFactory());
    ASSERT_EQ(report.files[0].status, FileOutcome::Status::Done) << report.files[0].reason;

    const int32_t lastRow = used.lastRow;
    const size_t parts = size_t((lastRow - 1 + kRows - 1) / kRows);
    ASSERT_EQ(report.files[0].outputs.size(), parts);
    for (size_t p = 0; p < parts; ++p) {
        auto part = open(report.files[0].outputs[p]);
        ASSERT_EQ(part->sheetCount(), source->sheetCount());
        const engine::Sheet& s = part->sheet(part->activeSheet());
        EXPECT_EQ(s.name(), active.name());
        expectRowKept(s, 1, active, 1, cols, "part " + std::to_string(p + 1) + " header");
        const int32_t first = 2 + int32_t(p) * kRows;
        const int32_t last = std::min(first + kRows - 1, lastRow);
        for (int32_t r = first; r <= last; ++r)
            expectRowKept(s, 2 + (r - first), active, r, cols, "part " + std::to_string(p + 1) + " row " + std::to_string(r));
        EXPECT_TRUE(rowTexts(s, 2 + (last - first) + 1, cols) == std::vector<std::string>(size_t(cols)) ||
                    s.usedRange().lastRow <= 2 + (last - first))
            << "part " << p + 1 << " holds rows beyond its own";
        for (size_t i = 0; i < part->sheetCount(); ++i) {
            if (i == part->activeSheet()) continue;
            EXPECT_EQ(part->sheet(i).name(), source->sheet(i).name());
            if (part->sheet(i).isWorksheet()) {
                EXPECT_EQ(part->sheet(i).usedRange(), source->sheet(i).usedRange()) << part->sheet(i).name();
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Workbooks, CorpusRowSplit,
                         ::testing::Values("PHPOffice-PhpSpreadsheet/samples/templates/30template.xls",
                                           "PHPOffice-PhpSpreadsheet/samples/templates/32readwriteComboChart1.xlsx",
                                           "SheetJS-test_files/formula_stress_test.xlsx",
                                           "PHPOffice-PhpSpreadsheet/tests/data/Style/ConditionalFormatting/CellMatcher.xlsx",
                                           "apache-poi/test-data/spreadsheet/39634.xls"));
