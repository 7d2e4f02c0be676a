// An .xls workbook cut down (rows and sheets deleted, then saved) carries what is left
// and nothing of what went: the SST holds the kept cells' strings (with their phonetic
// blocks), comments go with their cells, pictures on cut rows go and the others move up
// or shrink, as xlrd, LibreOffice and tests/support/xls_texts.py read the saved file.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "engine/edit/structure.h"
#include "engine/io/workbook_io.h"
#include "engine/xls/xls_codec.h"
#include "xls_test_support.h"

using namespace korvane;
using namespace korvane::engine;
using namespace xls_test;

namespace {

const std::string kTexts = std::string(KORVANE_SOURCE_DIR) + "/tests/support/xls_texts.py";

// The texts xls_texts.py lists for one kind of record ("SST", "TXO" ...), in file order.
std::vector<std::string> textsOf(const std::string& file, const std::string& where) {
    std::string out;
    EXPECT_EQ(run("/usr/bin/python3 " + quote(kTexts) + " " + quote(file), &out, 60), 0) << out;
    std::vector<std::string> texts;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(where + "\t", 0) == 0) texts.push_back(line.substr(where.size() + 1));
    return texts;
}

std::string python(const std::string& script, const std::vector<std::string>& args) {
    std::string cmd = "/usr/bin/python3 -c " + quote(script);
    for (const std::string& a : args) cmd += " " + quote(a);
    std::string out;
    EXPECT_EQ(run(cmd, &out, 120), 0) << out;
    return out;
}

std::string corpusFile(const std::string& name) {
    std::string path = corpusDir() + "/apache-poi/test-data/spreadsheet/" + name;
    return fs::exists(path) ? path : std::string();
}

}  // namespace

TEST(XlsCut, TheSstHoldsExactlyTheStringsOfTheKeptCells) {
    if (!havePython()) GTEST_SKIP() << "python3-xlrd missing";
    auto wb = std::make_unique<Workbook>();
    wb->styles = StyleTable::defaults();
    Sheet& a = wb->insertSheet(0, "A");
    wb->insertSheet(1, "B").setValue(1, 1, Value::fromString("only-on-B"));
    for (int r = 1; r <= 6; ++r) a.setValue(r, 1, Value::fromString((r == 2 || r == 3 ? "cut-" : "kept-") + std::to_string(r)));
    a.setValue(7, 1, Value::fromString("kept-1"));  // one string, two cells
    wb->strings.intern("never-used");
    edit::deleteRows(a, 2, 3);
    edit::deleteSheet(*wb, 1);
    TempDir dir;
    const std::string file = dir.file("cut.xls");
    xls::write(*wb, file);
    std::vector<std::string> sst = textsOf(file, "SST");
    std::sort(sst.begin(), sst.end());
    EXPECT_EQ(sst, (std::vector<std::string>{"kept-1", "kept-4", "kept-5", "kept-6"}));
    std::vector<std::string> cells;
    std::string err;
    ASSERT_TRUE(xlrdDump(file, cells, err)) << err;
    EXPECT_EQ(cells, (std::vector<std::string>{"0\t0\t0\t1\tkept-1", "0\t1\t0\t1\tkept-4", "0\t2\t0\t1\tkept-5",
                                               "0\t3\t0\t1\tkept-6", "0\t4\t0\t1\tkept-1"}));
}

// 12561-1.xls (Japanese, by Excel) gives most of its strings a phonetic block.
TEST(XlsCut, PhoneticBlocksStayWithTheirStrings) {
    const std::string src = corpusFile("12561-1.xls");
    if (src.empty()) GTEST_SKIP() << "the workbook corpus is not here";
    if (!havePython()) GTEST_SKIP() << "python3-xlrd missing";
    auto wb = openWorkbook(src);
    Sheet& s = wb->sheet(wb->activeSheet());
    const int32_t last = s.usedRange().lastRow;
    ASSERT_GT(last, 12);
    edit::deleteRows(s, 6, last);
    TempDir dir;
    const std::string file = dir.file("cut.xls");
    saveWorkbook(*wb, file, FileFormat::Xls);
    // Each SST string with the phonetic text the file gives it.
    const std::string pairs =
        "import sys\nsys.path.insert(0, sys.argv[1])\nimport xls_texts\n"
        "for f in sys.argv[2:]:\n"
        "    t = xls_texts.biff_texts(xls_texts.read_cfb(open(f, 'rb').read())['Workbook'])\n"
        "    for (w, a), (v, b) in zip(t, t[1:]):\n"
        "        if w == 'SST' and v == 'SST phonetic': print(f == sys.argv[2], a, b)\n";
    std::istringstream out(python(pairs, {fs::path(kTexts).parent_path().string(), file, src}));
    std::set<std::string> kept, source;
    for (std::string line; std::getline(out, line);) {
        const bool cutFile = line.rfind("True ", 0) == 0;
        (cutFile ? kept : source).insert(line.substr(line.find(' ') + 1));
    }
    EXPECT_FALSE(kept.empty());
    for (const std::string& p : kept) EXPECT_TRUE(source.count(p)) << p;
    // Fewer strings than the source, each still with its phonetic text.
    EXPECT_LT(kept.size(), source.size());
    std::vector<std::string> cells;
    std::string err;
    EXPECT_TRUE(xlrdDump(file, cells, err)) << err;
}

