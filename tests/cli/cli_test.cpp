// Runs the built program the way a script would and checks what it prints and returns.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/oracle.h"

namespace {

using Result = korvane::test_support::ProgramResult;

Result runProgram(const std::string& args) { return korvane::test_support::runProgram(KORVANE_BINARY, args); }

std::string tempDir() {
    auto d = std::filesystem::temp_directory_path() / ("korvane-cli-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d.string();
}

}  // namespace

TEST(CommandLine, HelpListsTheTools) {
    Result r = runProgram("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("inspect"), std::string::npos);
    EXPECT_NE(r.out.find("resave"), std::string::npos);
}

TEST(CommandLine, BadInputIsRefusedWithTheEnginesMessage) {
    std::string dir = tempDir();
    std::string notBook = dir + "/notes.xlsx";
    std::ofstream(notBook) << "just some text, not a workbook";
    struct Case {
        std::string args;
        const char* message;
    } cases[] = {
        {"inspect " + dir + "/missing.xlsx", "文件不存在"},
        {"inspect " + notBook, "不是有效的 Excel 工作簿文件"},
        {"resave " + notBook + " " + dir + "/out.xlsx", "不是有效的 Excel 工作簿文件"},
    };
    for (const auto& c : cases) {
        Result r = runProgram(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/out.xlsx"));
    std::filesystem::remove_all(dir);
}

TEST(CommandLine, UnknownOptionsAreUnusable) {
    EXPECT_EQ(runProgram("inspect").status, 2);
    EXPECT_EQ(runProgram("no-such-command").status, 2);
}

// ---- the option parser in Chinese, and the checks made before anything is created ----

namespace {

namespace fs = std::filesystem;
using korvane::test_support::shellQuoted;

struct Outputs {
    int status = -1;
    std::string out, err;  // standard output and standard error, apart
};

// A shell command line, with its standard error caught apart.
Outputs runLineApart(const std::string& commandLine) {
    static int calls = 0;
    const fs::path errFile =
        fs::temp_directory_path() / ("korvane-cli-err-" + std::to_string(::getpid()) + "-" + std::to_string(++calls));
    auto r = korvane::test_support::runCommand(commandLine + " 2>" + shellQuoted(errFile.string()));
    Outputs o{r.status, r.out, {}};
    std::ifstream in(errFile, std::ios::binary);
    o.err.assign(std::istreambuf_iterator<char>(in), {});
    fs::remove(errFile);
    return o;
}

Outputs runApart(const std::string& args) { return runLineApart(shellQuoted(KORVANE_BINARY) + " " + args); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Pieces of the option parser's own English messages and help, none of which may show.
const char* const kParserEnglish[] = {"Run with", "required", "excludes", "not expected", "Expected", " not in ",
                                      "Could not convert", "At Most", "Usage", "Options", "Positionals",
                                      "Subcommands", "Print this help", "Excludes", "TEXT", "REQUIRED", "SUBCOMMAND"};

std::string englishIn(const std::string& text) {
    for (const char* piece : kParserEnglish)
        if (has(text, piece)) return piece;
    return {};
}

// A folder with workbooks written by openpyxl: a.xlsx and b.xlsx, a header row and rows 2-6.
class WithWorkbooks : public ::testing::Test {
protected:
    void SetUp() override {
        if (!korvane::test_support::havePythonModule("openpyxl")) GTEST_SKIP() << "python3-openpyxl is not installed";
        dir = fs::temp_directory_path() /
              ("korvane-cli-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        auto made = korvane::test_support::runPython(R"(
import sys, openpyxl
for name in ("a", "b"):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["区域", "数量"])
    for r in range(2, 7):
        ws.append([name + str(r), r])
    wb.save(sys.argv[1] + "/" + name + ".xlsx")
)",
                                                     {dir.string()});
        ASSERT_EQ(made.status, 0) << made.out;
        a = shellQuoted((dir / "a.xlsx").string());
        b = shellQuoted((dir / "b.xlsx").string());
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string at(const std::string& name) const { return shellQuoted((dir / name).string()); }

    // The first column of every sheet of an output, as openpyxl reads it.
    std::string firstColumn(const std::string& name) const {
        auto r = korvane::test_support::runPython(R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(";".join(str(row[0].value) for row in wb.worksheets[0].iter_rows()))
)",
                                                  {(dir / name).string()});
        return r.status == 0 ? r.out : "openpyxl could not read " + name + ": " + r.out;
    }

    fs::path dir;
    std::string a, b;
};

}  // namespace

TEST(CommandLine, ParserMessagesAreChineseOnStandardErrorNamingTheOption) {
    struct Case {
        const char* args;
        const char* message;
    } cases[] = {
        {"split-column --colum B x.xlsx", "未知选项 --colum，是否要输入 --column？"},
        {"split-column --colunm=B x.xlsx", "未知选项 --colunm，是否要输入 --column？"},
        {"unite --rec x.xlsx", "未知选项 --rec，是否要输入 --recursive？"},
        {"merge-cells --bogus x.xlsx", "未知选项 --bogus"},
        {"--bogus", "未知选项 --bogus"},
        {"insert-sheets x.xlsx", "缺少必需的选项 --source"},
        {"inspect", "缺少必需的参数 file"},
        {"inspect a.xlsx b.xlsx", "多余的参数：b.xlsx"},
        {"unmerge --sheet A --all x.xlsx", "选项 --sheet 与 --all 不能同时使用"},
        {"split-rows --rows-per-file 2 --files-count 3 x.xlsx", "选项 --rows-per-file 与 --files-count 不能同时使用"},
        {"unite --yes --no x.xlsx", "选项 --yes 与 --no 不能同时使用"},
        {"unite x.xlsx --header", "选项 --header 缺少取值"},
        {"unite --header 1 --header 2 x.xlsx", "选项 --header 只能给出一次"},
        {"split-rows --naming q x.xlsx", "选项 --naming 的取值“q”无效，可选：range、number"},
        {"unite --mode all x.xlsx", "选项 --mode 的取值“all”无效，可选：active、same-named"},
        {"unite --yes=abc x.xlsx", "选项 --yes 是开关，不接受取值“abc”"},
    };
    for (const auto& c : cases) {
        Outputs r = runApart(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_TRUE(has(r.err, c.message)) << c.args << "\n" << r.err;
        EXPECT_TRUE(has(r.err, "查看用法")) << c.args << "\n" << r.err;
        EXPECT_EQ(englishIn(r.err), "") << c.args << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.args;
    }
}

TEST(CommandLine, AMisspeltCommandIsAnsweredWithTheNearestOne) {
    struct Case {
        const char* args;
        const char* message;
    } cases[] = {
        {"unit a.xlsx", "未知命令 unit，是否要输入 unite？"},
        {"spilt-rows a.xlsx", "未知命令 spilt-rows，是否要输入 split-rows？"},
        {"merge-book a.xlsx", "是否要输入 merge-books？"},
        {"insrt-sheets", "是否要输入 insert-sheets？"},
        {"split", "未知命令 split，是否要输入 split-rows、split-sheets 或 split-column？"},
        // Nothing near: the commands there are.
        {"xyzzy", "未知命令 xyzzy；可用的命令：unmerge、unite、split-rows"},
    };
    for (const auto& c : cases) {
        Outputs r = runApart(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_TRUE(has(r.err, c.message)) << c.args << "\n" << r.err;
        EXPECT_TRUE(has(r.err, "korvane --help")) << r.err;
        EXPECT_EQ(englishIn(r.err), "") << r.err;
    }
}

TEST(CommandLine, VersionPrintsTheProgramAndItsVersion) {
    for (const char* flag : {"--version", "-V"}) {
        Outputs r = runApart(flag);
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_EQ(r.out, "Korvane 2.03\n") << flag;
        EXPECT_EQ(r.err, "") << flag;
    }
}

TEST(CommandLine, HelpIsChineseForTheProgramAndEveryCommand) {
    std::vector<std::string> asks = {"--help", "--help-all"};
    for (const char* c : {"unmerge", "unite", "split-rows", "merge-cells", "split-sheets", "insert-sheets",
                          "split-column", "merge-books", "inspect", "resave"})
        asks.push_back(std::string(c) + " --help");
    for (const auto& args : asks) {
        Outputs r = runApart(args);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_TRUE(has(r.out, "用法：korvane")) << args << "\n" << r.out;
        EXPECT_TRUE(has(r.out, "显示帮助并退出")) << args;
        EXPECT_EQ(englishIn(r.out), "") << args << "\n" << r.out;
    }
    Outputs top = runApart("--help");
    EXPECT_TRUE(has(top.out, "命令：\n")) << top.out;
    EXPECT_TRUE(has(top.out, "--version")) << top.out;
    Outputs rows = runApart("split-rows --help");
    EXPECT_TRUE(has(rows.out, "（不能与 --files-count 同时使用）")) << rows.out;
    EXPECT_TRUE(has(rows.out, "--naming <range|number>")) << rows.out;
}

TEST_F(WithWorkbooks, EveryOptionIsCheckedBeforeAnythingIsCreated) {
    const std::string fresh = at("新建");  // missing; its parent exists
    const std::string freshBook = at("新建/合并.xlsx");
    struct Case {
        std::string args;
        std::string message;
    } cases[] = {
        {"split-rows --header abc --rows-per-file 2 --out-dir " + fresh + " " + a, "选项 --header（表头行数）的值“abc”不是整数"},
        {"split-rows --header '' --rows-per-file 2 --out-dir " + fresh + " " + a, "选项 --header（表头行数）不能为空"},
        {"split-rows --header 1000000000 --rows-per-file 2 --out-dir " + fresh + " " + a,
         "选项 --header（表头行数）的值“1000000000”超出范围：应为 0 到 1048576 之间的整数"},
        {"split-rows --rows-per-file '' --out-dir " + fresh + " " + a, "选项 --rows-per-file（每个新工作簿的数据行数）不能为空"},
        {"split-rows --rows-per-file 1048577 --out-dir " + fresh + " " + a, "应为 1 到 1048576 之间的整数"},
        {"split-rows --files-count 65537 --out-dir " + fresh + " " + a, "选项 --files-count（新工作簿的份数）的值“65537”超出范围"},
        {"split-rows --files-count 2x --out-dir " + fresh + " " + a, "选项 --files-count（新工作簿的份数）的值“2x”不是整数"},
        {"split-column --header ' ' --out-dir " + fresh + " " + a, "选项 --header（表头行数）不能为空"},
        {"split-column --header 99999999999999999999 --out-dir " + fresh + " " + a, "超出范围"},
        {"split-column --column BA --out-dir " + fresh + " " + a, "--column 只能是 A 到 AZ"},
        {"split-sheets --out-dir " + at("新建/下一级") + " " + a, "选项 --out-dir：文件夹"},
        {"split-sheets --out-dir " + a + " " + a, "是一个文件，不是文件夹"},
        {"unite --header abc -o " + freshBook + " " + a + " " + b, "选项 --header（表头行数）的值“abc”不是整数"},
        {"unite --header 1000000000 -o " + freshBook + " " + a + " " + b, "选项 --header（表头行数）的值“1000000000”超出范围"},
        {"unite --rows '' -o " + freshBook + " " + a + " " + b, "选项 --rows 不能为空"},
        {"unite --rows 5 -o " + freshBook + " " + a + " " + b, "选项 --rows 的值“5”不是行范围"},
        {"unite --rows 3- -o " + freshBook + " " + a + " " + b, "选项 --rows 的值“3-”缺少结束行"},
        {"unite --rows 3-2000000 -o " + freshBook + " " + a + " " + b, "选项 --rows 的结束行“2000000”超出范围"},
        {"unite --rows 0-3 -o " + freshBook + " " + a + " " + b, "Excel行号从1开始！"},
        {"unite -o " + at("新建/合并.csv") + " " + a + " " + b, "选项 --output 的文件名“" + (dir / "新建/合并.csv").string() +
                                                               "”的扩展名 .csv 不是工作簿的：应为 .xlsx、.xlsm 或 .xls"},
        {"merge-books -o " + at("新建/合并") + " " + a + " " + b, "没有扩展名"},
        {"merge-books -o " + at("新建/合并.xlsx.bak") + " " + a + " " + b, "扩展名 .bak"},
        {"merge-books -o " + at("新建/合并.xlsm") + " " + a + " " + b, "应为 .xlsx 或 .xls"},
        {"merge-books -o " + at("新建/下一级/合并.xlsx") + " " + a + " " + b, "也不存在"},
        {"resave " + a + " " + at("新建.txt"), "参数 output 的文件名"},
    };
    for (const auto& c : cases) {
        Outputs r = runApart(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_TRUE(has(r.err, c.message)) << c.args << "\n" << r.err << r.out;
        EXPECT_FALSE(fs::exists(dir / "新建")) << c.args;
        EXPECT_FALSE(fs::exists(dir / "新建.txt")) << c.args;
        EXPECT_EQ(r.out, "") << c.args;  // no run started
        fs::remove_all(dir / "新建");
    }
}

TEST_F(WithWorkbooks, OutputNamesOfEveryWorkbookKindAreTaken) {
    Outputs upper = runApart("unite --header 1 -o " + at("合并.XLSX") + " " + a + " " + b);
    EXPECT_EQ(upper.status, 0) << upper.err << upper.out;
    EXPECT_EQ(firstColumn("合并.XLSX"), "区域;a2;a3;a4;a5;a6;b2;b3;b4;b5;b6\n");

    Outputs xls = runApart("merge-books -o " + at("全部.xls") + " " + a + " " + b);
    EXPECT_EQ(xls.status, 0) << xls.err << xls.out;
    if (korvane::test_support::havePythonModule("xlrd")) {
        auto sheets = korvane::test_support::runPython(
            "import sys, xlrd\nprint(xlrd.open_workbook(sys.argv[1]).nsheets)\n", {(dir / "全部.xls").string()});
        EXPECT_EQ(sheets.out, "2\n");
    }

    Outputs xlsm = runApart("resave " + a + " " + at("宏.xlsm"));
    EXPECT_EQ(xlsm.status, 0) << xlsm.err;
    EXPECT_EQ(firstColumn("宏.xlsm"), "区域;a2;a3;a4;a5;a6\n");
}

TEST_F(WithWorkbooks, AMissingOutputFolderIsMadeWithoutAQuestion) {
    // --no declines questions, and there is none to decline for the folder.
    Outputs split = runApart("split-rows --no --header 1 --rows-per-file 3 --naming number --out-dir " + at("部分") +
                             " " + a);
    EXPECT_EQ(split.status, 0) << split.err << split.out;
    EXPECT_FALSE(has(split.out, "是否创建")) << split.out;
    EXPECT_EQ(firstColumn("部分/a_1.xlsx"), "区域;a2;a3;a4\n");
    EXPECT_EQ(firstColumn("部分/a_2.xlsx"), "区域;a5;a6\n");

    Outputs unite = runApart("unite --no --header 1 --rows 2-3 -o " + at("合并/结果.xlsx") + " " + a + " " + b);
    EXPECT_EQ(unite.status, 0) << unite.err << unite.out;
    EXPECT_EQ(firstColumn("合并/结果.xlsx"), "区域;a2;a3;b2;b3\n");
}

TEST_F(WithWorkbooks, NoDeclinesTheRunsQuestions) {
    std::ofstream(dir / "旧.xlsx") << "old";
    Outputs keep = runApart("unite --no -o " + at("旧.xlsx") + " " + a + " " + b);
    EXPECT_EQ(keep.status, 2);
    EXPECT_TRUE(has(keep.out, "输出的文件已经存在，是否覆盖？ 否")) << keep.out;
    EXPECT_EQ(fs::file_size(dir / "旧.xlsx"), 3u);

    // Twenty parts for five data rows would give fifteen with the header only.
    Outputs declined = runApart("split-rows --no --header 1 --files-count 20 --out-dir " + at("部分") + " " + a);
    EXPECT_EQ(declined.status, 1) << declined.out;
    EXPECT_TRUE(has(declined.out, "是否继续？ 否")) << declined.out;
    EXPECT_TRUE(fs::is_empty(dir / "部分"));
}

TEST_F(WithWorkbooks, WithoutADisplayTheWindowsAreRefusedInsteadOfAborting) {
    // Files only ("open with") and no arguments at all both ask for the windows.
    for (const std::string& args : {a, std::string()}) {
        Outputs r = runLineApart("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + shellQuoted(KORVANE_BINARY) +
                                 " " + args);
        EXPECT_EQ(r.status, 2) << args << r.err;
        EXPECT_TRUE(has(r.err, "无法打开窗口：没有可用的图形显示")) << r.err;
        EXPECT_TRUE(has(r.err, "korvane --help")) << r.err;
    }
}
