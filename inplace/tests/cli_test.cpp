// The in-place commands of the built program: refusals, exit statuses, the summary,
// and a save killed halfway.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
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

namespace {

// Starts argv (a program and its arguments) as a child process in a process group of
// its own (whatever it starts goes with it).
pid_t start(const std::vector<std::string>& argv) {
    pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return child;
}

void stop(pid_t child) {
    ::kill(-child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

// Whether some other process holds a lock of either kind on the file.
bool lockedElsewhere(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (!locked && ::fcntl(fd, F_GETLK, &probe) == 0) locked = probe.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

bool waitUntilLocked(const std::string& path) {
    for (int i = 0; i < 2000; ++i) {
        if (lockedElsewhere(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

struct FileIdentity {
    ino_t inode = 0;
    int64_t modified = 0;
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity identityOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {st.st_ino, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

// A file another program holds locked, or has open in LibreOffice, WPS or Excel, is left
// exactly as it was and named with the reason; once free it is edited as usual.
TEST(InPlaceCommands, AFileInUseElsewhereIsSkippedAndLeftAsItWas) {
    TempFolder dir;
    const std::string path = dir.file("x.xlsx");
    KORVANE_MAKE_BOOK(path, merged);
    const std::string before = readBytes(path);
    struct Case {
        const char* name;
        std::function<pid_t()> hold;  // starts a holder process, or makes a lock file (0)
        const char* says;
    };
    const std::vector<Case> cases = {
        {"flock held by another process", [&] { return start({"/usr/bin/flock", path, "sleep", "60"}); }, "已被锁定"},
        {"fcntl lock held by another process",
         [&] {
             return start({"/usr/bin/python3", "-c",
                           "import fcntl, sys, time\nf = open(sys.argv[1], 'r+b')\nfcntl.lockf(f, fcntl.LOCK_EX)\n"
                           "time.sleep(60)\n",
                           path});
         },
         "已被锁定"},
        {"open in LibreOffice", [&] { writeBytes(dir.file(".~lock.x.xlsx#"), ",user,host,01.01.2025 10:00,user;"); return pid_t(0); },
         "LibreOffice 中打开（旁边有它的锁定文件“.~lock.x.xlsx#”）"},
        {"open in Excel or WPS", [&] { writeBytes(dir.file("~$x.xlsx"), "user"); return pid_t(0); },
         "Excel 或 WPS 中打开（旁边有它的锁定文件“~$x.xlsx”）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t holder = c.hold();
        if (holder > 0) ASSERT_TRUE(waitUntilLocked(path));
        for (const char* command : {"unmerge", "merge-cells --rows"}) {
            ProgramResult r = program(std::string(command) + " " + quoted(path));
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("未处理：" + path), std::string::npos) << r.out;
            EXPECT_EQ(readBytes(path), before);
        }
        if (holder > 0) stop(holder);
        std::filesystem::remove(dir.file(".~lock.x.xlsx#"));
        std::filesystem::remove(dir.file("~$x.xlsx"));
    }
    ProgramResult free = program("unmerge " + quoted(path));
    EXPECT_EQ(free.status, 0) << free.out;
    EXPECT_TRUE(reopen(path)->sheet(0).merges().empty());
}

// Two runs started together on one file: each either made its change, and the change is
// in the file at the end, or skipped the file and said so. Neither loses the other's.
TEST(InPlaceCommands, TwoRunsOnOneFileNeverLoseEitherRunsChanges) {
    TempFolder dir;
    const std::string path = dir.file("book.xlsx"), cover = dir.file("cover.xlsx");
    KORVANE_MAKE_BOOK(path, [](engine::Workbook& b) {
        for (int32_t r = 1; r <= 20000; r += 2) {
            b.sheet(0).setValue(r, 1, Value::fromString("行" + std::to_string(r)));
            b.sheet(0).addMerge({r, 1, r + 1, 3});
        }
    });
    KORVANE_MAKE_BOOK(cover, [](engine::Workbook& b) {
        b.sheet(0).setName("封面");
        b.sheet(0).setValue(1, 1, Value::fromString("封面"));
    });
    const std::string original = readBytes(path);
    int bothDone = 0, oneSkipped = 0;
    for (int round = 0; round < 8; ++round) {
        writeBytes(path, original);
        const std::string out1 = dir.file("unmerge.out"), out2 = dir.file("insert.out");
        const pid_t a = start({"/bin/sh", "-c", std::string(KORVANE_BINARY) + " unmerge " + quoted(path) + " >" + out1 + " 2>&1"});
        // From together to one after the other.
        std::this_thread::sleep_for(std::chrono::milliseconds(80 * round));
        const pid_t b = start({"/bin/sh", "-c",
                               std::string(KORVANE_BINARY) + " insert-sheets --source " + quoted(cover) + " " + quoted(path) +
                                   " >" + out2 + " 2>&1"});
        int sa = 0, sb = 0;
        ::waitpid(a, &sa, 0);
        ::waitpid(b, &sb, 0);
        ASSERT_TRUE(WIFEXITED(sa) && WIFEXITED(sb));
        const int unmergeStatus = WEXITSTATUS(sa), insertStatus = WEXITSTATUS(sb);
        auto book = reopen(path);
        if (unmergeStatus == 0) EXPECT_TRUE(book->sheet(book->sheetCount() - 1).merges().empty()) << "round " << round;
        else EXPECT_NE(readBytes(out1).find("已被锁定"), std::string::npos) << readBytes(out1);
        if (insertStatus == 0) EXPECT_EQ(book->sheet(0).name(), "封面") << "round " << round;
        else EXPECT_NE(readBytes(out2).find("已被锁定"), std::string::npos) << readBytes(out2);
        EXPECT_TRUE(unmergeStatus == 0 || insertStatus == 0) << "round " << round;
        (unmergeStatus == 0 && insertStatus == 0 ? bothDone : oneSkipped) += 1;
    }
    std::printf("both runs done: %d rounds, one skipped: %d rounds\n", bothDone, oneSkipped);
}

// Nothing to do in a workbook: the file is not written again (same file, same time), and
// the summary says why; the run still counts it as processed.
TEST(InPlaceCommands, AWorkbookWithNothingToChangeIsNotRewritten) {
    TempFolder dir;
    const std::string withMerges = dir.file("merged.xlsx"), plain = dir.file("plain.xlsx");
    KORVANE_MAKE_BOOK(withMerges, merged);
    KORVANE_MAKE_BOOK(plain, [](engine::Workbook& b) {
        b.sheet(0).setValue(1, 1, Value::fromString("a"));
        b.sheet(0).setValue(1, 2, Value::fromString("b"));
    });
    struct Case {
        std::string args;
        std::string file;
        const char* says;
    } cases[] = {
        {"unmerge --sheet Sheet9", withMerges, "没有匹配的工作表（Sheet9）"},
        {"unmerge", plain, "所选工作表中没有合并的单元格"},
        {"merge-cells --rows", plain, "没有相邻且内容相同、可以合并的单元格"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string before = readBytes(c.file);
        const FileIdentity was = identityOf(c.file);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a rewrite would show in the time
        ProgramResult r = program(c.args + " " + quoted(c.file));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("以下 1 个文件没有需要修改的内容，未重新保存："), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.file + "\n    原因：" + c.says), std::string::npos) << r.out;
        EXPECT_EQ(readBytes(c.file), before);
        EXPECT_TRUE(identityOf(c.file) == was);
    }
}
