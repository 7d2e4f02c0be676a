// Splitting workbooks into sheet files on real workbooks: names, "复件_", hidden
// and chart sheets, the error log.

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/model/error.h"
#include "split/core/split_sheets.h"
#include "split/tests/run_test_support.h"

using namespace korvane;
using namespace korvane::split;
using namespace korvane::split::test;
namespace fs = std::filesystem;

namespace {

using Naming = SplitSheetsOptions::Naming;

// Sheet1 with data, Sheet2 untouched, Sheet3 with data (hidden when asked).
std::string makeThreeSheets(const std::string& path, bool hideThird = false) {
    // The default workbook already holds Sheet1, so the other two are inserted at indexes 1 and 2.
    auto wb = engine::Workbook::createDefault();
    wb->sheet(0).setValue(1, 1, engine::Value::fromString("一"));
    // Refers to a sheet that will not be in Sheet1's own file. The text result is supplied by hand
    // as the stored value, matching what the formula gives: 三 followed by an exclamation mark.
    wb->sheet(0).setFormula(2, 1, "Sheet3!A1&\"!\"", engine::Value::fromString("三!"));
    // No cell is ever set here, so this sheet should give no file in any test that leaves it
    // alone.
    wb->insertSheet(1, "Sheet2");
    engine::Sheet& third = wb->insertSheet(2, "Sheet3");
    third.setValue(1, 1, engine::Value::fromString("三"));
    // A second value away from the corner, in D5, lets a test see that cells keep their position.
    third.setValue(5, 4, engine::Value::fromNumber(4.5));
    if (hideThird) third.setVisibility(engine::Visibility::Hidden);
    saveBook(*wb, path);
    return path;
}

// Binary mode keeps line ends as they are, which matters for counting log lines. A file that
// cannot be opened reads as an empty string, so it looks the same as an empty file.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SplitSheetsRun : public RunTest {
protected:
    // No log path is set. Skipped files are then listed in a message; tests that want a log fill
    // in the path themselves.
    SplitSheetsOptions options(std::vector<std::string> files, Naming naming) {
        SplitSheetsOptions o;
        o.files = std::move(files);
        o.naming = naming;
        o.outputFolder = out.path() + "/";
        return o;
    }
};

}  // namespace

// The number in a name is the sheet's position in the workbook, not a count of files written:
// Sheet3 becomes data-3 although empty Sheet2 gives no file.
TEST_F(SplitSheetsRun, WorkedExampleUnderTheThreeNamingRules) {
    std::string src = makeThreeSheets(in / "data.xlsx");
    struct Case {
        Naming naming;
        std::vector<std::string> names;
    } cases[] = {
        {Naming::SourceAndSheetName, {"data-Sheet1.xlsx", "data-Sheet3.xlsx"}},
        {Naming::SourceAndSheetNumber, {"data-1.xlsx", "data-3.xlsx"}},
        {Naming::SheetName, {"Sheet1.xlsx", "Sheet3.xlsx"}},
    };
    // Each rule gets its own folder and host. In a shared folder, names already present would
    // bring in the copy prefix, and a shared host would add up the messages of all runs.
    for (const auto& c : cases) {
        TempDir dir;
        SplitSheetsOptions o = options({src}, c.naming);
        o.outputFolder = dir.path() + "/";
        ScriptedHost h;
        RunReport report = run(o, h, xl::defaultApplicationFactory());
        EXPECT_EQ(dir.fileNames(), c.names);
        EXPECT_EQ(report.files[0].status, FileOutcome::Status::Done);
        EXPECT_EQ(h.progressLines, (std::vector<std::string>{"共1个文件", "共 1 个文件，拆分第：1 个", ""}));
        EXPECT_EQ(h.texts(), std::vector<std::string>{"文档分拆完成！"});
    }
    // One more run, this time to look inside the files: each must hold its own sheet and nothing
    // else.
    TempDir dir;
    SplitSheetsOptions o = options({src}, Naming::SheetName);
    o.outputFolder = dir.path() + "/";
    run(o, host, xl::defaultApplicationFactory());
    auto first = open(dir / "Sheet1.xlsx");
    ASSERT_EQ(first->sheetCount(), 1u);
    EXPECT_EQ(first->sheet(0).name(), "Sheet1");
    EXPECT_EQ(first->sheet(0).value(1, 1).text, "一");
    auto third = open(dir / "Sheet3.xlsx");
    ASSERT_EQ(third->sheetCount(), 1u);
    EXPECT_EQ(third->sheet(0).value(5, 4).number, 4.5);
}

// From a.xlsx, Sheet1 finds its name taken and gets one prefix, while Sheet3 is free. From b.xlsx,
// Sheet1 finds both the plain and the prefixed name taken and gets two, and Sheet3 gets one. With
// the file placed beforehand that makes five.
TEST_F(SplitSheetsRun, ExistingNamesGetOneMoreCopyPrefixEachTime) {
    std::string a = makeThreeSheets(in / "a.xlsx");
    std::string b = makeThreeSheets(in / "b.xlsx");
    writeFile(out / "Sheet1.xlsx", "kept");
    run(options({a, b}, Naming::SheetName), host, xl::defaultApplicationFactory());
    EXPECT_EQ(out.fileNames(), (std::vector<std::string>{"Sheet1.xlsx", "Sheet3.xlsx", "复件_Sheet1.xlsx",
                                                         "复件_Sheet3.xlsx", "复件_复件_Sheet1.xlsx"}));
    EXPECT_EQ(readAll(out / "Sheet1.xlsx"), "kept");  // never replaced
}

