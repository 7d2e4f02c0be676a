// Saves are read back before they replace anything: a temporary file damaged between
// writing and renaming (as by a failing disk or a faulty codec) leaves the target as it
// was, and the message names the target, never the temporary file. Temporary files
// that dead processes left behind go at the next save into their folder.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/io/save_fault.h"
#include "engine/io/save_temp_file.h"
#include "engine/io/workbook_io.h"
#include "engine/model/error.h"
#include "engine/xlsx/tests/fixture.h"
#include "engine/xlsx/tests/oracle.h"
#include "engine/zip/zip_archive.h"

namespace korvane::engine {
namespace {

namespace fs = std::filesystem;
using namespace xlsx::testing;

// Each test works in a temporary folder of its own, so listing that folder shows everything a save
// made or left behind. The fault set for a test is called with the temporary file's path before
// the file is read back. It outlives the call that sets it, so the tests and TearDown clear it
// with an empty function.
class SaveCheck : public ::testing::Test {
protected:
    void SetUp() override { dir_ = makeTempDir("save-check"); }
    void TearDown() override {
        // A failed ASSERT leaves a test early and skips its own reset. Clearing the fault here
        // keeps it from the next test's saves, and keeps a lambda that refers to a finished test's
        // locals from being called.
        setSaveFaultForTesting({});
        fs::remove_all(dir_);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Lists one folder, not its subfolders, and the test's own folder when none is named. Hidden
    // files and folders are included, so a leftover temporary file makes a comparison fail.
    std::vector<std::string> entries(const std::string& folder = {}) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder.empty() ? dir_ : folder))
            out.push_back(e.path().filename().string());
        // The directory iterator gives no fixed order, so the names are sorted before tests
        // compare them with a list.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string dir_;
};

// Fills column 1 with text and column 2 with numbers, adds a merge in the row below the data and a
// second sheet. The damage cases rely on this content: several rows, more than one shared string,
// and a sheet2.xml part.
std::unique_ptr<Workbook> sampleBook(int rows = 200) {
    auto wb = Workbook::createDefault();
    Sheet& s = wb->sheet(0);
    for (int r = 1; r <= rows; ++r) {
        // The remainder gives at most 17 different names, so 200 rows repeat them and cells refer
        // to shared strings well past the first.
        s.setValue(r, 1, Value::fromString("名称" + std::to_string(r % 17)));
        s.setValue(r, 2, Value::fromNumber(r * 1.5));
    }
    s.addMerge({rows + 1, 1, rows + 1, 2});
    wb->insertSheet(1, "第二").setValue(1, 1, Value::fromString("x"));
    return wb;
}

// The parts of a package on disk, to be written back changed.
std::map<std::string, std::string> partsOf(const std::string& file) {
    std::string bytes = readFile(file);
    zip::Archive a(file, std::vector<char>(bytes.begin(), bytes.end()));
    std::map<std::string, std::string> parts;
    for (const zip::Entry& e : a.entries()) parts[e.name] = a.read(e);
    return parts;
}

// Unpacks the package, lets the change edit its parts by name, and packs them again over the same
// file. The container is written anew, so the damage lies in a part's content and is not caught
// merely as a broken ZIP.
void rewritten(const std::string& file, const std::function<void(std::map<std::string, std::string>&)>& change) {
    auto parts = partsOf(file);
    change(parts);
    writeZip(file, parts);
}

// One way to spoil the temporary file: the label for the trace, the damage done at the given path,
// and text the refusal must contain.
struct Fault {
    const char* name;
    std::function<void(const std::string& temporary)> damage;
    const char* reason;  // in the message
};

// The message of a save that must fail, or "saved" when it went through.
std::string refusalOf(Workbook& wb, const std::string& target, FileFormat format) {
    // The kind is checked with EXPECT, so a wrong kind is reported and the message still goes back
    // to the caller for its own checks.
    try {
        saveWorkbook(wb, target, format);
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::WriteFailed) << e.what();
        return e.what();
    }
    return "saved";
}

