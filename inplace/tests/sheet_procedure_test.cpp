// The sheet procedures of the three functions on workbooks built in memory: the
// unmerge-and-fill rule, the run rules of both merge scans, the sheet choice and
// what counts as an empty sheet.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "engine/model/workbook.h"
#include "engine/model/styles.h"
#include "engine/model/text_case.h"
#include "inplace/core/insert_sheets.h"
#include "inplace/core/merge_cells.h"
#include "inplace/core/sheet_choice.h"
#include "inplace/core/unmerge_fill.h"
#include "inplace/tests/scripted_host.h"

using namespace korvane;
using namespace korvane::inplace;
using engine::Area;
using engine::Value;

namespace {

Value S(const char* s) { return Value::fromString(s); }
Value N(double d) { return Value::fromNumber(d); }

struct Book : ::testing::Test {
    std::unique_ptr<xl::Application> app = xl::defaultApplicationFactory().create();
    xl::Workbook wb = app->Workbooks().Add();
    xl::Worksheet ws = wb.ActiveSheet();
    test::ScriptedHost host;

    void put(int32_t r, int32_t c, const Value& v) { ws.Cells(r, c).SetValue(v); }
    void putRow(int32_t r, const std::vector<Value>& values) {
        for (size_t i = 0; i < values.size(); ++i) put(r, int32_t(i + 1), values[i]);
    }
    void putColumn(int32_t c, const std::vector<Value>& values) {
        for (size_t i = 0; i < values.size(); ++i) put(int32_t(i + 1), c, values[i]);
    }
    void merge(const Area& a) {
        ws.GetRange(ws.Cells(a.firstRow, a.firstCol), ws.Cells(a.lastRow, a.lastCol)).Merge();
    }
    std::vector<Area> merges() const {
        std::vector<Area> m = ws.sheet().merges();
        std::sort(m.begin(), m.end(), [](const Area& a, const Area& b) {
            return std::tie(a.firstRow, a.firstCol) < std::tie(b.firstRow, b.firstCol);
        });
        return m;
    }
    engine::Alignment alignment(int32_t r, int32_t c) const {
        return wb.model().styles.cellFormat(ws.sheet().effectiveStyle(r, c)).alignment;
    }
    bool noOverlaps() const {
        auto m = merges();
        for (size_t i = 0; i < m.size(); ++i)
            for (size_t k = i + 1; k < m.size(); ++k)
                if (m[i].intersects(m[k])) return false;
        return true;
    }
};

}  // namespace

// ---- unmerge and fill ----

TEST_F(Book, UnmergeFillsEveryCellOfAnAreaWithItsValue) {
    struct Case {
        Area area;
        Value value;
    } cases[] = {
        {{2, 2, 4, 3}, S("x")},    // three rows by two columns
        {{1, 1, 5, 1}, N(42)},     // rows only: fills straight down
        {{7, 2, 7, 6}, S("右")},   // columns only: fills to the right
    };
    for (const Case& c : cases) {
        put(c.area.firstRow, c.area.firstCol, c.value);
        merge(c.area);
    }
    UnMergeFill::unmergeSheet(ws);
    EXPECT_TRUE(merges().empty());
    for (const Case& c : cases)
        for (int32_t r = c.area.firstRow; r <= c.area.lastRow; ++r)
            for (int32_t col = c.area.firstCol; col <= c.area.lastCol; ++col)
                EXPECT_EQ(ws.Cells(r, col).GetValue(), c.value) << r << "," << col;
    EXPECT_TRUE(ws.Cells(2, 4).GetValue().isEmpty());  // nothing spills beside an area
    EXPECT_TRUE(ws.Cells(5, 2).GetValue().isEmpty());
}

TEST_F(Book, UnmergeKeepsAFormulaInTheTopLeftCell) {
    ws.sheet().setFormula(1, 1, "2*3", N(6));
    merge({1, 1, 2, 2});
    UnMergeFill::unmergeSheet(ws);
    EXPECT_EQ(ws.Cells(1, 1).Formula(), "=2*3");
    for (auto [r, c] : {std::pair{1, 2}, {2, 1}, {2, 2}}) {
        EXPECT_EQ(ws.Cells(r, c).GetValue(), N(6));
        EXPECT_EQ(ws.Cells(r, c).Formula(), "");
    }
}