// A workbook must have at least one visible sheet, so a hidden sheet that becomes the only one in
// its file has to be shown.
TEST_F(SplitSheetsRun, HiddenSheetWithDataBecomesVisible) {
    std::string src = makeThreeSheets(in / "data.xlsx", true);
    run(options({src}, Naming::SheetName), host, xl::defaultApplicationFactory());
    auto third = open(out / "Sheet3.xlsx");
    ASSERT_EQ(third->sheetCount(), 1u);
    EXPECT_EQ(third->sheet(0).visibility(), engine::Visibility::Visible);
}

// Having nothing to split is not an error. The log path lies in the output folder, so the empty
// listing proves both that no sheet file was written and that no log was created.
TEST_F(SplitSheetsRun, UntouchedWorkbookGivesNoFileAndNoLogLine) {
    auto wb = engine::Workbook::createDefault();
    wb->insertSheet(1, "Sheet2");
    saveBook(*wb, in / "blank.xlsx");
    SplitSheetsOptions o = options({in / "blank.xlsx"}, Naming::SheetName);
    o.logPath = out / "log.txt";
    RunReport report = run(o, host, xl::defaultApplicationFactory());
    EXPECT_TRUE(out.fileNames().empty());
    EXPECT_EQ(report.files[0].status, FileOutcome::Status::NothingToSplit);
    EXPECT_EQ(host.texts(), std::vector<std::string>{"文档分拆完成！"});
}

TEST_F(SplitSheetsRun, ChartSheetIsPassedOverAndTheSheetsAfterItAreSplit) {
    std::string corpus = corpusDir();
    // Needs a real workbook with a chart sheet from the corpus, so the test is skipped where that
    // is absent.
    if (corpus.empty()) GTEST_SKIP() << "the workbook corpus is not here";
    std::string src = corpus + "/apache-poi/test-data/spreadsheet/47813.xlsx";
    SplitSheetsOptions o = options({src}, Naming::SourceAndSheetName);
    o.logPath = out / "log.txt";
    RunReport report = run(o, host, xl::defaultApplicationFactory());
    EXPECT_EQ(report.files[0].status, FileOutcome::Status::Done) << report.files[0].reason;
    // The log would land in this folder too. The exact list therefore shows that passing over the
    // chart sheet is not recorded as an error.
    EXPECT_EQ(out.fileNames(), (std::vector<std::string>{"47813-Numbers.xlsx", "47813-SomeJunk.xlsx"}));
    auto junk = open(out / "47813-SomeJunk.xlsx");
    ASSERT_EQ(junk->sheetCount(), 1u);
    EXPECT_EQ(junk->sheet(0).value(1, 1).text, "Some random junk.");
}

// The encrypted corpus file, if there is one, goes in front and shifts the indexes. The good
// workbook is always last, so the checks use back() and the size of the list, not fixed positions.
TEST_F(SplitSheetsRun, FailingWorkbooksAreLoggedAndTheLogIsOffered) {
    std::string good = makeThreeSheets(in / "good.xlsx");
    std::string corrupt = in / "corrupt.xlsx";
    writeFile(corrupt, "not a workbook at all");
    std::vector<std::string> files = {in / "missing.xlsx", corrupt, good};
    if (std::string corpus = corpusDir(); !corpus.empty())
        files.insert(files.begin(), corpus + "/apache-poi/test-data/poifs/extenxls_pwd123.xlsx");
    SplitSheetsOptions o = options(files, Naming::SourceAndSheetName);
    o.logPath = out / "异常.txt";
    // Ok to the offer to view the log is what sets openLogRequested.
    host.answers = {Answer::Ok};
    RunReport report = run(o, host, xl::defaultApplicationFactory());

    EXPECT_EQ(report.files.back().outputs.size(), 2u);
    EXPECT_TRUE(report.logWritten);
    EXPECT_TRUE(report.openLogRequested);
    std::string log = readAll(o.logPath);
    size_t lines = 0;
    // The comparison adds 1 for each line end. Every file but the good one must leave exactly one
    // line, so three files give two lines, or four give three.
    for (char c : log) lines += c == '\n';
    EXPECT_EQ(lines, files.size() - 1);
    // Each line carries the path and an error number: 53 for the path that does not exist, 1004
    // for the file that is not a workbook.
    EXPECT_NE(log.find("\t处理[" + in / "missing.xlsx" + "]报错：\t53，"), std::string::npos);
    EXPECT_NE(log.find("\t处理[" + corrupt + "]报错：\t1004，"), std::string::npos);
    ASSERT_EQ(host.shown.size(), 2u);
    EXPECT_EQ(host.shown[0].text, "文档分拆完成！");
    EXPECT_EQ(host.shown[1].text, "日志文件记录了处理过程中发生的异常，\n是否查看日志文件？");
    EXPECT_EQ(host.shown[1].buttons, Buttons::OkCancel);
    EXPECT_EQ(host.shown[1].icon, Icon::Question);
}

