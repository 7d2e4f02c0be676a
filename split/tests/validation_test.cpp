// The checks before a run: their order, texts, icons, answers and focus.

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "split/core/split_by_column.h"
#include "split/core/split_rows.h"
#include "split/core/split_sheets.h"
#include "split/tests/scripted_host.h"

using namespace korvane;
using namespace korvane::split;
using korvane::split::test::ScriptedHost;
namespace fs = std::filesystem;

namespace {

class TempDir {
public:
    TempDir() {
        path_ = fs::temp_directory_path() / ("korvane_split_validation_" + std::to_string(::getpid()) + "_" +
                                             std::to_string(counter_++));
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string str() const { return path_.string(); }

private:
    fs::path path_;
    static inline int counter_ = 0;
};

SplitRowsOptions rowsOptions() {
    SplitRowsOptions o;
    o.files = {"/in/a.xlsx"};
    o.linesText = "3";
    o.newDocsText = "2";
    return o;
}

}  // namespace

TEST(SplitRowsValidation, RefusesAnEmptyListFirst) {
    ScriptedHost host;
    SplitRowsOptions o = rowsOptions();
    o.files.clear();
    o.linesText = "";
    Validation v = validate(o, host);
    EXPECT_FALSE(v.ok);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text, "没有需要拆分的文档！");
    EXPECT_EQ(host.shown[0].icon, Icon::Information);
    EXPECT_EQ(host.shown[0].caption, "Tessaline");
}

TEST(SplitRowsValidation, CountBoxesAskWithTheQuestionIcon) {
    struct Case {
        SplitRowsOptions::Mode mode;
        const char* lines;
        const char* docs;
        const char* message;
        Field focus;
    };
    using M = SplitRowsOptions::Mode;
    const Case cases[] = {
        {M::RowsPerFile, "  ", "2", "请输入每几行分拆为一个新工作簿？", Field::Lines},
        {M::RowsPerFile, "0", "2", "输入值无意义！", Field::Lines},
        {M::RowsPerFile, "abc", "2", "输入值无意义！", Field::Lines},
        {M::RowsPerFile, "-4", "2", "输入值无意义！", Field::Lines},
        {M::NumberOfFiles, "0", "", "请输入分拆为几个新工作簿？", Field::NewDocs},
        {M::NumberOfFiles, "", "00", "输入值无意义！", Field::NewDocs},
        // More files than a sheet of the 97-2003 format has rows only fill the disk.
        {M::NumberOfFiles, "", "65537", "输入值无意义！", Field::NewDocs},
        {M::NumberOfFiles, "", "1000000000", "输入值无意义！", Field::NewDocs},
    };
    for (const auto& c : cases) {
        ScriptedHost host;
        SplitRowsOptions o = rowsOptions();
        o.mode = c.mode;
        o.linesText = c.lines;
        o.newDocsText = c.docs;
        Validation v = validate(o, host);
        EXPECT_FALSE(v.ok);
        EXPECT_EQ(v.focus, c.focus) << c.message;
        ASSERT_EQ(host.shown.size(), 1u);
        EXPECT_EQ(host.shown[0].text, c.message);
        EXPECT_EQ(host.shown[0].icon, Icon::Question);
        EXPECT_FALSE(host.shown[0].question);  // an OK button only
    }
}

TEST(SplitRowsValidation, OnlyTheSelectedModesBoxCounts) {
    ScriptedHost host;
    SplitRowsOptions o = rowsOptions();
    o.mode = SplitRowsOptions::Mode::NumberOfFiles;
    o.linesText = "";
    EXPECT_TRUE(validate(o, host).ok);
    EXPECT_TRUE(host.shown.empty());
}

TEST(SplitRowsValidation, CountsUpToTheLimitPass) {
    struct Case { SplitRowsOptions::Mode mode; const char* lines; const char* docs; };
    using M = SplitRowsOptions::Mode;
    const Case cases[] = {{M::NumberOfFiles, "", "65536"}, {M::RowsPerFile, "1000000000", "65537"}};
    for (const auto& c : cases) {
        ScriptedHost host;
        SplitRowsOptions o = rowsOptions();
        o.mode = c.mode;
        o.linesText = c.lines;
        o.newDocsText = c.docs;
        EXPECT_TRUE(validate(o, host).ok) << c.lines << " " << c.docs;
        EXPECT_TRUE(host.shown.empty());
    }
}