TEST_F(Book, UnmergeLeavesASheetWithoutMergedAreasAsItWas) {
    putRow(1, {S("a"), S("a"), N(3)});
    UnMergeFill::unmergeSheet(ws);
    EXPECT_EQ(ws.Cells(1, 1).GetValue(), S("a"));
    EXPECT_TRUE(ws.Cells(2, 1).GetValue().isEmpty());
    EXPECT_TRUE(merges().empty());
}

TEST_F(Book, UnmergeGivesGeneralCellsTheCornersNumberFormat) {
    // Column 1 holds one merged area per case: a dated corner over a cell of the case's
    // own format. Only a cell that shows General takes the corner's format.
    engine::StyleTable& st = wb.model().styles;
    const uint32_t dateId = st.findOrAddNumberFormat("yyyy-mm-dd");
    st.numberFormats[170] = "general";  // a workbook may spell General as a code of its own
    struct Case {
        uint32_t ownId;
        uint32_t expected;
    } cases[] = {
        {0, dateId},    // General
        {170, dateId},  // the code General
        {23, dateId},   // an id without a built-in meaning shows as General
        {2, 2},         // 0.00 stays
        {27, 27},       // a zh-CN built-in date format stays
    };
    auto xf = [&st](uint32_t id) {
        engine::CellFormat f;
        f.numFmtId = id;
        return st.findOrAddCellFormat(f);
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const int32_t r = int32_t(2 * i + 1);
        put(r, 1, N(45429));
        ws.sheet().setStyle(r, 1, xf(dateId));
        ws.sheet().setStyle(r + 1, 1, xf(cases[i].ownId));
        merge({r, 1, r + 1, 1});
    }
    put(20, 1, S("text"));  // a General corner gives nothing
    ws.sheet().setStyle(21, 1, xf(2));
    merge({20, 1, 21, 1});
    UnMergeFill::unmergeSheet(ws);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(st.cellFormat(ws.sheet().effectiveStyle(int32_t(2 * i + 2), 1)).numFmtId, cases[i].expected)
            << "own id " << cases[i].ownId;
    EXPECT_EQ(st.cellFormat(ws.sheet().effectiveStyle(21, 1)).numFmtId, 2u);
    EXPECT_EQ(ws.Cells(2, 1).Text(), "2024-05-17");
}

TEST_F(Book, UnmergeOfAWholeColumnFormatsOnlyTheCellsItFilled) {
    engine::StyleTable& st = wb.model().styles;
    engine::CellFormat dated;
    dated.numFmtId = st.findOrAddNumberFormat("yyyy-mm-dd");
    put(1, 2, N(45429));
    ws.sheet().setStyle(1, 2, st.findOrAddCellFormat(dated));
    put(5, 3, S("beside"));
    merge({1, 2, engine::kMaxRows, 2});
    UnMergeFill::unmergeSheet(ws);
    EXPECT_LE(ws.sheet().rows().size(), 5u);
    EXPECT_EQ(ws.Cells(5, 2).Text(), "2024-05-17");
}

// ---- merge along rows ----

TEST_F(Book, RowModeMergesRunsThatADifferentCellEnds) {
    struct Case {
        std::vector<Value> row;
        std::vector<Area> expected;  // in row 1
    } cases[] = {
        {{S("x"), S("x"), S("x"), S("y")}, {{1, 1, 1, 3}}},
        {{S("x"), S("y"), S("y")}, {{1, 2, 1, 3}}},  // the empty cell after it ends the run
        {{S("Abc"), S("abc ")}, {{1, 1, 1, 2}}},     // case and outer spaces do not count
        {{N(1), S("1")}, {{1, 1, 1, 2}}},            // the number and the text 1 give the same text
        {{S("a"), Value{}, S("a")}, {}},             // an empty cell separates
        {{Value{}, Value{}, S("z")}, {}},            // empty cells never open a run
        {{S(" "), S(" "), S("q")}, {}},              // spaces alone count as empty
        {{Value::fromError(engine::ErrorCode::NA), Value::fromError(engine::ErrorCode::NA)}, {{1, 1, 1, 2}}},
        {{Value::fromBool(true), S("TRUE")}, {{1, 1, 1, 2}}},
        {{S("x"), S("x"), S("y"), S("y"), S("y"), S("x")}, {{1, 1, 1, 2}, {1, 3, 1, 5}}},
    };
    for (const Case& c : cases) {
        auto app2 = xl::defaultApplicationFactory().create();
        xl::Workbook book = app2->Workbooks().Add();
        xl::Worksheet sheet = book.ActiveSheet();
        for (size_t i = 0; i < c.row.size(); ++i) sheet.Cells(1, int32_t(i + 1)).SetValue(c.row[i]);
        MergeCells::mergeRows(sheet, host);
        std::vector<Area> got = sheet.sheet().merges();
        std::sort(got.begin(), got.end(), [](const Area& a, const Area& b) { return a.firstCol < b.firstCol; });
        EXPECT_EQ(got, c.expected) << "case with " << c.row.size() << " cells starting "
                                   << (c.row[0].type == engine::ValueType::String ? c.row[0].text : "?");
        for (const Area& a : c.expected) {
            const auto& styles = book.model().styles;
            EXPECT_EQ(styles.cellFormat(sheet.sheet().effectiveStyle(1, a.firstCol)).alignment.horizontal,
                      engine::HAlign::Center);
        }
    }
}

