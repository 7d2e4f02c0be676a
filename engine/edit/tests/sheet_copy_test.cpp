/*
 * Exercises the whole-sheet edits: copyName, copySheet, deleteSheet and renameSheet. copyName
 * picks a free name, and the copies made here carry names that follow its rule. Adding, removing
 * or renaming a sheet affects formulas, defined names and the sheet indices that scope those
 * names, so the tests check these together with the active sheet. A copy into another workbook
 * must also match formats and strings by content, and turn references to sheets left behind into
 * external links.
 */
#include <gtest/gtest.h>

#include "engine/edit/structure.h"
#include "engine/model/error.h"

using namespace korvane::engine;
namespace edit = korvane::engine::edit;

namespace {

Value num(double d) { return Value::fromNumber(d); }

// A format with a bold red font, a yellow fill, a thin border and a custom number format.
uint32_t fancyStyle(Workbook& wb, const std::string& code) {
    Font f;
    f.name = "Arial";
    f.bold = true;
    f.color = Color{Color::Kind::Rgb, 0xFFFF0000};
    Fill fill;
    fill.pattern = "solid";
    fill.fg = Color{Color::Kind::Rgb, 0xFFFFFF00};
    Border b;
    b.bottom.style = "thin";
    CellFormat xf;
    // A CellFormat holds indices into the style tables of one workbook, so the parts are
    // registered in wb first and the resulting index is valid for wb alone.
    xf.fontId = wb.styles.findOrAddFont(f);
    xf.fillId = wb.styles.findOrAddFill(fill);
    xf.borderId = wb.styles.findOrAddBorder(b);
    xf.numFmtId = wb.styles.findOrAddNumberFormat(code);
    return wb.styles.findOrAddCellFormat(xf);
}

}  // namespace

TEST(CopyName, FollowsTheSpreadsheetProgramsRule) {
    auto wb = Workbook::createDefault();
    for (std::string n : {std::string("Data"), std::string("Data (2)"), std::string("汇总"), std::string(31, 'L'),
                          std::string("Q (9)")})
        wb->insertSheet(wb->sheetCount(), n);
    struct Case {
        std::string source, copy;
    } cases[] = {
        {"Fresh", "Fresh"},
        {"Data", "Data (3)"},
        {"DATA", "DATA (3)"},
        {"Data (2)", "Data (3)"},
        {"Sheet1", "Sheet1 (2)"},
        {"汇总", "汇总 (2)"},
        {std::string(31, 'L'), std::string(27, 'L') + " (2)"},
        {"Q (9)", "Q (10)"},
    };
    // A free name is kept. Otherwise a trailing number is taken off and counting goes on from it:
    // Q (9) gives Q (10) although Q (2) is free. Case is ignored when looking for a clash but kept
    // in the result, as in DATA (3). Names stop at 31 characters, so 31 L's are cut to 27 to make
    // room for the four of " (2)".
    for (const Case& c : cases) EXPECT_EQ(edit::copyName(*wb, c.source), c.copy) << c.source;
    auto cjk = Workbook::createDefault();
    std::string longName;
    // Each of these characters takes three bytes in UTF-8, so the limit of 31 has to count
    // characters; cutting by bytes would shorten the name too far or split a character.
    for (int i = 0; i < 31; ++i) longName += "表";
    cjk->sheet(0).setName(longName);
    std::string expected;
    for (int i = 0; i < 27; ++i) expected += "表";
    EXPECT_EQ(edit::copyName(*cjk, longName), expected + " (2)");

    // Numbers taken in any case are skipped; "(05)" and "(4x)" are other names; a long
    // name is cut shorter once the number needs more digits.
    auto taken = Workbook::createDefault();
    for (std::string n : {std::string("Data"), std::string("Data (2)"), std::string("data (3)"), std::string("Data (05)"),
                          std::string("Data (4x)"), std::string(31, 'M')})
        taken->insertSheet(taken->sheetCount(), n);
    // Numbers 2 to 9 are taken for the 27-letter stem, and " (10)" needs five characters, which
    // leaves 26 letters.
    for (int i = 2; i <= 9; ++i) taken->insertSheet(taken->sheetCount(), std::string(27, 'M') + " (" + std::to_string(i) + ")");
    EXPECT_EQ(edit::copyName(*taken, "Data"), "Data (4)");
    EXPECT_EQ(edit::copyName(*taken, "DATA (2)"), "DATA (4)");
    EXPECT_EQ(edit::copyName(*taken, std::string(31, 'M')), std::string(26, 'M') + " (10)");
}

