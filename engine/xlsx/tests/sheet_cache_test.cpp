// A workbook opened again from an unchanged file is filled from a kept parse; it
// must be the workbook a fresh parse makes, and nothing done to either may show
// in the other.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "engine/edit/structure.h"
#include "engine/io/workbook_io.h"
#include "engine/xlsx/sheet_cache.h"
#include "engine/xlsx/tests/fixture.h"
#include "engine/xlsx/tests/oracle.h"

namespace korvane::engine::xlsx {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Everything a parse puts into the model, as text.
std::string dump(Workbook& wb) {
    std::ostringstream o;
    for (size_t i = 0; i < wb.sheetCount(); ++i) {
        Sheet& s = wb.sheet(i);
        o << "sheet " << s.name() << "\n";
        if (!s.isWorksheet()) continue;
        for (const Row& r : s.rows()) {
            o << " row " << r.index << " s" << r.style << " h" << r.height << " f" << r.flags << " x"
              << s.extras()[r.extra] << "\n";
            for (const Cell& c : r.cells) {
                o << "  " << c.col << " k" << int(c.kind) << " s" << c.style << " fl" << int(c.flags) << " = "
                  << s.value(r.index, c.col).text << "|" << s.value(r.index, c.col).number;
                if (auto f = s.formula(r.index, c.col)) o << " f:" << *f;
                o << "\n";
            }
        }
        for (const Area& m : s.merges()) o << " merge " << m.firstRow << "," << m.firstCol << ":" << m.lastRow << "," << m.lastCol << "\n";
        for (const ColumnInfo& c : s.columns()) o << " col " << c.first << "-" << c.last << " w" << c.width << "\n";
    }
    return o.str();
}

const char* kSheetBody =
    "<dimension ref=\"A1:D4\"/><cols><col min=\"1\" max=\"2\" width=\"20\" customWidth=\"1\"/></cols>"
    "<sheetData>"
    "<row r=\"1\" ht=\"30\" customHeight=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\" s=\"1\"><v>1</v></c></row>"
    "<row r=\"2\"><c r=\"A2\"><v>12.5</v></c><c r=\"B2\" t=\"str\"><f>A1&amp;\"!\"</f><v>x</v></c>"
    "<c r=\"C2\" t=\"s\"><f>A1</f><v>0</v></c><c r=\"D2\" t=\"d\"><v>2024-03-01</v></c></row>"
    "<row r=\"3\"><c r=\"A3\" t=\"b\"><v>1</v></c><c r=\"B3\"><f>'Other Sheet'!A1*2</f><v>4</v></c></row>"
    "<row r=\"4\"><c r=\"A4\" t=\"e\"><v>#N/A</v></c><c r=\"B4\" s=\"1\"/></row>"
    "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"C3:D4\"/></mergeCells>"
    "<hyperlinks><hyperlink ref=\"A4\" location=\"'Other Sheet'!A1\" display=\"go\"/></hyperlinks>"
    "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>";

BookSpec book(const std::string& firstString = "alpha", const std::string& date = "") {
    BookSpec spec;
    spec.sheets.push_back({"Data", kSheetBody, "", ""});
    spec.sheets.push_back({"Other Sheet", "<sheetData><row r=\"1\"><c r=\"A1\"><v>2</v></c></row></sheetData>", "", ""});
    spec.sharedStrings = "<si><t>" + firstString + "</t></si><si><t>beta</t></si>";
    spec.workbookPr = date;
    return spec;
}

class SheetCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = makeTempDir("sheet-cache");
        SheetCache::instance().clear();
        SheetCache::instance().setMinimumPartSize(0);  // the fixtures are small
    }
    void TearDown() override {
        SheetCache::instance().clear();
        SheetCache::instance().setMinimumPartSize(size_t(256) << 10);
        fs::remove_all(dir_);
    }
    // What a parse with nothing kept makes of the file.
    std::string fresh(const std::string& path) {
        SheetCache::instance().clear();
        auto wb = openWorkbook(path);
        std::string d = dump(*wb);
        SheetCache::instance().clear();
        return d;
    }
    // Opens the file until a parse of it is kept (a part is kept on its second parse).
    static void warm(const std::string& path) {
        for (int i = 0; i < 2; ++i) dump(*openWorkbook(path));
    }
    std::string path(const std::string& name) const { return (fs::path(dir_) / name).string(); }
    std::string dir_;
};

