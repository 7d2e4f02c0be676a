// Formulas that cross from one workbook into another keep computing what they computed
// in their own workbook. Sources are written by openpyxl (and turned into .xls by
// LibreOffice); the program merges, inserts and unites them as a user would, from the
// command line; LibreOffice recalculates every formula of every output on load and
// must show the values the sources show. openpyxl and xlrd must read every output, and
// every .xlsx output must pass the package schemas.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <cstdlib>
#include <sstream>

#include "tests/support/oracle.h"
#include "tests/support/stored_results.h"

namespace fs = std::filesystem;
using namespace korvane::test_support;

namespace {

class Dir {
public:
    Dir() {
        static int n = 0;
        path_ = fs::temp_directory_path() / ("korvane-crossbook-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        fs::create_directories(path_);
    }
    ~Dir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

bool haveOracles() {
    return onPath("soffice") && havePythonModule("openpyxl") && havePythonModule("xlrd");
}

// x: A reads B and an empty sheet E and uses the name Rate (= B!$A$1); B reads A and a
// 3-D span; y: its own A and its own Rate. s (for inserting): S1 reads S3, the empty
// S2 and its name Tax; S3 holds data. t1/t2: targets, t2 with an S3 of its own.
// w1/w2 (for uniting): Data rows that read Rate!$A$1 of their own workbook.
const char* kWriteSources = R"(
import sys, openpyxl
d = sys.argv[1]
from openpyxl.workbook.defined_name import DefinedName

def name(wb, n, ref):
    try:
        wb.defined_names.append(DefinedName(n, attr_text=ref))
    except AttributeError:
        wb.defined_names[n] = DefinedName(n, attr_text=ref)

wb = openpyxl.Workbook(); a = wb.active; a.title = 'A'
b = wb.create_sheet('B'); e = wb.create_sheet('E')
a['A1'] = 5; a['B1'] = '=B!A1*2'; a['C1'] = '=Rate*10'; a['D1'] = '=E!A1+1'; a['E1'] = "='数据 1'!A1+3"
b['A1'] = 7; b['B1'] = '=A!A1+1'; b['B2'] = '=SUM(A:B!A1)'
c = wb.create_sheet('数据 1'); c['A1'] = 20
name(wb, 'Rate', 'B!$A$1')
wb.save(d + '/x.xlsx')

wb = openpyxl.Workbook(); a = wb.active; a.title = 'A'
a['A1'] = 100; a['B1'] = '=A1+1'; a['C1'] = '=Rate*2'
name(wb, 'Rate', 'A!$A$1')
wb.save(d + '/y.xlsx')

wb = openpyxl.Workbook(); s1 = wb.active; s1.title = 'S1'
s2 = wb.create_sheet('S2'); s3 = wb.create_sheet('S3')
s1['A1'] = 1; s1['B1'] = '=S3!A1+1'; s1['C1'] = '=S2!A1+Tax'; s1['D1'] = '=SUM(S3!A1:A3)'
s3['A1'] = 10; s3['A2'] = 20; s3['A3'] = 30
name(wb, 'Tax', 'S3!$A$2')
wb.save(d + '/s.xlsx')

for n, own in (('t1', False), ('t2', True)):
    wb = openpyxl.Workbook(); t = wb.active; t.title = 'T1'; t['A1'] = 'own'
    if own:
        o = wb.create_sheet('S3'); o['A1'] = 1000; o['A2'] = 2000; o['A3'] = 3000
        name(wb, 'Tax', 'S3!$A$3')
    wb.save(d + '/' + n + '.xlsx')

for n, rate in (('w1', 2), ('w2', 3)):
    wb = openpyxl.Workbook(); data = wb.active; data.title = 'Data'
    r = wb.create_sheet('Rate'); r['A1'] = rate
    data.append(['名称', '数量', '金额'])
    for i in range(2, 5):
        data.append(['x%d' % i, i * 10, '=B%d*Rate!$A$1' % i])
    wb.save(d + '/' + n + '.xlsx')
)";

// Sheet name -> cell -> value as LibreOffice computes it after recalculating.
using Values = std::map<std::string, std::map<std::string, std::string>>;

std::string columnName(size_t c) {
    std::string s;
    for (++c; c; c = (c - 1) / 26) s.insert(s.begin(), char('A' + (c - 1) % 26));
    return s;
}

std::map<std::string, std::string> parseCsv(const std::string& text) {
    std::map<std::string, std::string> cells;
    size_t row = 1, col = 0;
    std::string field;
    bool quoted = false, any = false;
    auto flush = [&] {
        if (!field.empty()) cells[columnName(col) + std::to_string(row)] = field;
        field.clear();
        any = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (quoted) {
            if (ch == '"' && i + 1 < text.size() && text[i + 1] == '"') field += '"', ++i;
            else if (ch == '"') quoted = false;
            else field += ch;
        } else if (ch == '"') {
            quoted = true;
            any = true;
        } else if (ch == ',') {
            flush();
            ++col;
        } else if (ch == '\n') {
            flush();
            ++row;
            col = 0;
        } else if (ch != '\r') {
            field += ch;
            any = true;
        }
    }
    if (any || !field.empty()) flush();
    return cells;
}

Values recalculated(const Dir& dir, const std::string& file) {
    CsvRequest request;
    request.recalculateOnLoad = true;
    CsvConversion csv = libreOfficeCsv(file, dir.file("lo"), request);
    EXPECT_TRUE(csv.wroteSomething()) << csv.failure();
    Values out;
    for (const auto& [sheet, text] : csv.sheets(file)) out[sheet] = parseCsv(text);
    return out;
}

std::string runKorvane(const std::string& args) {
    ProgramResult r = runProgram(KORVANE_BINARY, args, 120);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.out;
    // Nothing may be left behind: no formula kept as its value, no link dropped.
    EXPECT_EQ(r.out.find("以下内容未能完整保存"), std::string::npos) << args << "\n" << r.out;
    return r.out;
}

std::string q(const std::string& s) { return shellQuoted(s); }

void toXls(const Dir& dir, const std::vector<std::string>& stems) {
    std::string files;
    for (const std::string& s : stems) files += " " + q(dir.file(s + ".xlsx"));
    ProgramResult r = runCommand("cd " + q(dir.file("")) + " && soffice --headless --norestore -env:UserInstallation=file://" +
                                     dir.file("lo-convert") + " --convert-to 'xls:MS Excel 97' --outdir " + q(dir.file("")) +
                                     files,
                                 ErrorOutput::Merged, 180);
    for (const std::string& s : stems) ASSERT_TRUE(fs::exists(dir.file(s + ".xls"))) << r.out;
}

// Every output opens in the independent readers, and an .xlsx output passes the schemas
// and the package rules (every link part and relationship resolves).
void expectReadable(const std::string& file) {
    bool xls = file.size() > 4 && file.compare(file.size() - 4, 4, ".xls") == 0;
    const char* script = xls ? "import sys, xlrd\nxlrd.open_workbook(sys.argv[1], formatting_info=True)\n"
                             : "import sys, openpyxl\nopenpyxl.load_workbook(sys.argv[1])\n";
    ProgramResult r = runPython(script, {file});
    EXPECT_EQ(r.status, 0) << file << "\n" << r.out;
    if (!xls) {
        std::string validator = std::string(KORVANE_SOURCE_DIR) + "/../shared/schemas/validate_xlsx.py";
        if (!fs::exists(validator) || !havePythonModule("lxml")) return;
        ProgramResult v = runCommand("/usr/bin/python3 " + q(validator) + " " + q(file) + " --excel-rules");
        EXPECT_EQ(v.status, 0) << v.out;
    }
}

std::string formulaText(const std::string& file, const std::string& sheet, const std::string& cell) {
    ProgramResult r = runPython("import sys, openpyxl\nprint(openpyxl.load_workbook(sys.argv[1])[sys.argv[2]][sys.argv[3]].value)\n",
                                {file, sheet, cell}, ErrorOutput::Discarded);
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == '\r')) r.out.pop_back();
    return r.out;
}