// 47924.xls holds comments on A1, A2, A3, C3, B5 and C6.
TEST(XlsCut, CommentsGoWithTheirRowsAndTheOthersMoveUpWithTheirCells) {
    const std::string src = corpusFile("47924.xls");
    if (src.empty()) GTEST_SKIP() << "the workbook corpus is not here";
    if (!havePython()) GTEST_SKIP() << "python3-xlrd missing";
    auto wb = openWorkbook(src);
    edit::deleteRows(wb->sheet(0), 2, 3);
    TempDir dir;
    const std::string file = dir.file("cut.xls");
    saveWorkbook(*wb, file, FileFormat::Xls);
    EXPECT_EQ(python("import sys, xlrd\n"
                     "s = xlrd.open_workbook(sys.argv[1], formatting_info=True).sheet_by_index(0)\n"
                     "print(sorted((k, n.text) for k, n in s.cell_note_map.items()))\n",
                     {file}),
              "[((0, 0), 'a1'), ((2, 1), 'b5'), ((3, 2), 'c6')]\n");
    std::vector<std::string> boxes = textsOf(file, "TXO");
    std::sort(boxes.begin(), boxes.end());
    EXPECT_EQ(boxes, (std::vector<std::string>{"a1", "b5", "c6"}));
    if (!haveLibreOffice()) return;
    // LibreOffice finds the same comments on the same cells.
    run("cd " + quote(dir.path.string()) + " && soffice --headless --norestore -env:UserInstallation=file://" +
            dir.path.string() + "/profile --convert-to xlsx cut.xls >/dev/null 2>&1",
        nullptr, 120);
    EXPECT_EQ(python("import sys, openpyxl\n"
                     "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
                     "print(sorted((c.coordinate, c.comment.text.strip()) for r in ws.iter_rows() for c in r if c.comment))\n",
                     {dir.file("cut.xlsx")}),
              "[('A1', 'a1'), ('B3', 'b5'), ('C4', 'c6')]\n");
}

// 28774.xls (by Excel) shows 23 pictures over rows 20-34; rows 25-27 (1-based) hold five of
// them whole and the lower part of a sixth. LibreOffice reads the anchors of the source
// and of the cut file: the five go, the sixth ends where the cut began, the later ones
// move up.
TEST(XlsCut, PicturesOnCutRowsGoAndTheOthersMoveUpOrShrink) {
    const std::string src = corpusFile("28774.xls");
    if (src.empty()) GTEST_SKIP() << "the workbook corpus is not here";
    if (!haveLibreOffice() || !havePython()) GTEST_SKIP() << "LibreOffice or python3-xlrd missing";
    auto wb = openWorkbook(src);
    edit::deleteRows(wb->sheet(0), 25, 27);
    TempDir dir;
    const std::string file = dir.file("cut.xls");
    saveWorkbook(*wb, file, FileFormat::Xls);
    fs::copy_file(src, dir.file("source.xls"));
    run("cd " + quote(dir.path.string()) + " && soffice --headless --norestore -env:UserInstallation=file://" +
            dir.path.string() + "/profile --convert-to xlsx source.xls cut.xls >/dev/null 2>&1",
        nullptr, 120);
    // Every picture's rows as LibreOffice anchors it (0-based, the bottom row left out when the
    // picture ends at its top), the source's passed through the cut of rows 24-26.
    const std::string anchors =
        "import sys, re, zipfile\n"
        "def rows(f):\n"
        "    z = zipfile.ZipFile(f)\n"
        "    xml = ''.join(z.read(n).decode() for n in z.namelist() if n.startswith('xl/drawings/drawing'))\n"
        "    out = []\n"
        "    for a in re.findall(r'<xdr:from>(.*?)</xdr:to>', xml):\n"
        "        r = [int(x) for x in re.findall(r'<xdr:row>(\\d+)</xdr:row>', a)]\n"
        "        off = [int(x) for x in re.findall(r'<xdr:rowOff>(\\d+)</xdr:rowOff>', a)]\n"
        "        out.append((r[0], r[1] if off[1] or r[1] == r[0] else r[1] - 1))\n"
        "    return out\n"
        "def cut(r):\n"
        "    return r if r < 24 else (r - 3 if r > 26 else None)\n"
        "expected = []\n"
        "for top, bottom in rows(sys.argv[1]):\n"
        "    if 24 <= top and bottom <= 26: continue\n"
        "    t = cut(top) if cut(top) is not None else 24\n"
        "    b = cut(bottom) if cut(bottom) is not None else 23\n"
        "    expected.append((t, b))\n"
        "print(len(rows(sys.argv[1])), len(rows(sys.argv[2])))\n"
        "print(sorted(expected) == sorted(rows(sys.argv[2])) or (sorted(expected), sorted(rows(sys.argv[2]))))\n";
    EXPECT_EQ(python(anchors, {dir.file("source.xlsx"), dir.file("cut.xlsx")}), "23 18\nTrue\n");
    std::vector<std::string> cells;
    std::string err;
    EXPECT_TRUE(xlrdDump(file, cells, err)) << err;
}

