// Tables of a sheet a split cuts: cut in the middle a table shrinks to its kept rows,
// keeping its header and its totals row; without its totals row it has none; without its
// header, or lying wholly in cut rows, it goes; stacked tables stay apart. openpyxl reads
// the tables back (their ranges, totals and column names against the header cells) and
// the schema checker, which knows Excel's table rules, passes every output.

#include "split/core/split_by_column.h"
#include "split/core/split_rows.h"
#include "split/tests/run_test_support.h"
#include "tests/support/oracle.h"
#include "tests/support/xlsx_schema.h"

using namespace korvane;
using namespace korvane::split;
using namespace korvane::split::test;

namespace {

// One line per table: name, range, totals rows, and whether every header cell names its
// column; then the totals attributes its columns keep.
std::string tablesOf(const std::string& path) {
    static const char* script =
        "import sys, openpyxl\n"
        "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
        "for n in sorted(ws.tables):\n"
        "    t = ws.tables[n]\n"
        "    first = ws[t.ref][0]\n"
        "    heads = [str(c.value) for c in first] == [c.name for c in t.tableColumns]\n"
        "    totals = [(c.totalsRowLabel, c.totalsRowFunction) for c in t.tableColumns if c.totalsRowLabel or c.totalsRowFunction]\n"
        "    print(n, t.ref, t.totalsRowCount or 0, 'heads' if heads else 'HEADS DIFFER', totals or '')\n";
    return test_support::runPython(script, {path}, test_support::ErrorOutput::Merged).out;
}

class SplitTables : public RunTest {
protected:
    void SetUp() override {
        RunTest::SetUp();
        if (IsSkipped()) return;
        if (!test_support::havePythonModule("openpyxl")) GTEST_SKIP() << "python3-openpyxl is not installed";
        source = in / "tables.xlsx";
        std::string script = std::string(KORVANE_SOURCE_DIR) + "/split/tests/fixtures/make_table_fixture.py";
        auto r = test_support::runCommand("/usr/bin/python3 " + test_support::shellQuoted(script) + " " +
                                          test_support::shellQuoted(source));
        ASSERT_EQ(r.status, 0) << r.out;
    }

    void expectTables(const std::string& output, const std::string& expected) {
        SCOPED_TRACE(output);
        EXPECT_EQ(tablesOf(output), expected);
        test_support::SchemaCheck schema = test_support::checkXlsxSchema(output);
        if (schema.ran) {
            EXPECT_TRUE(schema.valid) << schema.output;
        }
    }

    std::string source;
};

}  // namespace

TEST_F(SplitTables, ByColumnTablesShrinkToTheirKeptRowsOrGo) {
    SplitByColumnOptions o;
    o.files = {source};
    o.headerText = "1";
    o.column = 13;
    o.naming = SplitByColumnOptions::Naming::CellText;
    o.outputFolder = out.path() + "/";
    RunReport report = run(o, host, xl::defaultApplicationFactory());
    ASSERT_EQ(report.files[0].status, FileOutcome::Status::Done) << report.files[0].reason;
    // x keeps rows 1-3, 5, 7, 8: 合计表 loses a data row but keeps its totals, the stacked
    // tables both lose rows and stay apart, 整表 (rows 11-13) goes.
    expectTables(out / "tables_x.xlsx",
                 "上表 J2:K3 0 heads \n"
                 "下表 J4:K6 0 heads \n"
                 "合计表 D3:E5 1 heads [('合计', None), (None, 'sum')]\n"
                 "居中表 A1:B6 0 heads \n");
    // y keeps rows 1, 4, 6, 9-13: the tables whose headers were cut go, 整表 moves up whole.
    expectTables(out / "tables_y.xlsx",
                 "居中表 A1:B4 0 heads \n"
                 "整表 G6:H8 0 heads \n");
}

TEST_F(SplitTables, ByRowsTablesLoseHeadersTotalsAndWholeSpans) {
    SplitRowsOptions o;
    o.files = {source};
    o.headerText = "1";
    o.linesText = "3";
    o.toNewFolder = true;
    o.outputFolder = out.path() + "/";
    RunReport report = run(o, host, xl::defaultApplicationFactory());
    ASSERT_EQ(report.files[0].status, FileOutcome::Status::Done) << report.files[0].reason;
    ASSERT_EQ(report.files[0].outputs.size(), 4u);
    // Rows 2-4: 合计表 without its totals row (and without the totals of its columns), 上表 whole.
    expectTables(report.files[0].outputs[0],
                 "上表 J2:K4 0 heads \n"
                 "合计表 D3:E4 0 heads \n"
                 "居中表 A1:B4 0 heads \n");
    // Rows 5-7: 下表 keeps its header, 合计表 and 上表 lost theirs.
    expectTables(report.files[0].outputs[1],
                 "下表 J2:K4 0 heads \n"
                 "居中表 A1:B4 0 heads \n");
    expectTables(report.files[0].outputs[2], "居中表 A1:B3 0 heads \n");
    // Rows 11-13: 居中表 would be its header alone and goes; 整表 moves up whole.
    expectTables(report.files[0].outputs[3], "整表 G2:H4 0 heads \n");
}
