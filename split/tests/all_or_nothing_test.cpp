// Each source is split all or nothing: when one of its parts cannot be written (a name
// that does not fit, a folder in the way, a full disk) no part of it is left, a file its
// parts replaced keeps its old content, the run goes on with the next source and the
// summary says what happened.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "split/core/split_by_column.h"
#include "split/core/split_rows.h"
#include "split/core/split_sheets.h"
#include "split/tests/run_test_support.h"

using namespace korvane;
using namespace korvane::split;
using namespace korvane::split::test;
namespace fs = std::filesystem;

namespace {

using engine::Value;

// Random numbers barely compress: a few rows of them make one part far larger than the rest.
void fillBig(engine::Sheet& s, int32_t row) {
    std::mt19937 gen{uint32_t(row)};
    std::uniform_real_distribution<double> d(0, 1);
    for (int32_t c = 3; c < 3 + 1500; ++c) s.setValue(row, c, Value::fromNumber(d(gen)));
}

// A header row, then A = key, B = row number for each key.
std::unique_ptr<engine::Workbook> keyedBook(const std::vector<std::string>& keys) {
    auto wb = engine::Workbook::createDefault();
    engine::Sheet& s = wb->sheet(0);
    s.setValue(1, 1, Value::fromString("地区"));
    s.setValue(1, 2, Value::fromString("金额"));
    for (size_t i = 0; i < keys.size(); ++i) {
        s.setValue(int32_t(i) + 2, 1, Value::fromString(keys[i]));
        s.setValue(int32_t(i) + 2, 2, Value::fromNumber(double(i) + 2));
    }
    return wb;
}

// One split function as these tests drive it: its second part is the large one when big.
struct Splitter {
    const char* name;
    void (*make)(const std::string& path, bool big);
    // File names of the parts of a source named base, in the order they are written.
    std::vector<std::string> (*parts)(const std::string& base);
    bool replacesExisting;  // rows and column replace a file at a part's name, sheets never do
    RunReport (*run)(const std::vector<std::string>& files, const std::string& outFolder, RunHost& host);
};

const Splitter kRows{
    "rows",
    [](const std::string& path, bool big) {
        // Data rows 2-10 in parts of 3: 2-4, 5-7 (the large one), 8-10.
        auto wb = keyedBook({"R2", "R3", "R4", "R5", "R6", "R7", "R8", "R9", "R10"});
        if (big)
            for (int32_t r = 5; r <= 7; ++r) fillBig(wb->sheet(0), r);
        saveBook(*wb, path);
    },
    [](const std::string& base) {
        return std::vector<std::string>{base + "_2行-4行.xlsx", base + "_5行-7行.xlsx", base + "_8行-10行.xlsx"};
    },
    true,
    [](const std::vector<std::string>& files, const std::string& outFolder, RunHost& host) {
        SplitRowsOptions o;
        o.files = files;
        o.headerText = "1";
        o.linesText = "3";
        o.naming = SplitRowsOptions::Naming::RowRange;
        o.toNewFolder = true;
        o.outputFolder = outFolder;
        return run(o, host, xl::defaultApplicationFactory());
    },
};

const Splitter kColumn{
    "column",
    [](const std::string& path, bool big) {
        // Eleven texts, one row each: parts _0 to _10, the row of k1 the large one.
        std::vector<std::string> keys;
        for (int i = 0; i <= 10; ++i) keys.push_back("k" + std::to_string(i));
        auto wb = keyedBook(keys);
        if (big) fillBig(wb->sheet(0), 3);
        saveBook(*wb, path);
    },
    [](const std::string& base) {
        std::vector<std::string> names;
        for (int i = 0; i <= 10; ++i) names.push_back(base + "_" + std::to_string(i) + ".xlsx");
        return names;
    },
    true,
    [](const std::vector<std::string>& files, const std::string& outFolder, RunHost& host) {
        SplitByColumnOptions o;
        o.files = files;
        o.headerText = "1";
        o.column = 1;
        o.naming = SplitByColumnOptions::Naming::Number;
        o.outputFolder = outFolder;
        return run(o, host, xl::defaultApplicationFactory());
    },
};

const Splitter kSheets{
    "sheets",
    [](const std::string& path, bool big) {
        auto wb = engine::Workbook::createDefault();
        wb->sheet(0).setName("a");
        wb->sheet(0).setValue(1, 1, Value::fromString("一"));
        engine::Sheet& second = wb->insertSheet(1, "bb");
        second.setValue(1, 1, Value::fromString("二"));
        if (big)
            for (int32_t r = 1; r <= 3; ++r) fillBig(second, r);
        wb->insertSheet(2, "c").setValue(1, 1, Value::fromString("三"));
        saveBook(*wb, path);
    },
    [](const std::string& base) {
        return std::vector<std::string>{base + "-a.xlsx", base + "-bb.xlsx", base + "-c.xlsx"};
    },
    false,
    [](const std::vector<std::string>& files, const std::string& outFolder, RunHost& host) {
        SplitSheetsOptions o;
        o.files = files;
        o.naming = SplitSheetsOptions::Naming::SourceAndSheetName;
        o.outputFolder = outFolder;
        return run(o, host, xl::defaultApplicationFactory());
    },
};

enum class Fault { FolderInTheWay, NameTooLong, DiskFull };

struct Case {
    const Splitter* splitter;
    Fault fault;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    const char* fault = info.param.fault == Fault::FolderInTheWay ? "FolderInTheWay"
                        : info.param.fault == Fault::NameTooLong  ? "NameTooLong"
                                                                  : "DiskFull";
    return std::string(info.param.splitter->name) + "_" + fault;
}

// Every entry of a folder (hidden ones and folders included), sorted.
std::vector<std::string> allEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Outcome {
    std::vector<FileOutcome::Status> statuses;
    std::vector<size_t> outputCounts;
    std::string summary;  // the last box of the run
};

Outcome outcomeOf(const RunReport& report, const ScriptedHost& host) {
    Outcome o;
    for (const auto& f : report.files) {
        o.statuses.push_back(f.status);
        o.outputCounts.push_back(f.outputs.size());
    }
    if (!host.shown.empty()) o.summary = host.shown.back().text;
    return o;
}

// Runs the split in a child process whose files may not grow beyond limit bytes: the
// write that crosses it fails as on a full disk, as root too.
Outcome runWithFileSizeLimit(const Splitter& s, const std::vector<std::string>& files, const std::string& outFolder,
                             rlim_t limit) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit l{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &l);
        ScriptedHost host;
        Outcome o = outcomeOf(s.run(files, outFolder, host), host);
        std::string text;
        for (size_t i = 0; i < o.statuses.size(); ++i)
            text += std::to_string(int(o.statuses[i])) + " " + std::to_string(o.outputCounts[i]) + "\n";
        text += "--\n" + o.summary;
        for (size_t done = 0; done < text.size();) {
            ssize_t n = ::write(pipeFds[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    Outcome o;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return o;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line) && line != "--") {
        std::istringstream fields(line);
        int st = 0;
        size_t count = 0;
        fields >> st >> count;
        o.statuses.push_back(FileOutcome::Status(st));
        o.outputCounts.push_back(count);
    }
    std::stringstream rest;
    rest << in.rdbuf();
    o.summary = rest.str();
    return o;
}

class AllOrNothing : public RunTest, public ::testing::WithParamInterface<Case> {};
class SplitOutputs : public RunTest {};

}  // namespace

