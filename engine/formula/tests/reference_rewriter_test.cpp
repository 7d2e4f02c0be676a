/*
 * Checks the reference rewriter by applying one configured edit to tables of formulas and
 * comparing the text that comes out. Each test builds its own rewriters, sets them up completely,
 * and then only reads them through the const rewriting calls, so one setup can serve a whole
 * table. Most tests run through the shared check helper. The effect tests look at the flags
 * reported beside the text instead, because a formula's inputs can change while its text does not.
 * One test feeds in generated junk and asks only that the rewriter survives it.
 */
#include <gtest/gtest.h>

#include "engine/formula/function_traits.h"
#include "engine/formula/reference_rewriter.h"
#include "engine/model/text_case.h"

using namespace korvane::engine;
using namespace korvane::engine::formula;

namespace {

// One formula before and after the edit. The host is the sheet the formula lives on, which decides
// where unqualified references point; it is empty for a defined name, which lives on no sheet.
struct Case {
    const char* host;
    const char* before;
    const char* after;
};

// Uses EXPECT rather than ASSERT, so one failing row does not hide the others; the message gives
// the host and the input formula to find the row by.
void check(const ReferenceRewriter& rw, std::initializer_list<Case> cases) {
    for (const Case& c : cases) EXPECT_EQ(rw.rewritten(c.before, c.host), c.after) << c.host << " | " << c.before;
}

}  // namespace

TEST(RowDeletion, RewritesReferencesToTheEditedSheet) {
    ReferenceRewriter rw;
    // References below row 4 move up by two, so A10 becomes A8. A range that starts on a deleted
    // row starts at the next surviving one: A4:A9 keeps old rows 5 to 9, which are now A3:A7.
    rw.deletingRows("Data", {{3, 4}});
    // The host matters: on Other, A5 stays while Data!A5 becomes Data!A3. Sheet names match in any
    // letter case and keep the spelling they had. A reversed range such as A10:A2 comes out in
    // ascending order, and a 3-D span stays even when Data is one of its ends.
    check(rw, {
        {"Data", "SUM(A2:A10)", "SUM(A2:A8)"},
        {"Data", "A3+A4", "#REF!+#REF!"},
        {"Data", "SUM(A3:B4)", "SUM(#REF!)"},
        {"Data", "$A$5+A$2+$B6", "$A$3+A$2+$B4"},
        {"Data", "A1:A3", "A1:A2"},
        {"Data", "A4:A9", "A3:A7"},
        {"Data", "A10:A2", "A2:A8"},
        {"Data", "SUM(A:A)+SUM($B:$C)", "SUM(A:A)+SUM($B:$C)"},
        {"Data", "SUM(A1:A1048576)", "SUM(A1:A1048576)"},
        {"Data", "SUM(2:6)+SUM($3:$4)+SUM(7:8)", "SUM(2:4)+SUM(#REF!)+SUM(5:6)"},
        {"Data", "\"A5\"&A5", "\"A5\"&A3"},
        {"Data", "Other!A5+A5", "Other!A5+A3"},
        {"Other", "A5+Data!A5+data!A3+'Data'!B9", "A5+Data!A3+data!#REF!+'Data'!B7"},
        {"Other", "SUM(Data:Other!A5)", "SUM(Data:Other!A5)"},
        {"Other", "Data!Total+Total+Table1[Col]", "Data!Total+Total+Table1[Col]"},
        {"", "Data!$A$1:$D$20", "Data!$A$1:$D$18"},
        {"", "Data!$3:$4", "Data!#REF!"},
        {"Data", "A2 A6", "A2 A4"},
        // A reference to a deleted sheet names no sheet of this workbook, so it stays.
        {"Data", "#REF!A3+A3+#REF!$A$1:A9", "#REF!A3+#REF!+#REF!$A$1:A9"},
        {"Data", "[1]Data!A5+'[2]Data'!A3:A9", "[1]Data!A5+'[2]Data'!A3:A9"},
    });
}

