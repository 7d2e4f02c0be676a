// Splitting by rows on real workbooks: parts, names, header rows, other sheets.

#include <filesystem>

#include "engine/model/error.h"
#include "split/core/split_rows.h"
#include "split/tests/run_test_support.h"

using namespace korvane;
using namespace korvane::split;
using namespace korvane::split::test;
namespace fs = std::filesystem;

namespace {

using Mode = SplitRowsOptions::Mode;
using Naming = SplitRowsOptions::Naming;

// Labels run R1 to Rn in order, so a test can tell which source row a cell came from: with the
// header in row 1, Rk sits in row k+1. Zero gives an empty list.
std::vector<std::string> regions(int n) {
    std::vector<std::string> r;
    for (int i = 0; i < n; ++i) r.push_back("R" + std::to_string(i + 1));
    return r;
}

// Adds an options builder to RunTest, which supplies the in and out folders and the scripted host
// that these tests read back.
class SplitRowsRun : public RunTest {
protected:
    // The mode decides which text field receives the count; the other one keeps its default.
    // Naming is left alone as well, and the tests that don't set it expect numbered names such as
    // data_1.xlsx.
    SplitRowsOptions options(std::vector<std::string> files, Mode mode, int count, int header) {
        SplitRowsOptions o;
        o.files = std::move(files);
        o.mode = mode;
        (mode == Mode::RowsPerFile ? o.linesText : o.newDocsText) = std::to_string(count);
        // Header and count travel as text, so the run has to parse them itself, and a test can
        // overwrite them with something that is not a number.
        o.headerText = std::to_string(header);
        o.toNewFolder = true;
        o.outputFolder = out.path() + "/";
        return o;
    }
};

// Row numbers (column B holds each source row's own number) of an output's active sheet.
std::vector<std::string> sourceRows(const engine::Workbook& wb, int32_t from) {
    return columnTexts(wb.sheet(wb.activeSheet()), 2, from);
}

}  // namespace

// Seven data rows at three per file give 2-4, 5-7 and a short last part 8-8. The row numbers in
// the names are source rows, not rows of the output, and a single-row part still shows both ends.
TEST_F(SplitRowsRun, WorkedExampleRowsPerFileWithRowRangeNames) {
    std::string src = makeSales("data.xlsx", {regions(7)});  // header in row 1, data rows 2-8
    SplitRowsOptions o = options({src}, Mode::RowsPerFile, 3, 1);
    o.naming = Naming::RowRange;
    RunReport report = run(o, host, xl::defaultApplicationFactory());

    EXPECT_EQ(out.fileNames(), (std::vector<std::string>{"data_2行-4行.xlsx", "data_5行-7行.xlsx", "data_8行-8行.xlsx"}));
    ASSERT_EQ(report.files.size(), 1u);
    EXPECT_EQ(report.files[0].status, FileOutcome::Status::Done);
    const std::vector<std::vector<std::string>> expected = {{"2", "3", "4"}, {"5", "6", "7"}, {"8"}};
    // Outputs are listed in part order, so p picks both the file and the source rows it should
    // hold.
    for (size_t p = 0; p < 3; ++p) {
        auto wb = open(report.files[0].outputs[p]);
        const engine::Sheet& s = wb->sheet(wb->activeSheet());
        EXPECT_EQ(s.name(), "数据");
        EXPECT_EQ(columnTexts(s, 1, 1).front(), "地区");  // header on top
        EXPECT_EQ(sourceRows(*wb, 2), expected[p]);
        // Formulas follow their rows: row 2 of every output doubles its own B.
        EXPECT_EQ(s.formula(2, 3).value_or(""), "B2*2");
        // The other sheet travels along unchanged.
        const engine::Sheet* notes = wb->findSheet("说明");
        ASSERT_NE(notes, nullptr);
        // The 42 in row 3 is the result of A2*2 on the 21 above it; the next check makes sure the
        // formula survived and not just its value.
        EXPECT_EQ(columnTexts(*notes, 1), (std::vector<std::string>{"备注", "21", "42"}));
        EXPECT_EQ(notes->formula(3, 1).value_or(""), "A2*2");
    }
    // The first progress line names file 1, part 1. The last one is empty, so no stale progress
    // text remains after the run.
    EXPECT_EQ(host.progressLines.front(), "拆分第1个文件的第 1 份");
    EXPECT_EQ(host.progressLines.back(), "");
    EXPECT_EQ(host.texts(), std::vector<std::string>{"文档分拆完成！"});
    // Three yields for three parts written.
    EXPECT_EQ(host.yields, 3);
    // The source itself is never changed.
    EXPECT_EQ(sourceRows(*open(src), 2).size(), 7u);
}

