// The in-place commands of the built program: refusals, exit statuses, the summary,
// and a save killed halfway.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "inplace/tests/fixture_files.h"
#include "inplace/tests/process.h"

using namespace korvane;
using namespace korvane::inplace::test;
using engine::Value;

namespace {

ProgramResult program(const std::string& args) { return runProgram(std::string(KORVANE_BINARY) + " " + args); }

void merged(engine::Workbook& b) {
    b.sheet(0).setValue(1, 1, Value::fromString("x"));
    b.sheet(0).addMerge({1, 1, 2, 2});
}

}  // namespace

TEST(InPlaceCommands, UnusableOptionsAreRefused) {
    TempFolder dir;
    struct Case {
        std::string args;
        const char* says;
    } cases[] = {
        {"unmerge", "没有需要处理的文档！"},
        {"merge-cells --all", "没有需要处理的文档！"},
        {"insert-sheets --source " + dir.file("none.xlsx") + " " + dir.file("t.xlsx"), "请输入 Excel 文件！"},
        {"unmerge --sheet A --all x.xlsx", "选项 --sheet 与 --all 不能同时使用"},
        {"merge-cells --rows --columns x.xlsx", "选项 --rows 与 --columns 不能同时使用"},
        {"insert-sheets x.xlsx", "--source"},
        {"unmerge --folder " + dir.file("nowhere"), "文件夹不存在"},
    };
    for (const Case& c : cases) {
        ProgramResult r = program(c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    }
}

TEST(InPlaceCommands, ExitStatusTellsWhetherSomeFileWasSkipped) {
    TempFolder dir;
    const std::string a = dir.file("a.xlsx"), b = dir.file("b.xlsx"), bad = dir.file("bad.xlsx");
    KORVANE_MAKE_BOOK(a, merged);
    KORVANE_MAKE_BOOK(b, merged);
    writeBytes(bad, "not a workbook");

    ProgramResult ok = program("unmerge --folder " + quoted(dir.path.string()) + " --sheet ' sheet1 '");
    EXPECT_EQ(ok.status, 1) << ok.out;  // bad.xlsx is listed by the folder too
    EXPECT_NE(ok.out.find("完成！"), std::string::npos);
    EXPECT_NE(ok.out.find(bad), std::string::npos) << ok.out;
    EXPECT_TRUE(reopen(a)->sheet(0).merges().empty());
    EXPECT_TRUE(reopen(b)->sheet(0).merges().empty());
    EXPECT_EQ(readBytes(bad), "not a workbook");

    ProgramResult merge = program("merge-cells --columns " + quoted(a));
    EXPECT_EQ(merge.status, 0) << merge.out;
    EXPECT_EQ(reopen(a)->sheet(0).merges(), (std::vector<engine::Area>{{1, 1, 2, 1}, {1, 2, 2, 2}}));

    ProgramResult insert = program("insert-sheets --source " + quoted(a) + " " + quoted(b));
    EXPECT_EQ(insert.status, 0) << insert.out;
    EXPECT_NE(insert.out.find("合并到文件：" + b), std::string::npos) << insert.out;
    EXPECT_EQ(reopen(b)->sheetCount(), 2u);
}

TEST(InPlaceCommands, AKilledSaveLeavesEitherTheOldOrTheNewWorkbook) {
    TempFolder dir;
    const std::string path = dir.file("big.xlsx");
    KORVANE_MAKE_BOOK(path, [](engine::Workbook& b) {
        for (int32_t r = 1; r <= 60000; r += 2) {
            b.sheet(0).setValue(r, 1, Value::fromString("行" + std::to_string(r)));
            b.sheet(0).addMerge({r, 1, r + 1, 3});
        }
    });
    const std::string before = readBytes(path);
    for (int delayMs : {5, 40, 120, 300}) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::execl(KORVANE_BINARY, KORVANE_BINARY, "unmerge", path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const std::string now = readBytes(path);
        if (now == before) continue;
        // Replaced: then only by a complete workbook with every area split.
        auto book = reopen(path);
        EXPECT_TRUE(book->sheet(0).merges().empty()) << "after " << delayMs << " ms";
        writeBytes(path, before);
    }
}