// 30template.xls (by Excel) links E18 and E19, each with a tooltip: a cut row takes its
// link and the tooltip along, the other link moves up with its tooltip.
TEST(XlsCut, HyperlinksGoWithTheirRowsTooltipsIncluded) {
    const std::string src = corpusDir() + "/PHPOffice-PhpSpreadsheet/samples/templates/30template.xls";
    if (!fs::exists(src)) GTEST_SKIP() << "the workbook corpus is not here";
    if (!havePython()) GTEST_SKIP() << "python3-xlrd missing";
    ASSERT_EQ(textsOf(src, "HLINKTOOLTIP").size(), 2u);
    auto wb = openWorkbook(src);
    edit::deleteRows(wb->sheet(0), 18, 18);
    TempDir dir;
    const std::string file = dir.file("cut.xls");
    saveWorkbook(*wb, file, FileFormat::Xls);
    EXPECT_EQ(textsOf(file, "HLINK"), (std::vector<std::string>{"Terms and conditions", "'Terms and conditions'!A1"}));
    EXPECT_EQ(textsOf(file, "HLINKTOOLTIP"), (std::vector<std::string>{"Review terms and conditions"}));
    EXPECT_EQ(python("import sys, xlrd\n"
                     "s = xlrd.open_workbook(sys.argv[1], formatting_info=True).sheet_by_index(0)\n"
                     "print([(l.frowx, l.fcolx, l.textmark, l.quicktip) for l in s.hyperlink_list])\n",
                     {file}),
              "[(17, 4, \"'Terms and conditions'!A1\", 'Review terms and conditions')]\n");
}

// 47924.xls (by Excel) lists its sheets Sheet1-Sheet3 in the document summary information:
// a save that lost sheets drops the list (the next save by the spreadsheet program writes it
// anew) and keeps the other properties; a save with the same sheets keeps it.
TEST(XlsCut, DeletedSheetsLeaveNoTitleInTheSummaryInformation) {
    const std::string src = corpusFile("47924.xls");
    if (src.empty()) GTEST_SKIP() << "the workbook corpus is not here";
    if (!havePython()) GTEST_SKIP() << "python3-xlrd missing";
    const std::string where = "DocumentSummaryInformation property ";
    EXPECT_EQ(textsOf(src, where + "13"), (std::vector<std::string>{"Sheet1", "Sheet2", "Sheet3"}));
    TempDir dir;
    auto same = openWorkbook(src);
    saveWorkbook(*same, dir.file("same.xls"), FileFormat::Xls);
    EXPECT_EQ(textsOf(dir.file("same.xls"), where + "13"), (std::vector<std::string>{"Sheet1", "Sheet2", "Sheet3"}));
    auto wb = openWorkbook(src);
    edit::deleteSheet(*wb, 2);
    edit::deleteSheet(*wb, 1);
    const std::string file = dir.file("cut.xls");
    saveWorkbook(*wb, file, FileFormat::Xls);
    EXPECT_TRUE(textsOf(file, where + "13").empty());
    EXPECT_TRUE(textsOf(file, where + "12").empty());
    EXPECT_EQ(textsOf(file, where + "15"), (std::vector<std::string>{"Dinom LLC"}));
    std::string out;
    EXPECT_EQ(run("/usr/bin/python3 " + quote(kTexts) + " " + quote(file) + " --find Sheet2 Sheet3", &out, 60), 0);
    EXPECT_EQ(out, "");
    std::vector<std::string> cells;
    std::string err;
    EXPECT_TRUE(xlrdDump(file, cells, err)) << err;
}