// 10 / 3 gives 3 rows per file with 1 left over. The parts hold 2-4, 5-7 and 8-11, so the last
// file has four rows and no fourth file appears.
TEST_F(SplitRowsRun, NumberOfFilesGivesTheRemainderToTheLastFile) {
    std::string src = makeSales("data.xlsx", {regions(10)});  // data rows 2-11
    SplitRowsOptions o = options({src}, Mode::NumberOfFiles, 3, 1);
    o.naming = Naming::Number;
    RunReport report = run(o, host, xl::defaultApplicationFactory());
    EXPECT_EQ(out.fileNames(), (std::vector<std::string>{"data_1.xlsx", "data_2.xlsx", "data_3.xlsx"}));
    EXPECT_EQ(sourceRows(*open(out / "data_3.xlsx"), 2), (std::vector<std::string>{"8", "9", "10", "11"}));
}

// Five data rows at two per file give 3-4, 5-6 and 7. The last part is the one examined, because
// there the most rows between header and data have been removed: source row 7 has to move up to
// row 3.
TEST_F(SplitRowsRun, MergedTitleRowsStayOnTopOfEveryPart) {
    std::string src = makeSales("title.xlsx", {regions(5), /*titled=*/true});  // header rows 1-2, data 3-7
    SplitRowsOptions o = options({src}, Mode::RowsPerFile, 2, 2);
    RunReport report = run(o, host, xl::defaultApplicationFactory());
    ASSERT_EQ(report.files[0].outputs.size(), 3u);
    auto last = open(report.files[0].outputs[2]);
    const engine::Sheet& s = last->sheet(last->activeSheet());
    EXPECT_EQ(columnTexts(s, 1, 1), (std::vector<std::string>{"销售表", "地区", "R5"}));
    ASSERT_EQ(s.merges().size(), 1u);
    // Exactly one merge, the title across columns 1 to 3 of row 1, must remain after the rows
    // below it are cut out.
    EXPECT_EQ(s.merges()[0], (engine::Area{1, 1, 1, 3}));
    // Bold is reached in steps, from the cell's effective style to its format and then to the
    // font. This shows that the style ids in the output still point at the right font.
    EXPECT_TRUE(last->styles.font(last->styles.cellFormat(s.effectiveStyle(2, 1)).fontId).bold);
    // In the source this formula stood in row 7. It must now refer to its new row, while the
    // constant beside it still reads 7 and so proves which row it was.
    EXPECT_EQ(s.formula(3, 3).value_or(""), "B3*2");
    EXPECT_EQ(s.value(3, 2).number, 7);
}

// Taking the row count 7 for the last row number would stop at row 7 and lose rows 8 and 9. With
// four rows per file the right split is 4-7 and 8-9.
TEST_F(SplitRowsRun, UsedRangeBelowRowOneKeepsItsLastRows) {
    // Header in row 3, data rows 4-9: the used range has 7 rows but ends at row 9.
    std::string src = makeSales("low.xlsx", {regions(6), false, 3});
    SplitRowsOptions o = options({src}, Mode::RowsPerFile, 4, 3);
    RunReport report = run(o, host, xl::defaultApplicationFactory());
    ASSERT_EQ(report.files[0].outputs.size(), 2u);
    // Three header rows are kept on top, blank ones included, so data begins at row 4 in each
    // part.
    EXPECT_EQ(sourceRows(*open(report.files[0].outputs[0]), 4), (std::vector<std::string>{"4", "5", "6", "7"}));
    EXPECT_EQ(sourceRows(*open(report.files[0].outputs[1]), 4), (std::vector<std::string>{"8", "9"}));
}