// No output keeps a formula result its formula no longer computes.
void expectNoStaleResults(const Dir& dir, const std::string& file) {
    StoredResultsCheck check = checkStoredResults(file, dir.file("stored"));
    if (!check.skipped.empty()) return;
    EXPECT_TRUE(check.problems.empty()) << file << "\n" << check.report();
}

struct Expect {
    const char* sheet;
    const char* cell;
    const char* value;
};

void expectValues(const Values& got, const std::string& file, std::initializer_list<Expect> expected) {
    for (const Expect& e : expected) {
        auto s = got.find(e.sheet);
        if (s == got.end()) {
            ADD_FAILURE() << file << ": no sheet " << e.sheet;
            continue;
        }
        auto c = s->second.find(e.cell);
        EXPECT_EQ(c == s->second.end() ? std::string("(empty)") : c->second, e.value)
            << file << " " << e.sheet << "!" << e.cell;
    }
}

class CrossBook : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveOracles()) GTEST_SKIP() << "needs soffice, python3-openpyxl and python3-xlrd";
        ProgramResult r = runPython(kWriteSources, {dir.file("")});
        ASSERT_EQ(r.status, 0) << r.out;
        // As a spreadsheet program leaves them: every formula with its result stored, so
        // that a result an output keeps can be checked against what it computes.
        std::string files;
        for (const char* stem : {"x", "y", "s", "t1", "t2", "w1", "w2"}) files += " " + q(dir.file(std::string(stem) + ".xlsx"));
        ProgramResult c = runCommand("soffice --headless --norestore -env:UserInstallation=file://" + dir.file("lo-results") +
                                         " --convert-to xlsx --outdir " + q(dir.file("with-results")) + files,
                                     ErrorOutput::Merged, 180);
        for (const char* stem : {"x", "y", "s", "t1", "t2", "w1", "w2"}) {
            std::string made = dir.file(std::string("with-results/") + stem + ".xlsx");
            ASSERT_TRUE(fs::exists(made)) << c.out;
            fs::rename(made, dir.file(std::string(stem) + ".xlsx"));
        }
    }
    Dir dir;
};

}  // namespace