TEST_F(SheetCacheTest, ReopeningGivesWhatAFreshParseGives) {
    const std::string file = path("a.xlsx");
    // Two date systems: the same sheet bytes read into different serial numbers.
    for (const std::string& pr : {std::string(), std::string("date1904=\"1\"")}) {
        writeBook(file, book("alpha", pr));
        const std::string expected = fresh(file);
        for (int round = 0; round < 3; ++round) {
            auto wb = openWorkbook(file);
            EXPECT_EQ(dump(*wb), expected) << "round " << round << " " << pr;
            // The kept XML (hyperlinks, margins) is handed out too: a regenerated part says the same.
            wb->sheet(0).setValue(9, 1, Value::fromNumber(1));
            saveWorkbook(*wb, path("out" + std::to_string(round) + ".xlsx"), FileFormat::Xlsx);
        }
        EXPECT_EQ(partOf(path("out1.xlsx"), "xl/worksheets/sheet1.xml"), partOf(path("out0.xlsx"), "xl/worksheets/sheet1.xml"));
        EXPECT_EQ(partOf(path("out2.xlsx"), "xl/worksheets/sheet1.xml"), partOf(path("out0.xlsx"), "xl/worksheets/sheet1.xml"));
    }
}

TEST_F(SheetCacheTest, EditsOfOneWorkbookDoNotShowInALaterOpen) {
    const std::string file = path("a.xlsx");
    writeBook(file, book());
    const std::string expected = fresh(file);
    warm(file);
    {
        auto wb = openWorkbook(file);
        Sheet& s = wb->sheet(0);
        s.setValue(2, 1, Value::fromString("changed"));
        s.setFormula(4, 2, "A2*3", Value::fromNumber(0));
        s.mutableColumns().clear();
        edit::deleteRows(s, 1, 1);
        s.addMerge(Area{10, 1, 11, 2});
        ASSERT_NE(dump(*wb), expected);
        auto again = openWorkbook(file);
        EXPECT_EQ(dump(*again), expected);
    }
    auto later = openWorkbook(file);
    EXPECT_EQ(dump(*later), expected);
}

TEST_F(SheetCacheTest, AFileChangedOnDiskIsReadAgain) {
    const std::string file = path("a.xlsx");
    BookSpec changed = book("gamma");
    std::string body = kSheetBody;
    body.replace(body.find("12.5"), 4, "13.5");  // other sheet bytes of the same length
    changed.sheets[0].body = body;
    writeBook(file, book("gamma"));
    const std::string expectedGamma = fresh(file);
    writeBook(file, changed);
    const std::string expectedChanged = fresh(file);

    // Same sheet part, other strings: the formula's cached text follows the new table.
    writeBook(file, book());
    warm(file);
    writeBook(file, book("gamma"));
    {
        auto wb = openWorkbook(file);
        EXPECT_EQ(dump(*wb), expectedGamma);
        EXPECT_EQ(wb->sheet(0).value(2, 3).text, "gamma");
    }
    warm(file);
    writeBook(file, changed);
    auto after = openWorkbook(file);
    EXPECT_EQ(after->sheet(0).value(2, 1).number, 13.5);
    EXPECT_EQ(dump(*after), expectedChanged);
}

TEST_F(SheetCacheTest, ASaveOverTheFileIsSeenByTheNextOpen) {
    const std::string file = path("a.xlsx");
    writeBook(file, book());
    warm(file);
    {
        auto wb = openWorkbook(file);
        wb->sheet(0).setValue(2, 1, Value::fromNumber(99));
        edit::deleteRows(wb->sheet(0), 3, 3);
        saveWorkbook(*wb, file, FileFormat::Xlsx);
    }
    std::string seen;
    for (int round = 0; round < 3; ++round) {
        auto wb = openWorkbook(file);
        EXPECT_EQ(wb->sheet(0).value(2, 1).number, 99);
        EXPECT_EQ(wb->sheet(0).value(3, 1).type, ValueType::Error);
        seen = dump(*wb);
    }
    EXPECT_EQ(seen, fresh(file));
}

TEST_F(SheetCacheTest, InlineStringsStayRightWhateverTheTableHolds) {
    BookSpec spec = book();
    spec.sheets[0].body = "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>inline</t></is></c>"
                          "<c r=\"B1\" t=\"s\"><v>1</v></c></row></sheetData>";
    const std::string file = path("a.xlsx");
    writeBook(file, spec);
    const std::string expected = fresh(file);
    for (int round = 0; round < 3; ++round) {
        auto wb = openWorkbook(file);
        wb->strings.intern("added first " + std::to_string(round));
        EXPECT_EQ(wb->sheet(0).value(1, 1).text, "inline");
        EXPECT_EQ(wb->sheet(0).value(1, 2).text, "beta");
    }
    auto wb = openWorkbook(file);
    EXPECT_EQ(dump(*wb), expected);
}

