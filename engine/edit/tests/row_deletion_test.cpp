/*
 * Exercises edit::deleteRows, which removes an inclusive range of rows, moves the rows below up
 * and adjusts what refers to them. The work may be deferred: the workbook keeps deferredEdits set
 * until a read that depends on the deletion, or a call to applyDeferredEdits, carries it out.
 * Reads through Sheet accessors therefore see the finished state, but plain members such as names
 * need the explicit call first. The tests cover formulas, names, merges and row properties, then
 * compare deferred results with immediate ones.
 */
#include <gtest/gtest.h>

#include <random>

#include "engine/edit/structure.h"
#include "engine/model/error.h"

using namespace korvane::engine;
using korvane::engine::edit::deleteRows;

namespace {

Value num(double d) { return Value::fromNumber(d); }

// Column A holds the row's own number, so where a row went is plain to see.
std::unique_ptr<Workbook> numberedBook(int32_t rows) {
    // The sheet is named before a formula exists, so tests can write Data! references straight
    // away.
    auto wb = Workbook::createDefault();
    wb->sheet(0).setName("Data");
    for (int32_t r = 1; r <= rows; ++r) wb->sheet(0).setValue(r, 1, num(r));
    wb->insertSheet(1, "Other");
    return wb;
}

}  // namespace

TEST(DeleteRows, RangesShrinkAndReferencesIntoTheRowsBreak) {
    auto wb = numberedBook(12);
    Sheet& s = wb->sheet(0);
    s.setFormula(1, 2, "SUM(A2:A10)", num(54));
    s.setFormula(11, 2, "A3+A4", num(7));
    s.setFormula(12, 2, "A12*$A$5", num(60));
    // Two rows go, so row 11 becomes 9 and row 12 becomes 10. A2:A10 straddles the cut and ends at
    // A8; A3 and A4 were deleted themselves, so single-cell references to them break.
    deleteRows(s, 3, 4);
    EXPECT_EQ(s.formula(1, 2), "SUM(A2:A8)");
    EXPECT_EQ(s.formula(9, 2), "#REF!+#REF!");
    EXPECT_EQ(s.formula(10, 2), "A10*$A$3");
    EXPECT_EQ(s.value(3, 1).number, 5);
    EXPECT_EQ(s.value(10, 1).number, 12);
    EXPECT_FALSE(s.findRow(11));
}

TEST(DeleteRows, FormulasOnOtherSheetsAndNamesFollow) {
    auto wb = numberedBook(10);
    Sheet& data = wb->sheet(0);
    Sheet& other = wb->sheet(1);
    other.setFormula(1, 1, "Data!A5*2+A5", num(0));
    other.setFormula(2, 1, "SUM('Data'!A1:A10)", num(0));
    other.setFormula(3, 1, "Data!A4", num(0));
    wb->names.push_back({"Block", "Data!$A$2:$A$10", -1});
    wb->names.push_back({"_xlnm.Print_Area", "Data!$A$1:$C$6", 0});
    wb->names.push_back({"Elsewhere", "Other!$A$1:$A$10", -1});
    // The bare A5 on Other means Other's own cell and must stay, while Data!A5 moves to A3. A
    // reference to a deleted row keeps its sheet prefix, giving Data!#REF!.
    deleteRows(data, 3, 4);
    wb->applyDeferredEdits();  // names are a plain member
    EXPECT_EQ(other.formula(1, 1), "Data!A3*2+A5");
    EXPECT_EQ(other.formula(2, 1), "SUM('Data'!A1:A8)");
    EXPECT_EQ(other.formula(3, 1), "Data!#REF!");
    EXPECT_EQ(wb->names[0].formula, "Data!$A$2:$A$8");
    EXPECT_EQ(wb->names[1].formula, "Data!$A$1:$C$4");
    EXPECT_EQ(wb->names[2].formula, "Other!$A$1:$A$10");
}