// With no log path the failure goes into a second message after the finished one, and the good
// workbook is still split.
TEST_F(SplitSheetsRun, WithoutALogTheSkippedFilesAreListed) {
    std::string good = makeThreeSheets(in / "good.xlsx");
    RunReport report = run(options({in / "missing.xlsx", good}, Naming::SheetName), host,
                           xl::defaultApplicationFactory());
    EXPECT_EQ(out.fileNames(), (std::vector<std::string>{"Sheet1.xlsx", "Sheet3.xlsx"}));
    EXPECT_FALSE(report.logWritten);
    ASSERT_EQ(host.shown.size(), 2u);
    EXPECT_NE(host.shown[1].text.find(in / "missing.xlsx" + "："), std::string::npos);
}

// The log's folder does not exist. The message must then tell of the unwritten log and also name
// the failed file, since no log holds that information.
TEST_F(SplitSheetsRun, ALogThatCannotBeWrittenIsReported) {
    SplitSheetsOptions o = options({in / "missing.xlsx"}, Naming::SheetName);
    o.logPath = in / "no/such/folder/log.txt";
    RunReport report = run(o, host, xl::defaultApplicationFactory());
    EXPECT_FALSE(report.logWritten);
    ASSERT_EQ(host.shown.size(), 2u);
    EXPECT_NE(host.shown[1].text.find("错误日志未能写入"), std::string::npos);
    EXPECT_NE(host.shown[1].text.find(in / "missing.xlsx"), std::string::npos);
}

TEST_F(SplitSheetsRun, AWorkbookThatFailsPartWayIsLoggedWithItsRemovedFiles) {
    // "-Sheet33" makes the third file name 256 bytes: that sheet file cannot be placed.
    const std::string base(256 - std::string("-Sheet33.xlsx").size(), 'n');
    // The base is 256 - 13 = 243 bytes, so the source's own name has 248 and can be saved. The
    // names ending in Sheet1 and Sheet2 come to 255, the usual limit, and only the third goes over
    // it.
    std::string src = makeThreeSheets(in / (base + ".xlsx"));
    auto wb = open(src);
    wb->sheet(1).setValue(1, 1, engine::Value::fromString("二"));  // every sheet has data
    wb->sheet(2).setName("Sheet33");
    saveBook(*wb, src);
    SplitSheetsOptions o = options({src}, Naming::SourceAndSheetName);
    // Kept out of the output folder, so that folder can be checked for being completely empty.
    o.logPath = in / "异常.txt";
    host.answers = {Answer::Cancel};
    RunReport report = run(o, host, xl::defaultApplicationFactory());
    EXPECT_EQ(report.files[0].status, FileOutcome::Status::Failed);
    EXPECT_TRUE(out.fileNames().empty());
    // The 3 counts the two files already in place plus the third, written under a temporary name
    // and never moved.
    EXPECT_NE(readAll(o.logPath).find("\t处理[" + src + "]报错：\t75，无法把临时文件移动为“" + out / (base + "-Sheet33.xlsx") +
                                      "”（文件名太长）；已完成的 3 份已删除"),
              std::string::npos)
        << readAll(o.logPath);
}

// Names that leave nothing usable, three dots or only spaces, fall back to the source name and the
// sheet's position. A leading dot, which hides a file on Unix-like systems, becomes an underscore,
// and a trailing dot is dropped.
TEST_F(SplitSheetsRun, SheetNamesThatNameNoFileGiveNumberedOrVisibleNames) {
    auto wb = engine::Workbook::createDefault();
    wb->sheet(0).setName("...");
    wb->sheet(0).setValue(1, 1, engine::Value::fromString("一"));
    wb->insertSheet(1, "   ").setValue(1, 1, engine::Value::fromString("二"));
    wb->insertSheet(2, ".备注").setValue(1, 1, engine::Value::fromString("三"));
    wb->insertSheet(3, "汇总.").setValue(1, 1, engine::Value::fromString("四"));
    saveBook(*wb, in / "data.xlsx");
    RunReport report = run(options({in / "data.xlsx"}, Naming::SheetName), host, xl::defaultApplicationFactory());
    ASSERT_EQ(report.files[0].status, FileOutcome::Status::Done) << report.files[0].reason;
    // The order is by bytes, not by sheet: the underscore sorts before d, and the Chinese name
    // comes last.
    EXPECT_EQ(out.fileNames(), (std::vector<std::string>{"_备注.xlsx", "data-1.xlsx", "data-2.xlsx", "汇总.xlsx"}));
    auto second = open(out / "data-2.xlsx");
    ASSERT_EQ(second->sheetCount(), 1u);
    EXPECT_EQ(second->sheet(0).name(), "   ");  // the sheet keeps its name inside the file
    EXPECT_EQ(second->sheet(0).value(1, 1).text, "二");
}