// The target's path must appear and neither mark of a temporary name may. The folder and file
// names used by the tests must therefore not contain those marks themselves.
void expectNamesOnlyTheTarget(const std::string& msg, const std::string& target) {
    EXPECT_NE(msg.find(target), std::string::npos) << msg;
    EXPECT_EQ(msg.find(".tmp"), std::string::npos) << msg;
    EXPECT_EQ(msg.find(".~kv-"), std::string::npos) << msg;
}

TEST_F(SaveCheck, APackageThatDoesNotReadBackLeavesTheTargetAsItWas) {
    const std::vector<Fault> faults = {
        {"cut short", [](const std::string& t) { fs::resize_file(t, fs::file_size(t) / 2); }, "ZIP"},
        {"a byte of the sheet's data changed",
         [](const std::string& t) {
             std::string bytes = readFile(t);
             zip::Archive a(t, std::vector<char>(bytes.begin(), bytes.end()));
             const zip::Entry* e = a.find("xl/worksheets/sheet1.xml");
             // Flips bits in the middle of the compressed data: with an offset of 100 and a size
             // of 40, byte 120. XOR with a nonzero value always changes the byte, and the file's
             // length and the ZIP directory stay as they were.
             bytes[size_t(e->dataOffset + e->compressedSize / 2)] ^= 0x5A;
             writeFile(t, bytes);
         },
         "xl/worksheets/sheet1.xml"},
        {"a row's end tag lost",
         [](const std::string& t) {
             rewritten(t, [](auto& p) {
                 std::string& x = p["xl/worksheets/sheet1.xml"];
                 // Removes the six characters of the first end tag, so row 1 is still open when
                 // row 2 starts and the tags no longer pair up.
                 x.erase(x.find("</row>"), 6);
             });
         },
         "xl/worksheets/sheet1.xml：结束标记与开始标记不匹配"},
        {"a row beyond the grid",
         [](const std::string& t) {
             rewritten(t, [](auto& p) {
                 std::string& x = p["xl/worksheets/sheet1.xml"];
                 // The closing quote in the search keeps it from matching row 10 or row 100. Both
                 // texts are ten characters long, and rows count from 1, so 0 lies outside the
                 // grid.
                 x.replace(x.find("<row r=\"1\""), 10, "<row r=\"0\"");
             });
         },
         "行号超出范围（0）"},
        {"the shared strings cut to one",
         [](const std::string& t) {
             rewritten(t, [](auto& p) {
                 std::string& x = p["xl/sharedStrings.xml"];
                 // Keeps the first string and drops the rest. With the first end tag at 40 and the
                 // last at 300, it erases 260 characters from 45, up to 305, just after the last
                 // end tag. Cells with index 1 or more then point past the table.
                 x.erase(x.find("</si>") + 5, x.rfind("</si>") - x.find("</si>"));
             });
         },
         "共享字符串索引超出范围"},
        {"broken styles",
         [](const std::string& t) { rewritten(t, [](auto& p) { p["xl/styles.xml"].resize(p["xl/styles.xml"].size() / 2); }); },
         "xl/styles.xml"},
        {"no content types",
         [](const std::string& t) { rewritten(t, [](auto& p) { p.erase("[Content_Types].xml"); }); },
         "缺少 [Content_Types].xml"},
        {"a sheet's part missing",
         [](const std::string& t) { rewritten(t, [](auto& p) { p.erase("xl/worksheets/sheet2.xml"); }); },
         "缺少工作表部件 xl/worksheets/sheet2.xml"},
        {"a part without a content type",
         [](const std::string& t) { rewritten(t, [](auto& p) { p["xl/media/extra.qqq"] = "bytes"; }); },
         "部件 xl/media/extra.qqq 没有内容类型"},
    };
    const std::string target = path("book.xlsx");
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        auto wb = sampleBook();
        // No fault is set yet, so this save must go through; it provides the original that the
        // refused save has to leave alone.
        saveWorkbook(*wb, target, FileFormat::Xlsx);
        const std::string before = readFile(target);
        // Makes the second save differ from the first, so that a target replaced by mistake would
        // show in the byte comparison.
        wb->sheet(0).setValue(1, 3, Value::fromString("changed"));
        setSaveFaultForTesting(f.damage);
        std::string msg = refusalOf(*wb, target, FileFormat::Xlsx);
        // Searching backwards from position 0 can match only at the start, so this tests the
        // message's prefix.
        EXPECT_EQ(msg.rfind("保存失败：写出的文件读回检查未通过（", 0), 0u) << msg;
        EXPECT_NE(msg.find(f.reason), std::string::npos) << msg;
        EXPECT_NE(msg.find("原文件保持不变：" + target), std::string::npos) << msg;
        expectNamesOnlyTheTarget(msg, target);
        EXPECT_EQ(readFile(target), before);
        // The target is the only entry, which also shows that the refused save removed its
        // temporary file.
        EXPECT_EQ(entries(), std::vector<std::string>{"book.xlsx"});

        // A new output: nothing is made.
        msg = refusalOf(*wb, path("new.xlsx"), FileFormat::Xlsx);
        EXPECT_NE(msg.find("未生成文件：" + path("new.xlsx")), std::string::npos) << msg;
        EXPECT_EQ(entries(), std::vector<std::string>{"book.xlsx"});
        // The next round begins with a save that must succeed, so the fault has to be gone by
        // then.
        setSaveFaultForTesting({});
        fs::remove(target);
    }
}