TEST(RowDeletion, CombinesManyDeletionsInOnePass) {
    // Rows 10, 8 and 6 deleted one after the other from the bottom up are rows 6, 8 and
    // 10 of the sheet before any of them.
    ReferenceRewriter rw;
    // The spans are out of order on purpose. Each reference drops by the number of deleted rows
    // above it: A7 has one (6), A9 has two (6 and 8) and A11 has three, which gives A6, A7 and A8.
    rw.deletingRows("S", {{10, 10}, {6, 6}, {8, 8}});
    check(rw, {
        {"S", "SUM(A5:A11)", "SUM(A5:A8)"},
        {"S", "A7+A9+A11", "A6+A7+A8"},
        {"S", "A6:A6", "#REF!"},
    });
    EXPECT_EQ(rw.mapRow(9), 7);
    EXPECT_EQ(rw.mapRow(8), std::nullopt);
    // Row 8 itself is gone, so the answer is where old row 9 lands: only rows 6 and 8 lie above
    // it, and 9 - 2 = 7.
    EXPECT_EQ(rw.mapRowClamped(8), 7);
    EXPECT_EQ(rw.mapArea(Area{6, 1, 6, 3}), std::nullopt);
    // Area takes first row, first column, last row, last column. Of rows 5 to 8, rows 5 and 7
    // survive and become 5 and 6.
    EXPECT_EQ(rw.mapArea(Area{5, 1, 8, 3}), (Area{5, 1, 6, 3}));
    // A6 drops out of the list, B5:C12 loses three rows, and the area reaching from row 1 to the
    // last row counts as whole columns and stays.
    EXPECT_EQ(rw.mapAreaList("A6 B5:C12 D1:D1048576"), "B5:C9 D1:D1048576");
}

TEST(Move, ShiftsRelativePartsOnly) {
    ReferenceRewriter rw;
    rw.movingBy(3, 1);
    check(rw, {
        {"S", "A1+$A1+A$1+$A$1", "B4+$A4+B$1+$A$1"},
        {"S", "SUM(A1:B2)+SUM(A:A)+SUM(1:2)", "SUM(B4:C5)+SUM(B:B)+SUM(4:5)"},
        {"S", "Other!C3+'x y'!$C3", "Other!D6+'x y'!$C6"},
        {"S", "\"A1\"&T[c]", "\"A1\"&T[c]"},
    });
    ReferenceRewriter up;
    up.movingBy(-2, -1);
    // Leaving the sheet in either direction is enough for #REF!. Other!A5 fails on its column and
    // XFD1 on its row, since 1 - 2 lies above the sheet. A qualified reference keeps its sheet
    // prefix before #REF!.
    check(up, {
        {"S", "A1+B3", "#REF!+A1"},
        {"S", "Other!A5+Other!B1", "Other!#REF!+Other!#REF!"},
        {"S", "XFD1+$XFD$1", "#REF!+$XFD$1"},
    });
}

TEST(SheetMap, RenamesAndDropsSheets) {
    ReferenceRewriter rename;
    rename.mappingSheets([](const std::string& s) -> std::optional<std::string> {
        // Both Data and data match, and both come out in the spelling returned here. That name
        // needs quotes, which in a 3-D span enclose the whole span.
        if (equalsIgnoreCase(s, "Data")) return std::string("Data (2)");
        return s;
    });
    check(rename, {
        {"X", "Data!A1+data!B2+A1", "'Data (2)'!A1+'Data (2)'!B2+A1"},
        {"X", "SUM(Data:Last!A1)", "SUM('Data (2):Last'!A1)"},
        {"X", "Data!Total+Other!A1", "'Data (2)'!Total+Other!A1"},
    });

    ReferenceRewriter drop;
    drop.mappingSheets(
        [](const std::string& s) -> std::optional<std::string> {
            if (equalsIgnoreCase(s, "B")) return std::nullopt;
            return s;
        },
        {"A", "B", "C"});
    // With B gone, the tab order tells which neighbour becomes the new end: B:C shrinks to C and
    // A:B to A. A:C still has both its ends and is untouched. A plain reference to B becomes a
    // bare #REF!, sheet prefix included, and so does a name qualified by B.
    check(drop, {
        {"A", "B!A1+A1+C!A1", "#REF!+A1+C!A1"},
        {"A", "SUM(B:C!A1)+SUM(A:B!A1)+SUM(A:C!A1)", "SUM('C'!A1)+SUM(A!A1)+SUM(A:C!A1)"},
        {"A", "B!Total", "#REF!"},
    });
}