TEST_F(Book, RowModeKeepsTheFirstValueOfAMergedRun) {
    putRow(3, {S("Abc"), S("abc "), S("ABC"), N(5)});
    MergeCells::mergeRows(ws, host);
    EXPECT_EQ(merges(), (std::vector<Area>{{3, 1, 3, 3}}));
    EXPECT_EQ(ws.Cells(3, 1).GetValue(), S("Abc"));
    EXPECT_TRUE(ws.Cells(3, 2).GetValue().isEmpty());
    EXPECT_EQ(ws.Cells(3, 4).GetValue(), N(5));
    EXPECT_EQ(alignment(3, 4).horizontal, engine::HAlign::General);
}

TEST_F(Book, RowModeScansEveryRowFromTheFirstToTheUsedRangesLast) {
    // The used range starts at row 5 and holds 3 rows; its last row is 7.
    putRow(5, {Value{}, S("p"), S("p")});
    putRow(7, {S("q"), S("q")});
    MergeCells::mergeRows(ws, host);
    EXPECT_EQ(merges(), (std::vector<Area>{{5, 2, 5, 3}, {7, 1, 7, 2}}));
}

TEST_F(Book, ARunReachingTheRowsLastColumnIsNotMerged) {
    const int32_t w = engine::kMaxCols;
    put(1, w - 1, S("e"));
    put(1, w, S("e"));
    put(2, w - 2, S("f"));
    put(2, w - 1, S("g"));  // a one-cell run before a differing last cell: only centred
    put(2, w, S("h"));
    MergeCells::mergeRows(ws, host);
    EXPECT_TRUE(merges().empty());
    EXPECT_EQ(alignment(2, w - 1).horizontal, engine::HAlign::Center);
    EXPECT_EQ(alignment(2, w - 2).horizontal, engine::HAlign::General);
}

// ---- merge down columns ----

TEST_F(Book, ColumnModeMergesRunsSeparatedByAnEmptyCell) {
    putColumn(1, {S("a"), S("a"), Value{}, S("a"), S("a")});
    putColumn(2, {N(1), S("1"), N(2)});
    MergeCells::mergeColumns(ws, host);
    EXPECT_EQ(merges(), (std::vector<Area>{{1, 1, 2, 1}, {1, 2, 2, 2}, {4, 1, 5, 1}}));
    EXPECT_EQ(alignment(4, 1).vertical, engine::VAlign::Center);
    EXPECT_EQ(alignment(3, 1).vertical, engine::VAlign::Bottom);
}

TEST_F(Book, ColumnModeStopsAfterOneHundredEmptyCells) {
    // Column 1: a gap of 99 empty cells is crossed. Column 2: a gap of 100 ends the scan.
    // Column 3: the first value in row 101 is never reached; in row 100 it is.
    put(1, 1, S("a"));
    put(101, 1, S("b"));
    put(102, 1, S("b"));
    put(1, 2, S("a"));
    put(102, 2, S("b"));
    put(103, 2, S("b"));
    put(101, 3, S("c"));
    put(102, 3, S("c"));
    put(100, 4, S("d"));
    put(101, 4, S("d"));
    MergeCells::mergeColumns(ws, host);
    EXPECT_EQ(merges(), (std::vector<Area>{{100, 4, 101, 4}, {101, 1, 102, 1}}));
}

