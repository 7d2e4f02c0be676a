// .xls split outputs hold their part and nothing else. Marker texts planted in the rows
// and sheets a part loses (cells, notes, hyperlinks, drop-down lists and their messages,
// conditional formats, pictures, page headers, sheet names) must appear nowhere in its
// file: not among the texts its records hold, not in any byte of its streams or of the
// file, in Latin-1, UTF-16LE or UTF-8 form (tests/support/xls_texts.py, which reads the
// compound file itself). The workbooks come from openpyxl through LibreOffice; xlrd
// checks every output's structure and LibreOffice shows the kept cells as in the source.

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "engine/io/workbook_io.h"
#include "split/core/split_by_column.h"
#include "split/core/split_rows.h"
#include "split/core/split_sheets.h"
#include "split/tests/run_test_support.h"
#include "tests/support/oracle.h"

using namespace korvane;
using namespace korvane::split;
using namespace korvane::split::test;
namespace fs = std::filesystem;

namespace {

using test_support::ErrorOutput;
using test_support::shellQuoted;

const std::string kSource = KORVANE_SOURCE_DIR;
const std::string kFixture = kSource + "/split/tests/leak_fixture.py";
const std::string kTexts = kSource + "/tests/support/xls_texts.py";

// The parts of the fixture and the markers each one owns (leak_fixture.py).
const std::vector<std::string> kDepartments = {"SALES", "RD", "FIN"};
const std::map<std::string, std::string> kCjk = {{"SALES", "机密销售甲"}, {"RD", "机密研发甲"}, {"FIN", "机密财务甲"},
                                                 {"S2", "机密附表一甲"}, {"S3", "机密附表二甲"}};

std::vector<std::string> markersOf(const std::string& owner) {
    if (owner == "DATA") return {"MK_DATA_HEADER"};
    std::vector<std::string> m;
    for (const char* what : {"CELL", "C2", "C3", "C4", "NOTE", "URL", "LIST", "DVT", "DVP", "CF", "PIC"})
        m.push_back("MK_" + owner + "_" + what);
    if (owner == "S2" || owner == "S3")
        for (const char* what : {"HEADER", "NAME", "VALUE"}) m.push_back("MK_" + owner + "_" + what);
    m.push_back(kCjk.at(owner));
    return m;
}

std::vector<std::string> markersOf(const std::vector<std::string>& owners) {
    std::vector<std::string> all;
    for (const std::string& o : owners)
        for (std::string& m : markersOf(o)) all.push_back(std::move(m));
    return all;
}

// The markers found in a file, each with where it was found.
std::map<std::string, std::set<std::string>> findMarkers(const std::string& file, const std::vector<std::string>& markers) {
    std::string cmd = "/usr/bin/python3 " + shellQuoted(kTexts) + " " + shellQuoted(file) + " --find";
    for (const std::string& m : markers) cmd += " " + shellQuoted(m);
    auto r = test_support::runCommand(cmd, ErrorOutput::Merged, 60);
    EXPECT_EQ(r.status, 0) << r.out;
    std::map<std::string, std::set<std::string>> found;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        size_t tab = line.find('\t');
        if (tab != std::string::npos) found[line.substr(0, tab)].insert(line.substr(tab + 1));
    }
    return found;
}

// Expects the file to hold every marker of `kept` and none of `lost`.
void expectPart(const std::string& file, const std::vector<std::string>& kept, const std::vector<std::string>& lost) {
    SCOPED_TRACE(fs::path(file).filename().string());
    std::vector<std::string> all = kept;
    all.insert(all.end(), lost.begin(), lost.end());
    auto found = findMarkers(file, all);
    for (const std::string& m : kept) EXPECT_TRUE(found.count(m)) << m << " is missing from the part that owns it";
    for (const std::string& m : lost) {
        if (!found.count(m)) continue;
        std::string where;
        for (const std::string& w : found[m]) where += "\n  " + w;
        ADD_FAILURE() << m << " of a part cut away is still in the file:" << where;
    }
}

// LibreOffice's conversion of xlsx files to .xls into dir, each call with a profile of its own.
bool convertToXls(const std::vector<std::string>& books, const std::string& dir, std::string& failure) {
    std::string cmd = "soffice --headless --norestore -env:UserInstallation=file://" + dir +
                      "/lo-profile --convert-to 'xls:MS Excel 97' --outdir " + shellQuoted(dir);
    for (const std::string& b : books) cmd += " " + shellQuoted(b);
    auto r = test_support::runCommand(cmd, ErrorOutput::Merged, 180);
    for (const std::string& b : books) {
        if (fs::exists(fs::path(dir) / fs::path(b).filename().replace_extension(".xls"))) continue;
        failure = "LibreOffice did not convert " + b + ": " + r.out;
        return false;
    }
    return true;
}

