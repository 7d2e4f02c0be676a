// The .xlsx codec on small packages the tests make: what the model reads, what a
// save keeps byte for byte, what it regenerates, and how independent readers
// (openpyxl, LibreOffice) see the result.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "engine/io/workbook_io.h"
#include "engine/model/error.h"
#include "engine/xlsx/tests/fixture.h"
#include "engine/xlsx/tests/oracle.h"
#include "engine/xlsx/xlsx_sheet_data.h"

namespace korvane::engine::xlsx {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Fixture that gives each test its own scratch directory. A test describes a package with a
// BookSpec, writes it there, passes it through openWorkbook and saveWorkbook, then checks the
// reopened model for meaning and the raw part text for exact output. Files stay on disk until
// TearDown, so several checks can read the same save.
class XlsxCodec : public ::testing::Test {
protected:
    void SetUp() override { dir_ = makeTempDir("xlsx"); }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Writes the spec, opens it, saves it under the given name and returns the workbook read back
    // from that second file, so value checks cover both the reader and the writer. The source is
    // always src.xlsx, so a later call in the same test replaces it.
    std::unique_ptr<Workbook> roundTrip(const BookSpec& spec, const std::string& name, bool regenerate) {
        writeBook(path("src.xlsx"), spec);
        auto wb = openWorkbook(path("src.xlsx"));
        // Without the dirty mark an unedited sheet is copied as its original bytes and the sheet
        // writer never runs. Marking every sheet makes the save build its XML from the model.
        if (regenerate)
            for (size_t i = 0; i < wb->sheetCount(); ++i) wb->sheet(i).markDirty();
        saveWorkbook(*wb, path(name), spec.macro ? FileFormat::Xlsm : FileFormat::Xlsx);
        return openWorkbook(path(name));
    }

    // Runs an openpyxl snippet on a file (as `wb`); its stdout, or skips when openpyxl is missing.
    std::string openpyxl(const std::string& file, const std::string& code) {
        // The callers check haveOpenpyxl() before they come here. The snippet's print adds a
        // newline, which is why the expected strings end in one.
        std::string out;
        // Warnings are silenced before the load, so that openpyxl's remarks about content it does
        // not support stay out of the way. The file arrives as sys.argv[1], which avoids quoting a
        // path inside Python source.
        int rc = python("import sys, warnings, openpyxl\nwarnings.simplefilter('ignore')\n"
                        "wb = openpyxl.load_workbook(sys.argv[1])\n" + code,
                        {file}, &out);
        // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and
        // cannot be used in a function that returns a string.
        EXPECT_EQ(rc, 0) << out;
        return out;
    }