// Rows 1-14 with what row deletion must carry: a shared formula whose master lies in
// rows a deletion drops while children survive (and the reverse), an array formula,
// references into dropped rows, merged areas across them, row heights, styled cells,
// a hyperlink, and a formula on another sheet pointing into them.
BookSpec deletionBook() {
    std::string rows;
    for (int r = 1; r <= 14; ++r) {
        const std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"" + (r % 4 == 0 ? " ht=\"25\" customHeight=\"1\"" : "") + ">";
        rows += "<c r=\"A" + n + "\"><v>" + n + "</v></c>";
        if (r == 3) rows += "<c r=\"B3\"><f t=\"shared\" ref=\"B3:B9\" si=\"0\">A3*2</f><v>6</v></c>";
        else if (r > 3 && r <= 9) rows += "<c r=\"B" + n + "\"><f t=\"shared\" si=\"0\"/><v>" + std::to_string(2 * r) + "</v></c>";
        if (r == 10) rows += "<c r=\"C10\"><f t=\"shared\" ref=\"C10:C13\" si=\"1\">SUM($A$1:A10)</f><v>55</v></c>";
        else if (r > 10 && r <= 13) rows += "<c r=\"C" + n + "\"><f t=\"shared\" si=\"1\"/><v>0</v></c>";
        if (r == 2) rows += "<c r=\"D2\"><f t=\"array\" ref=\"D2:D3\">A2:A3*10</f><v>20</v></c>";
        if (r == 3) rows += "<c r=\"D3\"><v>30</v></c>";
        if (r == 12) rows += "<c r=\"D12\"><f>A5+A6+SUM(A4:A8)</f><v>0</v></c>";
        if (r == 14) rows += "<c r=\"D14\" t=\"s\" s=\"1\"><v>0</v></c>";
        rows += "</row>";
    }
    BookSpec spec;
    spec.sheets.push_back({"Data",
                           "<sheetData>" + rows + "</sheetData><mergeCells count=\"2\"><mergeCell ref=\"E2:E6\"/>"
                           "<mergeCell ref=\"F11:G12\"/></mergeCells><hyperlinks><hyperlink ref=\"A13\" "
                           "location=\"Data!A1\" display=\"go\"/></hyperlinks>",
                           "", ""});
    spec.sheets.push_back({"Sum", "<sheetData><row r=\"1\"><c r=\"A1\"><f>SUM(Data!A2:A13)</f><v>0</v></c>"
                                  "<c r=\"B1\"><f>Data!A7</f><v>7</v></c></row></sheetData>", "", ""});
    spec.sharedStrings = "<si><t>end</t></si>";
    return spec;
}

// Rows deleted from a sheet that is not loaded yet are left out when it is filled from
// a kept parse; the result must be what deleting them from a loaded sheet gives.
TEST_F(SheetCacheTest, RowsDeletedBeforeTheSheetLoadsEqualRowsDeletedAfter) {
    const std::string file = path("rows.xlsx");
    writeBook(file, deletionBook());
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, int32_t>> deletions;  // in the order they are made
        int32_t readFirst;                                   // a row read before deleting (0: none)
    };
    const std::vector<Case> cases = {
        {"split's two blocks", {{8, 14}, {1, 4}}, 0},
        {"master dropped, children kept", {{3, 3}}, 0},
        {"children dropped, master kept", {{11, 14}}, 0},
        {"array formula cut", {{2, 2}}, 0},
        {"everything below the first row", {{2, 14}}, 0},
        {"one row at a time, bottom up", {{12, 12}, {9, 9}, {6, 6}, {3, 3}}, 0},
        {"one row at a time, top down", {{4, 4}, {4, 4}, {4, 4}}, 0},
        {"a row above read first", {{5, 9}}, 2},
    };
    for (const Case& c : cases) {
        auto run = [&](bool loadFirst) {
            auto wb = openWorkbook(file);
            Sheet& s = wb->sheet(0);
            if (loadFirst) s.ensureLoaded();
            for (auto [a, b] : c.deletions) edit::deleteRows(s, a, b);
            if (c.readFirst) EXPECT_EQ(s.value(c.readFirst, 1).number, c.readFirst) << c.name;
            const std::string out = path(std::string(loadFirst ? "loaded" : "unloaded") + ".xlsx");
            saveWorkbook(*wb, out, FileFormat::Xlsx);
            return std::make_pair(dump(*wb), partOf(out, "xl/worksheets/sheet1.xml") + partOf(out, "xl/worksheets/sheet2.xml"));
        };
        SheetCache::instance().clear();
        const auto expected = run(true);
        warm(file);
        const auto got = run(false);
        EXPECT_EQ(got.first, expected.first) << c.name;
        EXPECT_EQ(got.second, expected.second) << c.name;
        // Reopened, the saved file says the same.
        EXPECT_EQ(dump(*openWorkbook(path("unloaded.xlsx"))), dump(*openWorkbook(path("loaded.xlsx")))) << c.name;
    }
}