std::string xlrdCheck(const std::vector<std::string>& files) {
    auto r = test_support::runPython(
        "import sys, xlrd\n"
        "for f in sys.argv[1:]:\n"
        "    xlrd.open_workbook(f, formatting_info=True)\n"
        "print('ok')\n",
        files);
    return r.out;
}

class XlsLeak : public RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        if (IsSkipped()) return;
        if (!test_support::havePythonModule("openpyxl")) GTEST_SKIP() << "python3-openpyxl is not installed";
        if (!test_support::havePythonModule("xlrd")) GTEST_SKIP() << "python3-xlrd is not installed";
        if (!test_support::onPath("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
    }

    // The marker workbook as .xls (made once per test).
    std::string markerBook() {
        const std::string xlsx = in / "部门.xlsx";
        auto made = test_support::runCommand("/usr/bin/python3 " + shellQuoted(kFixture) + " " + shellQuoted(xlsx));
        EXPECT_EQ(made.status, 0) << made.out;
        std::string failure;
        if (!convertToXls({xlsx}, in.path(), failure)) ADD_FAILURE() << failure;
        return in / "部门.xls";
    }

    // What LibreOffice shows of every sheet of a book.
    std::map<std::string, std::string> shown(const std::string& book) {
        TempDir csv;
        auto r = test_support::libreOfficeCsv(book, csv.path());
        EXPECT_TRUE(r.wroteSomething()) << r.failure();
        return r.sheets(book);
    }
};

// The lines of a CSV text: the header line and those of the given 1-based rows.
std::string csvRows(const std::string& csv, int32_t first, int32_t last) {
    std::istringstream lines(csv);
    std::string out, line;
    for (int32_t row = 1; std::getline(lines, line); ++row)
        if (row == 1 || (row >= first && row <= last)) out += line + "\n";
    return out;
}

}  // namespace

TEST_F(XlsLeak, RowPartsHoldTheirOwnRowsAndNothingOfTheOthers) {
    const std::string src = markerBook();
    SplitRowsOptions o;
    o.files = {src};
    o.headerText = "1";
    o.linesText = "4";  // one department a part
    o.toNewFolder = true;
    o.outputFolder = out.path() + "/";
    RunReport report = run(o, host, xl::defaultApplicationFactory());
    ASSERT_EQ(report.files[0].status, FileOutcome::Status::Done) << report.files[0].reason;
    ASSERT_EQ(report.files[0].outputs.size(), 3u);
    const auto source = shown(src);
    for (size_t p = 0; p < 3; ++p) {
        const std::string& part = report.files[0].outputs[p];
        std::vector<std::string> lost;
        for (size_t q = 0; q < 3; ++q)
            if (q != p) lost.push_back(kDepartments[q]);
        expectPart(part, markersOf({kDepartments[p], "DATA", "S2", "S3"}), markersOf(lost));
        const auto sheets = shown(part);
        EXPECT_EQ(sheets.at("数据"), csvRows(source.at("数据"), 2 + 4 * int32_t(p), 5 + 4 * int32_t(p)));
        EXPECT_EQ(sheets.at("附表一"), source.at("附表一"));
    }
    EXPECT_EQ(xlrdCheck(report.files[0].outputs), "ok\n");
}

TEST_F(XlsLeak, ColumnGroupsHoldTheirOwnRowsAndNothingOfTheOthers) {
    const std::string src = markerBook();
    SplitByColumnOptions c;
    c.files = {src};
    c.headerText = "1";
    c.column = 1;
    c.naming = SplitByColumnOptions::Naming::CellText;
    c.outputFolder = out.path() + "/";
    RunReport report = run(c, host, xl::defaultApplicationFactory());
    ASSERT_EQ(report.files[0].status, FileOutcome::Status::Done) << report.files[0].reason;
    const auto source = shown(src);
    const std::vector<std::pair<std::string, std::string>> groups = {{"销售", "SALES"}, {"研发", "RD"}, {"财务", "FIN"}};
    std::vector<std::string> files;
    for (size_t g = 0; g < groups.size(); ++g) {
        const std::string part = out / ("部门_" + groups[g].first + ".xls");
        ASSERT_TRUE(fs::exists(part)) << part;
        files.push_back(part);
        std::vector<std::string> lost;
        for (const auto& [dept, key] : groups)
            if (key != groups[g].second) lost.push_back(key);
        expectPart(part, markersOf({groups[g].second, "DATA", "S2", "S3"}), markersOf(lost));
        EXPECT_EQ(shown(part).at("数据"), csvRows(source.at("数据"), 2 + 4 * int32_t(g), 5 + 4 * int32_t(g)));
    }
    EXPECT_EQ(xlrdCheck(files), "ok\n");
}

