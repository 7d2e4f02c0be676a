// Splitting by the texts of one column on real workbooks.

#include <filesystem>

#include "engine/model/error.h"
#include "split/core/split_by_column.h"
#include "split/tests/run_test_support.h"

using namespace korvane;
using namespace korvane::split;
using namespace korvane::split::test;

namespace {

using Naming = SplitByColumnOptions::Naming;

class SplitByColumnRun : public RunTest {
protected:
    SplitByColumnOptions options(std::vector<std::string> files, Naming naming, int header = 1, int column = 1) {
        SplitByColumnOptions o;
        o.files = std::move(files);
        o.naming = naming;
        o.headerText = std::to_string(header);
        o.column = column;
        o.outputFolder = out.path() + "/";
        return o;
    }
    std::vector<std::string> rowsOf(const std::string& name) {
        auto wb = open(out / name);
        return columnTexts(wb->sheet(wb->activeSheet()), 2, 2);
    }
};

}  // namespace

TEST_F(SplitByColumnRun, WorkedExampleGroupsInOrderOfFirstAppearance) {
    std::string src = makeSales("data.xlsx", {{"北", "南", "北", "东", "南", "北"}});  // rows 2-7
    RunReport report = run(options({src}, Naming::CellText), host, xl::defaultApplicationFactory());
    EXPECT_EQ(out.fileNames(), (std::vector<std::string>{"data_东.xlsx", "data_北.xlsx", "data_南.xlsx"}));
    ASSERT_EQ(report.files[0].outputs.size(), 3u);
    EXPECT_EQ(report.files[0].outputs[0], out / "data_北.xlsx");
    EXPECT_EQ(rowsOf("data_北.xlsx"), (std::vector<std::string>{"2", "4", "7"}));
    EXPECT_EQ(rowsOf("data_南.xlsx"), (std::vector<std::string>{"3", "6"}));
    EXPECT_EQ(rowsOf("data_东.xlsx"), (std::vector<std::string>{"5"}));
    auto wb = open(out / "data_南.xlsx");
    const engine::Sheet& s = wb->sheet(wb->activeSheet());
    EXPECT_EQ(columnTexts(s, 1), (std::vector<std::string>{"地区", "南", "南"}));
    EXPECT_EQ(s.formula(3, 3).value_or(""), "B3*2");
    EXPECT_EQ(columnTexts(*wb->findSheet("说明"), 1), (std::vector<std::string>{"备注", "21", "42"}));

    EXPECT_EQ(host.progressLines, (std::vector<std::string>{"拆分第 1 份...", "拆分第 2 份...", "拆分第 3 份...", ""}));
    EXPECT_EQ(host.texts(), std::vector<std::string>{"文档分拆完成！"});
    EXPECT_EQ(host.shown[0].caption, "Tessaline");
}

TEST_F(SplitByColumnRun, NumberedNamesCountFromZero) {
    std::string src = makeSales("data.xlsx", {{"北", "南", "北", "东", "南", "北"}});
    run(options({src}, Naming::Number), host, xl::defaultApplicationFactory());
    EXPECT_EQ(out.fileNames(), (std::vector<std::string>{"data_0.xlsx", "data_1.xlsx", "data_2.xlsx"}));
    EXPECT_EQ(rowsOf("data_1.xlsx"), (std::vector<std::string>{"3", "6"}));
}

TEST_F(SplitByColumnRun, EmptyTextsAndLetterCaseMakeGroupsOfTheirOwn) {
    std::string src = makeSales("data.xlsx", {{"a", "", "A", "a", ""}});
    run(options({src}, Naming::CellText), host, xl::defaultApplicationFactory());
    // The empty text is the second group: its file takes the numbered name.
    EXPECT_EQ(out.fileNames(), (std::vector<std::string>{"data_1.xlsx", "data_A.xlsx", "data_a.xlsx"}));
    EXPECT_EQ(rowsOf("data_1.xlsx"), (std::vector<std::string>{"3", "6"}));
    EXPECT_EQ(rowsOf("data_a.xlsx"), (std::vector<std::string>{"2", "5"}));
}