// Exporters often write every text inline: such a part is kept with the texts it adds
// to the table, and a reopened workbook reads and edits them as a fresh parse does,
// with and without a shared-string part beside them.
TEST_F(SheetCacheTest, InlineStringPartsAreKeptWithTheTextsTheyAdd) {
    std::string rows;
    for (int r = 1; r <= 40; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>key " +
                std::to_string(r % 7) + "</t></is></c><c r=\"B" + std::to_string(r) + "\" t=\"s\"><v>0</v></c></row>";
    for (bool sst : {true, false}) {
        BookSpec spec = book();
        spec.sheets[0].body = "<sheetData>" + rows + "</sheetData>";
        if (!sst) {
            // No shared-string part at all: the table starts empty.
            spec.sheets[0].body = "<sheetData>" + std::regex_replace(rows, std::regex("<c r=\"B[0-9]+\" t=\"s\"><v>0</v></c>"), "") + "</sheetData>";
            spec.sharedStrings.clear();
        }
        const std::string file = path(sst ? "inline-sst.xlsx" : "inline.xlsx");
        writeBook(file, spec);
        const std::string expected = fresh(file);
        for (int round = 0; round < 4; ++round) {
            auto wb = openWorkbook(file);
            EXPECT_EQ(dump(*wb), expected) << round << " sst " << sst;
            EXPECT_EQ(wb->sheet(0).value(13, 1).text, "key 6");
            // Texts written after a restore find the ones the part added.
            const size_t before = wb->strings.size();
            wb->sheet(0).setValue(50, 1, Value::fromString("key 3"));
            wb->sheet(0).setValue(51, 1, Value::fromString("new " + std::to_string(round)));
            EXPECT_EQ(wb->strings.size(), before + 1);
            saveWorkbook(*wb, path("out.xlsx"), FileFormat::Xlsx);
            auto back = openWorkbook(path("out.xlsx"));
            EXPECT_EQ(back->sheet(0).value(50, 1).text, "key 3");
            EXPECT_EQ(back->sheet(0).value(51, 1).text, "new " + std::to_string(round));
            EXPECT_EQ(back->sheet(0).value(13, 1).text, "key 6");
        }
    }
}

// Deleting a sheet turns references to it into #REF! on sheets never loaded before,
// also when the answer whether a part names the sheet was kept from an earlier open.
TEST_F(SheetCacheTest, DeletingASheetReachesUnloadedSheetsOnEveryOpen) {
    BookSpec spec = book();
    spec.sheets.push_back({"Third", "<sheetData><row r=\"1\"><c r=\"A1\"><f>1+1</f><v>2</v></c></row></sheetData>", "", ""});
    const std::string file = path("a.xlsx");
    writeBook(file, spec);
    for (int round = 0; round < 3; ++round) {
        auto wb = openWorkbook(file);
        edit::deleteSheet(*wb, 1);
        EXPECT_EQ(wb->sheet(0).formula(3, 2).value_or(""), "#REF!*2") << round;
        EXPECT_EQ(wb->sheet(1).formula(1, 1).value_or(""), "1+1") << round;
        saveWorkbook(*wb, path("out.xlsx"), FileFormat::Xlsx);
        auto back = openWorkbook(path("out.xlsx"));
        EXPECT_EQ(back->sheet(0).formula(3, 2).value_or(""), "#REF!*2") << round;
    }
}

}  // namespace
}  // namespace korvane::engine::xlsx