TEST_P(AllOrNothing, AFailingSourceLeavesNoPartAndTheRunGoesOn) {
    const Splitter& s = *GetParam().splitter;
    const Fault fault = GetParam().fault;

    // A name of exactly 256 bytes for the part with the longest name, 255 or less for the others.
    size_t longest = 0, failing = 1;
    const std::vector<std::string> suffixes = s.parts("");
    for (size_t i = 0; i < suffixes.size(); ++i)
        if (suffixes[i].size() > longest) {
            longest = suffixes[i].size();
            failing = i;
        }
    std::string base = "大表";
    if (fault == Fault::NameTooLong) base = std::string(256 - longest, 'n');
    else failing = 1;
    ASSERT_GT(failing, 0u);  // parts were finished before the failing one

    const std::string src = in / (base + ".xlsx");
    s.make(src, fault == Fault::DiskFull);
    const std::string good = in / "good.xlsx";
    s.make(good, false);
    const std::vector<std::string> names = s.parts(base);
    const std::vector<std::string> goodNames = s.parts("good");

    // What the user had in the folder before: a file at a part's name (the first one, which
    // rows and column replace; the last for sheets, where it would move the failing name),
    // another file, and for that fault a folder (with a file in it) at a later part's name.
    const std::string kept = s.replacesExisting ? names.front() : names.back();
    writeFile(out / kept, "old");
    writeFile(out / "其他.txt", "other");
    std::vector<std::string> expected = {kept, "其他.txt"};
    if (fault == Fault::FolderInTheWay) {
        fs::create_directories(out / names[failing]);
        writeFile(out / names[failing] + "/inside.txt", "inside");
        expected.push_back(names[failing]);
    }
    expected.insert(expected.end(), goodNames.begin(), goodNames.end());
    std::sort(expected.begin(), expected.end());

    Outcome outcome;
    if (fault == Fault::DiskFull) {
        // The limit lies between the large part and every other part of both sources.
        TempDir scratch;
        ScriptedHost quiet;
        RunReport measured = s.run({src, good}, scratch.path() + "/", quiet);
        ASSERT_EQ(measured.files.size(), 2u);
        ASSERT_EQ(measured.files[0].outputs.size(), names.size()) << measured.files[0].reason;
        uintmax_t large = 0, others = 0;
        for (size_t f = 0; f < 2; ++f)
            for (size_t i = 0; i < measured.files[f].outputs.size(); ++i) {
                uintmax_t size = fs::file_size(measured.files[f].outputs[i]);
                if (f == 0 && i == failing) {
                    large = size;
                } else {
                    others = std::max(others, size);
                }
            }
        ASSERT_GT(large, others + 8192) << "the large part is not large enough to tell apart";
        outcome = runWithFileSizeLimit(s, {src, good}, out.path() + "/", rlim_t((large + others) / 2));
    } else {
        outcome = outcomeOf(s.run({src, good}, out.path() + "/", host), host);
    }

    ASSERT_EQ(outcome.statuses.size(), 2u) << "the run did not end normally";
    EXPECT_EQ(outcome.statuses[0], FileOutcome::Status::Failed);
    EXPECT_EQ(outcome.outputCounts[0], 0u);
    EXPECT_EQ(outcome.statuses[1], FileOutcome::Status::Done);
    EXPECT_EQ(outcome.outputCounts[1], goodNames.size());

    EXPECT_EQ(allEntries(out.path()), expected);  // no part, no temporary file of the failing source
    EXPECT_EQ(readAll(out / kept), "old");
    EXPECT_EQ(readAll(out / "其他.txt"), "other");
    if (fault == Fault::FolderInTheWay) {
        EXPECT_EQ(allEntries(out / names[failing]), std::vector<std::string>{"inside.txt"});
    }
    for (const std::string& n : goodNames) EXPECT_NO_THROW(open(out / n)) << n;

    // The summary names the source, the file that could not be written, why, and what was removed.
    const std::string& summary = outcome.summary;
    EXPECT_NE(summary.find("以下 1 个文件未拆分：\n" + src + "："), std::string::npos) << summary;
    EXPECT_NE(summary.find(out / names[failing]), std::string::npos) << summary;
    EXPECT_EQ(summary.find(".~korvane"), std::string::npos) << summary;
    const size_t finished = fault == Fault::DiskFull ? failing : names.size();
    EXPECT_NE(summary.find("；已完成的 " + std::to_string(finished) + " 份已删除"), std::string::npos) << summary;
    const char* reason = fault == Fault::FolderInTheWay ? "（同名文件夹已存在）"
                         : fault == Fault::NameTooLong  ? "（文件名太长）"
                                                        : "无法写入文件";
    EXPECT_NE(summary.find(reason), std::string::npos) << summary;
}