TEST_F(SplitByColumnRun, TextsThatNameNothingTakeNumberedNamesNeverHiddenOnes) {
    std::string src = makeSales("data.xlsx", {{".", "..", "/", "   ", "...", "北京.", "北京"}});
    RunReport report = run(options({src}, Naming::CellText), host, xl::defaultApplicationFactory());
    EXPECT_EQ(report.files[0].status, FileOutcome::Status::Done) << report.files[0].reason;
    // "北京." names what "北京" names once the trailing dot goes: the later one is numbered.
    EXPECT_EQ(out.fileNames(), (std::vector<std::string>{"data_0.xlsx", "data_1.xlsx", "data_2.xlsx", "data_3.xlsx",
                                                         "data_4.xlsx", "data_6.xlsx", "data_北京.xlsx"}));
    EXPECT_EQ(rowsOf("data_2.xlsx"), std::vector<std::string>{"4"});
    EXPECT_EQ(rowsOf("data_北京.xlsx"), std::vector<std::string>{"7"});
    EXPECT_EQ(rowsOf("data_6.xlsx"), std::vector<std::string>{"8"});
}

TEST_F(SplitByColumnRun, SlashesInATextStayInsideTheOutputFolder) {
    std::string src = makeSales("data.xlsx", {{"../x", "a/b", "a_b"}});
    RunReport report = run(options({src}, Naming::CellText), host, xl::defaultApplicationFactory());
    EXPECT_EQ(out.fileNames(), (std::vector<std::string>{"data_.._x.xlsx", "data_2.xlsx", "data_a_b.xlsx"}));
    EXPECT_EQ(rowsOf("data_2.xlsx"), (std::vector<std::string>{"4"}));
    EXPECT_EQ(report.files[0].status, FileOutcome::Status::Done);
}

TEST_F(SplitByColumnRun, GroupsByTheDisplayedTextOfAnotherColumn) {
    // Column B holds the row numbers: every row is a group of its own.
    std::string src = makeSales("data.xlsx", {{"x", "x", "y"}});
    run(options({src}, Naming::CellText, 1, 2), host, xl::defaultApplicationFactory());
    EXPECT_EQ(out.fileNames(), (std::vector<std::string>{"data_2.xlsx", "data_3.xlsx", "data_4.xlsx"}));
}

TEST_F(SplitByColumnRun, AHundredTextsAreSplitWithoutAQuestion) {
    std::vector<std::string> keys;
    for (int i = 0; i < 100; ++i) keys.push_back("k" + std::to_string(i));
    std::string src = makeSales("data.xlsx", {keys});
    run(options({src}, Naming::Number), host, xl::defaultApplicationFactory());
    EXPECT_EQ(out.fileNames().size(), 100u);
    EXPECT_EQ(host.texts(), std::vector<std::string>{"文档分拆完成！"});
}

TEST_F(SplitByColumnRun, AHundredAndOneTextsAskFirstAndNoSkipsTheFile) {
    std::vector<std::string> keys;
    for (int i = 0; i < 101; ++i) keys.push_back("k" + std::to_string(i));
    std::string many = makeSales("many.xlsx", {keys});
    std::string few = makeSales("few.xlsx", {{"x"}});
    RunReport report = run(options({many, few}, Naming::Number), host, xl::defaultApplicationFactory());
    EXPECT_EQ(out.fileNames(), std::vector<std::string>{"few_0.xlsx"});
    ASSERT_GE(host.shown.size(), 2u);
    const Shown& q = host.shown[0];
    EXPECT_EQ(q.text, "“A”列不同的值较多，共有：101项。是否仍然按此列内容拆分？");
    EXPECT_TRUE(q.question);
    EXPECT_EQ(q.buttons, Buttons::YesNo);
    EXPECT_EQ(q.defaultAnswer, Answer::No);
    EXPECT_EQ(q.icon, Icon::Question);
    EXPECT_EQ(q.caption, "按某列内容拆分活动工作表");
    EXPECT_EQ(report.files[0].status, FileOutcome::Status::Declined);
}

