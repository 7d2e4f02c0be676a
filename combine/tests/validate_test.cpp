// The checks of both combining windows, in their order, with their exact texts, icons,
// default buttons and the focus they leave.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "combine/merge_workbooks.h"
#include "combine/tests/scripted_host.h"
#include "combine/unite_sheets.h"

using namespace korvane;
using namespace korvane::combine;
using korvane::combine::testing::ScriptedHost;
namespace fs = std::filesystem;

namespace {

// Gives each test its own directory under the system's temp path and removes it, contents
// included, when the object goes out of scope. The process id keeps test programs running at the
// same time apart, and the counter keeps instances within one process apart, so the first gets the
// suffix 0 and the next 1.
class TempDir {
public:
    TempDir() {
        path_ = fs::temp_directory_path() / ("korvane-combine-validate-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(counter_++));
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    // Returns a path inside the directory and touches the disk only when create is true, so by
    // default it names a missing file. The single byte written is no workbook, which is enough
    // because validate gets no application factory to open one with.
    std::string file(const std::string& name, bool create = false) const {
        fs::path p = path_ / name;
        if (create) std::ofstream(p) << "x";
        return p.string();
    }

private:
    // Shared by all instances, since a per-object counter would give every directory of the
    // process the same name.
    static inline int counter_ = 0;
    fs::path path_;
};

struct UniteCase {
    // Becomes the last part of the test's name, so it must be unique within the table and hold
    // only letters, digits or underscores.
    const char* name;
    int files;
    const char* output;  // "" empty, "new" a missing file, "exists" an existing file, "second" = F[1]
    const char* header;
    bool select;
    const char* start;
    const char* end;
    // Replies for the host's questions. Some refused cases script a Yes that should go unused: if
    // their refusal were missed, that Yes would carry them past the overwrite question and the
    // check on passed would fail.
    std::vector<Answer> answers;
    // expected
    bool passed;
    const char* message;  // last shown text ("" none)
    UniteField focus;
};

// Lets gtest print a failing parameter by its case name. It is found through argument-dependent
// lookup, so it has to stay in the namespace of UniteCase.
std::ostream& operator<<(std::ostream& os, const UniteCase& c) { return os << c.name; }

// Carries only the parameter. The table runs as Table/UniteChecks, so the plain TEST(UniteChecks,
// ...) cases below form a separate suite and may use the default fixture.
class UniteChecks : public ::testing::TestWithParam<UniteCase> {};

TEST_P(UniteChecks, RefuseInOrderWithTheirTextAndFocus) {
    const UniteCase& c = GetParam();
    TempDir dir;
    UniteForm form;
    for (int i = 0; i < c.files; ++i) form.files.push_back(dir.file("in" + std::to_string(i) + ".xlsx", true));
    // Three more keywords work here: "first" is F[0], "folder" is the directory with a trailing
    // separator, and "blankname" is a file name of two spaces. Other text is passed on as typed,
    // such as the three blanks of BlankPath. "second" needs at least two files, because at(1)
    // throws otherwise.
    std::string out = c.output;
    if (out == "new") form.outputPath = dir.file("out.xlsx");
    else if (out == "exists") form.outputPath = dir.file("out.xlsx", true);
    else if (out == "second") form.outputPath = form.files.at(1);
    else if (out == "first") form.outputPath = form.files.at(0);
    else if (out == "folder") form.outputPath = dir.file("");
    else if (out == "blankname") form.outputPath = dir.file("  ");
    else form.outputPath = out;
    form.headerRows = c.header;
    form.selectRows = c.select;
    form.startRow = c.start;
    form.endRow = c.end;

    ScriptedHost host;
    host.answers.assign(c.answers.begin(), c.answers.end());
    UniteCheck check = UniteSheets::validate(form, host);

    EXPECT_EQ(check.passed, c.passed);
    EXPECT_EQ(check.focus, c.focus);
    // A null message means that something must be shown but its wording is not compared here, as
    // the clash text contains the temporary path.
    if (!c.message) {
        EXPECT_FALSE(host.shown.empty());  // the text is checked on its own below
    } else if (*c.message) {
        // Has to be an ASSERT: calling back() on an empty list is undefined, so the test must stop
        // here.
        ASSERT_FALSE(host.shown.empty());
        EXPECT_EQ(host.shown.back().text, c.message);
        EXPECT_EQ(host.shown.back().caption, kAppTitle);
        // Refusals carry the information icon. When the last thing shown is the overwrite
        // question, its icon is checked in a test of its own.
        if (!host.shown.back().question) {
            EXPECT_EQ(host.shown.back().icon, Icon::Information);
        }
    } else {
        EXPECT_TRUE(host.shown.empty());
    }
}

// The number in the text is the header count, so this constant fits only cases with header "2".
// There start row 2 is refused, while 3 would be accepted.
const char* kHeaderInRange = "前2行为表头（标题）。选定起始行不应当包括在表头（标题行）内！";

// Several rows pin the order of the checks. NoFileBeforeNoPath breaks two rules and must report
// the file count. StartZeroAfterSwap enters 5 and 0, which become 0 and 5, so the zero is reported
// for the start row. 99999999999 does not fit in int32_t and must be refused, not wrapped.
// RowsIgnoredWhenOff passes with "x" as start row because row texts are not parsed when selection
// is off.
INSTANTIATE_TEST_SUITE_P(
    Table, UniteChecks,
    ::testing::Values(
        //        name                   files output   header sel  start end   answers      passed message                                        focus
        UniteCase{"OneFile",             1, "new",    "",    false, "",   "",   {},          false, "没有需要合并到同一个文档的多个文件！", UniteField::None},
        UniteCase{"NoFileBeforeNoPath",  0, "",       "",    false, "",   "",   {},          false, "没有需要合并到同一个文档的多个文件！", UniteField::None},
        UniteCase{"BlankPath",           2, "   ",    "",    false, "",   "",   {},          false, "请输入要合成的目标文档！", UniteField::None},
        UniteCase{"OutputIsSecondSource",2, "second", "",    false, "",   "",   {},          false, nullptr, UniteField::Output},
        UniteCase{"OverwriteNo",         2, "exists", "",    false, "",   "",   {Answer::No},false, "输出的文件已经存在，是否覆盖？", UniteField::None},
        UniteCase{"OverwriteYes",        2, "exists", "1",   false, "",   "",   {Answer::Yes},true, "输出的文件已经存在，是否覆盖？", UniteField::None},
        UniteCase{"FirstSourceIsRefused",2, "first",  "",    false, "",   "",   {Answer::Yes},false, nullptr, UniteField::Output},
        UniteCase{"FolderIsNoName",      2, "folder", "",    false, "",   "",   {Answer::Yes},false, "请输入要合成的目标文档！", UniteField::None},
        UniteCase{"BlankNameInFolder",   2, "blankname", "", false, "",   "",   {Answer::Yes},false, "请输入要合成的目标文档！", UniteField::None},
        UniteCase{"HeaderPastedText",    2, "new",    "1a",  false, "",   "",   {},          false, "表头行数请填入0或正整数！", UniteField::Header},
        UniteCase{"NoStartRow",          2, "new",    "",    true,  " ",  "5",  {},          false, "选择“只合并选定行”，请输入选定起始行号！", UniteField::StartRow},
        UniteCase{"NoEndRow",            2, "new",    "",    true,  "3",  "",   {},          false, "选择“只合并选定行”，请输入选定结束行号！", UniteField::EndRow},
        UniteCase{"StartZero",           2, "new",    "",    true,  "0",  "5",  {},          false, "Excel行号从1开始！", UniteField::StartRow},
        UniteCase{"StartZeroAfterSwap",  2, "new",    "",    true,  "5",  "0",  {},          false, "Excel行号从1开始！", UniteField::StartRow},
        UniteCase{"StartInHeader",       2, "new",    "2",   true,  "2",  "5",  {},          false, kHeaderInRange, UniteField::StartRow},
        UniteCase{"StartRowTooBig",      2, "new",    "",    true,  "99999999999", "5", {},  false, "选定起始行号请填入正整数！", UniteField::StartRow},
        UniteCase{"Passes",              2, "new",    "1",   true,  "3",  "5",  {},          true,  "", UniteField::None},
        UniteCase{"RowsIgnoredWhenOff",  2, "new",    "",    false, "x",  "",   {},          true,  "", UniteField::None}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UniteChecks, SwapsStartAndEndAndWritesThemBack) {
    TempDir dir;
    // Filled by position: files, mode, header rows, select flag, start row, end row, output path.
    // With 7 and 4 swapped, start row 4 lies below the single header row, so the form passes.
    UniteForm form{{dir.file("a.xlsx", true), dir.file("b.xlsx", true)}, UniteMode::SameNamedSheets, "1", true,
                   "7", "4", dir.file("out.xlsx")};
    ScriptedHost host;
    UniteCheck check = UniteSheets::validate(form, host);
    ASSERT_TRUE(check.passed);
    EXPECT_TRUE(host.shown.empty());
    // The texts go back to the form's fields and the numbers to the run, so both must show the
    // swapped order.
    EXPECT_EQ(check.startRowText, "4");
    EXPECT_EQ(check.endRowText, "7");
    EXPECT_EQ(check.options.startRow, 4);
    EXPECT_EQ(check.options.endRow, 7);
    EXPECT_EQ(check.options.headerRows, 1);
    EXPECT_EQ(check.options.mode, UniteMode::SameNamedSheets);
}

// The swap turns 7 and 4 into 4 and 7, then 4 falls within the 5 header rows and is refused. The
// refusal returns the same result object, so the swapped texts survive.
TEST(UniteChecks, SwappedRowsAreWrittenBackEvenWhenALaterCheckRefuses) {
    TempDir dir;
    UniteForm form{{dir.file("a.xlsx", true), dir.file("b.xlsx", true)}, UniteMode::ActiveSheet, "5", true,
                   "7", "4", dir.file("out.xlsx")};
    ScriptedHost host;
    UniteCheck check = UniteSheets::validate(form, host);
    EXPECT_FALSE(check.passed);
    EXPECT_EQ(host.texts().back(), "前5行为表头（标题）。选定起始行不应当包括在表头（标题行）内！");
    EXPECT_EQ(check.startRowText, "4");
    EXPECT_EQ(check.endRowText, "7");
}

TEST(UniteChecks, OverwriteQuestionHasNoAsDefault) {
    TempDir dir;
    UniteForm form{{dir.file("a.xlsx", true), dir.file("b.xlsx", true)}, UniteMode::ActiveSheet, "", false,
                   "", "", dir.file("out.xlsx", true)};
    ScriptedHost host;  // no scripted answer: the default button is pressed
    EXPECT_FALSE(UniteSheets::validate(form, host).passed);
    // Declining ends the validation at once, with no further message after the question.
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_TRUE(host.shown[0].question);
    EXPECT_EQ(host.shown[0].icon, Icon::Question);
    EXPECT_EQ(host.shown[0].buttons, Buttons::YesNo);
    EXPECT_EQ(host.shown[0].defaultAnswer, Answer::No);
}

TEST(UniteChecks, RefusesAnOutputThatIsALaterSourceNamingIt) {
    TempDir dir;
    std::string b = dir.file("b.xlsx", true);
    // The output is the third of three sources, so a comparison with just the first one or two
    // would miss it. The file also exists, which would raise the overwrite question if the clash
    // were not found first.
    UniteForm form{{dir.file("a.xlsx", true), dir.file("c.xlsx", true), b}, UniteMode::ActiveSheet, "", false,
                   "", "", b};
    ScriptedHost host;
    UniteCheck check = UniteSheets::validate(form, host);
    EXPECT_FALSE(check.passed);
    ASSERT_EQ(host.shown.size(), 1u);  // refused before the overwrite question
    EXPECT_NE(host.shown[0].text.find(b), std::string::npos);
    EXPECT_EQ(host.shown[0].icon, Icon::Information);
}

struct MergeCase {
    const char* name;
    int files;
    const char* output;
    std::vector<Answer> answers;
    bool passed;
    const char* message;
    // Expected true when the path names no file, as in EmptyPath and FolderIsNoName; a clash with
    // a source sets focusOutput instead.
    bool openDialog;
    bool focusOutput;
};

std::ostream& operator<<(std::ostream& os, const MergeCase& c) { return os << c.name; }

class MergeChecks : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeChecks, RefuseInOrderWithTheirText) {
    const MergeCase& c = GetParam();
    TempDir dir;
    // The merge window has no separate form type: validate takes the same MergeOptions, so there
    // are no number texts to parse or write back.
    MergeOptions form;
    for (int i = 0; i < c.files; ++i) form.files.push_back(dir.file("in" + std::to_string(i) + ".xlsx", true));
    std::string out = c.output;
    if (out == "new") form.outputPath = dir.file("out.xlsx");
    else if (out == "exists") form.outputPath = dir.file("out.xlsx", true);
    else if (out == "first") form.outputPath = form.files.at(0);
    else if (out == "folder") form.outputPath = dir.file("");
    else form.outputPath = out;
    ScriptedHost host;
    host.answers.assign(c.answers.begin(), c.answers.end());
    MergeCheck check = MergeWorkbooks::validate(form, host);
    EXPECT_EQ(check.passed, c.passed);
    EXPECT_EQ(check.openSaveDialog, c.openDialog);
    EXPECT_EQ(check.focusOutput, c.focusOutput);
    // Same convention as in the unite table: null asks for any message, an empty text for none.
    if (!c.message) {
        EXPECT_FALSE(host.shown.empty());
    } else if (*c.message) {
        ASSERT_FALSE(host.shown.empty());
        EXPECT_EQ(host.shown.back().text, c.message);
        EXPECT_EQ(host.shown.back().caption, kAppTitle);
    } else {
        EXPECT_TRUE(host.shown.empty());
    }
    // Applies to OverwriteNo and OverwriteYes alike, so even an accepted overwrite must not delete
    // anything during validation.
    if (out == "exists") {
        // The old file stays until the run's first save replaces it.
        EXPECT_TRUE(fs::exists(form.outputPath));
    }
}

// OutputIsFirst scripts no answer because the clash must be refused before any question.
// FolderIsNoName scripts a Yes, so treating the existing directory as a file to overwrite would
// wrongly pass.
INSTANTIATE_TEST_SUITE_P(
    Table, MergeChecks,
    ::testing::Values(
        MergeCase{"OneFile",      1, "new",    {},            false, "没有需要合并的2个以上文档！", false, false},
        MergeCase{"EmptyPath",    2, " ",      {},            false, "请输入要合并到的新文件名！", true,  false},
        MergeCase{"OutputIsFirst",2, "first",  {},            false, nullptr,                      false, true},
        MergeCase{"FolderIsNoName",2, "folder", {Answer::Yes}, false, "请输入要合并到的新文件名！", true,  false},
        MergeCase{"OverwriteNo",  2, "exists", {Answer::No},  false, "文件已经存，是否覆盖？",     false, false},
        MergeCase{"OverwriteYes", 2, "exists", {Answer::Yes}, true,  "文件已经存，是否覆盖？",     false, false},
        MergeCase{"Passes",       3, "new",    {},            true,  "",                           false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MergeChecks, OverwriteQuestionHasNoAsDefault) {
    TempDir dir;
    MergeOptions form{{dir.file("a.xlsx", true), dir.file("b.xls", true)}, dir.file("o.xls", true), true, false};
    ScriptedHost host;
    // With no scripted answer the host presses the default button, so a default of Yes would make
    // this pass and fail the test.
    EXPECT_FALSE(MergeWorkbooks::validate(form, host).passed);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].icon, Icon::Question);
    EXPECT_EQ(host.shown[0].buttons, Buttons::YesNo);
    EXPECT_EQ(host.shown[0].defaultAnswer, Answer::No);
}

// Directories are dropped and only the last extension goes, whatever its case: "book.2024.xls"
// keeps ".2024", and a name without a dot stays whole.
TEST(MergeBaseName, TakesTheNameWithoutItsExtension) {
    EXPECT_EQ(MergeWorkbooks::baseName("Sales.xlsx"), "Sales");
    EXPECT_EQ(MergeWorkbooks::baseName("Q1.XLS"), "Q1");
    EXPECT_EQ(MergeWorkbooks::baseName("Plan.xlsm"), "Plan");
    EXPECT_EQ(MergeWorkbooks::baseName("book.2024.xls"), "book.2024");
    EXPECT_EQ(MergeWorkbooks::baseName("/data/in/报表.xlsx"), "报表");
    EXPECT_EQ(MergeWorkbooks::baseName("noext"), "noext");
}

}  // namespace