TEST_F(SplitRowsRun, NoHeaderRowsStartsAtRowOne) {
    std::string src = makeSales("data.xlsx", {regions(3)});  // rows 1-4 with H = 0
    SplitRowsOptions o = options({src}, Mode::RowsPerFile, 2, 0);
    // Replaces the "0" set by the builder: an empty header field must count as no header rows.
    o.headerText = "";
    o.naming = Naming::RowRange;
    run(o, host, xl::defaultApplicationFactory());
    EXPECT_EQ(out.fileNames(), (std::vector<std::string>{"data_1行-2行.xlsx", "data_3行-4行.xlsx"}));
    // Without header rows the heading is ordinary data. It lands in the first part as row 1 and is
    // not repeated on top of the second.
    EXPECT_EQ(columnTexts(open(out / "data_1行-2行.xlsx")->sheet(0), 1), (std::vector<std::string>{"地区", "R1"}));
}

// 2 / 4 gives 0 rows per file and a remainder of 2, which goes to the last file. Parts 1 to 3
// therefore hold the header alone and part 4 holds both rows, which is where the 3 in the question
// comes from.
TEST_F(SplitRowsRun, MoreFilesThanRowsAsksFirstAndYesGivesHeaderOnlyParts) {
    std::string src = makeSales("data.xlsx", {regions(2)});  // data rows 2-3
    SplitRowsOptions o = options({src}, Mode::NumberOfFiles, 4, 1);
    host.answers = {Answer::Yes};
    RunReport report = run(o, host, xl::defaultApplicationFactory());
    ASSERT_GE(host.shown.size(), 1u);
    const Shown& q = host.shown[0];
    EXPECT_EQ(q.text, "将生成 4 个文件，其中 3 个只有表头行，是否继续？");
    EXPECT_TRUE(q.question);
    EXPECT_EQ(q.buttons, Buttons::YesNo);
    // No is the default, so simply pressing Enter does not create the header-only files.
    EXPECT_EQ(q.defaultAnswer, Answer::No);
    EXPECT_EQ(q.icon, Icon::Question);
    EXPECT_EQ(q.caption, "Tessaline");
    EXPECT_EQ(host.texts(), (std::vector<std::string>{q.text, "文档分拆完成！"}));
    EXPECT_EQ(report.files[0].status, FileOutcome::Status::Done);
    EXPECT_EQ(out.fileNames().size(), 4u);
    EXPECT_EQ(sourceRows(*open(out / "data_1.xlsx"), 2), std::vector<std::string>{});
    EXPECT_EQ(columnTexts(open(out / "data_1.xlsx")->sheet(0), 1), std::vector<std::string>{"地区"});
    EXPECT_EQ(sourceRows(*open(out / "data_4.xlsx"), 2), (std::vector<std::string>{"2", "3"}));
}

// With three files asked for, two rows and one row both come to 0 per file, so the last file takes
// everything and two stay header-only. Three rows come to one each and need no question.
TEST_F(SplitRowsRun, HeaderOnlyPartsAnsweredNoSkipThatSourceOnly) {
    std::string few = makeSales("few.xlsx", {regions(2)});
    std::string many = makeSales("many.xlsx", {regions(3)});  // 3 files for 3 rows: no question
    std::string other = makeSales("other.xlsx", {regions(1)});
    SplitRowsOptions o = options({few, many, other}, Mode::NumberOfFiles, 3, 1);
    // The answers are used in the order the questions come: the first for few.xlsx, the second for
    // other.xlsx. The file between them uses none.
    host.answers = {Answer::No, Answer::No};
    RunReport report = run(o, host, xl::defaultApplicationFactory());
    EXPECT_EQ(out.fileNames(), (std::vector<std::string>{"many_1.xlsx", "many_2.xlsx", "many_3.xlsx"}));
    EXPECT_EQ(report.files[0].status, FileOutcome::Status::Declined);
    EXPECT_EQ(report.files[1].status, FileOutcome::Status::Done);
    EXPECT_EQ(report.files[2].status, FileOutcome::Status::Declined);
    // Asked once for each source that needs it, each with its own counts.
    ASSERT_EQ(host.shown.size(), 4u);
    EXPECT_EQ(host.shown[0].text, "将生成 3 个文件，其中 2 个只有表头行，是否继续？");
    EXPECT_EQ(host.shown[1].text, "将生成 3 个文件，其中 2 个只有表头行，是否继续？");
    EXPECT_EQ(host.shown[2].text, "文档分拆完成！");
    EXPECT_EQ(host.shown[3].text, "以下 2 个文件未拆分：\n" + few + "：将生成 3 个文件，其中 2 个只有表头行，按选择未拆分\n" +
                                      other + "：将生成 3 个文件，其中 2 个只有表头行，按选择未拆分");
    EXPECT_TRUE(report.anySkipped());
}

