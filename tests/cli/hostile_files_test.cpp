// Workbooks with a damaged sheet part, made by patching a small package openpyxl wrote,
// run through the built program: each command fails that file with a Chinese message
// naming it, never dies of a signal, leaves the file as it was and leaves nothing behind.
// Also: a save interrupted by a signal leaves no temporary file.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/io/save_temp_file.h"
#include "engine/io/workbook_io.h"
#include "engine/model/workbook.h"
#include "tests/support/oracle.h"

namespace {

namespace fs = std::filesystem;
using korvane::test_support::ProgramResult;
using korvane::test_support::shellQuoted;

// The arguments go in as one command-line string, so callers pass each path through shellQuoted.
// This function can share its name with the korvane namespace because a name before :: is looked
// up only among namespaces and types.
ProgramResult korvane(const std::string& args) { return korvane::test_support::runProgram(KORVANE_BINARY, args); }

// Reads in binary mode so that a before-and-after comparison sees the exact bytes. A file that
// cannot be opened gives an empty string, just as an empty file does.
std::string readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lists names only, without descending, and counts subfolders and dot files too, so a leftover of
// either kind shows up. directory_iterator promises no order, hence the sort: callers compare the
// whole vector.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The good workbook and its damaged copies: name -> what the message says about it.
const char* kMakeFiles = R"PY(
import sys, zipfile, openpyxl
d = sys.argv[1]
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "数据"
ws.append(["名称", "数量"])
for i in range(1, 6):
    ws.append(["项%d" % i, i])
ws.merge_cells("A8:B8")
ws["A8"] = "合计"
wb.create_sheet("Second")["A1"] = "x"
wb.save(d + "/good.xlsx")

S = "xl/worksheets/sheet1.xml"
def rebuild(out, patch, stored=None, extra={}):
    zin = zipfile.ZipFile(d + "/good.xlsx")
    with zipfile.ZipFile(d + "/" + out, "w", zipfile.ZIP_DEFLATED) as z:
        for info in zin.infolist():
            data = patch(info.filename, zin.read(info.filename))
            z.writestr(info.filename, data, zipfile.ZIP_STORED if info.filename == stored else zipfile.ZIP_DEFLATED)
        for n, t in extra.items():
            z.writestr(n, t)
def sheet(f):
    return lambda n, data: f(data.decode()).encode() if n == S else data
def once(old, new):
    def f(x):
        assert old in x, old
        return x.replace(old, new, 1)
    return f
rebuild("broken-xml.xlsx", sheet(once('</row><row r="3">', '<row r="3">')))
rebuild("doctype.xlsx", sheet(lambda x: '<?xml version="1.0"?><!DOCTYPE worksheet [<!ENTITY x "boom">]>' + x[x.index("<worksheet"):]))
rebuild("row-0.xlsx", sheet(once('<row r="8"><c r="A8"', '<row r="0"><c r="A8"')))
rebuild("row-1048577.xlsx", sheet(once('<row r="8"><c r="A8"', '<row r="1048577"><c r="A1048577"')))
sst = '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="2" uniqueCount="2"><si><t>a</t></si><si><t>b</t></si></sst>'
def strings(n, data):
    t = data.decode()
    if n == S: return once('<c r="B2" t="n"><v>1</v></c>', '<c r="B2" t="s"><v>7</v></c>')(t).encode()
    if n == "[Content_Types].xml": return t.replace("</Types>", '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>').encode()
    if n == "xl/_rels/workbook.xml.rels": return t.replace("</Relationships>", '<Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>').encode()
    return data
rebuild("string-index.xlsx", strings, extra={"xl/sharedStrings.xml": sst})
# Stored uncompressed, then one digit changed after the CRC was taken.
rebuild("bad-crc.xlsx", lambda n, data: data, stored=S)
b = bytearray(open(d + "/bad-crc.xlsx", "rb").read())
i = b.index(b'<c r="B4" t="n"><v>3</v>') + len('<c r="B4" t="n"><v>')
b[i] = ord("9")
open(d + "/bad-crc.xlsx", "wb").write(bytes(b))
)PY";

// The reason is matched as the beginning of the bracketed text after the file's path, so it may
// stop early. The one for string-index.xlsx ends at the index 7, and whatever the program prints
// after it is not compared.
struct Hostile {
    const char* file;
    const char* reason;
};
// Each file name must be one that kMakeFiles writes, since the tests copy it from there. The
// numbers come from the patches: the string table holds two entries and cell B2 asks for index 7,
// while row 8 is renumbered to 0 or to 1048577, one past the last row of an .xlsx sheet.
const Hostile kHostile[] = {
    {"bad-crc.xlsx", "条目“xl/worksheets/sheet1.xml”校验失败"},
    {"broken-xml.xlsx", "xl/worksheets/sheet1.xml：结束标记与开始标记不匹配"},
    {"doctype.xlsx", "xl/worksheets/sheet1.xml：含有文档类型或实体声明"},
    {"row-0.xlsx", "xl/worksheets/sheet1.xml：行号超出范围（0）"},
    {"row-1048577.xlsx", "xl/worksheets/sheet1.xml：行号超出范围（1048577）"},
    {"string-index.xlsx", "xl/worksheets/sheet1.xml：共享字符串索引超出范围（7"},
};