TEST_F(Book, ColumnModeNeverMergesEmptyCells) {
    for (int32_t r = 1; r <= 6; ++r) ws.sheet().setStyle(r, 1, 0);  // formatted, but empty
    put(7, 1, S("x"));
    MergeCells::mergeColumns(ws, host);
    EXPECT_TRUE(merges().empty());
}

TEST_F(Book, AMergeThatCutsAnExistingAreaTakesItIn) {
    // B2:C2 is merged already; the column run B1:B2 meets it, so the merge becomes B1:C2,
    // which hides C1: it may, since C1 gives the run's text.
    put(2, 2, S("k"));
    merge({2, 2, 2, 3});
    put(1, 2, S("k"));
    put(1, 3, S("K "));
    MergeCells::mergeColumns(ws, host);
    EXPECT_EQ(merges(), (std::vector<Area>{{1, 2, 2, 3}}));
    EXPECT_TRUE(noOverlaps());
    EXPECT_EQ(ws.Cells(1, 2).GetValue(), S("k"));
    EXPECT_EQ(alignment(2, 3).vertical, engine::VAlign::Center);  // the whole block is centred
}

TEST_F(Book, AGrownMergeKeepsTheRunsValueWhenItsCornerIsEmpty) {
    // The row run B4:C4 meets the merged area B3:B5, whose empty corner is above it.
    merge({3, 2, 5, 2});
    put(4, 2, S("v"));  // a value hidden under a merged area, as other programs write them
    put(4, 3, S("v"));
    MergeCells::mergeRows(ws, host);
    EXPECT_EQ(merges(), (std::vector<Area>{{3, 2, 5, 3}}));
    EXPECT_EQ(ws.Cells(3, 2).GetValue(), S("v"));
}

TEST_F(Book, AMergeNeverGrowsUnderACornerShowingAnotherValue) {
    // A1:B2 shows z; B2 keeps a k under it, as other programs write them, and C2 holds k.
    // The row run B2:C2 would grow to A1:C2 and show z over the k of C2: it stays unmerged.
    put(1, 1, S("z"));
    merge({1, 1, 2, 2});
    put(2, 2, S("k"));
    put(2, 3, S("k"));
    MergeCells::mergeRows(ws, host);
    EXPECT_EQ(merges(), (std::vector<Area>{{1, 1, 2, 2}}));
    EXPECT_EQ(ws.Cells(1, 1).GetValue(), S("z"));
    EXPECT_EQ(ws.Cells(2, 3).GetValue(), S("k"));
    EXPECT_EQ(alignment(2, 3).horizontal, engine::HAlign::General);
}

TEST_F(Book, MergesOverExistingAreasHideOnlyTheRunsOwnText) {
    // Random sheets of equal and different texts with merged areas already in them (some
    // holding values under their corner, as other programs write them). After either
    // scan no areas overlap, and every value is still where it was or lies in a merged
    // area whose top-left gives the same text.
    const Value alphabet[] = {Value{}, Value{}, S("k"), S("k"), S("K "), S("x"), N(5)};
    uint32_t seed = 2024;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    size_t grown = 0;
    for (int round = 0; round < 60; ++round) {
        std::map<std::pair<int32_t, int32_t>, Value> grid;
        for (int32_t r = 1; r <= 10; ++r)
            for (int32_t c = 1; c <= 10; ++c)
                if (Value v = alphabet[next() % 7]; !v.isEmpty()) grid[{r, c}] = v;
        std::vector<Area> areas;
        for (int k = 0; k < 8; ++k) {
            int32_t r = int32_t(next() % 9 + 1), c = int32_t(next() % 9 + 1);
            Area a{r, c, std::min(10, r + int32_t(next() % 3)), std::min(10, c + int32_t(next() % 3))};
            if (a.isSingleCell()) continue;
            if (std::any_of(areas.begin(), areas.end(), [&](const Area& o) { return o.intersects(a); })) continue;
            areas.push_back(a);
            for (int32_t ar = a.firstRow; ar <= a.lastRow; ++ar)  // mostly empty under the corner
                for (int32_t ac = a.firstCol; ac <= a.lastCol; ++ac)
                    if ((ar != r || ac != c) && next() % 4 != 0) grid.erase({ar, ac});
        }
        for (bool rows : {true, false}) {
            auto app2 = xl::defaultApplicationFactory().create();
            xl::Worksheet sheet = app2->Workbooks().Add().ActiveSheet();
            for (const auto& [at, v] : grid) sheet.Cells(at.first, at.second).SetValue(v);
            for (const Area& a : areas) sheet.sheet().addMerge(a);
            if (rows)
                MergeCells::mergeRows(sheet, host);
            else
                MergeCells::mergeColumns(sheet, host);
            const std::vector<Area> after = sheet.sheet().merges();
            for (size_t i = 0; i < after.size(); ++i)
                for (size_t k = i + 1; k < after.size(); ++k)
                    ASSERT_FALSE(after[i].intersects(after[k])) << "round " << round << (rows ? " rows" : " columns");
            for (const Area& a : after)  // a run is one line: a new block of two dimensions grew
                if (std::find(areas.begin(), areas.end(), a) == areas.end() && a.rowCount() > 1 && a.colCount() > 1)
                    ++grown;
            for (const auto& [at, v] : grid) {
                const auto [r, c] = at;
                if (sheet.Cells(r, c).GetValue() == v) continue;
                auto area = sheet.sheet().mergeAt(r, c);
                const std::string text = v.type == engine::ValueType::Number ? "5" : trimSpaces(v.text);
                EXPECT_TRUE(area && engine::equalsIgnoreCase(
                                        trimSpaces(sheet.Cells(area->firstRow, area->firstCol).Text()), text))
                    << "round " << round << (rows ? " rows" : " columns") << ": " << engine::cellRef(r, c) << " lost";
            }
        }
    }
    EXPECT_GT(grown, 0u);  // some merges did grow over an area
}