TEST(Move, ShiftsReferencesIntoOtherWorkbooksToo) {
    ReferenceRewriter rw;
    rw.movingBy(2, 0);
    check(rw, {
        {"S", "[1]Rates!B5*[1]Rates!$A$1", "[1]Rates!B7*[1]Rates!$A$1"},
        {"S", "SUM('[2]Q 1'!A1:A3)+[2]!Rate+#REF!A1", "SUM('[2]Q 1'!A3:A5)+[2]!Rate+#REF!A1"},
    });
}

TEST(RefMap, ReferencesMoveBetweenThisWorkbookAndItsLinks) {
    // As a copy into another workbook sees it: the copied sheet is "A (2)", sheet B has a
    // copy "B-x", sheet D stays behind (link 3), the source's own link 1 is the target's 2.
    ReferenceRewriter rw;
    rw.mappingRefs([](const SheetRef& r) -> std::optional<SheetRef> {
        // Passing the names through unchanged also covers [1]!Total, whose sheet name is empty and
        // must stay empty to come out as [2]!Total.
        if (r.book == 1) return SheetRef{2, r.first, r.last};
        if (r.book != 0) return r;
        if (equalsIgnoreCase(r.first, "Gone")) return std::nullopt;
        // Must come before the tests for A and B: B:D starts with B and would otherwise turn into
        // a reference to the single sheet B-x.
        if (r.first != r.last) return SheetRef{3, r.first, r.last};
        if (equalsIgnoreCase(r.first, "A")) return SheetRef{0, "A (2)", "A (2)"};
        if (equalsIgnoreCase(r.first, "B")) return SheetRef{0, "B-x", "B-x"};
        return SheetRef{3, r.first, r.first};
    });
    rw.mappingNames([](const std::string& n) -> std::optional<std::string> {
        // The comparison is exact, so RATE stays. Rate(1) stays too, because a name followed by a
        // parenthesis is a function call and not a defined name.
        if (n == "Rate") return std::string("Rate_2");
        return std::nullopt;
    });
    check(rw, {
        {"A", "A!A1+B!$B$2+D!A1:B2", "'A (2)'!A1+'B-x'!$B$2+[3]D!A1:B2"},
        {"A", "'数据 1'!A1+SUM(B:D!A1)", "'[3]数据 1'!A1+SUM([3]B:D!A1)"},
        {"A", "[1]S!A1+'[1]x y'!B2+[1]!Total+[1]S!Total+[4]S!A1", "[2]S!A1+'[2]x y'!B2+[2]!Total+[2]S!Total+[4]S!A1"},
        {"A", "D!Local+Rate*2+Gone!A1+RATE+Rate(1)", "[3]D!Local+Rate_2*2+#REF!+RATE+Rate(1)"},
        {"A", "D!#REF!+'C:\\d\\[b.xlsx]S'!A1", "[3]D!#REF!+'C:\\d\\[b.xlsx]S'!A1"},
    });

    ReferenceRewriter back;  // a later copy of D brings [3]D references home
    back.mappingRefs([](const SheetRef& r) -> std::optional<SheetRef> {
        if (r.book == 3 && r.first == "D" && r.last == "D") return SheetRef{0, "D", "D"};
        // Book 0 with an empty sheet name is written with no prefix at all, so [3]!Total becomes
        // plain Total.
        if (r.book == 3 && r.first.empty()) return SheetRef{0, "", ""};
        return r;
    });
    check(back, {
        {"A", "[3]D!A1:B2+[3]B:D!A1+[3]D!Local", "D!A1:B2+[3]B:D!A1+D!Local"},
        {"A", "[3]!Total*2", "Total*2"},
    });
}