TEST(DeleteRows, MergedAreasShrinkOrGo) {
    auto wb = numberedBook(20);
    Sheet& s = wb->sheet(0);
    s.addMerge({2, 2, 5, 3});    // cut in half
    s.addMerge({4, 5, 6, 5});    // wholly inside: gone
    s.addMerge({6, 7, 7, 7});    // left with one cell: gone
    s.addMerge({10, 1, 12, 4});  // below: moves up
    s.addMerge({1, 8, 20, 8});   // spans the deletion: shrinks
    // Four rows go: rows 10 to 12 become 6 to 8, and the merge over rows 1 to 20 ends at 16.
    deleteRows(s, 4, 7);
    std::vector<Area> expected{{2, 2, 3, 3}, {6, 1, 8, 4}, {1, 8, 16, 8}};
    EXPECT_EQ(s.merges(), expected);
    EXPECT_EQ(s.mergeAt(7, 2), (Area{6, 1, 8, 4}));
}

TEST(DeleteRows, RowPropertiesMoveAndColumnsStay) {
    auto wb = numberedBook(6);
    Sheet& s = wb->sheet(0);
    s.rowAt(5).height = 30;
    s.rowAt(5).flags |= Row::CustomHeight | Row::HasHeight;
    s.rowAt(9).flags |= Row::Hidden;  // a row with properties and no cells
    s.mutableColumns().push_back(ColumnInfo{1, 2, 20, 0, true, true});
    // Row 5 becomes 3 and row 9 becomes 7. Row 9 lies past the numbered rows, so it shows that a
    // row without cells is moved too.
    deleteRows(s, 2, 3);
    ASSERT_TRUE(s.findRow(3));
    EXPECT_EQ(s.findRow(3)->height, 30);
    ASSERT_TRUE(s.findRow(7));
    EXPECT_TRUE(s.findRow(7)->flags & Row::Hidden);
    EXPECT_EQ(s.columns().size(), 1u);
    EXPECT_EQ(s.columns()[0].width, 20);
}

TEST(DeleteRows, SharedAndArrayFormulasKeepTheirMeaning) {
    auto wb = numberedBook(8);
    Sheet& s = wb->sheet(0);
    FormulaCell master;
    master.kind = FormulaCell::Kind::SharedMaster;
    master.text = "A2*2";
    master.ref = {2, 3, 6, 3};
    master.sharedIndex = 0;
    Cell& m = s.cellAt(2, 3);
    m.kind = CellKind::Formula;
    m.v.formula = s.addFormula(master);
    // A child stores no text, just the index it shares with the master; its formula follows from
    // its distance to the master, so C5 reads as A5*2.
    for (int32_t r = 3; r <= 6; ++r) {
        FormulaCell child;
        child.kind = FormulaCell::Kind::SharedChild;
        child.sharedIndex = 0;
        Cell& c = s.cellAt(r, 3);
        c.kind = CellKind::Formula;
        c.v.formula = s.addFormula(child);
    }
    FormulaCell array;
    array.kind = FormulaCell::Kind::Array;
    array.text = "A7:A8*10";
    array.ref = {7, 4, 8, 4};
    Cell& a = s.cellAt(7, 4);
    a.kind = CellKind::Formula;
    a.v.formula = s.addFormula(array);

    // Row 4 takes one child out of the middle of the group. Distances to the master no longer
    // match the original layout, so the remaining children must end up as formulas of their own.
    deleteRows(s, 4, 4);
    EXPECT_EQ(s.formula(2, 3), "A2*2");
    EXPECT_EQ(s.formula(3, 3), "A3*2");
    EXPECT_EQ(s.formula(4, 3), "A4*2");  // was row 5
    EXPECT_EQ(s.formula(5, 3), "A5*2");
    for (const FormulaCell& f : s.formulas()) EXPECT_NE(f.kind, FormulaCell::Kind::SharedChild);
    // The cell holds an index into formulas(), which gives access to the array's range as well as
    // its text; both must move from rows 7:8 to 6:7.
    const FormulaCell& moved = s.formulas()[s.findCell(6, 4)->v.formula];
    EXPECT_EQ(moved.text, "A6:A7*10");
    EXPECT_EQ(moved.ref, (Area{6, 4, 7, 4}));
}