// ---- sheet choice and empty sheets ----

TEST_F(Book, SheetsAreChosenByNameIgnoringCaseAndSpaces) {
    engine::Workbook& m = wb.model();
    m.insertSheet(1, "Sheet2");
    m.insertSheet(2, "Chart1", engine::SheetKind::Chart);
    m.insertSheet(3, "数据");
    m.setActiveSheet(3);
    auto names = [&](const SheetChoice& c) {
        std::vector<std::string> out;
        for (const auto& s : chooseSheets(wb, c)) out.push_back(s.Name());
        return out;
    };
    using M = SheetChoice::Mode;
    EXPECT_EQ(names({M::Named, "  sheet2  "}), std::vector<std::string>{"Sheet2"});
    EXPECT_EQ(names({M::Named, " 数据"}), std::vector<std::string>{"数据"});
    EXPECT_TRUE(names({M::Named, "Sheet9"}).empty());
    EXPECT_TRUE(names({M::Named, "   "}).empty());
    EXPECT_TRUE(names({M::Named, "chart1"}).empty());  // a chart sheet has no cells
    EXPECT_EQ(names({M::Active, ""}), std::vector<std::string>{"数据"});
    EXPECT_EQ(names({M::All, ""}), (std::vector<std::string>{"Sheet1", "Sheet2", "数据"}));
    m.setActiveSheet(2);
    EXPECT_TRUE(names({M::Active, ""}).empty());
}

TEST_F(Book, ASheetIsEmptyWhenNoCellHoldsAValue) {
    EXPECT_TRUE(InsertSheets::isEmptySheet(ws));
    ws.sheet().setStyle(3, 3, 0);  // a formatted cell holds no value
    EXPECT_TRUE(InsertSheets::isEmptySheet(ws));
    put(5, 3, S("only C5"));
    EXPECT_FALSE(InsertSheets::isEmptySheet(ws));

    auto app2 = xl::defaultApplicationFactory().create();
    xl::Worksheet a1 = app2->Workbooks().Add().ActiveSheet();
    a1.Cells(1, 1).SetValue(N(0));
    EXPECT_FALSE(InsertSheets::isEmptySheet(a1));
    xl::Worksheet formula = app2->Workbooks().Add().ActiveSheet();
    formula.sheet().setFormula(9, 9, "\"\"", S(""));
    EXPECT_FALSE(InsertSheets::isEmptySheet(formula));
}

// ---- the fast scans against the rules followed step by step ----

