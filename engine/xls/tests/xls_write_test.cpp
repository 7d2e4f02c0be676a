// Workbooks built through the model, saved as .xls and read back by other
// programs: xlrd for values, structure and formatting, gnumeric for formula text.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/io/workbook_io.h"
#include "engine/model/error.h"
#include "engine/xls/xls_codec.h"
#include "engine/xls/xls_data.h"
#include "xls_test_support.h"

using namespace korvane;
using namespace korvane::engine;
using namespace xls_test;

namespace {

std::unique_ptr<Workbook> book(std::initializer_list<const char*> sheets) {
    auto wb = std::make_unique<Workbook>();
    wb->styles = StyleTable::defaults();
    for (const char* s : sheets) wb->insertSheet(wb->sheetCount(), s);
    return wb;
}

// Runs a python snippet over the saved file (argv[1]); returns its standard output.
std::string python(const std::string& file, const std::string& body) {
    std::string out;
    std::string script = "import sys, xlrd\nb = xlrd.open_workbook(sys.argv[1], formatting_info=True, logfile=open('/dev/null','w'))\n" + body;
    int rc = run("/usr/bin/python3 -c " + quote(script) + " " + quote(file), &out, 60);
    EXPECT_EQ(rc, 0) << out;
    return out;
}

// Formula text as gnumeric reads it from the file (through an .xlsx copy that openpyxl reads).
std::map<std::string, std::string> gnumericFormulas(const std::string& file, const std::string& dir) {
    std::string xlsx = dir + "/gnumeric-copy.xlsx";
    std::string out;
    run("ssconvert " + quote(file) + " " + quote(xlsx) + " >/dev/null 2>&1", &out, 60);
    std::string script =
        "import sys, openpyxl\n"
        "wb = openpyxl.load_workbook(sys.argv[1])\n"
        "for ws in wb.worksheets:\n"
        "    for row in ws.iter_rows():\n"
        "        for c in row:\n"
        "            if isinstance(c.value, str) and c.value.startswith('='):\n"
        "                print(ws.title + '!' + c.coordinate + '\\t' + c.value[1:])\n";
    run("/usr/bin/python3 -c " + quote(script) + " " + quote(xlsx), &out, 60);
    std::map<std::string, std::string> m;
    std::stringstream ss(out);
    std::string line;
    while (std::getline(ss, line)) {
        auto tab = line.find('\t');
        if (tab != std::string::npos) m[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return m;
}

std::string squeeze(std::string s) {
    std::string out;
    for (char c : s)
        if (c != ' ') out += char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

TEST(XlsWrite, FormulasCompileToTokensOtherProgramsRead) {
    if (!havePython() || !haveSsconvert()) GTEST_SKIP() << "python3-xlrd or ssconvert missing";
    struct Case {
        const char* text;
        const char* expected;  // as gnumeric spells it; nullptr = same as text
    };
    const Case cases[] = {
        {"SUM(A1:A3)", nullptr},
        {"A1+B1*2-C1/4", nullptr},
        {"(A1+B1)*2", nullptr},
        {"-A1^2", "(-A1)^2"},
        {"A1&\"x\"\"y\"", nullptr},
        {"IF(A1>1,\"big\",\"small\")", nullptr},
        {"Data!A1", nullptr},
        {"'My Sheet'!B2:C3", nullptr},
        {"SUM('Data:My Sheet'!A1)", "SUM(Data:'My Sheet'!A1)"},
        {"VLOOKUP(A1,$A$1:$B$3,2,FALSE)", nullptr},
        {"AVERAGE(A:A)", nullptr},
        {"SUM(2:2)", nullptr},
        {"ROUND(PI(),2)", nullptr},
        {"COUNTIF(A1:A3,\">1\")", nullptr},
        {"INDEX(A1:B3,2,1)", nullptr},
        {"SUM(OFFSET(A1,1,0,2,1))", nullptr},
        {"A1%", nullptr},
        {"A1<>B1", nullptr},
        {"SUM({1,2;3,4})", nullptr},
        {"Total*2", nullptr},
        {"IFERROR(1/0,0)", nullptr},
        {"NOT(TRUE)", nullptr},
        {"#DIV/0!", nullptr},
        {"A1:A2 A2:A3", nullptr},
    };
    auto wb = book({"Main", "Data", "My Sheet"});
    Sheet& s = wb->sheet(0);
    s.setValue(1, 1, Value::fromNumber(2));
    s.setValue(2, 1, Value::fromNumber(3));
    DefinedName total;
    total.name = "Total";
    total.formula = "Main!$A$1:$A$2";
    wb->names.push_back(total);
    int row = 1;
    for (const Case& c : cases) s.setFormula(row++, 5, c.text, Value::fromNumber(0));
    TempDir dir;
    std::string file = dir.file("formulas.xls");
    xls::WriteReport report;
    xls::write(*wb, file, report);
    auto found = gnumericFormulas(file, dir.path.string());
    row = 1;
    for (const Case& c : cases) {
        std::string key = "Main!E" + std::to_string(row++);
        if (std::string(c.text) == "A1:A2 A2:A3") {
            // Intersection is not compiled: the value stays, the report names the cell.
            EXPECT_EQ(found.count(key), 0u);
            continue;
        }
        ASSERT_TRUE(found.count(key)) << c.text;
        EXPECT_EQ(squeeze(found[key]), squeeze(c.expected ? c.expected : c.text)) << c.text;
    }
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_NE(report.notes[0].find("E24"), std::string::npos) << report.notes[0];
}

TEST(XlsWrite, LibreOfficeCalculatesTheCompiledFormulas) {
    if (!haveLibreOffice()) GTEST_SKIP() << "LibreOffice missing";
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"SUM(A1:A2)", "5"},
        {"SUM(Total)*2", "10"},
        {"IFERROR(1/0,7)", "7"},
        {"IF(#REF!<>\"\",1,2)", "#REF!"},
        {"IF(Data!#REF!<>\"\",1,2)", "#REF!"},
        {"Data!B2&\"-\"&'My Sheet'!C3", "left-right"},
        {"SUM('Data:My Sheet'!D4)", "30"},
        {"VLOOKUP(3,A1:B2,2,FALSE)", "three"},
        {"ROUND(PI()*100,0)", "314"},
        {"SUMPRODUCT({1,2,3},{4,5,6})", "32"},
        {"MAX(A:A)", "3"},
        {"COUNTIF(A1:A2,\">2\")", "1"},
        {"TEXT(1234.5,\"0.0\")", "1234.5"},
        {"IF(EOMONTH(DATE(2024,1,15),0)=DATE(2024,1,31),\"yes\",\"no\")", "yes"},
    };
    auto wb = book({"Main", "Data", "My Sheet"});
    Sheet& s = wb->sheet(0);
    s.setValue(1, 1, Value::fromNumber(2));
    s.setValue(2, 1, Value::fromNumber(3));
    s.setValue(1, 2, Value::fromString("two"));
    s.setValue(2, 2, Value::fromString("three"));
    wb->sheet(1).setValue(2, 2, Value::fromString("left"));
    wb->sheet(2).setValue(3, 3, Value::fromString("right"));
    wb->sheet(1).setValue(4, 4, Value::fromNumber(10));
    wb->sheet(2).setValue(4, 4, Value::fromNumber(20));
    DefinedName total;
    total.name = "Total";
    total.formula = "Main!$A$1:$A$2";
    wb->names.push_back(total);
    int row = 1;
    for (const Case& c : cases) s.setFormula(row++, 5, c.text, Value::fromString("stale"));
    TempDir dir;
    std::string file = dir.file("calc.xls");
    xls::WriteReport report;
    xls::write(*wb, file, report);
    EXPECT_TRUE(report.notes.empty()) << report.notes[0];
    // The stored results are "stale": LibreOffice recalculates a file no Excel wrote.
    std::string text;
    ASSERT_TRUE(libreOfficeText(file, dir.path.string(), text));
    std::stringstream ss(text);
    std::string line;
    std::vector<std::string> main;
    bool inMain = false;
    while (std::getline(ss, line)) {
        if (line.rfind("== ", 0) == 0) {
            inMain = line.find("Main") != std::string::npos;
            continue;
        }
        if (inMain) main.push_back(line);
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_LT(i, main.size());
        std::string cell = main[i].substr(main[i].rfind(',') + 1);
        EXPECT_EQ(cell, cases[i].shown) << cases[i].text;
    }
}

TEST(XlsWrite, StringsAcrossRecordBoundariesReadBackExactly) {
    if (!havePython()) GTEST_SKIP() << "python3-xlrd missing";
    auto wb = book({"Text"});
    Sheet& s = wb->sheet(0);
    std::vector<std::string> texts;
    texts.push_back(std::string(10000, 'a'));
    std::string cjk;
    for (int i = 0; i < 5000; ++i) cjk += std::string("汉字表格").substr(3 * size_t(i % 4), 3);
    texts.push_back(cjk);
    // Strings of every length around the record limit, with a surrogate pair at the end,
    // so that boundaries fall inside headers, before first characters and between pairs.
    for (int n = 1; n < 160; ++n) {
        std::string t(size_t(n * 37 % 251), 'x');
        t += "中😀";
        texts.push_back(t);
    }
    texts.push_back("Latin-1 only: café über");
    int row = 1;
    for (const std::string& t : texts) s.setValue(row++, 1, Value::fromString(t));
    SharedString rich;
    rich.text = "bold plain";
    Font bold;
    bold.bold = true;
    rich.runs = {{"bold", bold}, {" plain", std::nullopt}};
    Cell& c = s.cellAt(row, 1);
    c.kind = CellKind::String;
    c.v.string = wb->strings.addRich(rich);
    TempDir dir;
    std::string file = dir.file("strings.xls");
    xls::write(*wb, file);
    std::vector<std::string> lines;
    std::string err;
    ASSERT_TRUE(xlrdDump(file, lines, err, true)) << err;
    ASSERT_EQ(lines.size(), texts.size() + 1);
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(lines[i], "0\t" + std::to_string(i) + "\t0\t1\t" + texts[i]) << i;
    // Our own reader agrees, rich runs included.
    auto back = openWorkbook(file);
    const Cell* rc = back->sheet(0).findCell(row, 1);
    ASSERT_NE(rc, nullptr);
    const SharedString& r = back->strings.at(rc->v.string);
    ASSERT_EQ(r.runs.size(), 2u);
    EXPECT_TRUE(r.runs[0].font && r.runs[0].font->bold);
    EXPECT_EQ(r.text, "bold plain");
}

TEST(XlsWrite, SheetStateAndLayoutAsXlrdSeesThem) {
    if (!havePython()) GTEST_SKIP() << "python3-xlrd missing";
    auto wb = book({"Shown", "Hidden", "Secret", "Last"});
    wb->sheet(1).setVisibility(Visibility::Hidden);
    wb->sheet(2).setVisibility(Visibility::VeryHidden);
    wb->setActiveSheet(1);  // a hidden active sheet: the first visible one takes its place
    wb->date1904 = true;
    Sheet& s = wb->sheet(3);
    s.setValue(1, 1, Value::fromNumber(1));
    s.addMerge(Area{2, 2, 3, 4});
    ColumnInfo ci;
    ci.first = 2;
    ci.last = 3;
    ci.width = 20;
    ci.hasWidth = ci.customWidth = true;
    s.mutableColumns().push_back(ci);
    Row& r = s.rowAt(5);
    r.height = 30;
    r.flags = Row::HasHeight | Row::CustomHeight;
    TempDir dir;
    std::string file = dir.file("state.xls");
    xls::write(*wb, file);
    std::string out = python(file,
                             "print(b.datemode)\n"
                             "for s in b.sheets(): print(s.name, s.visibility, s.sheet_selected, s.sheet_visible)\n"
                             "s = b.sheet_by_name('Last')\n"
                             "print(s.merged_cells)\n"
                             "print(s.colinfo_map[1].width, s.colinfo_map[2].width)\n"
                             "print(s.rowinfo_map[4].height)\n");
    EXPECT_EQ(out,
              "1\n"
              "Shown 0 1 1\n"
              "Hidden 1 0 0\n"
              "Secret 2 0 0\n"
              "Last 0 0 0\n"
              "[(1, 3, 1, 4)]\n"
              "5120 5120\n"
              "600\n");
}

TEST(XlsWrite, StylesReachTheFileAsFormattingRecords) {
    if (!havePython()) GTEST_SKIP() << "python3-xlrd missing";
    auto wb = book({"Styled"});
    StyleTable& st = wb->styles;
    Font f;
    f.name = "Arial";
    f.size = 14;
    f.bold = f.italic = true;
    f.color.kind = Color::Kind::Rgb;
    f.color.argb = 0xFFFF0000;
    Fill fill;
    fill.pattern = "solid";
    fill.fg.kind = Color::Kind::Rgb;
    fill.fg.argb = 0xFF123456;  // not in the default palette: gets a palette slot of its own
    Border border;
    border.bottom.style = "double";
    CellFormat xf;
    xf.fontId = st.findOrAddFont(f);
    xf.fillId = st.findOrAddFill(fill);
    xf.borderId = st.findOrAddBorder(border);
    xf.numFmtId = st.findOrAddNumberFormat("0.000%");
    xf.alignment.horizontal = HAlign::Center;
    xf.alignment.wrapText = true;
    xf.hasAlignment = true;
    uint32_t style = st.findOrAddCellFormat(xf);
    Sheet& s = wb->sheet(0);
    s.setValue(1, 1, Value::fromNumber(0.5));
    s.setStyle(1, 1, style);
    TempDir dir;
    std::string file = dir.file("styles.xls");
    xls::write(*wb, file);
    std::string out = python(file,
                             "s = b.sheet_by_index(0)\n"
                             "xf = b.xf_list[s.cell_xf_index(0, 0)]\n"
                             "font = b.font_list[xf.font_index]\n"
                             "print(font.name, font.height, font.bold, font.italic, b.colour_map[font.colour_index])\n"
                             "print(b.format_map[xf.format_key].format_str)\n"
                             "print(xf.background.fill_pattern, b.colour_map[xf.background.pattern_colour_index])\n"
                             "print(xf.border.bottom_line_style, xf.alignment.hor_align, xf.alignment.text_wrapped)\n"
                             "print(b.style_name_map['Normal'])\n");
    EXPECT_EQ(out,
              "Arial 280 1 1 (255, 0, 0)\n"
              "0.000%\n"
              "1 (18, 52, 86)\n"
              "6 2 1\n"
              "(1, 0)\n");
}

TEST(XlsWrite, ContentBeyondTheXlsGridIsRefusedNamingTheSheet) {
    struct Case {
        int row, col;
    };
    for (Case c : {Case{65537, 1}, Case{1, 257}}) {
        auto wb = book({"Small", "大表"});
        wb->sheet(1).setValue(c.row, c.col, Value::fromNumber(1));
        TempDir dir;
        std::string target = dir.file("big.xls");
        { std::ofstream(target) << "old"; }
        try {
            saveWorkbook(*wb, target, FileFormat::Xls);
            ADD_FAILURE() << "saved";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::TooLarge);
            std::string m = e.what();
            EXPECT_NE(m.find("工作表“大表”"), std::string::npos) << m;
            EXPECT_NE(m.find("65536 行、256 列"), std::string::npos) << m;
            EXPECT_NE(m.find(target), std::string::npos) << m;
        }
        std::ifstream in(target);
        std::string kept;
        in >> kept;
        EXPECT_EQ(kept, "old");  // the file in place is untouched
    }
}

TEST(XlsWrite, FormatOnlyCellsBeyondTheGridAreLeftOutAndReported) {
    auto wb = book({"Wide"});
    wb->sheet(0).setValue(1, 1, Value::fromNumber(7));
    wb->sheet(0).setStyle(1, 16384, 0);  // formatting written out to the last column
    wb->sheet(0).setStyle(1048576, 1, 0);
    TempDir dir;
    std::string file = dir.file("wide.xls");
    xls::WriteReport report;
    xls::write(*wb, file, report);
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_NE(report.notes[0].find("Wide"), std::string::npos);
    auto back = openWorkbook(file);
    EXPECT_EQ(back->sheet(0).value(1, 1), Value::fromNumber(7));
    EXPECT_EQ(back->sheet(0).usedRange(), (Area{1, 1, 1, 1}));
}

TEST(XlsWrite, MoreFormatsAndFontsThanXlsHoldsAreCappedAndReported) {
    if (!havePython()) GTEST_SKIP() << "python3-xlrd missing";
    auto wb = book({"Many"});
    StyleTable& st = wb->styles;
    Sheet& s = wb->sheet(0);
    for (int i = 0; i < 4200; ++i) {
        Font f = st.fonts[0];
        f.size = 6 + (i % 600) * 0.5;  // 600 distinct fonts
        CellFormat xf;
        xf.fontId = st.findOrAddFont(f);
        xf.numFmtId = st.findOrAddNumberFormat("0." + std::string(size_t(1 + i / 600), '0'));
        xf.alignment.indent = i % 7;
        xf.hasAlignment = true;
        s.setValue(1 + i, 1, Value::fromNumber(i));
        s.setStyle(1 + i, 1, st.findOrAddCellFormat(xf));
    }
    ASSERT_GT(st.cellFormats.size(), 4000u);
    TempDir dir;
    std::string file = dir.file("many.xls");
    xls::WriteReport report;
    xls::write(*wb, file, report);
    std::string out = python(file,
                             "s = b.sheet_by_index(0)\n"
                             "print(len(b.font_list) <= 511, len([x for x in b.xf_list if not x.is_style]) <= 4000)\n"
                             "print(s.nrows, s.cell_value(4199, 0))\n");
    EXPECT_EQ(out, "True True\n4200 4199.0\n");
    ASSERT_EQ(report.notes.size(), 2u);
    EXPECT_NE(report.notes[0].find("510"), std::string::npos) << report.notes[0];
    EXPECT_NE(report.notes[1].find("4000"), std::string::npos) << report.notes[1];
}

// What the open could not keep (a damaged stream left out) is said by every save of
// the workbook, once each time.
TEST(XlsWrite, WhatTheOpenLeftOutIsSaidByEverySave) {
    TempDir dir;
    auto wb = Workbook::createDefault();
    wb->sheet(0).setValue(1, 1, Value::fromNumber(1));
    saveWorkbook(*wb, dir.file("a.xls"), FileFormat::Xls);
    auto back = openWorkbook(dir.file("a.xls"));
    auto* data = dynamic_cast<xls::WorkbookData*>(back->codecData.get());
    ASSERT_NE(data, nullptr);
    data->notes.push_back("复合文档中的数据流“X”已损坏，保存时不再保留");
    for (const char* name : {"b.xls", "c.xls"}) {
        saveWorkbook(*back, dir.file(name), FileFormat::Xls);
        EXPECT_EQ(back->saveNotes, std::vector<std::string>{"复合文档中的数据流“X”已损坏，保存时不再保留"}) << name;
    }
}