// The fixtures are made once for the suite and only copied from. Each test works in a folder of
// its own, so what one test writes cannot upset another's directory listings.
class HostileFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("korvane-hostile-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "made");
        if (!korvane::test_support::havePythonModule("openpyxl")) return;
        ProgramResult r = korvane::test_support::runPython(kMakeFiles, {(dir_ / "made").string()});
        // The script asserts that the XML it wants to patch is there, so a package laid out
        // differently ends it with an error. made_ then stays false, the tests skip, and the
        // printed output tells the cause.
        made_ = r.status == 0;
        if (!made_) std::fprintf(stderr, "fixtures not made: %s\n", r.out.c_str());
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }
    // GTEST_SKIP returns from here, so without fixtures neither the folder is made nor the test
    // body run.
    void SetUp() override {
        if (!made_) GTEST_SKIP() << "python3-openpyxl is needed to make the fixtures";
        work_ = dir_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(work_);
        fs::create_directories(work_ / "out");
    }
    // A fresh copy of a fixture in this test's folder.
    std::string copy(const std::string& name) const {
        fs::copy_file(dir_ / "made" / name, work_ / name, fs::copy_options::overwrite_existing);
        return (work_ / name).string();
    }
    std::string out() const { return (work_ / "out").string(); }

    // The suite-wide members are static because SetUpTestSuite runs before any fixture object
    // exists. work_ is not, as gtest builds a new object for each test.
    static fs::path dir_;
    static bool made_;
    fs::path work_;
};
fs::path HostileFiles::dir_;
bool HostileFiles::made_ = false;

void expectRefusal(const ProgramResult& r, int status, const std::string& file, const Hostile& h) {
    // By shell convention, death by signal n is reported as 128 + n, such as 139 for SIGSEGV (11).
    // The separate check gives a crash its own message instead of a mere status mismatch.
    EXPECT_LT(r.status, 128) << "died of a signal\n" << r.out;
    EXPECT_EQ(r.status, status) << r.out;
    // The path must appear exactly as it was given on the command line, directly followed by the
    // full-width bracket and the reason.
    EXPECT_NE(r.out.find("文件已损坏：" + file + "（" + h.reason), std::string::npos) << r.out;
}

TEST_F(HostileFiles, InspectAndResaveRefuseTheFileAndWriteNothing) {
    for (const Hostile& h : kHostile) {
        SCOPED_TRACE(h.file);
        const std::string file = copy(h.file);
        const std::string before = readBytes(file);
        expectRefusal(korvane("inspect " + shellQuoted(file)), 2, file, h);
        expectRefusal(korvane("resave " + shellQuoted(file) + " " + shellQuoted(out() + "/copy.xlsx")), 2, file, h);
        // Covers the refused resave's target as well as any temporary file it might have put
        // beside it.
        EXPECT_EQ(entries(out()), std::vector<std::string>{});
        EXPECT_EQ(readBytes(file), before);
    }
    // The good file still goes through both.
    const std::string good = copy("good.xlsx");
    // A control: the damaged copies derive from this file, so its success ties the refusals above
    // to the damage.
    EXPECT_EQ(korvane("inspect " + shellQuoted(good)).status, 0);
    EXPECT_EQ(korvane("resave " + shellQuoted(good) + " " + shellQuoted(out() + "/copy.xlsx")).status, 0);
}