namespace {

// The scan of one line as written: every step up to the line's end, with the 100-empty
// cut when cut is set. Returns the runs it would merge (two or more cells).
std::vector<std::pair<int32_t, int32_t>> literalScan(const std::function<std::string(int32_t)>& text, int32_t end,
                                                     bool cut) {
    std::vector<std::pair<int32_t, int32_t>> runs;
    auto same = [](const std::string& a, const std::string& b) { return engine::equalsIgnoreCase(a, b); };
    int32_t start = 1, j = 2, e = 0;
    std::string v = text(1);
    while (start < end && j <= end && (!cut || e < 100)) {
        std::string w = text(j);
        if (v.empty()) {
            ++e;
            start = j++;
            v = text(start);
        } else if (same(w, v)) {
            ++j;
            e = 0;
        } else {
            e = 0;
            if ((j == end || j > start + 1) && j - 1 > start) runs.push_back({start, j - 1});
            start = j++;
            v = text(start);
        }
    }
    return runs;
}

}  // namespace

TEST_F(Book, BothScansMergeWhatTheStepByStepRulesMerge) {
    const Value alphabet[] = {Value{}, S(" "), S("a"), S("A "), S("b"), N(1), S("1"), S(" b")};
    uint32_t seed = 12345;
    auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    std::map<std::pair<int32_t, int32_t>, Value> grid;
    for (int32_t r = 1; r <= 60; ++r) {
        int32_t len = int32_t(next() % 40);
        for (int32_t c = 1; c <= len; ++c) grid[{r, c}] = alphabet[next() % 8];
        if (next() % 4 == 0)  // now and then a row that reaches the sheet's last columns
            for (int32_t c = engine::kMaxCols - 3; c <= engine::kMaxCols; ++c) grid[{r, c}] = alphabet[next() % 5];
    }
    for (int32_t r = 100; r <= 400; r += int32_t(next() % 150)) grid[{r, 3}] = S("a");  // gaps around 100
    auto textOf = [&grid](int32_t r, int32_t c) {
        auto it = grid.find({r, c});
        if (it == grid.end() || it->second.isEmpty()) return std::string();
        std::string t = it->second.type == engine::ValueType::Number ? "1" : it->second.text;
        return trimSpaces(t);
    };
    std::vector<Area> expectRows, expectCols;
    std::set<int32_t> usedRows, usedCols;  // an empty row or column merges nothing
    for (const auto& entry : grid) {
        usedRows.insert(entry.first.first);
        usedCols.insert(entry.first.second);
    }
    for (int32_t r : usedRows)
        for (auto [a, b] : literalScan([&](int32_t c) { return textOf(r, c); }, engine::kMaxCols, false))
            expectRows.push_back({r, a, r, b});
    for (int32_t c : usedCols)
        for (auto [a, b] : literalScan([&](int32_t r) { return textOf(r, c); }, engine::kMaxRows, true))
            expectCols.push_back({a, c, b, c});

    auto sorted = [](std::vector<Area> m) {
        std::sort(m.begin(), m.end(), [](const Area& a, const Area& b) {
            return std::tie(a.firstRow, a.firstCol, a.lastRow) < std::tie(b.firstRow, b.firstCol, b.lastRow);
        });
        return m;
    };
    for (bool rows : {true, false}) {
        auto app2 = xl::defaultApplicationFactory().create();
        xl::Worksheet sheet = app2->Workbooks().Add().ActiveSheet();
        for (const auto& [at, v] : grid) sheet.Cells(at.first, at.second).SetValue(v);
        if (rows)
            MergeCells::mergeRows(sheet, host);
        else
            MergeCells::mergeColumns(sheet, host);
        EXPECT_EQ(sorted(sheet.sheet().merges()), sorted(rows ? expectRows : expectCols)) << (rows ? "rows" : "columns");
    }
    EXPECT_FALSE(expectRows.empty());
    EXPECT_FALSE(expectCols.empty());
}

TEST_F(Book, AnOldFormatWorkbookEndsItsRowsAtColumn256) {
    // Columns 255-256 hold a run: the last column ends the row in an .xls workbook, so
    // the run is never closed; a workbook of the newer format goes on and merges it.
    for (bool old : {true, false}) {
        auto app2 = xl::defaultApplicationFactory().create();
        xl::Workbook book = app2->Workbooks().Add();
        if (old) book.model().format = engine::FileFormat::Xls;
        xl::Worksheet sheet = book.ActiveSheet();
        sheet.Cells(1, 255).SetValue(S("e"));
        sheet.Cells(1, 256).SetValue(S("e"));
        MergeCells::mergeRows(sheet, host);
        EXPECT_EQ(sheet.sheet().merges().empty(), old);
    }
}