TEST(Rewriter, NoInputBreaksIt) {
    const std::string alphabet = "ABab019$:!'\"#[](),; -+Sheet[1]#REF!";
    ReferenceRewriter rw;
    // All kinds of edit are combined in one rewriter, so that the output of one step, such as a
    // sheet name holding a quote, is what the next step has to handle.
    rw.deletingRows("Sheet", {{2, 3}})
        .movingBy(-5, 3)
        .mappingSheets([](const std::string& s) -> std::optional<std::string> {
            if (s.size() % 2) return std::nullopt;
            return s + "'x";
        }, {"a", "Sheet", "b"})
        .mappingRefs([](const SheetRef& r) -> std::optional<SheetRef> {
            if (r.first.size() == 2) return std::nullopt;
            return SheetRef{r.book == 0 ? 2 : 0, r.first, r.last};
        })
        .mappingNames([](const std::string& n) -> std::optional<std::string> { return n + "_1"; });
    // The fixed seed makes every run produce the same formulas, so a failure can be repeated. The
    // unsigned arithmetic wraps by definition.
    uint32_t seed = 99;
    for (int round = 0; round < 2000; ++round) {
        std::string f;
        for (size_t i = 0, len = 1 + round % 30; i < len; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Takes the upper bits because the low bits of this kind of generator repeat after
            // short cycles.
            f += alphabet[(seed >> 16) % alphabet.size()];
        }
        std::string out = rw.rewritten(f, "Sheet");
        EXPECT_FALSE(out.empty()) << f;
    }
}