TEST_F(XlsLeak, SheetFilesHoldTheirOwnSheetAndNothingOfTheOthers) {
    const std::string src = markerBook();
    SplitSheetsOptions s;
    s.files = {src};
    s.naming = SplitSheetsOptions::Naming::SheetName;
    s.outputFolder = out.path() + "/";
    RunReport report = run(s, host, xl::defaultApplicationFactory());
    ASSERT_EQ(report.files[0].status, FileOutcome::Status::Done) << report.files[0].reason;
    const auto source = shown(src);
    const std::vector<std::pair<std::string, std::vector<std::string>>> sheets = {
        {"数据", {"SALES", "RD", "FIN", "DATA"}}, {"附表一", {"S2"}}, {"附表二", {"S3"}}};
    std::vector<std::string> files;
    for (const auto& [name, owners] : sheets) {
        const std::string part = out / (name + ".xls");
        ASSERT_TRUE(fs::exists(part)) << part;
        files.push_back(part);
        std::vector<std::string> lost;
        for (const auto& [other, theirs] : sheets)
            if (other != name) lost.insert(lost.end(), theirs.begin(), theirs.end());
        std::vector<std::string> lostMarkers = markersOf(lost);
        for (const auto& [other, theirs] : sheets)
            if (other != name) lostMarkers.push_back(other);  // the sheet's own name, in the sheet list and the summary
        expectPart(part, markersOf(owners), lostMarkers);
        const auto shownPart = shown(part);
        ASSERT_EQ(shownPart.size(), 1u);
        std::string expected = source.at(name);
        // 附表二!A7 shows a cell of the sheet that went.
        if (name == "附表二") expected.replace(expected.find("MK_SALES_CELL"), 13, "#REF!");
        EXPECT_EQ(shownPart.begin()->second, expected);
    }
    EXPECT_EQ(xlrdCheck(files), "ok\n");
}

// A part of k rows is about the size of those k rows saved on their own: the texts and the
// pictures of the other rows went with them.
TEST_F(XlsLeak, APartIsTheSizeOfItsRowsSavedAlone) {
    const std::string xlsx = in / "big.xlsx";
    auto made = test_support::runCommand("/usr/bin/python3 " + shellQuoted(kFixture) + " --size " + shellQuoted(xlsx) +
                                         " " + shellQuoted(in.path()));
    ASSERT_EQ(made.status, 0) << made.out;
    std::string failure;
    std::vector<std::string> books = {xlsx};
    for (const std::string& d : kDepartments) books.push_back(in / (d + ".xlsx"));
    ASSERT_TRUE(convertToXls(books, in.path(), failure)) << failure;

    SplitByColumnOptions c;
    c.files = {in / "big.xls"};
    c.headerText = "1";
    c.column = 1;
    c.naming = SplitByColumnOptions::Naming::CellText;
    c.outputFolder = out.path() + "/";
    RunReport report = run(c, host, xl::defaultApplicationFactory());
    ASSERT_EQ(report.files[0].status, FileOutcome::Status::Done) << report.files[0].reason;
    const std::vector<std::pair<std::string, std::string>> groups = {{"销售", "SALES"}, {"研发", "RD"}, {"财务", "FIN"}};
    for (const auto& [dept, key] : groups) {
        SCOPED_TRACE(key);
        // The rows on their own, written by the same writer.
        auto alone = engine::openWorkbook(in / (key + ".xls"));
        const std::string reference = out / (key + "-alone.xls");
        engine::saveWorkbook(*alone, reference, engine::FileFormat::Xls);
        const double part = double(fs::file_size(out / ("big_" + dept + ".xls")));
        const double own = double(fs::file_size(reference));
        EXPECT_LT(part, own * 1.2) << "the part is " << part << " bytes, its rows alone " << own;
        EXPECT_GT(part, own * 0.8) << "the part is " << part << " bytes, its rows alone " << own;
    }
}