TEST(CopySheet, WithinTheWorkbookTheCopyRefersToItself) {
    auto wb = Workbook::createDefault();
    Sheet& data = wb->sheet(0);
    data.setName("Data");
    wb->insertSheet(1, "Other");
    data.setValue(1, 1, num(5));
    data.setFormula(2, 1, "Data!A1*2+Other!B2+A1", num(10));
    data.addMerge({3, 1, 4, 2});
    wb->names.push_back({"Local", "Data!$A$1", 0});
    wb->names.push_back({"OtherLocal", "Other!$A$1", 1});

    // The copy goes in at index 1 and pushes Other to 2. data is still read afterwards, so
    // inserting a sheet must leave references to existing Sheet objects valid.
    Sheet& copy = edit::copySheet(data, *wb, 1);
    EXPECT_EQ(copy.name(), "Data (2)");
    EXPECT_EQ(wb->indexOf(copy), 1u);
    EXPECT_EQ(wb->activeSheet(), 1u);
    EXPECT_EQ(copy.value(1, 1).number, 5);
    // A reference that names the copied sheet now names the copy, quoted because of the space and
    // brackets. Other!B2 and the bare A1 need no change.
    EXPECT_EQ(copy.formula(2, 1), "'Data (2)'!A1*2+Other!B2+A1");
    EXPECT_EQ(data.formula(2, 1), "Data!A1*2+Other!B2+A1");
    EXPECT_EQ(copy.merges(), (std::vector<Area>{{3, 1, 4, 2}}));
    ASSERT_EQ(wb->names.size(), 3u);
    EXPECT_EQ(wb->names[1].localSheet, 2);  // Other moved right
    EXPECT_EQ(wb->names[2].name, "Local");
    // The sheet-scoped name is duplicated for the copy, with both its scope and its formula
    // pointing there.
    EXPECT_EQ(wb->names[2].localSheet, 1);
    EXPECT_EQ(wb->names[2].formula, "'Data (2)'!$A$1");
    EXPECT_TRUE(copy.isDirty());
}

TEST(CopySheet, IntoAnotherWorkbookFormatsAndStringsAreMatchedByContent) {
    auto src = Workbook::createDefault();
    Sheet& s = src->sheet(0);
    s.setName("Report");
    src->insertSheet(1, "Lookup");
    // Pad the source's tables so its indices differ from the target's.
    src->styles.findOrAddNumberFormat("0.0000");
    src->strings.intern("padding");
    uint32_t xf = fancyStyle(*src, "#,##0.000");
    s.setValue(1, 1, Value::fromString("标题"));
    s.setStyle(1, 1, xf);
    s.setValue(2, 1, num(1234.5));
    s.setStyle(2, 1, xf);
    s.setFormula(3, 1, "Report!A2+Lookup!A1+Sheet1!A1", num(0));
    SharedString rich;
    rich.text = "ab";
    // The second run has no font of its own, and that absence must survive the copy as well.
    rich.runs = {{"a", Font{}}, {"b", std::nullopt}};
    Cell& rc = s.cellAt(4, 1);
    rc.kind = CellKind::String;
    rc.v.string = src->strings.addRich(rich);

    src->names.push_back({"List", "Report!$A$1:$A$3", -1});
    src->names.push_back({"Elsewhere", "Lookup!$A$1", -1});
    src->names.push_back({"Taken", "Report!$B$1", -1});

    src->path = "/data/in/src.xlsx";
    auto dst = Workbook::createDefault();
    dst->path = "/data/out.xlsx";
    dst->names.push_back({"TAKEN", "Sheet1!$C$3", -1});
    // List points into Report and comes along; Elsewhere points at Lookup and stays behind. Taken
    // clashes with TAKEN, as names are compared without regard to case, and the target's
    // definition wins.
    Sheet& copy = edit::copySheet(s, *dst, 1);
    // Names that point into the sheet come along, unless the target has its own.
    ASSERT_EQ(dst->names.size(), 2u);
    EXPECT_EQ(dst->names[1].name, "List");
    EXPECT_EQ(dst->names[1].formula, "Report!$A$1:$A$3");
    EXPECT_EQ(dst->names[0].formula, "Sheet1!$C$3");
    EXPECT_EQ(copy.name(), "Report");
    EXPECT_EQ(dst->sheetCount(), 2u);
    EXPECT_EQ(copy.value(1, 1).text, "标题");
    EXPECT_EQ(dst->strings.at(copy.findCell(4, 1)->v.string).runs, rich.runs);
    for (int32_t r : {1, 2}) {
        const CellFormat& a = src->styles.cellFormat(s.findCell(r, 1)->style);
        // The indices may differ between the workbooks, so the entries they lead to are compared,
        // not the numbers.
        const CellFormat& b = dst->styles.cellFormat(copy.findCell(r, 1)->style);
        EXPECT_EQ(src->styles.font(a.fontId), dst->styles.font(b.fontId));
        EXPECT_EQ(src->styles.fills[a.fillId], dst->styles.fills[b.fillId]);
        EXPECT_EQ(src->styles.borders[a.borderId], dst->styles.borders[b.borderId]);
        EXPECT_EQ(src->styles.numberFormatCode(s.findCell(r, 1)->style), "#,##0.000");
        EXPECT_EQ(dst->styles.numberFormatCode(copy.findCell(r, 1)->style), "#,##0.000");
    }
    // Its own sheet is the copy; the sheet that stayed behind is read from the source
    // file; the source has no Sheet1, so the target's own Sheet1 is not it either.
    EXPECT_EQ(copy.formula(3, 1), "Report!A2+[1]Lookup!A1+#REF!");
    // Only the Lookup reference needs a link. Its target is written relative to the folder of dst,
    // so /data/in/src.xlsx seen from /data/out.xlsx is in/src.xlsx.
    ASSERT_EQ(dst->externalLinks.size(), 1u);
    EXPECT_EQ(dst->externalLinks[0].target, "in/src.xlsx");
}