TEST_F(SaveCheck, AnXlsFileThatDoesNotReadBackLeavesTheTargetAsItWas) {
    const std::vector<Fault> faults = {
        {"cut short", [](const std::string& t) { fs::resize_file(t, fs::file_size(t) / 2); }, "Workbook"},
        {"the last quarter zeroed",
         [](const std::string& t) {
             std::string bytes = readFile(t);
             // Zeroes the tail without changing the length: of 40000 bytes, those from 30000 on.
             std::fill(bytes.begin() + long(bytes.size() * 3 / 4), bytes.end(), '\0');
             writeFile(t, bytes);
         },
         ""},
    };
    const std::string target = path("book.xls");
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        auto wb = sampleBook(3000);
        saveWorkbook(*wb, target, FileFormat::Xls);
        const std::string before = readFile(target);
        wb->sheet(0).setValue(1, 3, Value::fromString("changed"));
        setSaveFaultForTesting(f.damage);
        const std::string msg = refusalOf(*wb, target, FileFormat::Xls);
        EXPECT_EQ(msg.rfind("保存失败：写出的文件读回检查未通过（", 0), 0u) << msg;
        // The zeroed case has an empty reason, which is found in any message; for it only the
        // prefix and the target are really tested.
        EXPECT_NE(msg.find(f.reason), std::string::npos) << msg;
        EXPECT_NE(msg.find("原文件保持不变：" + target), std::string::npos) << msg;
        expectNamesOnlyTheTarget(msg, target);
        EXPECT_EQ(readFile(target), before);
        EXPECT_EQ(entries(), std::vector<std::string>{"book.xls"});
        setSaveFaultForTesting({});
        fs::remove(target);
    }
}