TEST_F(CrossBook, MergedWorkbooksComputeWhatTheirSourcesComputed) {
    toXls(dir, {"x", "y"});
    struct Run {
        std::string in, out, options;
        std::string a;  // the name x's sheet A gets
    } runs[] = {
        {"x.xlsx y.xlsx", "m.xlsx", "", "A (2)"},
        {"x.xlsx y.xlsx", "named.xlsx", "--name-after-files", "x-A"},
        {"x.xls y.xls", "m.xls", "", "A (2)"},
        {"x.xlsx y.xls", "mixed.xlsx", "", "A (2)"},
        {"x.xls y.xlsx", "mixed.xls", "--name-after-files", "x-A"},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.out);
        std::string in;
        std::istringstream names(run.in);
        for (std::string f; names >> f;) in += " " + q(dir.file(f));
        runKorvane("merge-books" + in + " -o " + q(dir.file(run.out)) + " " + run.options + " --yes");
        expectReadable(dir.file(run.out));
        expectNoStaleResults(dir, dir.file(run.out));
        Values v = recalculated(dir, dir.file(run.out));
        const bool named = run.options.find("name-after") != std::string::npos;
        const std::string b = named ? "x-B" : "B", y = named ? "y-A" : "A";
        const std::string d = named ? "x-数据 1" : "数据 1";
        expectValues(v, run.out, {
            {run.a.c_str(), "B1", "14"},   // B!A1*2
            {run.a.c_str(), "C1", "70"},   // Rate*10, x's Rate = B!A1
            {run.a.c_str(), "D1", "1"},    // the empty E stayed behind: read from x
            {run.a.c_str(), "E1", "23"},
            {b.c_str(), "B1", "6"},        // A!A1+1 reads x's A, not y's
            {d.c_str(), "A1", "20"},
            {y.c_str(), "B1", "101"},
            {y.c_str(), "C1", "200"},      // y's own Rate
        });
        // SUM(A:B!A1) spans the copies. LibreOffice 7 reads no quoted 3-D span from an
        // .xlsx ('A (2):B'!A1 gives #NAME? there, as in a file Excel wrote), so the .xlsx
        // outputs show the span by its text.
        if (run.out.find(".xlsx") == std::string::npos)
            expectValues(v, run.out, {{b.c_str(), "B2", "12"}});
        else
        {
            // (LibreOffice, which gave the sources their results, writes the span's cell as A1:A1.)
            std::string text = formulaText(dir.file(run.out), b, "B2");
            EXPECT_TRUE(text == "=SUM('" + run.a + ":" + b + "'!A1)" || text == "=SUM('" + run.a + ":" + b + "'!A1:A1)")
                << text;
        }
    }
}

TEST_F(CrossBook, InsertedSheetsReadTheirOwnWorkbook) {
    toXls(dir, {"s", "t1", "t2"});
    fs::copy_file(dir.file("t1.xlsx"), dir.file("t1b.xlsx"));
    runKorvane("insert-sheets --source " + q(dir.file("s.xlsx")) + " " + q(dir.file("t1.xlsx")) + " " + q(dir.file("t2.xlsx")) +
            " " + q(dir.file("t2.xls")));
    runKorvane("insert-sheets --source " + q(dir.file("s.xls")) + " " + q(dir.file("t1.xls")) + " " + q(dir.file("t1b.xlsx")));
    for (const char* out : {"t1.xlsx", "t2.xlsx", "t2.xls", "t1.xls", "t1b.xlsx"}) {
        SCOPED_TRACE(out);
        expectReadable(dir.file(out));
        expectNoStaleResults(dir, dir.file(out));
        Values v = recalculated(dir, dir.file(out));
        const bool own = std::string(out).rfind("t2", 0) == 0;
        const char* s3 = own ? "S3 (2)" : "S3";
        expectValues(v, out, {
            {"S1", "B1", "11"},   // S3!A1+1: the copy of S3, never the target's own
            {"S1", "C1", "20"},   // the empty S2 (not inserted) from s, plus s's Tax
            {"S1", "D1", "60"},
            {s3, "A1", "10"},
        });
        if (own) expectValues(v, out, {{"S3", "A1", "1000"}});
    }
}