// The part count follows from the rows here, so 1000 rows per file over two data rows means one
// part, with no empty ones to ask about.
TEST_F(SplitRowsRun, RowsPerFileNeverAsksAboutHeaderOnlyParts) {
    std::string src = makeSales("data.xlsx", {regions(2)});
    RunReport report = run(options({src}, Mode::RowsPerFile, 1000, 1), host, xl::defaultApplicationFactory());
    EXPECT_EQ(out.fileNames(), std::vector<std::string>{"data_1.xlsx"});
    EXPECT_EQ(host.texts(), std::vector<std::string>{"文档分拆完成！"});
}

// Excel does not accept square brackets in a workbook's file name, hence the detour. The exact
// folder listing also shows that no temporary file stays behind in the output folder.
TEST_F(SplitRowsRun, BracketsInTheNameGoThroughATemporaryFile) {
    std::string src = makeSales("[Q1] data.xlsx", {regions(4)});
    SplitRowsOptions o = options({src}, Mode::RowsPerFile, 2, 1);
    o.naming = Naming::RowRange;
    run(o, host, xl::defaultApplicationFactory());
    EXPECT_EQ(out.fileNames(), (std::vector<std::string>{"[Q1] data_2行-3行.xlsx", "[Q1] data_4行-5行.xlsx"}));
    EXPECT_EQ(sourceRows(*open(out / "[Q1] data_4行-5行.xlsx"), 2), (std::vector<std::string>{"4", "5"}));
}

TEST_F(SplitRowsRun, BesideTheSourceWritesIntoItsFolder) {
    std::string src = makeSales("data.xlsx", {regions(3)});
    SplitRowsOptions o = options({src}, Mode::RowsPerFile, 5, 1);
    // The output folder is still filled in, yet must be ignored: the part appears in the source's
    // own folder, next to data.xlsx.
    o.toNewFolder = false;
    run(o, host, xl::defaultApplicationFactory());
    EXPECT_EQ(in.fileNames(), (std::vector<std::string>{"data.xlsx", "data_1.xlsx"}));
}

TEST_F(SplitRowsRun, HeaderOnlySheetWritesNothingAndIsListed) {
    // No regions means a header row with nothing below it.
    std::string empty = makeSales("empty.xlsx", {{}});
    std::string good = makeSales("good.xlsx", {regions(2)});
    SplitRowsOptions o = options({empty, good}, Mode::RowsPerFile, 5, 1);
    RunReport report = run(o, host, xl::defaultApplicationFactory());
    EXPECT_EQ(out.fileNames(), std::vector<std::string>{"good_1.xlsx"});
    EXPECT_EQ(report.files[0].status, FileOutcome::Status::NothingToSplit);
    ASSERT_EQ(host.shown.size(), 2u);
    // The finished message comes first even when a source gave no file; the list of such sources
    // follows it.
    EXPECT_EQ(host.shown[0].text, "文档分拆完成！");
    EXPECT_NE(host.shown[1].text.find(empty + "：活动工作表“数据”在前 1 行表头以下没有数据行"), std::string::npos);
}