// These commands report a file they had to skip with status 1, even when it is the only input,
// where inspect and resave give 2.
TEST_F(HostileFiles, EachFamilyOfCommandsSkipsTheFileAndNamesIt) {
    const std::string good = copy("good.xlsx");
    for (const Hostile& h : kHostile) {
        SCOPED_TRACE(h.file);
        const std::string file = copy(h.file);
        const std::string before = readBytes(file);

        expectRefusal(korvane("split-rows --header 1 --rows-per-file 2 --out-dir " + shellQuoted(out()) + " " +
                              shellQuoted(file)),
                      1, file, h);
        EXPECT_EQ(entries(out()), std::vector<std::string>{});

        // The merged workbook holds the good file's sheets and nothing of the damaged one
        // (no empty copy of its sheet).
        const std::string merged = out() + "/merged.xlsx";
        // The damaged file comes first, so the command has to carry on past the failure to reach
        // the good one. It still writes its output, yet exits with 1.
        expectRefusal(korvane("merge-books " + shellQuoted(file) + " " + shellQuoted(good) + " -o " + shellQuoted(merged)),
                      1, file, h);
        EXPECT_EQ(entries(out()), std::vector<std::string>{"merged.xlsx"});
        ProgramResult names =
            korvane::test_support::runPython("import sys, openpyxl\nprint(openpyxl.load_workbook(sys.argv[1]).sheetnames)\n",
                                             {merged});
        EXPECT_EQ(names.out, "['数据', 'Second']\n");
        // The output folder must be empty again for the listing after unmerge and for the next
        // round.
        fs::remove(merged);

        // Same-named sheets: the united sheet holds the good file's rows only.
        const std::string united = out() + "/united.xlsx";
        expectRefusal(korvane("unite --mode same-named --header 1 " + shellQuoted(good) + " " + shellQuoted(file) +
                              " -o " + shellQuoted(united)),
                      1, file, h);
        ProgramResult rows = korvane::test_support::runPython(
            "import sys, openpyxl\nws = openpyxl.load_workbook(sys.argv[1])['数据']\nprint(ws.max_row)\n", {united});
        // The header is row 1, the five items fill rows 2 to 6, row 7 is blank and the total sits
        // in row 8. Rows taken from the damaged copy would raise the count.
        EXPECT_EQ(rows.out, "8\n");
        fs::remove(united);

        // No output path is given here, so the checks that follow look at the source's bytes and
        // at its own folder.
        expectRefusal(korvane("unmerge " + shellQuoted(file)), 1, file, h);
        EXPECT_EQ(readBytes(file), before);
        EXPECT_EQ(entries(out()), std::vector<std::string>{});
        std::vector<std::string> expected = {fs::path(file).filename().string(), "good.xlsx", "out"};
        // The damaged file's place varies: bad-crc.xlsx sorts before good.xlsx, but row-0.xlsx
        // comes after out.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entries(work_), expected);
        // Otherwise the next round's listing would hold two damaged files.
        fs::remove(file);
    }
}

// A big workbook whose save takes a while.
void bigBook(const std::string& path) {
    auto wb = korvane::engine::Workbook::createDefault();
    korvane::engine::Sheet& s = wb->sheet(0);
    // 150000 rows of 12 cells make 1.8 million: one text, different in each row, and eleven
    // numbers.
    for (int32_t r = 1; r <= 150000; ++r) {
        s.setValue(r, 1, korvane::engine::Value::fromString("行" + std::to_string(r)));
        for (int32_t c = 2; c <= 12; ++c) s.setValue(r, c, korvane::engine::Value::fromNumber(r * 0.25 + c));
    }
    korvane::engine::saveWorkbook(*wb, path, korvane::engine::FileFormat::Xlsx);
}

// Asks the engine's own isSaveTempName, so the test does not repeat the naming pattern.
bool holdsTemporaryFile(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir))
        if (korvane::engine::isSaveTempName(e.path().filename().string())) return true;
    return false;
}

// Builds its source with the engine, so it needs neither openpyxl nor the fixture above.
TEST(InterruptedSave, LeavesNoTemporaryFileBehind) {
    const fs::path dir = fs::temp_directory_path() / ("korvane-interrupt-" + std::to_string(::getpid()));
    fs::create_directories(dir / "out");
    const std::string source = (dir / "big.xlsx").string(), target = (dir / "out" / "copy.xlsx").string();
    bigBook(source);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        // Forks directly because the test needs the process id to send the signal to.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // An ignored signal stays ignored across exec, so a test run started with SIGHUP
            // ignored, as nohup does, would pass that on to the program.
            std::signal(sig, SIG_DFL);  // as a terminal or a service manager would start it
            ::execl(KORVANE_BINARY, KORVANE_BINARY, "resave", source.c_str(), target.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Wait until the save is under way, then interrupt it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Polls every 200 microseconds to catch the save early; the deadline ends the wait if no
        // temporary file appears.
        while (!holdsTemporaryFile(dir / "out") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_TRUE(holdsTemporaryFile(dir / "out")) << "the save never started";
        ::kill(child, sig);
        int status = 0;
        ::waitpid(child, &status, 0);
        // False when the process exited by itself, whether the save had finished or the program
        // turned the signal into an ordinary exit.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the save of 1.8 million cells ended before the signal came";
        EXPECT_EQ(WTERMSIG(status), sig) << "the signal's own effect ends the program";
        // Rules out a partial copy.xlsx too, and the next signal's wait relies on starting with no
        // temporary file here.
        EXPECT_EQ(entries(dir / "out"), std::vector<std::string>{});
    }
    fs::remove_all(dir);
}

}  // namespace