// A workbook read from a package whose unread sheet is damaged: the save copies that
// part raw, and the check still finds it (a command checks on open; this is the net
// below that).
TEST_F(SaveCheck, ADamagedPartCopiedRawIsFoundToo) {
    BookSpec spec;
    spec.sheets = {SheetSpec{"A", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>", "", ""},
                   SheetSpec{"B", "<sheetData><row r=\"0\"><c r=\"A1\"><v>1</v></c></row></sheetData>", "", ""}};
    writeBook(path("src.xlsx"), spec);
    auto wb = openWorkbook(path("src.xlsx"));
    // Only the first sheet is touched, so the second stays unread and its bad row has not been
    // noticed when the save begins.
    wb->sheet(0).setValue(1, 2, Value::fromNumber(2));
    const std::string msg = refusalOf(*wb, path("out.xlsx"), FileFormat::Xlsx);
    EXPECT_NE(msg.find("xl/worksheets/sheet2.xml：行号超出范围（0）"), std::string::npos) << msg;
    EXPECT_EQ(entries(), std::vector<std::string>{"src.xlsx"});
}

// A full disk, as a file-size limit shows it: the save fails while the codec writes.
TEST_F(SaveCheck, AWriteFailureNamesTheTargetWithTheReason) {
    for (FileFormat format : {FileFormat::Xlsx, FileFormat::Xls}) {
        const std::string target = path(format == FileFormat::Xls ? "full.xls" : "full.xlsx");
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        // The size limit and the ignored signal apply to a whole process, and a lowered hard limit
        // cannot normally be raised again. A child takes them on and sends the message back
        // through the pipe.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            // By default this signal ends a process that writes past the limit. Ignored, it lets
            // the write fail with an error that the save can report.
            std::signal(SIGXFSZ, SIG_IGN);
            auto wb = sampleBook(20000);
            // Limits files to 16 KiB, far less than 20000 rows need. The limit does not apply to
            // pipes, so the message still gets out.
            rlimit limit{16384, 16384};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // The child then leaves through _exit, so it never runs the fixture's TearDown, which
            // would delete the folder the parent still uses.
            std::string msg = refusalOf(*wb, target, format);
            (void)!::write(pipeFds[1], msg.data(), msg.size());
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        std::string msg;
        char buf[4096];
        // Reads until every write end is closed, which is why the parent closes its own first.
        // Reading before waiting also means the child cannot block on a full pipe.
        for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) msg.append(buf, size_t(n));
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(msg, "saved");
        EXPECT_NE(msg.find(format == FileFormat::Xls ? "无法写入文件" : "无法写入文件（文件超过系统允许的大小）"),
                  std::string::npos)
            << msg;
        expectNamesOnlyTheTarget(msg, target);
        EXPECT_EQ(entries(), std::vector<std::string>{});
    }
}

// More parts than a ZIP file without its 64-bit extension holds: the writer gives up at
// the end, and says so about the target.
TEST_F(SaveCheck, TooManyPartsNamesTheTarget) {
    BookSpec spec;
    spec.sheets = {SheetSpec{"A", "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>", "", ""}};
    const std::string base = path("base.xlsx"), many = path("many.xlsx");
    writeBook(base, spec);
    std::string out;
    // Adds 65600 small parts, more than the 65535 a 16-bit entry count can hold. The extra Default
    // entry gives the .bin parts a content type, so the number of parts is what stops the save.
    const int rc = python(
        "import sys, zipfile\n"
        "src = zipfile.ZipFile(sys.argv[1])\n"
        "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_STORED) as z:\n"
        "    for n in src.namelist():\n"
        "        data = src.read(n)\n"
        "        if n == '[Content_Types].xml':\n"
        "            data = data.replace(b'<Default Extension=\"xml\"', b'<Default Extension=\"bin\" ContentType=\"application/octet-stream\"/><Default Extension=\"xml\"')\n"
        "        z.writestr(n, data)\n"
        "    for i in range(65600):\n"
        "        z.writestr('xl/media/p%d.bin' % i, b'x')\n",
        {base, many}, &out, 300);
    ASSERT_EQ(rc, 0) << out;
    auto wb = openWorkbook(many);
    const std::string target = path("resaved.xlsx");
    // Not done through refusalOf, which expects WriteFailed; this refusal has the kind TooLarge.
    try {
        saveWorkbook(*wb, target, FileFormat::Xlsx);
        ADD_FAILURE() << "saved";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::TooLarge);
        const std::string msg = e.what();
        EXPECT_NE(msg.find("部件过多"), std::string::npos) << msg;
        expectNamesOnlyTheTarget(msg, target);
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"base.xlsx", "many.xlsx"}));
}