TEST_F(SplitByColumnRun, ALongTextTakesTheNumberedNameWithAMessage) {
    std::string han;
    for (int i = 0; i < 90; ++i) han += "长";
    std::string src = makeSales("data.xlsx", {{"短", han}});
    run(options({src}, Naming::CellText), host, xl::defaultApplicationFactory());
    EXPECT_EQ(out.fileNames(), (std::vector<std::string>{"data_1.xlsx", "data_短.xlsx"}));
    ASSERT_EQ(host.shown.size(), 2u);
    EXPECT_EQ(host.shown[0].text, "文件名：" + out.path() + "/data_" + han + ".xlsx超出系统允许长度！已自动重命名。");
    EXPECT_EQ(host.shown[0].icon, Icon::Information);
    EXPECT_EQ(host.shown[0].caption, "按某列内容拆分活动工作表");
}

TEST_F(SplitByColumnRun, SheetWithoutDataRowsYieldsNoFile) {
    std::string src = makeSales("data.xlsx", {{}});
    auto blank = engine::Workbook::createDefault();
    saveBook(*blank, in / "blank.xlsx");
    RunReport report = run(options({src, in / "blank.xlsx"}, Naming::Number), host, xl::defaultApplicationFactory());
    EXPECT_TRUE(out.fileNames().empty());
    EXPECT_EQ(report.files[0].status, FileOutcome::Status::NothingToSplit);
    EXPECT_EQ(report.files[1].status, FileOutcome::Status::NothingToSplit);
    EXPECT_FALSE(report.anySkipped());
    EXPECT_EQ(host.texts(), std::vector<std::string>{"文档分拆完成！"});  // and no word about them
}

TEST_F(SplitByColumnRun, BadFilesAreListedAndTheGoodOnesSplit) {
    std::string good = makeSales("good.xlsx", {{"x", "y"}});
    std::string corrupt = in / "bad.xls";
    writeFile(corrupt, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 truncated");
    RunReport report = run(options({in / "gone.xlsx", corrupt, good}, Naming::Number), host,
                           xl::defaultApplicationFactory());
    EXPECT_EQ(out.fileNames(), (std::vector<std::string>{"good_0.xlsx", "good_1.xlsx"}));
    EXPECT_EQ(report.files[0].status, FileOutcome::Status::Failed);
    EXPECT_EQ(report.files[1].status, FileOutcome::Status::Failed);
    ASSERT_EQ(host.shown.size(), 2u);
    EXPECT_NE(host.shown[1].text.find("以下 2 个文件未拆分"), std::string::npos);
}

TEST_F(SplitByColumnRun, ANameThatCannotBeSavedLeavesNoGroupOfThatWorkbook) {
    std::string src = makeSales("data.xlsx", {{"北", "南", "东"}});
    std::filesystem::create_directories(out / "data_南.xlsx");  // a folder stands where the file would go
    RunReport report = run(options({src}, Naming::CellText), host, xl::defaultApplicationFactory());
    EXPECT_EQ(report.files[0].status, FileOutcome::Status::Failed);
    EXPECT_TRUE(report.files[0].outputs.empty());
    EXPECT_TRUE(out.fileNames().empty());
    ASSERT_EQ(host.shown.size(), 2u);
    EXPECT_EQ(host.shown[1].text, "以下 1 个文件未拆分：\n" + src + "：无法把临时文件移动为“" + out / "data_南.xlsx" +
                                      "”（同名文件夹已存在）；已完成的 3 份已删除");
}