TEST_F(CrossBook, UnitedRowsReadTheirOwnWorkbooksOtherSheets) {
    toXls(dir, {"w1", "w2"});
    for (const char* out : {"u.xlsx", "u.xls"}) {
        SCOPED_TRACE(out);
        runKorvane("unite " + q(dir.file("w1.xlsx")) + " " + q(dir.file("w2.xls")) + " --header 1 -o " + q(dir.file(out)) +
                " --yes");
        expectReadable(dir.file(out));
        expectNoStaleResults(dir, dir.file(out));
        Values v = recalculated(dir, dir.file(out));
        expectValues(v, out, {
            {"Data", "C2", "40"},  {"Data", "C4", "80"},     // w1's rows: its own Rate 2
            {"Data", "C5", "60"},  {"Data", "C7", "120"},    // w2's rows: w2's Rate 3
            {"Data", "A5", "x2"},
        });
    }
}

// Real workbooks with links to other files of their own, by other programs: merged
// (sheets named after their files, so each output sheet names its source), every sheet
// of the output shows, recalculated, what its source sheet shows.
TEST_F(CrossBook, MergedCorpusWorkbooksKeepTheirLinksAndResults) {
    const char* corpus = std::getenv("KORVANE_CORPUS_DIR");
    std::string base = corpus ? corpus : KORVANE_CORPUS_DIR;
    const std::vector<std::string> names = {"bug67784.xlsx", "27364.xls", "multibookFormulaB.xls"};
    std::string in;
    for (const std::string& n : names) {
        fs::path from = fs::path(base) / "apache-poi/test-data/spreadsheet" / n;
        if (!fs::exists(from)) GTEST_SKIP() << "corpus file missing: " << from;
        fs::copy_file(from, dir.file(n));
        in += " " + q(dir.file(n));
    }
    // What an .xls output should show is what LibreOffice shows for its own .xls of the
    // source: the two formats differ in what they can hold (a boolean result shows as a
    // number there, a function of a later version stays a value).
    fs::create_directories(dir.file("as-xls"));
    for (const std::string& n : names) fs::copy_file(dir.file(n), dir.file("as-xls/" + n));
    ProgramResult converted = runCommand("cd " + q(dir.file("as-xls")) + " && soffice --headless --norestore -env:UserInstallation=file://" +
                                             dir.file("lo-convert") + " --convert-to 'xls:MS Excel 97' --outdir " +
                                             q(dir.file("as-xls/out")) + " " + q(dir.file("as-xls/" + names[0])),
                                         ErrorOutput::Merged, 180);
    ASSERT_TRUE(fs::exists(dir.file("as-xls/out/bug67784.xls"))) << converted.out;
    std::map<std::string, Values> asXlsx, asXls;
    for (const std::string& n : names) {
        std::string stem = fs::path(n).stem().string();
        asXlsx[stem] = recalculated(dir, dir.file(n));
        asXls[stem] = n == names[0] ? recalculated(dir, dir.file("as-xls/out/bug67784.xls")) : asXlsx[stem];
    }
    for (const char* out : {"links.xlsx", "links.xls"}) {
        SCOPED_TRACE(out);
        const std::map<std::string, Values>& sources = std::string(out).find(".xlsx") != std::string::npos ? asXlsx : asXls;
        ProgramResult r = runProgram(KORVANE_BINARY, "merge-books" + in + " -o " + q(dir.file(out)) + " --name-after-files --yes");
        ASSERT_EQ(r.status, 0) << r.out;
        // Every link comes along: nothing about them is named as left behind.
        EXPECT_EQ(r.out.find("外部"), std::string::npos) << r.out;
        expectReadable(dir.file(out));
        Values got = recalculated(dir, dir.file(out));
        size_t compared = 0;
        for (const auto& [sheet, cells] : got) {
            size_t dash = sheet.find('-');
            ASSERT_NE(dash, std::string::npos) << sheet;
            const Values& from = sources.at(sheet.substr(0, dash));
            auto it = from.find(sheet.substr(dash + 1));
            ASSERT_NE(it, from.end()) << sheet;
            auto expected = it->second;
            auto shown = cells;
            if (std::string(out).find(".xlsx") == std::string::npos && sheet == "bug67784-Sheet1") {
                // FLOOR(x,1,2) of a later version and a name the workbook lacks: .xls holds
                // neither formula. The output keeps their results (named after the run),
                // LibreOffice's own conversion writes #N/A; both are errors.
                for (const char* cell : {"A7", "A8"}) expected.erase(cell), shown.erase(cell);
            }
            EXPECT_EQ(shown, expected) << sheet;
            ++compared;
        }
        EXPECT_GE(compared, 3u);
    }
}
