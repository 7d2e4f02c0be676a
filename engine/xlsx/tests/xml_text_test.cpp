// Text in the parts of a package is what any conforming XML reader sees in it:
// character references (as Python writers spell every non-ASCII character), the
// predefined entities, CDATA sections, comments, line ends. Formulas spelled so
// follow deleted rows even on sheets never read, malformed references are refused as
// damage, and what the codec writes back reads as the same text (openpyxl, and
// LibreOffice recalculating every formula).

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "engine/edit/structure.h"
#include "engine/io/workbook_io.h"
#include "engine/model/error.h"
#include "engine/xlsx/tests/fixture.h"
#include "engine/xlsx/tests/oracle.h"
#include "tests/support/oracle.h"

namespace korvane::engine::xlsx {
namespace {

namespace fs = std::filesystem;
using namespace testing;

class XmlText : public ::testing::Test {
protected:
    void SetUp() override { dir_ = makeTempDir("xmltext"); }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

SheetSpec sheet(std::string name, std::string body) { return SheetSpec{std::move(name), std::move(body), {}, {}}; }

// 数据!A1:A10 hold 10, 20 … 100; 其他!A1 holds 7.
std::vector<SheetSpec> dataSheets() {
    std::string rows;
    for (int r = 1; r <= 10; ++r)
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r * 10) +
                "</v></c></row>";
    return {sheet("数据", "<sheetData>" + rows + "</sheetData>"),
            sheet("其他", "<sheetData><row r=\"1\"><c r=\"A1\"><v>7</v></c></row></sheetData>")};
}

// Texts shown on one line: control characters as Python's escapes.
std::string shown(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

constexpr const char* kShownFormulas = R"PY(import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
for ws in wb.worksheets[2:]:
    v = ws['A1'].value
    v = getattr(v, 'text', v)  # an array formula
    print(ws.title + '=' + v.replace('\\', '\\\\').replace('\r', '\\r').replace('\n', '\\n'))
)PY";

// One sheet per spelling, its A1 naming 数据!A8 (or a range around it), written as
// the XML of A1's cell (or only what its <f> holds). After rows 2-3 of 数据 go, the
// reference reads A6: `moved`, whose value LibreOffice computes as `value`.
struct Spelling {
    const char* name;
    std::string cell;
    std::string read;
    std::string moved;
    std::string value;
};

const std::vector<Spelling>& spellings() {
    static const std::vector<Spelling> table = {
        {"decimal", "'&#25968;&#25454;'!A8", "'数据'!A8", "'数据'!A6", "80"},
        {"hex", "'&#x6570;&#x0000636E;'!A8+&#x31;", "'数据'!A8+1", "'数据'!A6+1", "81"},
        {"bang", "'数据'&#33;A8", "'数据'!A8", "'数据'!A6", "80"},
        {"entities", "IF(&quot;a&quot;&lt;&gt;&quot;b&quot;,&apos;数据&apos;!A8)", "IF(\"a\"<>\"b\",'数据'!A8)",
         "IF(\"a\"<>\"b\",'数据'!A6)", "80"},
        {"astral", "IF(\"&#x1F600;\"=\"\xF0\x9F\x98\x80\",'&#25968;&#25454;'!A8)", "IF(\"\xF0\x9F\x98\x80\"=\"\xF0\x9F\x98\x80\",'数据'!A8)",
         "IF(\"\xF0\x9F\x98\x80\"=\"\xF0\x9F\x98\x80\",'数据'!A6)", "80"},
        {"cdata", "<![CDATA['数据'!A8*2]]>", "'数据'!A8*2", "'数据'!A6*2", "160"},
        {"cdatasplit", "'&#25968;<![CDATA[据'!A]]>8", "'数据'!A8", "'数据'!A6", "80"},
        {"cdatatags", "LEN(\"<![CDATA[</f></c></row>]]>\")+'数据'!A8", "LEN(\"</f></c></row>\")+'数据'!A8",
         "LEN(\"</f></c></row>\")+'数据'!A6", "94"},
        {"comment", "'数据'<!-- a note -->!A8", "'数据'!A8", "'数据'!A6", "80"},
        {"lineends", "LEN(\"a\r\nb\rc\")+'数据'!A8", "LEN(\"a\nb\nc\")+'数据'!A8", "LEN(\"a\nb\nc\")+'数据'!A6", "85"},
        {"crref", "LEN(\"a&#13;&#10;b\")+'数据'!A8", "LEN(\"a\r\nb\")+'数据'!A8", "LEN(\"a\r\nb\")+'数据'!A6", "84"},
        {"blanks", "  '&#25968;&#25454;'!A8 ", "  '数据'!A8 ", "  '数据'!A6 ", "80"},
        {"array", "<c r=\"&#65;1\"><f t=\"&#x61;rray\" ref=\"A&#49;\">SUM('&#25968;&#25454;'!A8:A9)</f></c>",
         "SUM('数据'!A8:A9)", "SUM('数据'!A6:A7)", "170"},
        {"shared", "<c r=\"A1\"><f t=\"shared\" ref=\"A1:A2\" si=\"0\">'&#25968;&#25454;'!A8</f></c></row>"
                   "<row r=\"2\"><c r=\"A2\"><f t=\"shared\" si=\"0\"/></c>",
         "'数据'!A8", "'数据'!A6", "80"},
    };
    return table;
}

BookSpec spellingBook() {
    BookSpec spec;
    spec.sheets = dataSheets();
    for (const Spelling& s : spellings()) {
        std::string cell = s.cell.rfind("<c ", 0) == 0 ? s.cell : "<c r=\"A1\"><f>" + s.cell + "</f></c>";
        // A row after the formula's: a CDATA section holding "</row>" must not end the row early.
        spec.sheets.push_back(sheet(s.name, "<sheetData><row r=\"1\">" + cell +
                                                "</row><row r=\"3\"><c r=\"B3\"><v>5</v></c></row></sheetData>"));
    }
    // Names 其他 with references, never 数据: stays unread through the deletion.
    spec.sheets.push_back(sheet("control", "<sheetData><row r=\"1\"><c r=\"A1\"><f>'&#20854;&#20182;'!A1*2</f></c></row>"
                                           "</sheetData>"));
    return spec;
}

TEST_F(XmlText, FormulasReadAsTheirTextHoweverTheXmlSpellsIt) {
    writeBook(path("src.xlsx"), spellingBook());
    auto wb = openWorkbook(path("src.xlsx"));
    for (size_t i = 0; i < spellings().size(); ++i) {
        const Spelling& s = spellings()[i];
        SCOPED_TRACE(s.name);
        const Sheet& sh = *wb->findSheet(s.name);
        EXPECT_EQ(sh.formula(1, 1).value_or("(none)"), s.read);
        EXPECT_EQ(sh.value(3, 2), Value::fromNumber(5));
    }
    EXPECT_EQ(wb->findSheet("control")->formula(1, 1).value_or("(none)"), "'其他'!A1*2");
    const FormulaCell& array = wb->findSheet("array")->formulas()[0];
    EXPECT_EQ(array.kind, FormulaCell::Kind::Array);
    EXPECT_EQ(array.ref, (Area{1, 1, 1, 1}));
    EXPECT_EQ(wb->findSheet("shared")->formulas()[0].kind, FormulaCell::Kind::SharedMaster);
}

// Formulas on sheets never read follow the deleted rows whatever the spelling of the
// sheet's name; a sheet whose references name only another sheet stays unread.
TEST_F(XmlText, UnreadSheetsNamingTheSheetInAnySpellingFollowDeletedRows) {
    writeBook(path("src.xlsx"), spellingBook());
    auto wb = openWorkbook(path("src.xlsx"));
    Sheet& data = *wb->findSheet("数据");
    for (const Spelling& s : spellings()) {
        Sheet& sh = *wb->findSheet(s.name);
        ASSERT_FALSE(sh.isLoaded()) << s.name;
        EXPECT_TRUE(sh.codecData->mayMention(sh, "数据")) << s.name;
    }
    Sheet& control = *wb->findSheet("control");
    EXPECT_FALSE(control.codecData->mayMention(control, "数据"));
    EXPECT_TRUE(control.codecData->mayMention(control, "其他"));

    edit::deleteRows(data, 2, 3);
    wb->applyDeferredEdits();
    EXPECT_FALSE(control.isLoaded());
    for (const Spelling& s : spellings())
        EXPECT_EQ(wb->findSheet(s.name)->formula(1, 1).value_or("(none)"), s.moved) << s.name;
    saveWorkbook(*wb, path("cut.xlsx"), FileFormat::Xlsx);

    if (test_support::havePythonModule("openpyxl")) {
        std::string want;
        for (const Spelling& s : spellings()) want += std::string(s.name) + "=" + shown("=" + s.moved) + "\n";
        want += "control=='其他'!A1*2\n";
        std::string out;
        EXPECT_EQ(python(kShownFormulas, {path("cut.xlsx")}, &out), 0) << out;
        EXPECT_EQ(out, want);
    }
    if (haveLibreOffice()) {
        test_support::CsvRequest recalc;
        recalc.recalculateOnLoad = true;
        auto csv = test_support::libreOfficeCsv(path("cut.xlsx"), dir_, recalc);
        ASSERT_TRUE(csv.wroteSomething()) << csv.failure();
        auto sheets = csv.sheets(path("cut.xlsx"));
        for (const Spelling& s : spellings()) {
            const std::string& text = sheets[s.name];
            EXPECT_EQ(text.substr(0, text.find_first_of(",\n")), s.value) << s.name << ": " << text;
        }
        EXPECT_EQ(sheets["control"].substr(0, 2), "14");
    }
}

// Validations, conditional formats and links of an unread sheet (whose cells name
// nothing) follow too, spelled in references or CDATA, and so do chart series; a name
// written in another letter case, in references, still counts as the sheet's.
TEST_F(XmlText, KeptFragmentsInAnySpellingFollowDeletedRows) {
    BookSpec spec;
    spec.sheets = dataSheets();
    spec.sheets.push_back(sheet(
        "kept", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"
                "<conditionalFormatting sqref=\"A1\"><cfRule type=\"expression\" priority=\"1\"><formula>"
                "'&#25968;&#25454;'!$A$8&gt;0</formula></cfRule></conditionalFormatting>"
                "<dataValidations count=\"1\"><dataValidation type=\"list\" sqref=\"C1\"><formula1>"
                "<![CDATA['数]]>&#x636e;'!$A$8:$A$9</formula1></dataValidation></dataValidations>"
                "<hyperlinks><hyperlink ref=\"B1\" location=\"'&#x6570;&#x636e;'!A8\"/></hyperlinks>"));
    // A chart's series, read by hand from its part (which a relationship names: a part
    // nothing points to is not written once rows went).
    spec.extraParts["_rels/.rels"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
        "relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships/officeDocument\" Target=\"xl/workbook.xml\"/><Relationship Id=\"rId2\" Type=\"urn:korvane:test:"
        "chart\" Target=\"xl/charts/chart1.xml\"/></Relationships>";
    spec.extraParts["xl/charts/chart1.xml"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\">"
        "<c:val><c:numRef><c:f>'&#25968;<![CDATA[据'!$A$8:]]>$A$9</c:f></c:numRef></c:val></c:chartSpace>";
    spec.sheets.push_back(sheet("Данные", dataSheets()[0].body));
    spec.sheets.push_back(sheet("cyrillic", "<sheetData><row r=\"1\"><c r=\"A1\"><f>SUM('&#1076;&#1072;&#1085;&#1085;&#1099;&#1077;'"
                                            "!A7:A8)</f></c></row></sheetData>"));
    writeBook(path("src.xlsx"), spec);
    auto wb = openWorkbook(path("src.xlsx"));
    Sheet& kept = *wb->findSheet("kept");
    EXPECT_TRUE(kept.codecData->mayMention(kept, "数据"));
    Sheet& cyrillic = *wb->findSheet("cyrillic");
    EXPECT_TRUE(cyrillic.codecData->mayMention(cyrillic, "Данные"));
    EXPECT_FALSE(cyrillic.codecData->mayMention(cyrillic, "数据"));
    edit::deleteRows(*wb->findSheet("数据"), 2, 3);
    edit::deleteRows(*wb->findSheet("Данные"), 2, 3);
    wb->applyDeferredEdits();
    EXPECT_EQ(wb->findSheet("cyrillic")->formula(1, 1).value_or("(none)"), "SUM('данные'!A5:A6)");
    saveWorkbook(*wb, path("cut.xlsx"), FileFormat::Xlsx);
    if (!test_support::havePythonModule("openpyxl")) return;
    std::string out;
    EXPECT_EQ(python("import sys, openpyxl\n"
                     "ws = openpyxl.load_workbook(sys.argv[1])['kept']\n"
                     "print([r.formula for cf in ws.conditional_formatting for r in cf.rules])\n"
                     "print(ws.data_validations.dataValidation[0].formula1)\n"
                     "print(ws['B1'].hyperlink.location)\n"
                     "import zipfile, lxml.etree as et\n"
                     "chart = et.fromstring(zipfile.ZipFile(sys.argv[1]).read('xl/charts/chart1.xml'))\n"
                     "print(chart.findtext('.//{*}f'))\n",
                     {path("cut.xlsx")}, &out),
              0)
        << out;
    EXPECT_EQ(out, "[[\"'数据'!$A$6>0\"]]\n'数据'!$A$6:$A$7\n'数据'!A6\n'数据'!$A$6:$A$7\n");
}

// A part too big to read in one piece is inflated in chunks: CDATA sections and
// comments that hold "</row>", references and line ends fall across the seams
// anywhere, and every row still reads whole.
TEST_F(XmlText, StreamedPartsReadTheSameAcrossChunkSeams) {
    constexpr int kRows = 40000;  // some 6 MB of XML
    std::string rows;
    for (int r = 1; r <= kRows; ++r) {
        std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><f>LEN(\"<![CDATA[</row>]]>\")+'&#25968;&#25454;'!B" + n +
                "\r\n+" + n + "</f></c><!-- </row> --><c r=\"B" + n + "\" t=\"inlineStr\"><is><t><![CDATA[</row></is>]]>" + n +
                "</t></is></c></row>";
    }
    BookSpec spec;
    spec.sheets = {sheet("数据", "<sheetData>" + rows + "</sheetData>")};
    writeBook(path("big.xlsx"), spec);
    auto wb = openWorkbook(path("big.xlsx"));
    const Sheet& s = wb->sheet(0);
    ASSERT_EQ(s.rows().size(), size_t(kRows));
    for (int r = 1; r <= kRows; ++r) {
        std::string n = std::to_string(r);
        ASSERT_EQ(s.formula(r, 1).value_or("(none)"), "LEN(\"</row>\")+'数据'!B" + n + "\n+" + n) << r;
        ASSERT_EQ(s.value(r, 2), Value::fromString("</row></is>" + n)) << r;
    }
}

// The message of the refusal of a package, reading every sheet; empty when it reads.
std::string refusal(const std::string& file) {
    try {
        auto wb = openWorkbook(file);
        for (size_t i = 0; i < wb->sheetCount(); ++i) wb->sheet(i).rows();
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Corrupt) << e.what();
        return e.what();
    }
    return {};
}

// What an XML parser refuses is refused as damage, naming the file, the part and the
// reference, wherever in the part it stands.
TEST_F(XmlText, MalformedReferencesAreRefusedAsDamage) {
    struct Case {
        const char* where;
        std::string body;  // the sheet's, or empty when `part` gets `xml` instead
        std::string part;
        std::string shown;  // in the message
    };
    const std::string sheetPart = "xl/worksheets/sheet1.xml";
    auto cellRow = [](const std::string& cell) { return "<sheetData><row r=\"1\">" + cell + "</row></sheetData>"; };
    const std::vector<Case> cases = {
        {"surrogate in a formula", cellRow("<c r=\"A1\"><f>&#xD800;</f></c>"), sheetPart, "&#xD800;"},
        {"NUL in a formula", cellRow("<c r=\"A1\"><f>A1&amp;&#0;</f></c>"), sheetPart, "&#0;"},
        {"undeclared entity in a formula", cellRow("<c r=\"A1\"><f>&bogus;</f></c>"), sheetPart, "&bogus;"},
        {"beyond U+10FFFF in a cached value", cellRow("<c r=\"A1\" t=\"str\"><f>1</f><v>&#x110000;</v></c>"), sheetPart,
         "&#x110000;"},
        {"bare ampersand in a value", cellRow("<c r=\"A1\" t=\"str\"><v>a & b</v></c>"), sheetPart, "（&）"},
        {"not a character in a number", cellRow("<c r=\"A1\"><v>&#xFFFF;</v></c>"), sheetPart, "&#xFFFF;"},
        {"control character in an inline string", cellRow("<c r=\"A1\" t=\"inlineStr\"><is><t>&#1;</t></is></c>"),
         sheetPart, "&#1;"},
        {"rich inline string", cellRow("<c r=\"A1\" t=\"inlineStr\"><is><r><t>&#xFFFE;</t></r></is></c>"), sheetPart,
         "&#xFFFE;"},
        {"cell address", cellRow("<c r=\"A&#0;\"><v>1</v></c>"), sheetPart, "&#0;"},
        {"kept cell attribute", cellRow("<c r=\"A1\" cm=\"&nope;\"><v>1</v></c>"), sheetPart, "&nope;"},
        {"validation formula",
         cellRow("") + "<dataValidations count=\"1\"><dataValidation type=\"list\" sqref=\"A1\"><formula1>&#xDFFF;"
                       "</formula1></dataValidation></dataValidations>",
         sheetPart, "&#xDFFF;"},
        {"conditional format formula",
         cellRow("") + "<conditionalFormatting sqref=\"A1\"><cfRule type=\"expression\" priority=\"1\"><formula>&lt&gt;"
                       "</formula></cfRule></conditionalFormatting>",
         sheetPart, "（&lt）"},
        {"hyperlink location", cellRow("") + "<hyperlinks><hyperlink ref=\"A1\" location=\"S!A&#x0;\"/></hyperlinks>",
         sheetPart, "&#x0;"},
        {"sheet view", "<sheetViews><sheetView workbookViewId=\"&#xD800;\"/></sheetViews>" + cellRow(""), sheetPart,
         "&#xD800;"},
        {"row attribute", "<sheetData><row r=\"1\" ht=\"&#12;\"><c r=\"A1\"><v>1</v></c></row></sheetData>", sheetPart,
         "&#12;"},
        {"defined name", "", "xl/workbook.xml", "&#0;"},
        {"shared string", "", "xl/sharedStrings.xml", "&#xD800;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        BookSpec spec;
        spec.sheets = {sheet("S", c.body.empty() ? cellRow("<c r=\"A1\"><v>1</v></c>") : c.body)};
        if (c.part == "xl/workbook.xml") spec.definedNames = "<definedName name=\"N\">S!$A$1&amp;&#0;</definedName>";
        if (c.part == "xl/sharedStrings.xml") spec.sharedStrings = "<si><t>a</t></si><si><t>&#xD800;</t></si>";
        std::string file = path("bad.xlsx");
        writeBook(file, spec);
        std::string msg = refusal(file);
        EXPECT_EQ(msg.rfind("文件已损坏：" + file + "（" + c.part + "：", 0), 0u) << msg;
        EXPECT_NE(msg.find(c.shown), std::string::npos) << msg;
    }
    // Inside a CDATA section or a comment a reference is only text.
    BookSpec fine;
    fine.sheets = {sheet("S", cellRow("<c r=\"A1\" t=\"str\"><f><![CDATA[\"&#0;&bogus;\"]]><!-- &#xD800; --></f>"
                                      "<v><![CDATA[&#0;&bogus;]]></v></c>"))};
    writeBook(path("fine.xlsx"), fine);
    EXPECT_EQ(refusal(path("fine.xlsx")), "");
    auto wb = openWorkbook(path("fine.xlsx"));
    EXPECT_EQ(wb->sheet(0).formula(1, 1).value_or("(none)"), "\"&#0;&bogus;\"");
    EXPECT_EQ(wb->sheet(0).value(1, 1), Value::fromString("&#0;&bogus;"));
}

// What the codec writes reads back as the same text: a carriage return stays one
// (a bare one would read as a line end), and "]]>", "<", "&", tabs and characters
// outside the BMP survive, in regenerated cells, in names and in kept fragments an
// edit rewrote.
TEST_F(XmlText, TextWrittenBackReadsTheSame) {
    BookSpec spec;
    spec.definedNames = "<definedName name=\"N\">IF(\"a&#13;b\"=\"\",S!$A$9,S!$A$9)</definedName>";
    spec.sheets = {sheet(
        "S",
        "<sheetData>"
        "<row r=\"1\"><c r=\"A1\"><f>CODE(MID(\"a&#13;b\",2,1))</f><v>13</v></c></row>"
        "<row r=\"2\"><c r=\"A2\" t=\"str\"><f>\"]]&gt;\"&amp;\"&lt;&amp;\"&amp;\"&#9;\"&amp;\"&#x1F600;\"</f><v>x</v></c></row>"
        "<row r=\"3\"><c r=\"A3\" t=\"str\"><f>\"a\"&amp;CHAR(13)</f><v xml:space=\"preserve\">a&#13;</v></c></row>"
        "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>x&#13;y</t></is></c></row>"
        "<row r=\"9\"><c r=\"A9\"><v>9</v></c></row>"
        "</sheetData>"
        "<dataValidations count=\"1\"><dataValidation type=\"list\" sqref=\"B5:B9\"><formula1>\"a&#13;b,c\"</formula1>"
        "</dataValidation></dataValidations>")};
    writeBook(path("src.xlsx"), spec);
    const std::string a2 = "\"]]>\"&\"<&\"&\"\t\"&\"\xF0\x9F\x98\x80\"";
    auto wb = openWorkbook(path("src.xlsx"));
    // Deleting row 5 moves the validation, so its fragment is written anew.
    edit::deleteRows(wb->sheet(0), 5, 5);
    saveWorkbook(*wb, path("out.xlsx"), FileFormat::Xlsx);

    auto back = openWorkbook(path("out.xlsx"));
    const Sheet& s = back->sheet(0);
    EXPECT_EQ(s.formula(1, 1).value_or("(none)"), "CODE(MID(\"a\rb\",2,1))");
    EXPECT_EQ(s.formula(2, 1).value_or("(none)"), a2);
    EXPECT_EQ(s.value(3, 1), Value::fromString("a\r"));
    EXPECT_EQ(s.value(4, 1), Value::fromString("x\ry"));
    ASSERT_EQ(back->names.size(), 1u);
    EXPECT_EQ(back->names[0].formula, "IF(\"a\rb\"=\"\",S!$A$8,S!$A$8)");
    std::string xml = partOf(path("out.xlsx"), "xl/worksheets/sheet1.xml");
    EXPECT_NE(xml.find("sqref=\"B5:B8\"><formula1>\"a&#13;b,c\"</formula1>"), std::string::npos) << xml;

    if (test_support::havePythonModule("openpyxl")) {
        std::string out;
        EXPECT_EQ(python("import sys, openpyxl\n"
                         "wb = openpyxl.load_workbook(sys.argv[1])\n"
                         "ws = wb.active\n"
                         "print(repr(ws['A1'].value), repr(ws['A2'].value), repr(ws['A4'].value))\n"
                         "print(repr(wb.defined_names.definedName[0].attr_text))\n"
                         "print(repr(ws.data_validations.dataValidation[0].formula1))\n",
                         {path("out.xlsx")}, &out),
                  0)
            << out;
        EXPECT_EQ(out,
                  "'=CODE(MID(\"a\\rb\",2,1))' '=\"]]>\"&\"<&\"&\"\\t\"&\"\xF0\x9F\x98\x80\"' 'x\\ry'\n"
                  "'IF(\"a\\rb\"=\"\",S!$A$8,S!$A$8)'\n"
                  "'\"a\\rb,c\"'\n");
    }
    if (haveLibreOffice()) {
        test_support::CsvRequest recalc;
        recalc.recalculateOnLoad = true;
        auto csv = test_support::libreOfficeCsv(path("out.xlsx"), dir_, recalc);
        ASSERT_TRUE(csv.wroteSomething()) << csv.failure();
        // CODE of the character after "a": 13, a carriage return, not 10.
        EXPECT_EQ(csv.sheets(path("out.xlsx"))["S"].substr(0, 3), "13\n");
    }
}

}  // namespace
}  // namespace korvane::engine::xlsx
