// The three split commands run as a script would run them.

#include <gtest/gtest.h>

#include <filesystem>

#include "split/tests/fixtures.h"
#include "tests/support/oracle.h"

using namespace korvane::split::test;
namespace fs = std::filesystem;

namespace {

using Result = korvane::test_support::ProgramResult;
using korvane::test_support::shellQuoted;

Result runKorvane(const std::string& args) { return korvane::test_support::runProgram(KORVANE_BINARY, args); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(SplitCommands, HelpDescribesEachCommand) {
    Result all = runKorvane("--help");
    EXPECT_EQ(all.status, 0);
    for (const char* name : {"split-rows", "split-column", "split-sheets"}) EXPECT_TRUE(contains(all.out, name)) << name;
    Result rows = runKorvane("split-rows --help");
    EXPECT_EQ(rows.status, 0);
    for (const char* opt : {"--header", "--rows-per-file", "--files-count", "--naming", "--out-dir", "--folder",
                            "--recursive", "--yes", "--no"})
        EXPECT_TRUE(contains(rows.out, opt)) << opt;
    EXPECT_TRUE(contains(runKorvane("split-column --help").out, "--column"));
    EXPECT_TRUE(contains(runKorvane("split-sheets --help").out, "--log"));
}

TEST(SplitCommands, RefusedOptionsPrintTheWindowsMessageAndExitWithTwo) {
    TempDir dir;
    const std::string book = shellQuoted(dir / "a.xlsx");
    struct Case {
        std::string args;
        const char* message;
    } cases[] = {
        {"split-rows --rows-per-file 3", "没有需要拆分的文档！"},
        {"split-sheets", "没有需要拆分的文档！"},
        {"split-column --column B", "没有需要拆分的文档！"},
        {"split-rows " + book, "请输入每几行分拆为一个新工作簿？"},
        {"split-rows --rows-per-file 0 " + book, "选项 --rows-per-file（每个新工作簿的数据行数）的值“0”超出范围"},
        {"split-rows --files-count '' " + book, "选项 --files-count（新工作簿的份数）不能为空"},
        {"split-rows --rows-per-file 2 --header x " + book, "选项 --header（表头行数）的值“x”不是整数"},
        {"split-column --column BA " + book, "--column 只能是 A 到 AZ"},
        {"split-rows --rows-per-file 2 --out-dir ' ' " + book, "请输入新文档输出文件夹！"},
        {"split-rows --rows-per-file 2 --folder " + shellQuoted(dir / "nowhere"), "文件夹不存在"},
    };
    for (const auto& c : cases) {
        Result r = runKorvane(c.args);
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.out;
        EXPECT_TRUE(contains(r.out, c.message)) << c.args << "\n" << r.out;
    }
}

TEST(SplitCommands, MissingOutputFolderIsCreatedWithoutAQuestionEvenWithNo) {
    TempDir dir;
    std::string target = dir / "新建";
    Result no = runKorvane("split-sheets --no --out-dir " + shellQuoted(target) + " " + shellQuoted(dir / "a.xlsx"));
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_FALSE(contains(no.out, "输出目录不存在")) << no.out;
    // The listed file does not exist: the run goes on to its end and lists it.
    EXPECT_EQ(no.status, 1) << no.out;
    EXPECT_TRUE(contains(no.out, "文档分拆完成！"));
    EXPECT_TRUE(contains(no.out, dir / "a.xlsx"));
}

namespace {

class SplitCommandRuns : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!engineCanRoundTrip(&why)) GTEST_SKIP() << "the engine cannot write and read .xlsx yet: " << why;
    }
    std::string makeSales(const std::string& name, std::vector<std::string> regions) {
        auto wb = buildSalesBook({std::move(regions)});
        saveBook(*wb, in / name);
        return in / name;
    }
    std::vector<std::string> outNames() { return out.fileNames(); }
    TempDir in, out;
};

}  // namespace

TEST_F(SplitCommandRuns, RowsIntoAFolderListsTheNewFiles) {
    std::string src = makeSales("data.xlsx", {"a", "b", "c", "d", "e", "f", "g"});
    Result r = runKorvane("split-rows --header 1 --rows-per-file 3 --naming range --out-dir " +
                          shellQuoted(out.path()) + " " + shellQuoted(src));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(outNames(), (std::vector<std::string>{"data_2行-4行.xlsx", "data_5行-7行.xlsx", "data_8行-8行.xlsx"}));
    EXPECT_TRUE(contains(r.out, "拆分第1个文件的第 3 份"));
    EXPECT_TRUE(contains(r.out, "文档分拆完成！"));
    EXPECT_TRUE(contains(r.out, "已生成：" + out.path() + "/data_5行-7行.xlsx"));
}