    // Valid from SetUp to TearDown, which deletes it with everything inside.
    std::string dir_;
};

// Builds a sheet from a name and the XML that goes inside its worksheet element. The other members
// start empty; tests that need a state or relationships assign them afterwards.
SheetSpec sheet(std::string name, std::string body) { return SheetSpec{std::move(name), std::move(body), {}, {}}; }

// The source claims A1:Z99, but only B2 (a style without a value) and D5 exist. The used range
// must come from the cells themselves, and a cell that only carries a style counts.
TEST_F(XlsxCodec, UsedRangeCountsFormattedEmptyCells) {
    BookSpec spec;
    spec.sheets = {sheet("S", "<dimension ref=\"A1:Z99\"/><sheetData><row r=\"2\"><c r=\"B2\" s=\"1\"/></row>"
                              "<row r=\"5\"><c r=\"D5\"><v>3</v></c></row></sheetData>")};
    // One pass saves the sheet as a raw copy and the other regenerates it. The order matters: the
    // true pass runs last, so the out.xlsx examined after the loop is the regenerated one.
    for (bool regen : {false, true}) {
        auto wb = roundTrip(spec, "out.xlsx", regen);
        // Area lists first row, first column, last row, last column: B2 is 2, 2 and D5 is 5, 4.
        EXPECT_EQ(wb->sheet(0).usedRange(), (Area{2, 2, 5, 4}));
        EXPECT_EQ(wb->sheet(0).findCell(2, 2)->style, 1u);
        EXPECT_EQ(wb->sheet(0).value(5, 4), Value::fromNumber(3));
    }
    // The regenerated part states the real used range.
    EXPECT_NE(partOf(path("out.xlsx"), "xl/worksheets/sheet1.xml").find("<dimension ref=\"B2:D5\"/>"), std::string::npos);
}

// Covers two ways a cell holds text: an index into the shared string table (A1, B1) and a string
// inside the cell (C1, D1), each plain and rich. The sheet is regenerated, so both forms must be
// written back as they came and not merged into one.
TEST_F(XlsxCodec, RichTextPhoneticAndInlineStringsSurvive) {
    const std::string rich =
        "<r><rPr><b/><sz val=\"11\"/><color rgb=\"FFFF0000\"/><rFont val=\"Arial\"/></rPr><t>Bold</t></r>"
        "<r><t xml:space=\"preserve\"> plain</t></r><rPh sb=\"0\" eb=\"1\"><t>ボ</t></rPh><phoneticPr fontId=\"0\"/>";
    BookSpec spec;
    spec.sharedStrings = "<si>" + rich + "</si><si><t>simple</t></si>";
    spec.sheets = {sheet("S", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                              "<c r=\"C1\" t=\"inlineStr\"><is><t>inline text</t></is></c>"
                              "<c r=\"D1\" t=\"inlineStr\"><is><r><rPr><i/></rPr><t>in</t></r><r><t>line rich</t></r></is></c>"
                              "</row></sheetData>")};
    auto wb = roundTrip(spec, "out.xlsx", true);
    const Sheet& s = wb->sheet(0);
    // The plain value joins the text of the runs, \"Bold\" and \" plain\". The leading space
    // survives and the phonetic text in rPh is not part of it.
    EXPECT_EQ(s.value(1, 1), Value::fromString("Bold plain"));
    // A string cell stores an index into the workbook's string table, where the runs and the
    // source XML are kept.
    const SharedString& a1 = wb->strings.at(s.findCell(1, 1)->v.string);
    ASSERT_EQ(a1.runs.size(), 2u);
    EXPECT_TRUE(a1.runs[0].font->bold);
    EXPECT_EQ(a1.runs[0].font->name, "Arial");
    EXPECT_EQ(a1.runs[0].font->color.argb, 0xFFFF0000u);
    EXPECT_EQ(a1.sourceXml, rich);  // phonetic runs kept verbatim
    EXPECT_EQ(s.value(1, 3), Value::fromString("inline text"));
    // The flag remembers that the text came from the cell itself, which the writer needs to
    // produce t=\"inlineStr\" again.
    EXPECT_TRUE(s.findCell(1, 3)->flags & Cell::InlineString);
    EXPECT_EQ(s.value(1, 4), Value::fromString("inline rich"));
    std::string sheetXml = partOf(path("out.xlsx"), "xl/worksheets/sheet1.xml");
    EXPECT_NE(sheetXml.find("<c r=\"C1\" t=\"inlineStr\"><is><t>inline text</t></is></c>"), std::string::npos);
    EXPECT_NE(sheetXml.find("<is><r><rPr><i/></rPr><t>in</t></r><r><t>line rich</t></r></is>"), std::string::npos);
    EXPECT_NE(partOf(path("out.xlsx"), "xl/sharedStrings.xml").find("<si>" + rich + "</si>"), std::string::npos);
    if (haveOpenpyxl()) {
        EXPECT_EQ(openpyxl(path("out.xlsx"), "ws = wb.active\nprint(ws['A1'].value, '|', ws['C1'].value, '|', ws['D1'].value)\n"),
                  "Bold plain | inline text | inline rich\n");
    }
}

// Numbers read exactly as a correct decimal conversion gives them, on the fast
// path for plain decimals and on the general one.
TEST_F(XlsxCodec, NumbersReadExactly) {
    // Covers signed zero, 15-digit numbers, a 17-digit fraction, exponents, the largest finite
    // double, the smallest subnormal one, surrounding spaces, a leading plus, and a 19-digit
    // integer that a double cannot hold exactly and so must be rounded.
    const std::vector<std::string> texts = {"0", "-0", "3", "0.1", "-12.5", "123456789012345", "0.000001",
                                            "99999999999999.9", "0.30000000000000004", "1E-3", "1.7976931348623157E+308",
                                            "4.9406564584124654E-324", "  7 ", "+2", "1234567890123456789"};
    std::string row;
    // Columns count from 1, so text i lands in column i + 1: \"0\" in A1 and the fifteenth text in
    // O1.
    for (size_t i = 0; i < texts.size(); ++i)
        row += "<c r=\"" + cellRef(1, int32_t(i + 1)) + "\"><v>" + texts[i] + "</v></c>";
    BookSpec spec;
    spec.sheets = {sheet("S", "<sheetData><row r=\"1\">" + row + "</row></sheetData>")};
    writeBook(path("src.xlsx"), spec);
    auto wb = openWorkbook(path("src.xlsx"));
    for (size_t i = 0; i < texts.size(); ++i) {
        // Names the text in any failure inside this iteration, since the column number alone would
        // say little.
        SCOPED_TRACE(texts[i]);
        Value v = wb->sheet(0).value(1, int32_t(i + 1));
        ASSERT_EQ(v.type, ValueType::Number);
        // strtod skips leading spaces and stops at trailing ones, so \"  7 \" gives 7 here as
        // well.
        double want = std::strtod(texts[i].c_str(), nullptr);
        // Comparing the bytes is stricter than ==, which treats -0 and 0 as equal and would let a
        // lost sign pass.
        EXPECT_EQ(std::memcmp(&v.number, &want, sizeof want), 0) << v.number << " vs " << want;
    }
}

// Checks that the three visibility states and the active tab are read, and that changing them
// rewrites both the workbook part and the selection marks inside the sheet parts.
TEST_F(XlsxCodec, VisibilityAndActiveSheet) {
    BookSpec spec;
    // activeTab counts from 0, so 2 is \"Deep\", although that sheet is also veryHidden; the
    // reader reports the stored index as it is.
    spec.bookView = "activeTab=\"2\"";
    spec.sheets = {sheet("Shown", "<sheetData/>"), sheet("Hidden", "<sheetData/>"), sheet("Deep", "<sheetData/>"),
                   sheet("Last", "<sheetData/>")};
    spec.sheets[1].state = "hidden";
    spec.sheets[2].state = "veryHidden";
    // Puts a selection mark in the sheet that is active at first, so the save has an old mark to
    // remove as well as a new one to add.
    spec.sheets[2].body = "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews><sheetData/>";
    writeBook(path("src.xlsx"), spec);
    auto wb = openWorkbook(path("src.xlsx"));
    EXPECT_EQ(wb->sheet(0).visibility(), Visibility::Visible);
    EXPECT_EQ(wb->sheet(1).visibility(), Visibility::Hidden);
    EXPECT_EQ(wb->sheet(2).visibility(), Visibility::VeryHidden);
    EXPECT_EQ(wb->activeSheet(), 2u);

    // After these edits \"Deep\" is visible, \"Shown\" is very hidden and \"Last\" at index 3 is
    // active. None of them touches a cell, yet sheet3.xml and sheet4.xml must change because of
    // the selection mark.
    wb->sheet(2).setVisibility(Visibility::Visible);
    wb->sheet(0).setVisibility(Visibility::VeryHidden);
    wb->setActiveSheet(3);
    saveWorkbook(*wb, path("out.xlsx"), FileFormat::Xlsx);
    auto back = openWorkbook(path("out.xlsx"));
    EXPECT_EQ(back->sheet(0).visibility(), Visibility::VeryHidden);
    EXPECT_EQ(back->sheet(2).visibility(), Visibility::Visible);
    EXPECT_EQ(back->activeSheet(), 3u);
    // Exactly the active sheet is selected, so Excel does not group sheets.
    EXPECT_EQ(partOf(path("out.xlsx"), "xl/worksheets/sheet3.xml").find("tabSelected"), std::string::npos);
    EXPECT_NE(partOf(path("out.xlsx"), "xl/worksheets/sheet4.xml").find("tabSelected=\"1\""), std::string::npos);
    if (haveOpenpyxl()) {
        EXPECT_EQ(openpyxl(path("out.xlsx"), "print([ws.sheet_state for ws in wb.worksheets], wb.active.title)\n"),
                  "['veryHidden', 'hidden', 'visible', 'visible'] Last\n");
    }
}

// The 1904 system counts days from 1904-01-01 as 0, so serial 1 is 1904-01-02. If the date1904
// setting were lost in a save, every date in the book would shift by about four years.
TEST_F(XlsxCodec, DateSystem1904IsReadAndKept) {
    BookSpec spec;
    spec.workbookPr = "date1904=\"1\"";
    spec.sheets = {sheet("S", "<sheetData><row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c>"
                              "<c r=\"B1\" s=\"1\" t=\"d\"><v>1904-01-02T12:00:00</v></c></row></sheetData>")};
    auto wb = roundTrip(spec, "out.xlsx", true);
    EXPECT_TRUE(wb->date1904);
    // The ISO date in a t=\"d\" cell becomes a serial in the workbook's own date system:
    // 1904-01-02 is day 1 and noon adds 0.5.
    EXPECT_EQ(wb->sheet(0).value(1, 2), Value::fromNumber(1.5));
    if (haveOpenpyxl()) {
        EXPECT_EQ(openpyxl(path("out.xlsx"), "print(wb.epoch.year, wb.active['A1'].value)\n"), "1904 1904-01-02 00:00:00\n");
    }
}

// One sheet holds plain, shared and array formulas with number, text, error and boolean results.
// After regeneration the text, the kind, the sharing and the last computed value must all come
// back.
TEST_F(XlsxCodec, FormulasKeepTextCachedValuesAndSharing) {
    BookSpec spec;
    // The source must contain a calculation chain, or the checks at the end that it is gone would
    // prove nothing.
    spec.calcChain = true;
    spec.sheets = {sheet("S", "<sheetData><row r=\"1\">"
                              "<c r=\"A1\"><f>1+1</f><v>2</v></c>"
                              "<c r=\"B1\"><f t=\"shared\" ref=\"B1:B3\" si=\"0\">A1*2</f><v>4</v></c>"
                              "<c r=\"C1\" t=\"str\"><f>\"a\"&amp;\"b\"</f><v>ab</v></c>"
                              "<c r=\"D1\" t=\"e\"><f aca=\"1\">1/0</f><v>#DIV/0!</v></c>"
                              "<c r=\"E1\" t=\"b\"><f>TRUE()</f><v>1</v></c>"
                              "<c r=\"F1\" t=\"e\"><f>SEQUENCE(2)</f><v>#SPILL!</v></c></row>"
                              "<row r=\"2\"><c r=\"B2\"><f t=\"shared\" si=\"0\"/><v>4</v></c></row>"
                              "<row r=\"3\"><c r=\"B3\"><f t=\"shared\" si=\"0\"/><v>4</v></c>"
                              "<c r=\"C3\"><f t=\"array\" ref=\"C3:C4\">A1:A2*2</f><v>4</v></c></row></sheetData>")};
    auto wb = roundTrip(spec, "out.xlsx", true);
    const Sheet& s = wb->sheet(0);
    // Formula text has no leading equals sign, just as in the file's f element.
    EXPECT_EQ(s.formula(1, 1), "1+1");
    EXPECT_EQ(s.value(1, 1), Value::fromNumber(2));
    // The model holds the text with &amp; decoded to &; the writer has to escape it again, which
    // the search in the XML below confirms.
    EXPECT_EQ(s.formula(1, 3), "\"a\"&\"b\"");
    EXPECT_EQ(s.value(1, 3), Value::fromString("ab"));
    EXPECT_EQ(s.value(1, 4), Value::fromError(ErrorCode::Div0));
    EXPECT_EQ(s.value(1, 5), Value::fromBool(true));
    // This error text comes back as a string, while #DIV/0! in D1 becomes an error code. The text
    // survives either way.
    EXPECT_EQ(s.value(1, 6), Value::fromString("#SPILL!"));
    // A formula cell stores an index into the sheet's formula list, and that entry tells whether
    // it is a master, a child or an array.
    const FormulaCell& master = s.formulas()[s.findCell(1, 2)->v.formula];
    EXPECT_EQ(master.kind, FormulaCell::Kind::SharedMaster);
    // B1:B3 as first row, first column, last row, last column. The master alone carries the range
    // and the text.
    EXPECT_EQ(master.ref, (Area{1, 2, 3, 2}));
    const FormulaCell& child = s.formulas()[s.findCell(3, 2)->v.formula];
    EXPECT_EQ(child.kind, FormulaCell::Kind::SharedChild);
    // The shared index is what ties B3 to the master in B1, since the child's own f element is
    // empty.
    EXPECT_EQ(child.sharedIndex, 0);
    EXPECT_EQ(s.formulas()[s.findCell(3, 3)->v.formula].kind, FormulaCell::Kind::Array);

    std::string xml = partOf(path("out.xlsx"), "xl/worksheets/sheet1.xml");
    for (const char* kept : {"<f t=\"shared\" ref=\"B1:B3\" si=\"0\">A1*2</f><v>4</v>", "<f t=\"shared\" si=\"0\"/>",
                             "<f t=\"array\" ref=\"C3:C4\">A1:A2*2</f>", "<f aca=\"1\">1/0</f><v>#DIV/0!</v>",
                             "t=\"str\"><f>\"a\"&amp;\"b\"</f><v>ab</v>"})
        EXPECT_NE(xml.find(kept), std::string::npos) << kept << " in " << xml;
    // The calculation chain goes with regenerated sheets; its relationship and content type too.
    auto names = partNames(path("out.xlsx"));
    // The chain lists cells with formulas, so it could disagree with a sheet that was written
    // anew. The part, its relationship and its content type have to go together, because a
    // reference to an absent part makes the package inconsistent.
    EXPECT_EQ(std::find(names.begin(), names.end(), "xl/calcChain.xml"), names.end());
    EXPECT_EQ(partOf(path("out.xlsx"), "xl/_rels/workbook.xml.rels").find("calcChain"), std::string::npos);
    EXPECT_EQ(partOf(path("out.xlsx"), "[Content_Types].xml").find("calcChain"), std::string::npos);
}

// Overwriting the master of a shared formula leaves its dependents without one;
// they are written as their values so Excel does not repair the file.
TEST_F(XlsxCodec, SharedFormulaWithoutMasterKeepsOnlyValues) {
    BookSpec spec;
    // A1 is the master of group 3 and A2 is a child with no text of its own, so A2's formula can
    // only be worked out through A1.
    spec.sheets = {sheet("S", "<sheetData><row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A2\" si=\"3\">B1*2</f><v>2</v></c></row>"
                              "<row r=\"2\"><c r=\"A2\"><f t=\"shared\" si=\"3\"/><v>4</v></c></row></sheetData>")};
    writeBook(path("src.xlsx"), spec);
    auto wb = openWorkbook(path("src.xlsx"));
    // Replacing A1 with a number removes the one place where the text B1*2 was stored.
    wb->sheet(0).setValue(1, 1, Value::fromNumber(10));
    saveWorkbook(*wb, path("out.xlsx"), FileFormat::Xlsx);
    std::string xml = partOf(path("out.xlsx"), "xl/worksheets/sheet1.xml");
    // The short search also catches f elements with attributes, so neither cell may keep any
    // formula markup.
    EXPECT_EQ(xml.find("<f"), std::string::npos) << xml;
    // A2 keeps 4, its cached value from the source, although the input changed.
    EXPECT_NE(xml.find("<c r=\"A2\"><v>4</v></c>"), std::string::npos) << xml;
}

// The worksheet schema fixes the order of its elements: mergeCells comes after sheetData and
// before conditionalFormatting and pageMargins. The source has no mergeCells, so the writer must
// find the right place between blocks it otherwise keeps as they are.
TEST_F(XlsxCodec, MergesAreInsertedInSchemaOrder) {
    BookSpec spec;
    spec.sheets = {sheet("S", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"
                              "<conditionalFormatting sqref=\"A1\"><cfRule type=\"cellIs\" priority=\"1\" operator=\"equal\"><formula>1</formula></cfRule></conditionalFormatting>"
                              "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>")};
    writeBook(path("src.xlsx"), spec);
    auto wb = openWorkbook(path("src.xlsx"));
    // Editing through mutableMerges is enough for the save to write the sheet again; no cell is
    // changed. The area is rows 1 to 2 and columns 1 to 3, that is A1:C2.
    wb->sheet(0).mutableMerges().push_back(Area{1, 1, 2, 3});
    saveWorkbook(*wb, path("out.xlsx"), FileFormat::Xlsx);
    std::string xml = partOf(path("out.xlsx"), "xl/worksheets/sheet1.xml");
    size_t merge = xml.find("<mergeCells count=\"1\"><mergeCell ref=\"A1:C2\"/></mergeCells>");
    // This has to be fatal: npos is the largest size_t, so with the element missing, the first
    // order check below would pass for no reason.
    ASSERT_NE(merge, std::string::npos) << xml;
    EXPECT_LT(xml.find("</sheetData>"), merge);
    EXPECT_LT(merge, xml.find("<conditionalFormatting"));
    EXPECT_NE(xml.find("<conditionalFormatting sqref=\"A1\"><cfRule type=\"cellIs\" priority=\"1\" "
                       "operator=\"equal\"><formula>1</formula></cfRule></conditionalFormatting><pageMargins"),
              std::string::npos);
    auto back = openWorkbook(path("out.xlsx"));
    // B2 lies inside A1:C2 without being its corner, so this tests the lookup as well as the
    // stored area.
    EXPECT_EQ(back->sheet(0).mergeAt(2, 2), (Area{1, 1, 2, 3}));
    if (haveOpenpyxl()) {
        EXPECT_EQ(openpyxl(path("out.xlsx"), "print(wb.active.merged_cells.ranges)\n"), "[<MergedCellRange A1:C2>]\n");
    }
}

// Mixes layout the model understands (widths, heights, hidden, outline level, column style) with
// attributes that are only carried along, such as x14ac:dyDescent and cm. Both kinds must survive
// a regenerated sheet.
TEST_F(XlsxCodec, ColumnsRowsAndUnknownAttributesSurvive) {
    BookSpec spec;
    spec.sheets = {sheet("S", "<sheetFormatPr defaultRowHeight=\"15\" x14ac:dyDescent=\"0.25\"/>"
                              "<cols><col min=\"2\" max=\"3\" width=\"20.5\" customWidth=\"1\"/><col min=\"5\" max=\"5\" width=\"4\" hidden=\"1\" style=\"1\"/></cols>"
                              "<sheetData><row r=\"1\" spans=\"1:3\" ht=\"30\" customHeight=\"1\" x14ac:dyDescent=\"0.3\">"
                              "<c r=\"A1\" cm=\"1\"><f t=\"array\" ref=\"A1\">SUM(1)</f><v>1</v></c></row>"
                              "<row r=\"4\" hidden=\"1\" outlineLevel=\"2\"/></sheetData>")};
    auto wb = roundTrip(spec, "out.xlsx", true);
    const Sheet& s = wb->sheet(0);
    // Two col elements give two entries, not one for each column; the first covers columns 2 to 3.
    // The count is fatal because the checks below index into the list.
    ASSERT_EQ(s.columns().size(), 2u);
    EXPECT_EQ(s.columns()[0].width, 20.5);
    EXPECT_EQ(s.columns()[0].last, 3);
    EXPECT_TRUE(s.columns()[1].hidden);
    // Row 9 has no record and E9 has no cell, so the style falls through to column 5, which has
    // style 1.
    EXPECT_EQ(s.effectiveStyle(9, 5), 1u);
    ASSERT_NE(s.findRow(1), nullptr);
    EXPECT_EQ(s.findRow(1)->height, 30.f);
    // Row 4 has no cells, so its record exists only for its attributes and must not be dropped as
    // empty.
    EXPECT_TRUE(s.findRow(4)->flags & Row::Hidden);
    EXPECT_EQ(s.findRow(4)->outlineLevel, 2);
    std::string xml = partOf(path("out.xlsx"), "xl/worksheets/sheet1.xml");
    // spans=\"1:3\" from the source is absent here while the other attributes stay in order. It is
    // an optional hint in the format, so the row means the same without it.
    EXPECT_NE(xml.find("<row r=\"1\" ht=\"30\" customHeight=\"1\" x14ac:dyDescent=\"0.3\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<c r=\"A1\" cm=\"1\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<sheetFormatPr defaultRowHeight=\"15\" x14ac:dyDescent=\"0.25\"/><cols>"), std::string::npos);
    if (haveOpenpyxl()) {
        EXPECT_EQ(openpyxl(path("out.xlsx"), "ws = wb.active\nprint(ws.column_dimensions['B'].width, ws.row_dimensions[1].height)\n"),
                  "20.5 30.0\n");
    }
}

// Compares whole files and not just parts, so entry order, compression and zip headers must match
// too.
TEST_F(XlsxCodec, UntouchedSaveCopiesEveryEntryRaw) {
    BookSpec spec;
    spec.sharedStrings = "<si><t>x</t></si>";
    spec.sheets = {sheet("S", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
                              "<c r=\"B1\" t=\"inlineStr\"><is><t>inline</t></is></c></row></sheetData>")};
    // A part that no sheet refers to; it must be carried through the save all the same.
    spec.extraParts["customXml/item1.xml"] = "<root>kept</root>";
    writeBook(path("src.xlsx"), spec);
    auto wb = openWorkbook(path("src.xlsx"));
    // Reading a value makes the sheet load, which must not count as an edit; otherwise the
    // comparison below would see a regenerated part.
    EXPECT_EQ(wb->sheet(0).value(1, 1), Value::fromString("x"));  // loading alone changes nothing
    saveWorkbook(*wb, path("out.xlsx"), FileFormat::Xlsx);
    EXPECT_EQ(readFile(path("out.xlsx")), readFile(path("src.xlsx")));
}

// Edits one cell of sheet A with a new string and a new format. That may change sheet A, the
// string table and the styles, while sheet B and the workbook part stay the same byte for byte.
TEST_F(XlsxCodec, EditsRewriteOnlyWhatChanged) {
    BookSpec spec;
    spec.sharedStrings = "<si><t>x</t></si>";
    spec.sheets = {sheet("A", "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>"
                              "<hyperlinks><hyperlink ref=\"A1\" r:id=\"rId1\"/></hyperlinks>"),
                   sheet("B", "<sheetData><row r=\"1\"><c r=\"A1\"><v>5</v></c></row></sheetData>")};
    spec.sheets[0].rels = "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" Target=\"https://example.org/\" TargetMode=\"External\"/>";
    writeBook(path("src.xlsx"), spec);
    auto wb = openWorkbook(path("src.xlsx"));
    wb->sheet(0).setValue(2, 1, Value::fromString("new text"));
    Font bold;
    bold.bold = true;
    CellFormat xf;
    // The format refers to its font by index, so the font has to be registered first. The same
    // holds for the cell, which takes the index returned for the format.
    xf.fontId = wb->styles.findOrAddFont(bold);
    xf.applyFont = true;
    wb->sheet(0).setStyle(2, 1, wb->styles.findOrAddCellFormat(xf));
    saveWorkbook(*wb, path("out.xlsx"), FileFormat::Xlsx);

    EXPECT_EQ(partOf(path("out.xlsx"), "xl/worksheets/sheet2.xml"), partOf(path("src.xlsx"), "xl/worksheets/sheet2.xml"));
    // Neither the sheet list nor a name changed, so there is no reason to rewrite the workbook
    // part.
    EXPECT_EQ(partOf(path("out.xlsx"), "xl/workbook.xml"), partOf(path("src.xlsx"), "xl/workbook.xml"));
    std::string sst = partOf(path("out.xlsx"), "xl/sharedStrings.xml");
    // The new string is appended after x. Sheet cells refer to strings by position, so A1's index
    // 0 stays right.
    EXPECT_NE(sst.find("uniqueCount=\"2\"><si><t>x</t></si><si><t>new text</t></si></sst>"), std::string::npos) << sst;
    std::string styles = partOf(path("out.xlsx"), "xl/styles.xml");
    // The source's one font keeps index 0 and the bold one follows it, so existing formats still
    // point at the right font.
    EXPECT_NE(styles.find("<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font><font><b/>"), std::string::npos) << styles;
    // The package starts with two cell formats, and the new one makes three; the old indices are
    // not renumbered.
    EXPECT_NE(styles.find("<cellXfs count=\"3\">"), std::string::npos) << styles;
    // The link works only while its r:id matches an entry in the sheet's relationships, so a
    // rewritten sheet has to keep the same id.
    EXPECT_NE(partOf(path("out.xlsx"), "xl/worksheets/sheet1.xml").find("<hyperlinks><hyperlink ref=\"A1\" r:id=\"rId1\"/></hyperlinks>"),
              std::string::npos);
    if (haveOpenpyxl()) {
        EXPECT_EQ(openpyxl(path("out.xlsx"), "ws = wb['A']\nprint(ws['A2'].value, ws['A2'].font.b, ws['A1'].hyperlink.target)\n"),
                  "new text True https://example.org/\n");
    }
}

// Removes, renames, moves and adds sheets in one session, then checks that names, contents and
// parts still belong together after the save.
TEST_F(XlsxCodec, SheetListChangesRewriteTheWorkbookPart) {
    BookSpec spec;
    spec.definedNames = "<definedName name=\"Total\">'Two'!$A$1</definedName>"
                        "<definedName name=\"_xlnm.Print_Area\" localSheetId=\"1\">'Two'!$A$1:$B$2</definedName>";
    spec.sheets = {sheet("One", "<sheetData/>"), sheet("Two", "<sheetData><row r=\"1\"><c r=\"A1\"><v>7</v></c></row></sheetData>"),
                   sheet("Three", "<sheetData/>")};
    writeBook(path("src.xlsx"), spec);
    auto wb = openWorkbook(path("src.xlsx"));
    ASSERT_EQ(wb->names.size(), 2u);
    EXPECT_EQ(wb->names[1].localSheet, 1);
    // The list goes from One, Two, Three to Two, Three. The rename gives Two & more, Three; the
    // move gives Three, Two & more; the insert puts Fresh at index 2.
    wb->removeSheet(0);
    // localSheet is a position in the sheet list. With One removed, Two stands at index 0, and the
    // test sets that by hand.
    wb->names[1].localSheet = 0;
    // The ampersand has to be escaped in the workbook XML, so a writer that copied the name
    // unescaped would produce a file that cannot be opened.
    wb->sheet(0).setName("Two & more");
    wb->moveSheet(1, 0);
    wb->insertSheet(2, "Fresh").setValue(1, 1, Value::fromNumber(1));
    saveWorkbook(*wb, path("out.xlsx"), FileFormat::Xlsx);

    auto names = partNames(path("out.xlsx"));
    // The sheet called Fresh must not take over this part name either.
    EXPECT_EQ(std::find(names.begin(), names.end(), "xl/worksheets/sheet1.xml"), names.end());  // the deleted sheet's part
    auto back = openWorkbook(path("out.xlsx"));
    ASSERT_EQ(back->sheetCount(), 3u);
    EXPECT_EQ(back->sheet(0).name(), "Three");
    EXPECT_EQ(back->sheet(1).name(), "Two & more");
    // The 7 shows that the renamed and moved sheet still leads to its own part and not to the one
    // at its new position.
    EXPECT_EQ(back->sheet(1).value(1, 1), Value::fromNumber(7));
    EXPECT_EQ(back->sheet(2).name(), "Fresh");
    EXPECT_EQ(back->sheet(2).value(1, 1), Value::fromNumber(1));
    EXPECT_EQ(back->names[1].localSheet, 0);
    if (haveOpenpyxl()) {
        EXPECT_EQ(openpyxl(path("out.xlsx"), "print(wb.sheetnames, wb['Fresh']['A1'].value, wb['Two & more']['A1'].value)\n"),
                  "['Three', 'Two & more', 'Fresh'] 1 7\n");
    }
}

// The reader keeps the source's bytes, so a save over the file it came from works.
TEST_F(XlsxCodec, SaveOverTheSourceFile) {
    BookSpec spec;
    spec.sheets = {sheet("A", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"),
                   sheet("B", "<sheetData><row r=\"1\"><c r=\"A1\"><v>2</v></c></row></sheetData>")};
    writeBook(path("book.xlsx"), spec);
    // Sheet B is not touched before the final reopen, so its content exists only in the bytes kept
    // from this load.
    auto wb = openWorkbook(path("book.xlsx"));
    wb->sheet(0).setValue(1, 2, Value::fromNumber(3));
    saveWorkbook(*wb, path("book.xlsx"), FileFormat::Xlsx);
    // A further edit after the first save: the workbook must stay usable although the file it was
    // read from has been replaced.
    wb->sheet(0).setValue(1, 3, Value::fromNumber(4));
    saveWorkbook(*wb, path("book.xlsx"), FileFormat::Xlsx);  // the unloaded sheet B is still copied from memory
    auto back = openWorkbook(path("book.xlsx"));
    EXPECT_EQ(back->sheet(0).value(1, 3), Value::fromNumber(4));
    EXPECT_EQ(back->sheet(1).value(1, 1), Value::fromNumber(2));
}

// A sheet sharing its original's codec data (a copy) gets its own part, without
// the original's relationship references.
TEST_F(XlsxCodec, CopiedSheetGetsItsOwnPart) {
    BookSpec spec;
    spec.sheets = {sheet("A", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"
                              "<hyperlinks><hyperlink ref=\"A1\" r:id=\"rId1\"/></hyperlinks>"
                              "<pageMargins left=\"0.5\" right=\"0.5\" top=\"0.5\" bottom=\"0.5\" header=\"0.3\" footer=\"0.3\"/>")};
    spec.sheets[0].rels = "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" Target=\"https://example.org/\" TargetMode=\"External\"/>";
    writeBook(path("src.xlsx"), spec);
    auto wb = openWorkbook(path("src.xlsx"));
    wb->sheet(0).ensureLoaded();
    // The sheet is built by hand and handed over; insertSheet owns it from here and returns the
    // reference used below.
    Sheet& copy = wb->insertSheet(1, std::make_unique<Sheet>(*wb, "A (2)", SheetKind::Worksheet));
    // Both sheets now point to the same codec data, including what was kept from the original's
    // XML around its cells.
    copy.codecData = wb->sheet(0).codecData;
    copy.setValue(1, 1, Value::fromNumber(9));
    saveWorkbook(*wb, path("out.xlsx"), FileFormat::Xlsx);
    std::string copyXml = partOf(path("out.xlsx"), "xl/worksheets/sheet2.xml");
    // rId1 has a meaning only in the relationships of the original's part. In the copy's part it
    // would point to nothing, so the hyperlink block is left out.
    EXPECT_EQ(copyXml.find("hyperlink"), std::string::npos) << copyXml;
    // Kept, because page margins hold plain values and refer to no relationship.
    EXPECT_NE(copyXml.find("<pageMargins left=\"0.5\""), std::string::npos) << copyXml;
    auto back = openWorkbook(path("out.xlsx"));
    EXPECT_EQ(back->sheet(1).value(1, 1), Value::fromNumber(9));
    if (haveOpenpyxl()) {
        EXPECT_EQ(openpyxl(path("out.xlsx"), "print(wb.sheetnames)\n"), "['A', 'A (2)']\n");
    }
}

// The format passed to saveWorkbook, not the loaded content, decides the main content type. Three
// saves cover it: macro to macro, macro to plain, and plain to macro.
TEST_F(XlsxCodec, MacroContentTypeFollowsTheFormat) {
    BookSpec spec;
    spec.macro = true;
    spec.sheets = {sheet("S", "<sheetData/>")};
    writeBook(path("src.xlsm"), spec);
    auto wb = openWorkbook(path("src.xlsm"));
    EXPECT_EQ(wb->format, FileFormat::Xlsm);
    saveWorkbook(*wb, path("same.xlsm"), FileFormat::Xlsm);
    // The macro project is opaque to these tests, so it is compared byte for byte.
    EXPECT_EQ(partOf(path("same.xlsm"), "xl/vbaProject.bin"), partOf(path("src.xlsm"), "xl/vbaProject.bin"));
    EXPECT_TRUE(wb->saveNotes.empty());

    // Left out of a macro-free format, and said so.
    saveWorkbook(*wb, path("plain.xlsx"), FileFormat::Xlsx);
    // Comparing the whole list shows that this save gives this one note and nothing else. The save
    // before it left the list empty.
    EXPECT_EQ(wb->saveNotes, std::vector<std::string>{"工作簿中的宏（VBA 项目）无法保存到 .xlsx 文件，已省略"});
    std::string types = partOf(path("plain.xlsx"), "[Content_Types].xml");
    // Leaving out the project is not enough: the main part must also be declared as an ordinary
    // workbook, and the relationship to the project must go.
    EXPECT_EQ(types.find("macroEnabled"), std::string::npos);
    EXPECT_NE(types.find("spreadsheetml.sheet.main+xml"), std::string::npos);
    auto names = partNames(path("plain.xlsx"));
    EXPECT_EQ(std::find(names.begin(), names.end(), "xl/vbaProject.bin"), names.end());
    EXPECT_EQ(partOf(path("plain.xlsx"), "xl/_rels/workbook.xml.rels").find("vbaProject"), std::string::npos);

    auto plain = openWorkbook(path("plain.xlsx"));
    saveWorkbook(*plain, path("again.xlsm"), FileFormat::Xlsm);
    // This workbook no longer has a macro project, yet the .xlsm save still declares the
    // macro-enabled type.
    EXPECT_NE(partOf(path("again.xlsm"), "[Content_Types].xml").find("macroEnabled.main+xml"), std::string::npos);
    if (haveOpenpyxl()) {
        // The output is not compared; the helper's check of the exit code is what matters, as it
        // shows that openpyxl can load the file.
        openpyxl(path("plain.xlsx"), "print(wb.sheetnames)\n");
    }
}

// Starts from a workbook that has no source package, so every part must be created. It uses
// non-ASCII text, a number, a boolean, a formula, a merge and padded text.
TEST_F(XlsxCodec, NewWorkbookOpensInOtherReaders) {
    auto wb = Workbook::createDefault();
    Sheet& s = wb->sheet(0);
    s.setValue(1, 1, Value::fromString("名称"));
    s.setValue(1, 2, Value::fromNumber(2.5));
    s.setValue(2, 1, Value::fromBool(true));
    // The last argument is the cached result: B1 is 2.5, so B1*2 is 5. Readers that do not
    // calculate show this value.
    s.setFormula(2, 2, "B1*2", Value::fromNumber(5));
    s.mutableMerges().push_back(Area{3, 1, 3, 2});
    // XML readers may drop spaces at the ends of text unless it is marked as preserved, so the
    // padding tests that marking.
    wb->insertSheet(1, "Second").setValue(1, 1, Value::fromString(" padded "));
    saveWorkbook(*wb, path("new.xlsx"), FileFormat::Xlsx);

    auto back = openWorkbook(path("new.xlsx"));
    EXPECT_EQ(back->sheet(0).name(), "Sheet1");
    EXPECT_EQ(back->sheet(0).value(1, 1), Value::fromString("名称"));
    EXPECT_EQ(back->sheet(0).formula(2, 2), "B1*2");
    EXPECT_EQ(back->sheet(1).value(1, 1), Value::fromString(" padded "));
    if (haveOpenpyxl()) {
        // openpyxl returns the formula rather than its cached value by default, and adds the
        // equals sign itself.
        EXPECT_EQ(openpyxl(path("new.xlsx"), "ws = wb.active\nprint(ws.title, ws['A1'].value, ws['B1'].value, ws['A2'].value, ws['B2'].value, wb.sheetnames)\n"),
                  "Sheet1 名称 2.5 True =B1*2 ['Sheet1', 'Second']\n");
    }
    if (haveLibreOffice()) {
        // One CSV comes back for each sheet, keyed by file and sheet name. The merged but empty
        // row 3 adds no line to the first.
        auto csv = libreOfficeCsv({path("new.xlsx")}, dir_, 120);
        EXPECT_EQ(csv["new-Sheet1.csv"], "名称,2.5\nTRUE,5\n");
        EXPECT_EQ(csv["new-Second.csv"], " padded \n");
    }
}

// ---- refusals ----

std::string bytesOf(const std::map<std::string, std::string>& parts, const std::string& file) {
    writeZip(file, parts);
    return readFile(file);
}

// One damaged file and the refusal expected for it. The message is checked by its start only,
// since the rest contains the path.
struct Refusal {
    const char* name;
    ErrorKind kind;
    const char* messageStart;
    std::function<std::string(const std::string& dir)> make;  // the file's bytes
};

TEST_F(XlsxCodec, BadFilesAreRefusedWithTheirReason) {
    BookSpec good;
    good.sheets = {sheet("S", "<sheetData/>")};
    // The sound package that most cases start from. The lambdas capture it by reference and copy
    // it before changing a part, so one case cannot affect the next.
    auto parts = packageParts(good);
    const std::vector<Refusal> cases = {
        {"truncated", ErrorKind::Corrupt, "文件已损坏：",
         [&](const std::string& d) { std::string b = bytesOf(parts, d + "/t"); return b.substr(0, b.size() / 2); }},
        {"central directory out of range", ErrorKind::Corrupt, "文件已损坏：",
         [&](const std::string& d) {
             std::string b = bytesOf(parts, d + "/t");
             // Without an archive comment, the zip end record is the last 22 bytes, so size - 6 is
             // its byte 16, the low byte of the little-endian directory offset. An offset of
             // 0x1234 would become 0x12FF, and the directory would no longer fit before the end
             // record.
             b[b.size() - 6] = char(0xFF);  // the directory's offset
             return b;
         }},
        {"encrypted entry", ErrorKind::Encrypted, "文件已加密，无法打开：",
         [&](const std::string& d) {
             std::string b = bytesOf(parts, d + "/t");
             // Finds the first central directory header by its signature; the fixed offsets used
             // on it count from there.
             size_t cd = b.find("PK\x01\x02");
             // Byte 8 of that header starts the general purpose flags, and bit 0 marks the entry
             // as encrypted. The data itself is unchanged, so the flag alone must lead to the
             // refusal.
             b[cd + 8] |= 1;
             return b;
         }},
        {"inflates a thousandfold", ErrorKind::TooLarge, "文件解压后过大",
         [&](const std::string& d) {
             std::string b = bytesOf(parts, d + "/t");
             size_t cd = b.find("PK\x01\x02");
             // Bytes 24 to 27 hold the uncompressed size, low byte first. Setting the top byte to
             // 0x40 adds 0x40000000, or 1073741824 bytes, while the stored data stays small.
             b[cd + 27] = 0x40;  // claims 1 GiB inflated
             return b;
         }},
        {"broken workbook XML", ErrorKind::Corrupt, "文件已损坏：",
         [&](const std::string& d) { auto p = parts; p["xl/workbook.xml"] = "<workbook><sheets>"; return bytesOf(p, d + "/t"); }},
        {"missing workbook part", ErrorKind::Corrupt, "文件已损坏：",
         [&](const std::string& d) { auto p = parts; p.erase("xl/workbook.xml"); return bytesOf(p, d + "/t"); }},
        {"document type declaration", ErrorKind::Corrupt, "文件已损坏：",
         [&](const std::string& d) {
             auto p = parts;
             // Puts a document type before the otherwise unchanged workbook element. Entity b
             // stands for four copies of a, so 40 characters; nesting like this is how a small
             // file can grow without limit.
             p["xl/workbook.xml"] = "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>" +
                                    p["xl/workbook.xml"].substr(p["xl/workbook.xml"].find("<workbook"));
             return bytesOf(p, d + "/t");
         }},
        {"binary workbook", ErrorKind::Unsupported, "不支持 .xlsb",
         [&](const std::string& d) {
             // The content types are those of the good package, so only the relationship target
             // and the part name lead to the binary workbook. The kind must be Unsupported, not
             // Corrupt.
             return bytesOf({{"[Content_Types].xml", parts.at("[Content_Types].xml")},
                             {"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                             "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.bin\"/></Relationships>"},
                             {"xl/workbook.bin", "binary"}},
                            d + "/t");
         }},
        {"zip of something else", ErrorKind::NotAWorkbook, "不是有效的 Excel 工作簿文件：",
         [&](const std::string& d) { return bytesOf({{"hello.txt", "hello"}}, d + "/t"); }},
        {"no sheets", ErrorKind::Corrupt, "文件已损坏：",
         [&](const std::string& d) {
             // The package is otherwise complete, but its sheet list is empty, and a workbook
             // needs at least one sheet.
             BookSpec none;
             return bytesOf(packageParts(none), d + "/t");
         }},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = path("bad.xlsx");
        writeFile(file, c.make(dir_));
        try {
            openWorkbook(file);
            // Reached only when no exception was thrown. It records the failure and lets the
            // remaining cases run.
            ADD_FAILURE() << "opened";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
            std::string msg = e.what();
            // rfind with position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(msg.rfind(c.messageStart, 0), 0u) << msg;
            // The message must name the file in every case, including the one whose prefix has no
            // colon to introduce it.
            EXPECT_NE(msg.find(file), std::string::npos) << msg;
        }
    }
}

// Sheets are parsed on first touch, so damage inside a sheet surfaces there.
TEST_F(XlsxCodec, DamagedSheetContentIsRefusedWhenTouched) {
    // The grid ends at row 1048576 and column XFD (16384), so row 1048577 and column XFE are each
    // the first position outside it. The other two bodies break the XML itself.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"row beyond the grid", "<sheetData><row r=\"1048577\"><c r=\"A1048577\"><v>1</v></c></row></sheetData>"},
        {"column beyond the grid", "<sheetData><row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row></sheetData>"},
        {"cut-off cell", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></row></sheetData>"},
        {"no end of sheetData", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        BookSpec spec;
        spec.sheets = {sheet("S", body)};
        writeBook(path("bad.xlsx"), spec);
        // Outside the try block on purpose: opening must succeed, because the damage lies in a
        // sheet that has not been parsed yet.
        auto wb = openWorkbook(path("bad.xlsx"));
        try {
            // Asking for the rows is the first touch and runs the sheet parser.
            wb->sheet(0).rows();
            ADD_FAILURE() << "loaded";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::Corrupt);
            EXPECT_EQ(std::string(e.what()).rfind("文件已损坏：" + path("bad.xlsx"), 0), 0u) << e.what();
        }
    }
}

// A DOCTYPE in a sheet is refused rather than expanded.
TEST_F(XlsxCodec, EntityDeclarationsInASheetAreRefused) {
    BookSpec spec;
    spec.sheets = {sheet("S", "<sheetData/>")};
    auto parts = packageParts(spec);
    // The whole part is replaced because a document type must stand before the root element, where
    // the body of a SheetSpec cannot reach.
    parts["xl/worksheets/sheet1.xml"] =
        "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY x \"boom\">]><worksheet "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData><row r=\"1\"><c r=\"A1\" "
        "t=\"inlineStr\"><is><t>&x;</t></is></c></row></sheetData></worksheet>";
    writeZip(path("bad.xlsx"), parts);
    auto wb = openWorkbook(path("bad.xlsx"));
    // Opening has already succeeded at this point, so the error has to come from parsing the
    // sheet.
    EXPECT_THROW(wb->sheet(0).rows(), Error);
}

// Damaged XML inside an intact container: every outcome is a loaded workbook or
// a korvane::Error, never a crash or a hang (run under the sanitizers in CI builds).
TEST_F(XlsxCodec, MangledPartsNeverCrash) {
    // The package uses many features at once, such as rich and inline strings, shared formulas,
    // columns, merges and a name, so that random edits reach many parser branches.
    BookSpec spec;
    spec.sharedStrings = "<si><t>a &amp; b</t></si><si><r><rPr><b/></rPr><t>rich</t></r></si>";
    spec.definedNames = "<definedName name=\"N\">S!$A$1</definedName>";
    spec.sheets = {sheet("S", "<dimension ref=\"A1:C3\"/><cols><col min=\"1\" max=\"2\" width=\"9\"/></cols><sheetData>"
                              "<row r=\"1\" ht=\"20\" customHeight=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                              "<c r=\"C1\"><f t=\"shared\" ref=\"C1:C2\" si=\"0\">A1&amp;1</f><v>2</v></c></row>"
                              "<row r=\"2\"><c r=\"C2\"><f t=\"shared\" si=\"0\"/></c><c r=\"D2\" t=\"inlineStr\"><is><t>i</t></is></c></row>"
                              "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"A3:B3\"/></mergeCells>"
                              "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>")};
    const auto parts = packageParts(spec);
    // Each name must exist in the package: operator[] below would create an empty part for an
    // unknown one, and the modulo by its size would divide by zero.
    const std::vector<std::string> targets = {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/workbook.xml",
                                              "xl/styles.xml", "xl/_rels/workbook.xml.rels", "[Content_Types].xml"};
    // The fixed seed makes a failing round repeatable. The standard defines the output of mt19937,
    // and plain modulo is used instead of a distribution, whose results may differ between
    // libraries.
    std::mt19937 rng(20261222);
    // Mostly characters that have a meaning in XML, since they break structure more often than
    // letters would. The array ends in a null character, which sizeof noise - 1 leaves out of the
    // choice.
    const char noise[] = "<>/=\"'&;: x0";
    int opened = 0, refused = 0;
    for (int round = 0; round < 400; ++round) {
        auto p = parts;
        // A reference into this round's copy, so the edits add up within the round and the next
        // one starts from sound parts.
        std::string& xml = p[targets[rng() % targets.size()]];
        int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // The size is read again for each edit because the previous one may have changed it.
            // Three edits can erase at most 24 bytes before the fourth, so a part longer than that
            // is never empty here.
            size_t at = rng() % xml.size();
            // Overwrites one character, erases one to eight, or inserts one. An erase that reaches
            // past the end is cut off there.
            switch (rng() % 3) {
                case 0: xml[at] = noise[rng() % (sizeof noise - 1)]; break;
                case 1: xml.erase(at, 1 + rng() % 8); break;
                default: xml.insert(at, 1, noise[rng() % (sizeof noise - 1)]); break;
            }
        }
        writeZip(path("m.xlsx"), p);
        try {
            auto wb = openWorkbook(path("m.xlsx"));
            for (size_t i = 0; i < wb->sheetCount(); ++i) {
                // Sheets load lazily, so without this call damage inside a sheet part would go
                // unseen. The dirty mark then sends whatever was read through the writer.
                wb->sheet(i).ensureLoaded();
                wb->sheet(i).markDirty();
            }
            // Makes the save rewrite the workbook part as well, instead of copying the possibly
            // damaged original.
            wb->structureChanged = true;
            saveWorkbook(*wb, path("m-out.xlsx"), FileFormat::Xlsx);
            // The file just written is parsed again; the round counts as opened only if this works
            // too.
            openWorkbook(path("m-out.xlsx"))->sheet(0).ensureLoaded();
            ++opened;
        } catch (const Error&) {
            // Only the engine's own error type is accepted. Any other exception leaves the test
            // body, and gtest reports it as a failure.
            ++refused;
        }
    }
    // Both outcomes must occur: if no round opened, the edits would be too harsh to test the
    // writer, and if none was refused, too mild to test the error paths.
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace korvane::engine::xlsx