namespace {

// For each output of a source: the cell texts of the source that the output's cells no
// longer show and that nothing else of the source holds (a note, a name, a header, a
// picture may repeat a cell's text), looked for in the output's texts and bytes. Every output
// must also open in xlrd with its structure checked.
constexpr const char* kCutTextsScript = R"PY(import sys, xlrd
sys.path.insert(0, sys.argv[1])
import xls_texts

def cell_texts(book):
    out = set()
    for sh in book.sheets():
        for r in range(sh.nrows):
            for v in sh.row_values(r):
                if isinstance(v, str) and v:
                    out.add(v)
    return out

def forms(t):
    out = [t.encode('utf-16-le'), t.encode('utf-8')]
    try:
        out.append(t.encode('latin-1'))
    except UnicodeEncodeError:
        pass
    return out

# The source's bytes but for its cell texts: the SST (with its CONTINUE records) and the
# label and formula result records.
src = sys.argv[2]
source = cell_texts(xlrd.open_workbook(src))
_, streams, texts = xls_texts.all_texts(src)
elsewhere = '\0'.join(t for w, t in texts if w not in ('SST', 'LABEL', 'STRING'))
rest = []
for name, body in streams.items():
    if name != 'Workbook':
        rest.append(body)
        continue
    skipping = False
    for rid, b in xls_texts.records(body):
        if rid == 0x003C and skipping:
            continue
        skipping = rid == 0x00FC
        if rid not in (0x00FC, 0x0204, 0x00D6, 0x0207):
            rest.append(b)
rest = b'\0'.join(rest)
for out in sys.argv[3:]:
    kept = cell_texts(xlrd.open_workbook(out, formatting_info=True))
    joined = '\0'.join(kept)
    cut = [t for t in source - kept if len(t) >= 4 and t not in joined and t not in elsewhere and
           not any(f in rest for f in forms(t))]
    data, streams, found = xls_texts.all_texts(out)
    shown = '\0'.join(t for w, t in found)
    for t in cut:
        if t in shown or any(f in data for f in forms(t)):
            print('LEAK', out, repr(t))
    print('checked', len(cut))
)PY";

std::vector<std::string> corpusXlsFiles(const std::string& corpus) {
    std::ifstream index(corpus + "/index.tsv");
    std::vector<std::string> files;
    std::string line;
    std::getline(index, line);
    while (std::getline(index, line)) {
        std::vector<std::string> cols;
        std::istringstream fields(line);
        for (std::string f; std::getline(fields, f, '\t');) cols.push_back(f);
        // path, repo, size, ext, format, mismatch, producer, opens, ...; encrypted is column 33, broken 39.
        if (cols.size() < 39 || cols[4] != "biff8" || cols[7] != "1" || !cols[32].empty() || cols[38] == "1") continue;
        files.push_back(cols[0]);
    }
    return files;
}

}  // namespace

TEST_F(XlsLeak, CorpusPartsHoldNoTextOfTheCellsTheyLost) {
    const std::string corpus = corpusDir();
    if (corpus.empty()) GTEST_SKIP() << "the workbook corpus is not here";
    const std::vector<std::string> files = corpusXlsFiles(corpus);
    ASSERT_FALSE(files.empty());
    size_t checked = 0;
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        const std::string src = corpus + "/" + name;
        std::unique_ptr<engine::Workbook> book;
        try {
            book = open(src);
        } catch (const Error&) {
            continue;  // a workbook the engine refuses is the reader's tests' business
        }
        const engine::Sheet& active = book->sheet(book->activeSheet());
        const int32_t lastRow = active.isWorksheet() ? active.usedRange().lastRow : 0;
        TempDir parts;
        std::vector<std::string> outputs;
        auto take = [&](const RunReport& r) {
            ASSERT_EQ(r.files.size(), 1u);
            for (const std::string& f : r.files[0].outputs) outputs.push_back(f);
            // Every drawing of the corpus is one the row deletion can edit.
            for (const std::string& n : r.notes) EXPECT_EQ(n.find("图形、批注框"), std::string::npos) << n;
        };
        if (lastRow > 1) {
            SplitRowsOptions o;
            o.files = {src};
            o.headerText = "1";
            o.linesText = std::to_string(std::max(1, (lastRow - 1 + 2) / 3));
            o.toNewFolder = true;
            o.outputFolder = parts.path() + "/rows-";
            fs::create_directories(parts / "rows-");
            take(run(o, host, xl::defaultApplicationFactory()));
            SplitByColumnOptions c;
            c.files = {src};
            c.headerText = "1";
            c.column = 1;
            c.naming = SplitByColumnOptions::Naming::Number;
            c.outputFolder = parts.path() + "/column/";
            fs::create_directories(parts / "column");
            take(run(c, host, xl::defaultApplicationFactory()));
        }
        if (book->sheetCount() > 1) {
            SplitSheetsOptions s;
            s.files = {src};
            s.naming = SplitSheetsOptions::Naming::SourceAndSheetNumber;
            s.outputFolder = parts.path() + "/sheets/";
            fs::create_directories(parts / "sheets");
            take(run(s, host, xl::defaultApplicationFactory()));
        }
        if (outputs.empty()) continue;
        std::vector<std::string> args = {kSource + "/tests/support", src};
        args.insert(args.end(), outputs.begin(), outputs.end());
        auto r = test_support::runPython(kCutTextsScript, args, ErrorOutput::Merged, 120);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("LEAK"), std::string::npos) << r.out;
        ++checked;
    }
    EXPECT_GT(checked, 0u);
}