TEST_F(SplitCommandRuns, ManyDistinctTextsAreDeclinedByDefaultAndSplitWithYes) {
    std::vector<std::string> keys;
    for (int i = 0; i < 101; ++i) keys.push_back("k" + std::to_string(i));
    std::string src = makeSales("many.xlsx", keys);
    const std::string args = "split-column --header 1 --column A --out-dir " + shellQuoted(out.path()) + " " +
                             shellQuoted(src);
    Result declined = runKorvane(args);
    EXPECT_EQ(declined.status, 1) << declined.out;
    EXPECT_TRUE(contains(declined.out, "“A”列不同的值较多，共有：101项。是否仍然按此列内容拆分？ 否"));
    EXPECT_TRUE(outNames().empty());
    Result accepted = runKorvane(args + " --yes");
    EXPECT_EQ(accepted.status, 0) << accepted.out;
    EXPECT_EQ(outNames().size(), 101u);
}

TEST_F(SplitCommandRuns, SheetsWithALogPrintTheLogWhenAskedToShowIt) {
    std::string src = makeSales("data.xlsx", {"a"});
    std::string log = out / "异常.txt";
    Result r = runKorvane("split-sheets --naming source-sheet --out-dir " + shellQuoted(out.path()) + " --log " +
                          shellQuoted(log) + " " + shellQuoted(in / "gone.xlsx") + " " + shellQuoted(src));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(fs::exists(out / "data-数据.xlsx"));
    EXPECT_TRUE(fs::exists(out / "data-说明.xlsx"));
    EXPECT_TRUE(contains(r.out, "日志文件记录了处理过程中发生的异常，\n是否查看日志文件？ 确定"));
    EXPECT_TRUE(contains(r.out, "处理[" + in / "gone.xlsx" + "]报错：\t53，"));
}

TEST_F(SplitCommandRuns, HeaderOnlyFilesNeedYesAndAFloodIsRefused) {
    std::vector<std::string> regions;
    for (int i = 0; i < 12; ++i) regions.push_back("R" + std::to_string(i + 1));
    std::string src = makeSales("data.xlsx", regions);  // 12 data rows
    const std::string args = "split-rows --header 1 --out-dir " + shellQuoted(out.path()) + " " + shellQuoted(src);

    Result flood = runKorvane(args + " --files-count 1000000000 --yes");
    EXPECT_EQ(flood.status, 2) << flood.out;
    EXPECT_TRUE(contains(flood.out, "选项 --files-count（新工作簿的份数）的值“1000000000”超出范围")) << flood.out;
    EXPECT_TRUE(outNames().empty());

    Result declined = runKorvane(args + " --files-count 20");
    EXPECT_EQ(declined.status, 1) << declined.out;
    EXPECT_TRUE(contains(declined.out, "将生成 20 个文件，其中 19 个只有表头行，是否继续？ 否")) << declined.out;
    EXPECT_TRUE(contains(declined.out, src + "：将生成 20 个文件，其中 19 个只有表头行，按选择未拆分")) << declined.out;
    EXPECT_TRUE(outNames().empty());

    Result accepted = runKorvane(args + " --files-count 20 --yes");
    EXPECT_EQ(accepted.status, 0) << accepted.out;
    EXPECT_TRUE(contains(accepted.out, "将生成 20 个文件，其中 19 个只有表头行，是否继续？ 是")) << accepted.out;
    EXPECT_EQ(outNames().size(), 20u);

    // As many files as data rows: one row each, no question.
    TempDir other;
    Result even = runKorvane("split-rows --header 1 --files-count 12 --out-dir " + shellQuoted(other.path()) + " " +
                             shellQuoted(src));
    EXPECT_EQ(even.status, 0) << even.out;
    EXPECT_FALSE(contains(even.out, "只有表头行")) << even.out;
    EXPECT_EQ(other.fileNames().size(), 12u);
}

TEST_F(SplitCommandRuns, ASourceThatFailsPartWayLeavesNoFileAndIsListed) {
    std::string src = makeSales("data.xlsx", {"北", "南", "东"});
    std::string good = makeSales("good.xlsx", {"西"});
    fs::create_directories(out / "data_东.xlsx");  // a folder in the way of the third part
    Result r = runKorvane("split-column --header 1 --naming text --out-dir " + shellQuoted(out.path()) + " " +
                          shellQuoted(src) + " " + shellQuoted(good));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(outNames(), std::vector<std::string>{"good_西.xlsx"});
    EXPECT_TRUE(contains(r.out, "以下 1 个文件未拆分：\n" + src + "：无法把临时文件移动为“" + out / "data_东.xlsx" +
                                    "”（同名文件夹已存在）；已完成的 3 份已删除"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "已生成：" + out / "data_北.xlsx")) << r.out;
}