// The child exits at once and is waited for, so its number no longer belongs to any process, not
// even a zombie.
pid_t deadProcess() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// The temporary files dead processes of this program left in a folder go at the next
// save into it; those of live processes, of other hosts, of other programs (and a
// split's staged parts, and folders) stay.
TEST_F(SaveCheck, StaleTemporaryFilesOfDeadProcessesGo) {
    // The name a save's temporary file gets here, from a save into another folder.
    fs::create_directories(path("first"));
    std::string seen;
    // This fault damages nothing. It only notes the temporary file's name, and the save succeeds.
    setSaveFaultForTesting([&](const std::string& t) { seen = fs::path(t).filename().string(); });
    saveWorkbook(*sampleBook(5), path("first/a.xlsx"), FileFormat::Xlsx);
    setSaveFaultForTesting({});
    // The dashes on both sides make the number match as a whole field: "-123-" is not found inside
    // "-4123-".
    const std::string self = "-" + std::to_string(::getpid()) + "-";
    ASSERT_TRUE(isSaveTempName(seen)) << seen;
    ASSERT_NE(seen.find(self), std::string::npos) << seen;
    auto withPid = [&](pid_t pid) {
        std::string n = seen;
        return n.replace(n.find(self), self.size(), "-" + std::to_string(pid) + "-");
    };
    const std::string dead = withPid(deadProcess()), live = withPid(::getppid());
    std::string otherHost = withPid(deadProcess());
    // Replaces the eight characters after the five-character mark with zeros, or with ones if they
    // are zeros already, so the host always differs. The process is dead, so only the host can
    // keep this file.
    otherHost.replace(otherHost.find(".~kv-") + 5, 8, otherHost.substr(otherHost.find(".~kv-") + 5, 8) == "00000000" ? "11111111" : "00000000");
    // Drops the target's name in front of the mark: ".a.xlsx.~kv-HOST-500-1.tmp" becomes
    // ".~kv-HOST-500-1.tmp". Stale files of this form must go too.
    const std::string longForm = ".~kv-" + seen.substr(seen.find(".~kv-") + 5);
    const std::string deadLong = [&] {
        std::string n = longForm;
        return n.replace(n.find(self), self.size(), "-" + std::to_string(deadProcess()) + "-");
    }();
    // Each name misses a different condition for removal: a running process, another host, or a
    // name without this program's mark.
    const std::vector<std::string> kept = {live,
                                           otherHost,
                                           ".b.xlsx.~123456.tmp",
                                           ".~korvane-part-" + std::to_string(deadProcess()) + "-1.tmp",
                                           "notes.txt"};
    fs::create_directories(path("second"));
    for (const std::string& n : kept) writeFile(path("second/" + n), "kept");
    writeFile(path("second/" + dead), "stale");
    writeFile(path("second/" + deadLong), "stale");
    // The name alone would qualify for removal, but it belongs to a folder, and folders must stay.
    const std::string deadFolder = withPid(deadProcess());
    fs::create_directories(path("second/" + deadFolder));

    // The process's first save into this folder, which is what sets off the removal; the earlier
    // one went to another folder.
    saveWorkbook(*sampleBook(5), path("second/b.xlsx"), FileFormat::Xlsx);
    std::vector<std::string> expected = kept;
    expected.push_back("b.xlsx");
    expected.push_back(deadFolder);
    // Sorted as entries() sorts, so the exact comparison shows both that the stale files are gone
    // and that nothing else is.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(path("second")), expected);
}

}  // namespace
}  // namespace korvane::engine