// A pivot table's cache holds a copy of its source data: a sheet file keeps the caches of
// its own pivot tables (renumbered) and none of the others', in the globals and in the
// _SX_DB_CUR storage. The workbook is the corpus's pivot sample, made .xls by LibreOffice:
// Tabelle1 the data, Tabelle2 and Tabelle3 a pivot table each, on a cache of its own.
TEST_F(XlsLeak, SheetFilesKeepOnlyThePivotCachesOfTheirOwnPivotTables) {
    const std::string corpus = corpusDir();
    if (corpus.empty()) GTEST_SKIP() << "the workbook corpus is not here";
    const std::string xlsx = in / "pivots.xlsx";
    fs::copy_file(corpus + "/apache-poi/test-data/spreadsheet/ExcelPivotTableSample.xlsx", xlsx);
    std::string failure;
    ASSERT_TRUE(convertToXls({xlsx}, in.path(), failure)) << failure;
    SplitSheetsOptions s;
    s.files = {in / "pivots.xls"};
    s.naming = SplitSheetsOptions::Naming::SheetName;
    s.outputFolder = out.path() + "/";
    RunReport report = run(s, host, xl::defaultApplicationFactory());
    ASSERT_EQ(report.files[0].status, FileOutcome::Status::Done) << report.files[0].reason;
    // Per file: its cache streams (equal to the source's), then each SXSTREAMID's stream id
    // and each SXVIEW's cache index.
    auto r = test_support::runPython(
        "import sys\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "import xls_texts\n"
        "src = xls_texts.read_cfb(open(sys.argv[2], 'rb').read())\n"
        "for f in sys.argv[3:]:\n"
        "    s = xls_texts.read_cfb(open(f, 'rb').read())\n"
        "    caches = sorted(k for k in s if k.startswith('_SX_DB_CUR/'))\n"
        "    out = [k[11:] + ('' if s[k] == src.get(k) else '(changed)') for k in caches]\n"
        "    for rid, b in xls_texts.records(s['Workbook']):\n"
        "        if rid == 0x00D5: out.append('stream %d' % (b[0] | b[1] << 8))\n"
        "        if rid == 0x00B0: out.append('view %d' % (b[14] | b[15] << 8))\n"
        "    print(' '.join(out))\n",
        {kSource + "/tests/support", in / "pivots.xls", out / "Tabelle1.xls", out / "Tabelle2.xls", out / "Tabelle3.xls"});
    // Which pivot table LibreOffice puts on which cache varies from run to run.
    EXPECT_TRUE(r.out == "\n0002 stream 2 view 0\n0001 stream 1 view 0\n" ||
                r.out == "\n0001 stream 1 view 0\n0002 stream 2 view 0\n")
        << r.out;
    const auto source = shown(in / "pivots.xls");
    for (const char* sheet : {"Tabelle2", "Tabelle3"}) EXPECT_EQ(shown(out / (std::string(sheet) + ".xls")).at(sheet), source.at(sheet));
    EXPECT_EQ(xlrdCheck({out / "Tabelle1.xls", out / "Tabelle2.xls", out / "Tabelle3.xls"}), "ok\n");
}