// What each rewrite tells about the formula's inputs: a reference cut, gone or no longer
// reading the cells it read changes them; one that only moved with its cells does not.
TEST(Effect, TellsWhetherTheInputsChanged) {
    enum Expect { Same, Changed, RefError };
    // Hides the file-level Case inside this test. It points at the rewriter to use, so one table
    // covers them all; those rewriters must be declared before the table and outlive it.
    struct Case {
        const char* what;
        const ReferenceRewriter* rw;
        const char* host;
        const char* formula;
        Expect expect;
    };
    ReferenceRewriter cut;  // row 3 of Data deleted
    cut.deletingRows("Data", {{3, 3}});
    ReferenceRewriter gone;  // sheet Old deleted
    gone.mappingSheets([](const std::string& s) -> std::optional<std::string> {
        if (s == "Old") return std::nullopt;
        return s;
    }, {"First", "Old", "Last"});
    ReferenceRewriter spanEnd;  // the end sheet of a 3-D span deleted
    // First:Last shrinks to First:Old, which still reads cells but fewer of them, hence Changed
    // and not RefError.
    spanEnd.mappingSheets([](const std::string& s) -> std::optional<std::string> {
        if (s == "Last") return std::nullopt;
        return s;
    }, {"First", "Old", "Last"});
    ReferenceRewriter paste;  // block A2:C4 of its own sheet pasted to A12 of another sheet
    // A2 becomes A12, which holds the copy of A2, so the value still holds. A1 becomes A11,
    // outside the copy, and $A$2 now reads the destination's own A2.
    paste.movingBy(10, 0).pastingBlock(Area{2, 1, 4, 3}, false);
    ReferenceRewriter pasteHere;  // the same block pasted on its own sheet, at E2
    // The block lands on E2:G4, so $E$2 keeps its text but reads a cell the paste has overwritten.
    pasteHere.movingBy(0, 4).pastingBlock(Area{2, 1, 4, 3}, true);
    ReferenceRewriter pasteAcross;  // into another workbook at the same place
    // A zero offset changes no text, yet Z9 lies outside the block and now reads a different
    // workbook's cell.
    pasteAcross.movingBy(0, 0).pastingBlock(Area{2, 1, 4, 3}, false);
    const Case cases[] = {
        {"range cut by the deletion", &cut, "Data", "SUM(B2:B4)", Changed},
        {"range cut, seen from another sheet", &cut, "Report", "SUM(Data!B2:B4)", Changed},
        {"cell deleted", &cut, "Data", "B3*2", RefError},
        {"cell deleted, seen from another sheet", &cut, "Report", "Data!B3", RefError},
        {"cell below moves up with its row", &cut, "Data", "B5*C5", Same},
        {"range below moves up whole", &cut, "Data", "SUM(B4:B9)", Same},
        {"range above stays", &cut, "Data", "SUM($B$1:B2)", Same},
        {"whole column on the edited sheet", &cut, "Data", "COUNT(B:B)", Changed},
        {"whole column of another sheet", &cut, "Data", "COUNT(Other!B:B)", Same},
        {"another sheet's rows", &cut, "Report", "Other!B3", Same},
        {"ROW of a reference that moved", &cut, "Data", "ROW(B7)", Changed},
        {"ROW of a reference that stayed", &cut, "Data", "ROW(B2)", Same},
        {"reference to the deleted sheet", &gone, "First", "Old!A1+1", RefError},
        {"reference to a remaining sheet", &gone, "First", "Last!A1+1", Same},
        {"3-D span that lost its end sheet", &spanEnd, "First", "SUM(First:Last!A1)", Changed},
        {"reference inside the pasted block", &paste, "Dest", "A2*B3", Same},
        {"relative reference out of the block", &paste, "Dest", "A1+A2", Changed},
        {"absolute reference out of the block", &paste, "Dest", "A2*$E$1", Changed},
        {"absolute reference into the block", &paste, "Dest", "$A$2", Changed},
        {"another sheet, moved by the offset", &paste, "Dest", "Rates!B2", Changed},
        {"another sheet, absolute", &paste, "Dest", "Rates!$B$2", Same},
        {"the destination sheet, away from the copy", &paste, "Dest", "Dest!$A$2", Same},
        {"the destination sheet, onto the copy", &paste, "Dest", "Dest!A2", Changed},
        {"pushed off the sheet", &paste, "Dest", "A2+OFFSET(A1,0,0)+A1048570", RefError},
        {"own sheet: the very cells, away from the copy", &pasteHere, "Src", "$A$2+A9", Changed},
        {"own sheet: absolute, away from the copy", &pasteHere, "Src", "$A$2*2", Same},
        {"own sheet: absolute onto the copy", &pasteHere, "Src", "$E$2*2", Changed},
        {"another workbook, same place, inside", &pasteAcross, "Dest", "A2+B4", Same},
        {"another workbook, same place, outside", &pasteAcross, "Dest", "A2+Z9", Changed},
    };
    for (const Case& c : cases) {
        RewriteEffect fx;
        c.rw->rewritten(c.formula, c.host, &fx);
        // The error is tested first because a formula can set both flags; a RefError row therefore
        // says nothing about inputsChanged.
        Expect got = fx.refError ? RefError : fx.inputsChanged ? Changed : Same;
        EXPECT_EQ(got, c.expect) << c.what << ": " << c.formula;
    }
}

// The traits of the functions a formula uses come with the effect.
TEST(Effect, CarriesTheFunctionTraits) {
    ReferenceRewriter cut;
    cut.deletingRows("S", {{3, 3}});
    RewriteEffect fx;
    cut.rewritten("IFERROR(ROW()+_xlfn.AGGREGATE(9,6,A1:A2),0)", "S", &fx);
    EXPECT_TRUE(fx.traits & Positional);
    EXPECT_TRUE(fx.traits & AbsorbsErrors);
    EXPECT_FALSE(fx.traits & Volatile);
    // Reuses the same effect object: the exact comparison below holds only if the traits of the
    // previous formula are replaced, not added to. The lower-case spelling must be recognised as
    // well.
    cut.rewritten("now()+A9", "S", &fx);
    EXPECT_EQ(fx.traits, Volatile);
}
