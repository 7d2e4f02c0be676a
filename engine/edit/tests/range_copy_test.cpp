/*
 * Exercises edit::copyRange, which pastes a block so that its top-left cell lands on a given
 * address. The tests build workbooks in memory, copy within a sheet or between workbooks, then
 * read the destination back through the Sheet accessors. Areas are written as first row, first
 * column, last row, last column, counted from 1. Style indices and sheet names mean something only
 * inside their own workbook, so a copy between workbooks has to translate them.
 */
#include <gtest/gtest.h>

#include "engine/edit/structure.h"
#include "engine/model/error.h"

using namespace korvane::engine;
namespace edit = korvane::engine::edit;

namespace {
Value num(double d) { return Value::fromNumber(d); }
}  // namespace

TEST(CopyRange, FormulasMoveByTheOffsetAsAPasteMovesThem) {
    auto wb = Workbook::createDefault();
    Sheet& s = wb->sheet(0);
    struct Case {
        const char* formula;
        const char* pasted;  // at an offset of 4 rows and 2 columns
    } cases[] = {
        {"A1+B1", "C5+D5"},
        {"$A$1+$A1+A$1", "$A$1+$A5+C$1"},
        {"SUM(A1:A3)+SUM(A:A)+SUM(1:2)", "SUM(C5:C7)+SUM(C:C)+SUM(5:6)"},
        {"Sheet1!B2&\"A1\"", "Sheet1!D6&\"A1\""},
    };
    int32_t row = 10;
    for (const Case& c : cases) s.setFormula(row++, 2, c.formula, num(0));
    // The loop leaves row at 14, so B10:B13 is pasted at D14. A1 becomes C5, while parts fixed by
    // $ and quoted text stay as they are.
    edit::copyRange(s, Area{10, 2, row - 1, 2}, s, CellAddress{14, 4});
    row = 14;
    for (const Case& c : cases) EXPECT_EQ(s.formula(row++, 4), c.pasted) << c.formula;
    EXPECT_EQ(s.formula(10, 2), "A1+B1");

    // Pushed off the top of the sheet the reference breaks.
    s.setFormula(5, 1, "A2+$A$2", num(0));
    // A5 goes to A1, an offset of -4 rows, so A2 would land on row -2.
    edit::copyRange(s, Area{5, 1, 5, 1}, s, CellAddress{1, 1});
    EXPECT_EQ(s.formula(1, 1), "#REF!+$A$2");
}

TEST(CopyRange, TheDestinationBlockIsReplacedAsAWhole) {
    auto wb = Workbook::createDefault();
    Sheet& s = wb->sheet(0);
    s.setValue(1, 1, num(1));
    s.setValue(2, 2, num(2));   // A1:B2 has gaps at B1 and A2
    s.addMerge({3, 1, 3, 2});
    for (int32_t r = 10; r <= 12; ++r)
        for (int32_t c = 5; c <= 7; ++c) s.setValue(r, c, num(99));
    s.addMerge({11, 6, 11, 8});  // cut by the destination: goes
    // A1:B3 lands on E10:F12. The gaps at B1 and A2 must clear the 99s at F10 and E11, or old
    // values would show through the paste.
    edit::copyRange(s, Area{1, 1, 3, 2}, s, CellAddress{10, 5});
    EXPECT_EQ(s.value(10, 5).number, 1);
    EXPECT_TRUE(s.value(10, 6).isEmpty());
    EXPECT_TRUE(s.value(11, 5).isEmpty());
    EXPECT_EQ(s.value(11, 6).number, 2);
    EXPECT_EQ(s.value(10, 7).number, 99);  // outside the block
    EXPECT_EQ(s.mergeAt(12, 6), (Area{12, 5, 12, 6}));
    EXPECT_FALSE(s.mergeAt(11, 7));
    EXPECT_EQ(s.mergeAt(3, 1), (Area{3, 1, 3, 2}));
}