TEST(CopySheet, ChartSheetsCopyToo) {
    auto wb = Workbook::createDefault();
    wb->insertSheet(1, "Chart1", SheetKind::Chart);
    Sheet& copy = edit::copySheet(wb->sheet(1), *wb, 2);
    EXPECT_EQ(copy.kind(), SheetKind::Chart);
    EXPECT_EQ(copy.name(), "Chart1 (2)");
}

TEST(DeleteSheet, ReferencesBreakAndTheActiveSheetMoves) {
    auto wb = Workbook::createDefault();
    for (const char* n : {"B", "C", "D"}) wb->insertSheet(wb->sheetCount(), n);
    wb->sheet(0).setFormula(1, 1, "B!A1+SUM(Sheet1:B!A1)+SUM(B:D!A1)+C!A1", num(0));
    wb->names.push_back({"OnB", "B!$A$1:$B$2", -1});
    wb->names.push_back({"ScopedB", "$A$1", 1});
    wb->names.push_back({"ScopedD", "D!$A$1", 3});
    wb->setActiveSheet(1);
    // B is an end of two sheet ranges, and each closes in on the nearest sheet left: Sheet1:B
    // becomes Sheet1 alone and B:D becomes C:D. A direct reference to B has nothing to fall back
    // on and breaks.
    edit::deleteSheet(*wb, 1);
    ASSERT_EQ(wb->sheetCount(), 3u);
    EXPECT_EQ(wb->sheet(0).formula(1, 1), "#REF!+SUM(Sheet1!A1)+SUM('C:D'!A1)+C!A1");
    // ScopedB goes with its sheet, while OnB stays as a broken name. names is read without
    // applyDeferredEdits, so deleteSheet must have updated it before returning.
    ASSERT_EQ(wb->names.size(), 2u);
    EXPECT_EQ(wb->names[0].formula, "#REF!");
    EXPECT_EQ(wb->names[1].name, "ScopedD");
    EXPECT_EQ(wb->names[1].localSheet, 2);
    // C has moved into index 1, so the sheet to the right of the deleted one becomes active.
    EXPECT_EQ(wb->sheet(wb->activeSheet()).name(), "C");
}

TEST(DeleteSheet, ActiveLastSheetHandsOverToTheLeftSkippingHiddenOnes) {
    auto wb = Workbook::createDefault();
    wb->insertSheet(1, "Hidden");
    wb->insertSheet(2, "Last");
    wb->sheet(1).setVisibility(Visibility::Hidden);
    wb->setActiveSheet(2);
    // No sheet is left to the right, and index 1 is hidden, so the search goes on to index 0.
    edit::deleteSheet(*wb, 2);
    EXPECT_EQ(wb->activeSheet(), 0u);
}

TEST(DeleteSheet, TheLastVisibleSheetStays) {
    auto wb = Workbook::createDefault();
    wb->insertSheet(1, "Hidden");
    wb->sheet(1).setVisibility(Visibility::VeryHidden);
    // VeryHidden does not count as visible, so index 0 is the last visible sheet. The refusal must
    // come before any change, which the sheet count after the catch confirms.
    try {
        edit::deleteSheet(*wb, 0);
        FAIL() << "deleted the only visible sheet";
    } catch (const korvane::Error& e) {
        EXPECT_EQ(e.kind(), korvane::ErrorKind::Refused);
        EXPECT_NE(std::string(e.what()).find("可见"), std::string::npos);
    }
    EXPECT_EQ(wb->sheetCount(), 2u);
    edit::deleteSheet(*wb, 1);  // a hidden one may go
    EXPECT_EQ(wb->sheetCount(), 1u);
}

TEST(RenameSheet, FormulasAndNamesFollowTheNewName) {
    auto wb = Workbook::createDefault();
    wb->insertSheet(1, "Other");
    wb->sheet(1).setFormula(1, 1, "Sheet1!A1+sheet1!B1", num(0));
    wb->names.push_back({"N", "Sheet1!$A$1", -1});
    // Sheet1 and sheet1 are the same sheet, since case is ignored, so both references change. The
    // new name contains a space and must be quoted in formulas, though the sheet's own name is
    // stored without quotes.
    edit::renameSheet(*wb, 0, "数据 1");
    EXPECT_EQ(wb->sheet(1).formula(1, 1), "'数据 1'!A1+'数据 1'!B1");
    EXPECT_EQ(wb->names[0].formula, "'数据 1'!$A$1");
    EXPECT_EQ(wb->sheet(0).name(), "数据 1");
}