// Sheet files never replace anything: a folder at a sheet's name is passed by like a file.
INSTANTIATE_TEST_SUITE_P(Splits, AllOrNothing,
                         ::testing::Values(Case{&kRows, Fault::FolderInTheWay}, Case{&kRows, Fault::NameTooLong},
                                           Case{&kRows, Fault::DiskFull}, Case{&kColumn, Fault::FolderInTheWay},
                                           Case{&kColumn, Fault::NameTooLong}, Case{&kColumn, Fault::DiskFull},
                                           Case{&kSheets, Fault::NameTooLong}, Case{&kSheets, Fault::DiskFull}),
                         caseName);

TEST_F(SplitOutputs, AFolderAtASheetFilesNameGetsTheCopyPrefix) {
    const std::string src = in / "data.xlsx";
    kSheets.make(src, false);
    fs::create_directories(out / "data-bb.xlsx");
    RunReport report = kSheets.run({src}, out.path() + "/", host);
    EXPECT_EQ(report.files[0].status, FileOutcome::Status::Done) << report.files[0].reason;
    EXPECT_EQ(allEntries(out.path()),
              (std::vector<std::string>{"data-a.xlsx", "data-bb.xlsx", "data-c.xlsx", "复件_data-bb.xlsx"}));
    EXPECT_TRUE(fs::is_directory(out / "data-bb.xlsx"));
}

TEST_F(SplitOutputs, PartsReplaceOlderFilesOnlyWhenTheWholeSourceSucceeds) {
    // The same run with nothing in the way: the file at the first part's name is replaced.
    const std::string src = in / "data.xlsx";
    kRows.make(src, false);
    writeFile(out / "data_2行-4行.xlsx", "old");
    fs::permissions(out / "data_2行-4行.xlsx", fs::perms::owner_read | fs::perms::owner_write);
    RunReport report = kRows.run({src}, out.path() + "/", host);
    EXPECT_EQ(report.files[0].status, FileOutcome::Status::Done) << report.files[0].reason;
    EXPECT_EQ(allEntries(out.path()), kRows.parts("data"));
    EXPECT_EQ(columnTexts(open(out / "data_2行-4行.xlsx")->sheet(0), 1),
              (std::vector<std::string>{"地区", "R2", "R3", "R4"}));
    // The new file keeps the permissions of the one it replaced.
    EXPECT_EQ(fs::status(out / "data_2行-4行.xlsx").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}