TEST(CopyRange, OverlappingBlocksCopyWhatWasThere) {
    auto wb = Workbook::createDefault();
    Sheet& s = wb->sheet(0);
    for (int32_t r = 1; r <= 5; ++r) s.setValue(r, 1, num(r));
    // Rows 3 to 5 are both source and destination. A top-down copy in place would overwrite row 3
    // with 1 before reading it, and row 5 would get 1 instead of 3.
    edit::copyRange(s, Area{1, 1, 5, 1}, s, CellAddress{3, 1});
    for (int32_t r = 3; r <= 7; ++r) EXPECT_EQ(s.value(r, 1).number, r - 2);
}

TEST(CopyRange, IntoAnotherWorkbookWithFormatsAndStrings) {
    auto src = Workbook::createDefault();
    Sheet& s = src->sheet(0);
    src->strings.intern("unused");
    Font bold;
    bold.bold = true;
    CellFormat xf;
    xf.fontId = src->styles.findOrAddFont(bold);
    xf.numFmtId = src->styles.findOrAddNumberFormat("0.0%");
    uint32_t style = src->styles.findOrAddCellFormat(xf);
    s.setValue(1, 1, Value::fromString("名称"));
    s.setStyle(1, 1, style);
    s.setFormula(2, 1, "A1&Sheet1!A1", Value::fromString("x"));

    src->path = "/data/src.xlsx";
    auto dst = Workbook::createDefault();
    dst->path = "/data/out.xlsx";
    Sheet& t = dst->sheet(0);
    // A1:A2 goes to C5:C6. Both workbooks have a Sheet1, so a plain Sheet1! in the pasted formula
    // would read the target's sheet instead of the source's.
    edit::copyRange(s, Area{1, 1, 2, 1}, t, CellAddress{5, 3});
    EXPECT_EQ(t.value(5, 3).text, "名称");
    // A reference naming the source's sheet reads that sheet of the source file, moved
    // as the paste moves relative references.
    EXPECT_EQ(t.formula(6, 3), "C5&[1]Sheet1!C5");
    EXPECT_EQ(t.value(6, 3).text, "x");
    // The style index on the pasted cell belongs to dst, so it is looked up in dst's tables.
    const CellFormat& f = dst->styles.cellFormat(t.findCell(5, 3)->style);
    EXPECT_TRUE(dst->styles.font(f.fontId).bold);
    EXPECT_EQ(dst->styles.numberFormatCode(t.findCell(5, 3)->style), "0.0%");
}

TEST(CopyRange, PastTheLastRowOrColumnIsAnError) {
    auto a = Workbook::createDefault(), b = Workbook::createDefault();
    a->sheet(0).setValue(1, 1, num(1));
    b->path = "/data/目标.xlsx";
    struct Case {
        Area block;
        CellAddress at;
        const char* says;
    } cases[] = {
        {{1, 1, 10, 1}, {kMaxRows - 8, 1}, "1048576"},
        {{1, 1, 1, 3}, {1, kMaxCols - 1}, "16384"},
    };
    // Ten rows from kMaxRows - 8 end at kMaxRows + 1, and three columns from kMaxCols - 1 end at
    // kMaxCols + 1, each one too far.
    for (const Case& c : cases) {
        try {
            edit::copyRange(a->sheet(0), c.block, b->sheet(0), c.at);
            FAIL() << c.says;
        } catch (const korvane::Error& e) {
            std::string msg = e.what();
            EXPECT_NE(msg.find(c.says), std::string::npos) << msg;
            EXPECT_NE(msg.find("目标.xlsx"), std::string::npos) << msg;
        }
    }
    // Starting one row higher, the ten rows end exactly on kMaxRows and fit.
    edit::copyRange(a->sheet(0), Area{1, 1, 10, 1}, b->sheet(0), CellAddress{kMaxRows - 9, 1});
    EXPECT_EQ(b->sheet(0).value(kMaxRows - 9, 1).number, 1);
}
