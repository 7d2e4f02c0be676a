// The check of a workbook's unread sheets when it is opened for a command: a damaged
// sheet part fails the file then, with the reason the sheet reader would give, and a
// readable one passes without being loaded.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "engine/io/workbook_io.h"
#include "engine/model/error.h"
#include "engine/xlsx/tests/fixture.h"
#include "engine/xlsx/tests/oracle.h"

namespace korvane::engine {
namespace {

namespace fs = std::filesystem;
using namespace xlsx::testing;

class SheetCheck : public ::testing::Test {
protected:
    void SetUp() override { dir_ = makeTempDir("sheet-check"); }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

SheetSpec sheet(const std::string& name, const std::string& body) { return SheetSpec{name, body, "", ""}; }

std::string rowOf(const std::string& cells, const std::string& r = "1") {
    return "<row r=\"" + r + "\">" + cells + "</row>";
}

// The message of the refusal, or empty when the step went through.
template <class F>
std::string refusalOf(F&& step) {
    try {
        step();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Corrupt) << e.what();
        return e.what();
    }
    return {};
}

// A second sheet that is damaged, behind a sound first one: the check reads every
// unread sheet, not only the one a command would touch first.
TEST_F(SheetCheck, DamagedSheetPartsFailTheFileWithTheReadersReason) {
    struct Case {
        const char* name;
        std::string body;
        const char* reason;  // in the message, after the part's name
        bool readerRefuses;  // the sheet reader, loading the part, refuses it as well
    };
    const std::string good = "<sheetData>" + rowOf("<c r=\"A1\"><v>1</v></c>") + "</sheetData>";
    const std::vector<Case> cases = {
        {"row 0", "<sheetData>" + rowOf("<c r=\"A1\"><v>1</v></c>", "0") + "</sheetData>", "行号超出范围（0）", true},
        {"row 1048577", "<sheetData>" + rowOf("<c r=\"A1048577\"><v>1</v></c>", "1048577") + "</sheetData>",
         "行号超出范围（1048577）", true},
        {"row number spelled with a reference", "<sheetData>" + rowOf("<c r=\"A1\"><v>1</v></c>", "&#48;") + "</sheetData>",
         "行号超出范围（0）", true},
        {"column beyond XFD", "<sheetData>" + rowOf("<c r=\"XFE1\"><v>1</v></c>") + "</sheetData>", "列号超出范围", true},
        {"cell address without a row", "<sheetData>" + rowOf("<c r=\"B\"><v>1</v></c>") + "</sheetData>",
         "单元格地址无效（B）", true},
        {"shared-string index not a number", "<sheetData>" + rowOf("<c r=\"A1\" t=\"s\"><v>x</v></c>") + "</sheetData>",
         "共享字符串索引无效", true},
        {"shared-string index past the table",
         "<sheetData>" + rowOf("<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v> 2 </v></c>") + "</sheetData>",
         "共享字符串索引超出范围（2，共享字符串表只有 2 项）", true},
        {"a row's end tag missing", "<sheetData>" + std::string("<row r=\"1\"><c r=\"A1\"><v>1</v></c>") +
                                        rowOf("<c r=\"A2\"><v>2</v></c>", "2") + "</sheetData>",
         "结束标记与开始标记不匹配", true},
        {"a cell cut off", "<sheetData>" + rowOf("<c r=\"A1\"><v>1</v>") + "</sheetData>", "结束标记与开始标记不匹配", true},
        {"an element inside a value", "<sheetData>" + rowOf("<c r=\"A1\"><v>1<b/></v></c>") + "</sheetData>",
         "单元格 XML 不完整", true},
        {"undeclared entity in a formula", "<sheetData>" + rowOf("<c r=\"A1\"><f>&bogus;</f></c>") + "</sheetData>",
         "&bogus;", true},
        {"no end of sheetData", "<sheetData>" + rowOf("<c r=\"A1\"><v>1</v></c>"), "结束标记与开始标记不匹配", true},
        // Kept verbatim by the reader and written back as it stands: Excel refuses it.
        {"a kept element left open", good + "<hyperlinks><hyperlink ref=\"A1\" location=\"S!A1\"></hyperlinks>",
         "结束标记与开始标记不匹配（</hyperlinks>）", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BookSpec spec;
        spec.sharedStrings = "<si><t>a</t></si><si><t>b</t></si>";
        spec.sheets = {sheet("Good", good), sheet("Bad", c.body)};
        const std::string file = path("bad.xlsx");
        writeBook(file, spec);
        auto wb = openWorkbook(file);
        const std::string msg = refusalOf([&] { checkSheets(*wb); });
        EXPECT_EQ(msg.rfind("文件已损坏：" + file + "（xl/worksheets/sheet2.xml：", 0), 0u) << msg;
        EXPECT_NE(msg.find(c.reason), std::string::npos) << msg;
        EXPECT_FALSE(wb->sheet(1).isLoaded());
        if (c.readerRefuses) EXPECT_FALSE(refusalOf([&] { openWorkbook(file)->sheet(1).ensureLoaded(); }).empty());
    }
}

// What the reader reads is not refused: prefixed names, references, CDATA sections and
// comments holding markup, inline and rich strings, an empty sheet. The sheets stay
// unread, so the lazy load and its savings are untouched.
TEST_F(SheetCheck, ReadableSheetsPassAndStayUnread) {
    BookSpec spec;
    spec.sharedStrings = "<si><t>a</t></si><si><r><rPr><b/></rPr><t>rich</t></r></si>";
    const std::string prefixed =
        "<x:sheetData xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:row r=\"1\"><x:c r=\"A1\" "
        "t=\"s\"><x:v>1</x:v></x:c></x:row></x:sheetData>";
    spec.sheets = {
        sheet("Plain", "<dimension ref=\"A1:C3\"/><sheetData>" +
                           rowOf("<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>45000</v></c><c r=\"C1\" "
                                 "t=\"inlineStr\"><is><r><t>x</t></r><r><rPr><i/></rPr><t>&lt;y&gt;</t></r></is></c>") +
                           rowOf("<c r=\"A2\"><f>LEN(\"<![CDATA[</c></row>]]>\")</f><v>11</v></c><!-- </row> -->"
                                 "<c r=\"B2\" t=\"s\"><v><![CDATA[1]]></v></c>",
                                 "2") +
                           "<row r=\"1048576\" ht=\"&#50;0\" customHeight=\"1\"><c r=\"XFD1048576\" t=\"str\"><v>"
                           "&#x6570;&amp;</v></c></row></sheetData><mergeCells count=\"1\"><mergeCell "
                           "ref=\"A3:XFD3\"/></mergeCells>"),
        sheet("Empty", "<sheetData/>"),
        sheet("Prefixed", prefixed),
        sheet("NoData", "<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>"),
    };
    writeBook(path("fine.xlsx"), spec);
    auto wb = openWorkbook(path("fine.xlsx"));
    EXPECT_EQ(refusalOf([&] { checkSheets(*wb); }), "");
    for (size_t i = 0; i < wb->sheetCount(); ++i) EXPECT_FALSE(wb->sheet(i).isLoaded()) << i;
    // The reader agrees that they read.
    for (size_t i = 0; i < wb->sheetCount(); ++i) EXPECT_EQ(refusalOf([&] { wb->sheet(i).ensureLoaded(); }), "") << i;
}

// A part large enough to be inflated and scanned in chunks: markup that straddles a
// seam still reads, and damage at its very end is still found.
TEST_F(SheetCheck, LargePartsAreCheckedAcrossChunkSeams) {
    std::string rows;
    for (int r = 1; r <= 40000; ++r) {
        const std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><f>LEN(\"<![CDATA[</row>]]>\")+'&#25968;'!B" + n +
                "</f></c><!-- </row> --><c r=\"B" + n + "\" t=\"inlineStr\"><is><t><![CDATA[</row></is>]]>" + n +
                "</t></is></c><c r=\"C" + n + "\" t=\"s\"><v>0</v></c></row>";
    }
    BookSpec spec;
    spec.sharedStrings = "<si><t>a</t></si>";
    spec.sheets = {sheet("数据", "<sheetData>" + rows + "</sheetData>")};
    writeBook(path("big.xlsx"), spec);
    ASSERT_GT(fs::file_size(path("big.xlsx")), 0u);
    EXPECT_EQ(refusalOf([&] { checkSheets(*openWorkbook(path("big.xlsx"))); }), "");

    spec.sheets = {sheet("数据", "<sheetData>" + rows + rowOf("<c r=\"A1\"><v>1</v></c>", "1048577") + "</sheetData>")};
    writeBook(path("big-bad.xlsx"), spec);
    const std::string msg = refusalOf([&] { checkSheets(*openWorkbook(path("big-bad.xlsx"))); });
    EXPECT_NE(msg.find("行号超出范围（1048577）"), std::string::npos) << msg;
}

// Sheet parts damaged at random (characters changed, dropped, added): whatever the sheet
// reader refuses when it loads the part, the check has refused already. (The check may
// refuse more: XML no parser accepts, in places the reader keeps without reading.)
TEST_F(SheetCheck, EveryMangledPartTheReaderRefusesIsRefusedOnOpen) {
    BookSpec spec;
    spec.sharedStrings = "<si><t>a</t></si><si><t>b</t></si>";
    spec.sheets = {sheet("S", "<dimension ref=\"A1:D3\"/><cols><col min=\"1\" max=\"2\" width=\"9\"/></cols><sheetData>"
                              "<row r=\"1\" ht=\"20\" customHeight=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" "
                              "t=\"s\"><v>1</v></c><c r=\"C1\"><f t=\"shared\" ref=\"C1:C2\" si=\"0\">A1&amp;1</f><v>2</v>"
                              "</c></row><row r=\"2\"><c r=\"C2\"><f t=\"shared\" si=\"0\"/></c><c r=\"D2\" "
                              "t=\"inlineStr\"><is><t>i</t></is></c></row></sheetData><mergeCells count=\"1\"><mergeCell "
                              "ref=\"A3:B3\"/></mergeCells><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" "
                              "bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>")};
    const auto parts = packageParts(spec);
    std::mt19937 rng(20250101);
    const char noise[] = "<>/=\"'&;:! x0s?";
    int readerRefused = 0;
    for (int round = 0; round < 3000; ++round) {
        auto p = parts;
        std::string& xml = p["xl/worksheets/sheet1.xml"];
        for (int e = 0, edits = 1 + int(rng() % 3); e < edits; ++e) {
            const size_t at = rng() % xml.size();
            switch (rng() % 3) {
                case 0: xml[at] = noise[rng() % (sizeof noise - 1)]; break;
                case 1: xml.erase(at, 1 + rng() % 8); break;
                default: xml.insert(at, 1, noise[rng() % (sizeof noise - 1)]); break;
            }
        }
        const std::string file = path("m.xlsx");
        writeZip(file, p);
        std::unique_ptr<Workbook> wb;
        try {
            wb = openWorkbook(file);
        } catch (const Error&) {
            continue;
        }
        bool checked = true;
        try {
            checkSheets(*wb);
        } catch (const Error&) {
            checked = false;
        }
        const std::string byReader = refusalOf([&] { wb->sheet(0).ensureLoaded(); });
        if (byReader.empty()) continue;
        ++readerRefused;
        EXPECT_FALSE(checked) << "the check let through what the reader refuses: " << byReader << "\n" << xml;
    }
    EXPECT_GT(readerRefused, 100);
}

// The check and the sheet reader agree on the real workbooks of the corpus: a file
// fails the check exactly when one of its sheets cannot be loaded.
TEST_F(SheetCheck, TheCorpusPassesExactlyWhereItsSheetsLoad) {
    const std::string corpus = corpusDir();
    if (corpus.empty()) GTEST_SKIP() << "no corpus folder (../shared/corpus)";
    size_t checked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".xlsx" && ext != ".xlsm")) continue;
        const std::string file = entry.path().string();
        SCOPED_TRACE(file);
        std::unique_ptr<Workbook> wb;
        try {
            wb = openWorkbook(file);
        } catch (const Error&) {
            continue;  // refused before any sheet: not this check's business
        }
        const std::string byCheck = refusalOf([&] { checkSheets(*wb); });
        const std::string byReader = refusalOf([&] {
            for (size_t i = 0; i < wb->sheetCount(); ++i) wb->sheet(i).ensureLoaded();
        });
        EXPECT_EQ(byCheck.empty(), byReader.empty()) << "check: " << byCheck << "\nreader: " << byReader;
        ++checked;
    }
    EXPECT_GT(checked, 20u);
}

}  // namespace
}  // namespace korvane::engine