TEST(DeleteRows, ReadsAboveTheDeletionsNeedNoPassAndReadsBelowSeeThem) {
    auto wb = numberedBook(100);
    Sheet& s = wb->sheet(0);
    s.setFormula(1, 2, "SUM(A1:A100)", num(0));
    // Going from the bottom up, row r - 1 lies above the deletions made so far, so its value is
    // already right and reading it must leave the edits pending.
    for (int32_t r = 100; r >= 2; r -= 2) {
        deleteRows(s, r, r);
        EXPECT_EQ(s.value(r - 1, 1).number, r - 1);
        EXPECT_TRUE(wb->deferredEdits);
    }
    // The 50 odd rows remain, so row 50 holds 99. It lies below deleted rows, and reading it
    // forces the pending edits through, which clears deferredEdits.
    EXPECT_EQ(s.value(50, 1).number, 99);
    EXPECT_FALSE(wb->deferredEdits);
    EXPECT_EQ(s.formula(1, 2), "SUM(A1:A50)");
}

// Deletions applied lazily end up where deletions applied one at a time do.
TEST(DeleteRows, LazyDeletionsEqualEagerOnes) {
    // A fixed seed gives the same deletions on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        auto lazy = numberedBook(60), eager = numberedBook(60);
        for (auto* wb : {lazy.get(), eager.get()}) {
            wb->sheet(0).setFormula(1, 3, "SUM(A5:A40)+A30+$A$59", num(0));
            wb->sheet(1).setFormula(1, 1, "Data!A20:A25", num(0));
            wb->sheet(0).addMerge({10, 2, 30, 2});
        }
        int32_t rows = 60;
        for (int k = 0; k < 12 && rows > 5; ++k) {
            // a falls between 2 and rows, so row 1 and its formula survive; b takes in up to two
            // more rows but stops at the last one.
            int32_t a = int32_t(rng() % uint32_t(rows - 1)) + 2;
            int32_t b = std::min(rows, a + int32_t(rng() % 3));
            deleteRows(lazy->sheet(0), a, b);
            deleteRows(eager->sheet(0), a, b);
            // Applied after each deletion, so no edits pile up here as they may in the lazy book.
            eager->applyDeferredEdits();
            rows -= b - a + 1;
        }
        const Sheet& l = lazy->sheet(0);
        const Sheet& e = eager->sheet(0);
        ASSERT_EQ(l.rows().size(), e.rows().size());
        for (size_t i = 0; i < l.rows().size(); ++i) {
            EXPECT_EQ(l.rows()[i].index, e.rows()[i].index);
            EXPECT_EQ(l.value(l.rows()[i].index, 1), e.value(e.rows()[i].index, 1));
        }
        EXPECT_EQ(l.formula(1, 3), e.formula(1, 3));
        EXPECT_EQ(lazy->sheet(1).formula(1, 1), eager->sheet(1).formula(1, 1));
        EXPECT_EQ(l.merges(), e.merges());
    }
}

TEST(DeleteRows, RefusesRowsOutsideTheSheet) {
    auto wb = numberedBook(3);
    // The three calls cover a start before row 1, a range that ends before it starts, and an end
    // past the last possible row.
    EXPECT_THROW(deleteRows(wb->sheet(0), 0, 2), korvane::Error);
    EXPECT_THROW(deleteRows(wb->sheet(0), 5, 4), korvane::Error);
    EXPECT_THROW(deleteRows(wb->sheet(0), 1, kMaxRows + 1), korvane::Error);
}