TEST(SplitRowsValidation, PastedHeaderTextIsRefusedLast) {
    ScriptedHost host;
    SplitRowsOptions o = rowsOptions();
    o.headerText = "1a";
    Validation v = validate(o, host);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.focus, Field::Header);
    EXPECT_EQ(host.texts(), std::vector<std::string>{"输入值无意义！"});
}

TEST(OutputFolderValidation, EmptyFolderAsksForTheChooserOnly) {
    ScriptedHost host;
    SplitRowsOptions o = rowsOptions();
    o.toNewFolder = true;
    o.outputFolder = "   ";
    o.linesText = "";  // not reached
    Validation v = validate(o, host);
    EXPECT_FALSE(v.ok);
    EXPECT_TRUE(v.browseOutputFolder);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text, "请输入新文档输出文件夹！");
    EXPECT_EQ(host.shown[0].icon, Icon::Information);
}

TEST(OutputFolderValidation, AppendsTheSeparatorToAnExistingFolder) {
    TempDir dir;
    ScriptedHost host;
    SplitSheetsOptions o;
    o.files = {"/in/a.xlsx"};
    o.outputFolder = dir.str();
    EXPECT_TRUE(validate(o, host).ok);
    EXPECT_EQ(o.outputFolder, dir.str() + "/");
    EXPECT_TRUE(host.shown.empty());
    EXPECT_TRUE(validate(o, host).ok);
    EXPECT_EQ(o.outputFolder, dir.str() + "/");
}

TEST(OutputFolderValidation, MissingFolderIsCreatedAfterYes) {
    TempDir dir;
    ScriptedHost host;
    host.answers = {Answer::Yes};
    SplitByColumnOptions o;
    o.files = {"/in/a.xlsx"};
    o.outputFolder = dir.str() + "/新目录";
    EXPECT_TRUE(validate(o, host).ok);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].text, "输出目录不存在，是否创建新目录？");
    EXPECT_EQ(host.shown[0].icon, Icon::Question);
    EXPECT_EQ(host.shown[0].buttons, Buttons::YesNo);
    EXPECT_TRUE(fs::is_directory(dir.str() + "/新目录"));
    EXPECT_EQ(o.outputFolder, dir.str() + "/新目录/");
}

TEST(OutputFolderValidation, NoLeavesTheFolderAndSelectsTheBox) {
    TempDir dir;
    ScriptedHost host;
    host.answers = {Answer::No};
    SplitRowsOptions o = rowsOptions();
    o.toNewFolder = true;
    o.outputFolder = dir.str() + "/x";
    Validation v = validate(o, host);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.focus, Field::OutputFolder);
    EXPECT_TRUE(v.selectAll);
    EXPECT_FALSE(fs::exists(dir.str() + "/x"));
    EXPECT_EQ(o.outputFolder, dir.str() + "/x/");
}

TEST(OutputFolderValidation, MissingParentIsReportedNotCreated) {
    TempDir dir;
    ScriptedHost host;
    host.answers = {Answer::Yes};
    SplitSheetsOptions o;
    o.files = {"/in/a.xlsx"};
    o.outputFolder = dir.str() + "/a/b";
    Validation v = validate(o, host);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.focus, Field::OutputFolder);
    ASSERT_EQ(host.shown.size(), 2u);
    EXPECT_EQ(host.shown[1].text, "无法创建输出目录（上级目录不存在）：" + dir.str() + "/a/b/");
    EXPECT_FALSE(fs::exists(dir.str() + "/a"));
}

TEST(OutputFolderValidation, BesideTheSourcesNeedsNoFolder) {
    ScriptedHost host;
    SplitByColumnOptions o;
    o.files = {"/in/a.xlsx"};
    o.toNewFolder = false;
    EXPECT_TRUE(validate(o, host).ok);
    EXPECT_TRUE(host.shown.empty());
}

TEST(SplitByColumnValidation, HeaderMustBeAWholeNumber) {
    ScriptedHost host;
    SplitByColumnOptions o;
    o.files = {"/in/a.xlsx"};
    o.toNewFolder = false;
    o.headerText = "二";
    Validation v = validate(o, host);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.focus, Field::Header);
    EXPECT_EQ(host.texts(), std::vector<std::string>{"输入值无意义！"});
}