TEST_F(SplitRowsRun, BadFilesAreSkippedAndListedAfterTheGoodOnesAreSplit) {
    std::string good1 = makeSales("a.xlsx", {regions(2)});
    std::string missing = in / "missing.xlsx";
    std::string corrupt = in / "corrupt.xlsx";
    // Begins with the ZIP signature, so a look at the first bytes takes it for an xlsx file and
    // the failure comes later, on reading the archive.
    writeFile(corrupt, std::string("PK\x03\x04", 4) + "not really a zip archive");
    std::string good2 = makeSales("b.xlsx", {regions(2)});
    std::vector<std::string> files = {good1, missing, corrupt};
    std::string encrypted;
    // The encrypted workbook is tested only where the corpus exists. Its path stays empty
    // otherwise, and index 3 of the report then belongs to good2, so the later checks on that
    // index depend on this string.
    if (std::string corpus = corpusDir(); !corpus.empty()) {
        encrypted = corpus + "/apache-poi/test-data/poifs/extenxls_pwd123.xlsx";
        files.push_back(encrypted);
    }
    // A good file goes last to show that the run carries on after the failures.
    files.push_back(good2);
    SplitRowsOptions o = options(files, Mode::RowsPerFile, 5, 1);
    RunReport report = run(o, host, xl::defaultApplicationFactory());

    EXPECT_EQ(out.fileNames(), (std::vector<std::string>{"a_1.xlsx", "b_1.xlsx"}));
    EXPECT_TRUE(report.anySkipped());
    EXPECT_EQ(report.files[1].status, FileOutcome::Status::Failed);
    EXPECT_NE(report.files[1].reason.find("文件不存在"), std::string::npos);
    EXPECT_EQ(report.files[2].status, FileOutcome::Status::Failed);
    ASSERT_EQ(host.shown.size(), 2u);
    EXPECT_EQ(host.shown[0].text, "文档分拆完成！");
    const std::string& summary = host.shown[1].text;
    EXPECT_EQ(host.shown[1].icon, Icon::Exclamation);
    EXPECT_NE(summary.find(missing + "："), std::string::npos);
    EXPECT_NE(summary.find(corrupt + "："), std::string::npos);
    if (!encrypted.empty()) {
        EXPECT_EQ(report.files[3].status, FileOutcome::Status::Failed);
        EXPECT_NE(summary.find(encrypted + "："), std::string::npos);
    }
    // Entries start with the path and a full-width colon, so this pattern would match if the good
    // file were listed.
    EXPECT_EQ(summary.find(good1 + "："), std::string::npos);
}

// Both sources produce data_1.xlsx. Ten rows per file keeps each to one part, and three rows in
// the result, not two, show that the later source won.
TEST_F(SplitRowsRun, SameBaseNameIntoOneFolderReplacesTheEarlierParts) {
    fs::create_directories(in / "x");
    fs::create_directories(in / "y");
    auto first = buildSalesBook({regions(2)});
    saveBook(*first, in / "x/data.xlsx");
    auto second = buildSalesBook({regions(3)});
    saveBook(*second, in / "y/data.xlsx");
    SplitRowsOptions o = options({in / "x/data.xlsx", in / "y/data.xlsx"}, Mode::RowsPerFile, 10, 1);
    run(o, host, xl::defaultApplicationFactory());
    EXPECT_EQ(out.fileNames(), std::vector<std::string>{"data_1.xlsx"});
    EXPECT_EQ(sourceRows(*open(out / "data_1.xlsx"), 2).size(), 3u);
}

TEST_F(SplitRowsRun, AFailedPartLeavesNoPartOfItsSourceBehind) {
    std::string src = makeSales("[Q1] data.xlsx", {regions(4)});
    // A folder holds the second part's name: the move from the temporary name fails there.
    fs::create_directories(out / "[Q1] data_2.xlsx");
    std::string good = makeSales("good.xlsx", {regions(1)});
    SplitRowsOptions o = options({src, good}, Mode::RowsPerFile, 2, 1);
    RunReport report = run(o, host, xl::defaultApplicationFactory());
    EXPECT_EQ(report.files[0].status, FileOutcome::Status::Failed);
    // The count of 2 includes the second part, which was written under its temporary name but
    // could not be moved, as well as the first, already in place.
    EXPECT_EQ(report.files[0].reason,
              "无法把临时文件移动为“" + out / "[Q1] data_2.xlsx" + "”（同名文件夹已存在）；已完成的 2 份已删除");
    EXPECT_TRUE(report.files[0].outputs.empty());
    // The blocking folder is not in this list, which is why the next line checks separately that
    // the clean-up left it alone.
    EXPECT_EQ(out.fileNames(), std::vector<std::string>{"good_1.xlsx"});
    EXPECT_TRUE(fs::is_directory(out / "[Q1] data_2.xlsx"));
    EXPECT_EQ(report.files[1].status, FileOutcome::Status::Done);
}