namespace korvane::engine::xlsx {
namespace {

// Enough entries for the shared-string part to be kept when read and when written.
BookSpec manyStrings() {
    BookSpec spec;
    std::string sst, cells;
    for (int i = 0; i < 3000; ++i) sst += "<si><t>text " + std::to_string(i) + "</t></si>";
    for (int r = 1; r <= 3000; ++r)
        cells += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>" +
                 std::to_string(r - 1) + "</v></c></row>";
    spec.sheets.push_back({"S", "<sheetData>" + cells + "</sheetData>", "", ""});
    spec.sharedStrings = sst;
    return spec;
}

TEST_F(SheetCacheTest, KeptStringTablesAreNeverShared) {
    const std::string file = path("strings.xlsx");
    writeBook(file, manyStrings());
    auto first = openWorkbook(file);
    first->strings.intern("only in the first");
    first->sheet(0).setValue(1, 2, Value::fromString("only in the first"));
    auto second = openWorkbook(file);
    EXPECT_EQ(second->strings.size(), 3000u);
    EXPECT_EQ(second->sheet(0).value(3000, 1).text, "text 2999");

    // The second save of the same table reuses the written part; a changed table does not.
    for (int round = 0; round < 2; ++round) saveWorkbook(*first, path("out.xlsx"), FileFormat::Xlsx);
    second->sheet(0).setValue(1, 2, Value::fromString("only in the second"));
    saveWorkbook(*second, path("out2.xlsx"), FileFormat::Xlsx);
    auto a = openWorkbook(path("out.xlsx"));
    auto b = openWorkbook(path("out2.xlsx"));
    EXPECT_EQ(a->sheet(0).value(1, 2).text, "only in the first");
    EXPECT_EQ(b->sheet(0).value(1, 2).text, "only in the second");
    EXPECT_EQ(b->sheet(0).value(2999, 1).text, "text 2998");
    EXPECT_EQ(partOf(path("out.xlsx"), "xl/sharedStrings.xml").find("only in the second"), std::string::npos);
    EXPECT_NE(partOf(path("out2.xlsx"), "xl/sharedStrings.xml").find("only in the second"), std::string::npos);
    // Saved again unchanged, the first gives the same part as before.
    std::string before = partOf(path("out.xlsx"), "xl/sharedStrings.xml");
    saveWorkbook(*first, path("out3.xlsx"), FileFormat::Xlsx);
    EXPECT_EQ(partOf(path("out3.xlsx"), "xl/sharedStrings.xml"), before);
}

}  // namespace
}  // namespace korvane::engine::xlsx

namespace korvane::engine::xlsx {
namespace {

// The pass over formula results after an edit parses only the sheets that hold formulas:
// a sheet whose part has none (its filter elements notwithstanding) goes out as its bytes,
// one with a formula whose result depends on the moment loses that result.
TEST_F(SheetCacheTest, OnlySheetsHoldingFormulasAreReadForTheirResults) {
    if (!haveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl is not installed";
    BookSpec spec = book();
    spec.sheets.push_back({"Plain",
                           "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v></c></row></sheetData>"
                           "<autoFilter ref=\"A1:B1\"><filterColumn colId=\"0\"><filters><filter val=\"1\"/></filters>"
                           "</filterColumn></autoFilter>",
                           "", ""});
    spec.sheets.push_back({"Clock", "<sheetData><row r=\"1\"><c r=\"A1\"><f>NOW()</f><v>45000.5</v></c>"
                                    "<c r=\"B1\"><f t=\"shared\" ref=\"B1:C1\" si=\"0\">A1+1</f><v>45001.5</v></c>"
                                    "<c r=\"C1\"><f t=\"shared\" si=\"0\"/><v>45002.5</v></c></row></sheetData>",
                           "", ""});
    const std::string file = path("a.xlsx");
    writeBook(file, spec);
    for (int round = 0; round < 2; ++round) {  // the second from what the cache kept
        auto wb = openWorkbook(file);
        edit::deleteRows(wb->sheet(0), 4, 4);
        saveWorkbook(*wb, path("out.xlsx"), FileFormat::Xlsx);
        EXPECT_FALSE(wb->sheet(2).isLoaded()) << round;
        std::string out;
        ASSERT_EQ(python("import sys, zipfile, openpyxl\n"
                         "a, b = zipfile.ZipFile(sys.argv[1]), zipfile.ZipFile(sys.argv[2])\n"
                         "print(a.read('xl/worksheets/sheet3.xml') == b.read('xl/worksheets/sheet3.xml'))\n"
                         "s = openpyxl.load_workbook(sys.argv[2], data_only=True)['Clock']\n"
                         "print(s['A1'].value, s['B1'].value, s['C1'].value)\n",
                         {file, path("out.xlsx")}, &out),
                  0)
            << out;
        EXPECT_EQ(out, "True\nNone None None\n") << round;
    }
}

}  // namespace
}  // namespace korvane::engine::xlsx
