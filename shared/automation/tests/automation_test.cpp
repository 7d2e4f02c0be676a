#include "shared/automation/excel.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "engine/io/workbook_io.h"
#include "engine/model/workbook.h"
#include "engine/zip/zip_archive.h"
#include "engine/zip/zip_writer.h"

using namespace korvane;
using namespace korvane::xl;

namespace {

struct Fixture : ::testing::Test {
    std::unique_ptr<Application> app = defaultApplicationFactory().create();
    Workbook wb = app->Workbooks().Add();
    Worksheet ws = wb.ActiveSheet();
};

}  // namespace

TEST(Application, AnswersAsTheCompatibleServer) {
    auto app = defaultApplicationFactory().create();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->Name(), "Microsoft Excel");
    EXPECT_EQ(app->Version(), "16.0");
}

TEST_F(Fixture, ANewWorkbookHasOneEmptySheet) {
    EXPECT_EQ(wb.Sheets().Count(), 1);
    EXPECT_EQ(ws.Name(), "Sheet1");
    EXPECT_EQ(wb.Name(), "Book1");
    EXPECT_TRUE(ws.UsedRange().ValueIsEmpty());
    EXPECT_EQ(ws.UsedRange().Address(), "$A$1");
    EXPECT_TRUE(ws.Cells().Find("*", xlByRows, xlPrevious).IsNothing());
}

TEST_F(Fixture, FindBackwardsByRowsGivesTheLastRowsLastCell) {
    ws.Cells(2, 2).SetValue(Value::fromNumber(1));
    ws.Cells(7, 1).SetValue(Value::fromString("x"));
    ws.Cells(7, 3).SetValue(Value::fromString("y"));
    ws.Cells(9, 5).SetValue(Value{});  // a formatted empty cell is not found
    ws.Cells(9, 5).SetHorizontalAlignment(xlCenter);
    Range last = ws.Cells().Find("*", xlByRows, xlPrevious);
    ASSERT_FALSE(last.IsNothing());
    EXPECT_EQ(last.Address(), "$C$7");
    EXPECT_EQ(last.EntireRow().Address(), "$7:$7");
    // The last cell counts formatting too.
    EXPECT_EQ(ws.Cells().SpecialCells(xlCellTypeLastCell).Address(), "$E$9");
    EXPECT_EQ(ws.UsedRange().Address(), "$A$2:$E$9");
    EXPECT_EQ(ws.UsedRange().Rows().Count(), 8);
    EXPECT_EQ(ws.UsedRange().Columns().Count(), 5);
    EXPECT_EQ(ws.UsedRange().Count(), 40);
    EXPECT_EQ(ws.UsedRange().Item(1).Address(), "$A$2");
    EXPECT_EQ(ws.UsedRange().Item(7).Address(), "$B$3");
    EXPECT_EQ(ws.Rows(4).Columns().Count(), 16384);
    EXPECT_EQ(ws.Columns(2).Rows().Count(), 1048576);
}

TEST_F(Fixture, MergeKeepsTheTopLeftValueAndUnMergeSplitsTheWholeArea) {
    ws.Cells(1, 1).SetValue(Value::fromString("a"));
    ws.Cells(1, 2).SetValue(Value::fromString("b"));
    ws.GetRange(ws.Cells(1, 1), ws.Cells(2, 2)).Merge();
    EXPECT_TRUE(ws.Cells(2, 2).MergeCells());
    EXPECT_EQ(ws.Cells(2, 2).MergeArea().Address(), "$A$1:$B$2");
    EXPECT_EQ(ws.Cells(1, 2).GetValue().type, ValueType::Empty);
    EXPECT_EQ(ws.Cells(1, 1).GetValue().text, "a");
    ws.Cells(2, 1).UnMerge();
    EXPECT_FALSE(ws.Cells(1, 1).MergeCells());
    EXPECT_EQ(ws.Cells(2, 2).MergeArea().Address(), "$B$2");
}

TEST_F(Fixture, AMergeOverlappingAnotherAbsorbsIt) {
    ws.GetRange("B1:C1").Merge();
    ws.GetRange("A1:B1").Merge();
    auto& merges = wb.model().sheet(0).merges();
    ASSERT_EQ(merges.size(), 1u);
    EXPECT_EQ(merges[0], (engine::Area{1, 1, 1, 3}));
}

TEST_F(Fixture, AlignmentKeepsTheRestOfTheFormatAndReusesRecords) {
    engine::Workbook& m = wb.model();
    engine::Font bold;
    bold.bold = true;
    engine::CellFormat f;
    f.fontId = m.styles.findOrAddFont(bold);
    f.borderId = 0;
    uint32_t xf = m.styles.findOrAddCellFormat(f);
    m.sheet(0).setStyle(1, 1, xf);
    m.sheet(0).setStyle(2, 1, xf);
    ws.GetRange("A1:A2").SetHorizontalAlignment(xlCenter);
    uint32_t a1 = m.sheet(0).effectiveStyle(1, 1);
    EXPECT_EQ(a1, m.sheet(0).effectiveStyle(2, 1));
    EXPECT_NE(a1, xf);
    EXPECT_EQ(m.styles.cellFormat(a1).fontId, f.fontId);
    EXPECT_EQ(m.styles.cellFormat(a1).alignment.horizontal, engine::HAlign::Center);
    size_t count = m.styles.cellFormats.size();
    ws.GetRange("A3").SetValue(Value::fromNumber(1));
    m.sheet(0).setStyle(3, 1, xf);
    ws.GetRange("A3").SetHorizontalAlignment(xlCenter);
    EXPECT_EQ(m.styles.cellFormats.size(), count);
    ws.GetRange("A1").SetVerticalAlignment(xlCenter);
    const auto& both = m.styles.cellFormat(m.sheet(0).effectiveStyle(1, 1));
    EXPECT_EQ(both.alignment.horizontal, engine::HAlign::Center);
    EXPECT_EQ(both.alignment.vertical, engine::VAlign::Center);
}

TEST_F(Fixture, TheLastVisibleSheetCannotBeHidden) {
    EXPECT_THROW(ws.SetVisible(xlSheetHidden), Error);
    wb.model().insertSheet(1, "Sheet2");
    Worksheet second = wb.Sheets().Item(2);
    ws.SetVisible(xlSheetVeryHidden);
    EXPECT_EQ(ws.Visible(), xlSheetVeryHidden);
    EXPECT_EQ(wb.ActiveSheet().Name(), "Sheet2");
    EXPECT_THROW(second.SetVisible(xlSheetHidden), Error);
}

TEST_F(Fixture, SheetNamesFollowTheProgramsRules) {
    wb.model().insertSheet(1, "Data");
    for (const char* bad : {"", "a/b", "x[1]", "'q", "Dat?", "DATA", "1234567890123456789012345678901x"})
        EXPECT_THROW(ws.SetName(bad), Error) << bad;
    ws.SetName("数据一");
    EXPECT_EQ(ws.Name(), "数据一");
}

TEST_F(Fixture, HandlesOfAClosedWorkbookRefuseToWork) {
    Range a1 = ws.Cells(1, 1);
    wb.Close(false);
    EXPECT_THROW(a1.GetValue(), Error);
    EXPECT_THROW(ws.Name(), Error);
    EXPECT_EQ(app->Workbooks().Count(), 0);
}

TEST_F(Fixture, AddressesOfRowsAndColumns) {
    EXPECT_EQ(ws.Rows("3:9").Address(), "$3:$9");
    EXPECT_EQ(ws.Rows(5).Address(), "$5:$5");
    EXPECT_EQ(ws.Columns(3).Address(), "$C:$C");
    EXPECT_EQ(ws.GetRange("B2:D4").Rows(2).Address(), "$B$3:$D$3");
    EXPECT_THROW(ws.Rows("0:3"), Error);
    EXPECT_THROW(ws.Cells(0, 1), Error);
}

TEST_F(Fixture, AHandleToADeletedSheetNeverNamesALaterSheet) {
    wb.model().insertSheet(1, "Second");
    Worksheet second = wb.Sheets().Item(2);
    Range cell = second.Cells(1, 1);
    wb.model().removeSheet(1);
    // A new sheet may well be allocated where the deleted one lived.
    for (int i = 0; i < 20; ++i) wb.model().insertSheet(1, "New" + std::to_string(i));
    EXPECT_THROW(second.Name(), Error);
    EXPECT_THROW(cell.GetValue(), Error);
    EXPECT_EQ(wb.Sheets().Item(2).Name(), "New19");
}

namespace {

struct Files : ::testing::Test {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("korvane-automation-" + std::to_string(::getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string source;

    void SetUp() override {
        std::filesystem::create_directories(dir);
        source = (dir / "source.xlsx").string();
        auto wb = engine::Workbook::createDefault();
        wb->sheet(0).setValue(1, 1, Value::fromString("original"));
        wb->sheet(0).setValue(2, 1, Value::fromNumber(2));
        engine::saveWorkbook(*wb, source, engine::FileFormat::Xlsx);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    static std::string bytes(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static Value a1(const std::string& p) { return engine::openWorkbook(p)->sheet(0).value(1, 1); }
};

}  // namespace

// The operations save a fresh copy under a new name and then cut it; whatever happens
// after the SaveAs, the new file ends as the spreadsheet program would leave it.
TEST_F(Files, ASaveAsFollowedByEditsAndASavingCloseHoldsTheEdits) {
    auto app = defaultApplicationFactory().create();
    Workbook wb = app->Workbooks().Open(source);
    wb.SaveAs(path("part.xlsx"));
    EXPECT_EQ(wb.FullName(), path("part.xlsx"));
    EXPECT_EQ(wb.Name(), "part.xlsx");
    wb.ActiveSheet().Cells(1, 1).SetValue(Value::fromString("edited"));
    wb.Close(true);
    EXPECT_EQ(a1(path("part.xlsx")).text, "edited");
    EXPECT_EQ(a1(source).text, "original");
}

TEST_F(Files, ASaveAsThenClosedUnsavedOrQuitHoldsTheWorkbookAsItWasSaved) {
    auto app = defaultApplicationFactory().create();
    Workbook closed = app->Workbooks().Open(source);
    closed.SaveAs(path("closed.xlsx"));
    closed.ActiveSheet().Cells(1, 1).SetValue(Value::fromString("discarded"));
    closed.Close(false);
    EXPECT_EQ(bytes(path("closed.xlsx")), bytes(source));

    Workbook quit = app->Workbooks().Open(source);
    quit.SaveAs(path("first.xlsx"));
    quit.SaveAs(path("second.xlsx"));
    app->Quit();
    EXPECT_EQ(a1(path("first.xlsx")).text, "original");
    EXPECT_EQ(a1(path("second.xlsx")).text, "original");
}

TEST_F(Files, ASaveAsOfAnEditedWorkbookWritesAtOnce) {
    auto app = defaultApplicationFactory().create();
    Workbook wb = app->Workbooks().Open(source);
    wb.ActiveSheet().Cells(3, 1).SetValue(Value::fromNumber(3));
    wb.SaveAs(path("now.xlsx"));
    EXPECT_EQ(engine::openWorkbook(path("now.xlsx"))->sheet(0).value(3, 1).number, 3);
    EXPECT_THROW(wb.SaveAs(path("missing-folder/x.xlsx")), Error);
}

TEST_F(Files, ANameNearTheFileSystemLimitStillSaves) {
    auto app = defaultApplicationFactory().create();
    Workbook wb = app->Workbooks().Open(source);
    std::string name(250, 'n');
    name += ".xlsx";
    wb.ActiveSheet().Cells(1, 1).SetValue(Value::fromString("long"));
    wb.SaveAs(path(name));
    wb.Close(false);
    EXPECT_EQ(a1(path(name)).text, "long");
}

// A formula shows the result the edits left it: none once what it reads changed, its own
// while its references only moved with their cells.
TEST_F(Files, TextShowsNoResultOnceTheInputsChanged) {
    {
        auto wb = engine::Workbook::createDefault();
        engine::Sheet& s = wb->sheet(0);
        s.setValue(2, 1, Value::fromNumber(100));
        s.setValue(3, 1, Value::fromNumber(450));
        s.setValue(4, 1, Value::fromNumber(7));
        s.setFormula(5, 2, "SUM(A2:A3)", Value::fromNumber(550));
        s.setFormula(6, 2, "B5*2", Value::fromNumber(1100));
        s.setFormula(7, 2, "A4*3", Value::fromNumber(21));
        engine::saveWorkbook(*wb, path("sums.xlsx"), engine::FileFormat::Xlsx);
    }
    auto app = defaultApplicationFactory().create();
    Workbook wb = app->Workbooks().Open(path("sums.xlsx"));
    Worksheet ws = wb.ActiveSheet();
    ws.Rows("3:3").Delete();
    EXPECT_EQ(ws.Cells(4, 2).Text(), "");  // SUM(A2:A2): 550 no longer holds
    EXPECT_EQ(ws.Cells(5, 2).Text(), "");  // reads it
    EXPECT_EQ(ws.Cells(6, 2).Text(), "21");
    EXPECT_TRUE(ws.Cells(5, 2).GetValue().isEmpty());
    ws.Cells(3, 1).SetValue(Value::fromNumber(8));
    EXPECT_EQ(ws.Cells(6, 2).Text(), "");  // A3 (was A4) holds another value now
    wb.Close(false);
}

namespace {

// The parts of a package on disk; and the package written back from parts, with
// `stored` kept uncompressed.
std::map<std::string, std::string> partsOf(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(in)), {});
    engine::zip::Archive a(file, std::move(b));
    std::map<std::string, std::string> parts;
    for (const engine::zip::Entry& e : a.entries()) parts[e.name] = a.read(e);
    return parts;
}

std::vector<std::string> folderEntries(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// A sheet that cannot be read fails the open, before a command can write anything.
TEST_F(Files, OpenRefusesAWorkbookWithASheetThatCannotBeRead) {
    auto parts = partsOf(source);
    std::string& sheet = parts["xl/worksheets/sheet1.xml"];
    sheet.replace(sheet.find("<row r=\"2\""), 10, "<row r=\"0\"");
    {
        engine::zip::Writer w(source, 1);
        for (const auto& [name, data] : parts) w.add(name, data);
        w.finish();
    }
    auto app = defaultApplicationFactory().create();
    try {
        app->Workbooks().Open(source);
        ADD_FAILURE() << "opened";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Corrupt);
        EXPECT_EQ(std::string(e.what()), "文件已损坏：" + source + "（xl/worksheets/sheet1.xml：行号超出范围（0））");
    }
    EXPECT_EQ(app->Workbooks().Count(), 0);
}

// A SaveAs carried out later as a copy of the source is checked like any save: an entry
// of the source whose bytes do not match their CRC (a picture nobody reads on open)
// never reaches the copy.
TEST_F(Files, ACopyMadeForASaveAsIsCheckedBeforeItIsPutInPlace) {
    auto parts = partsOf(source);
    parts["[Content_Types].xml"].insert(parts["[Content_Types].xml"].find("<Default"),
                                        "<Default Extension=\"png\" ContentType=\"image/png\"/>");
    std::string picture;
    for (uint32_t x = 12345; picture.size() < 256;) picture.push_back(char((x = x * 1103515245 + 12345) >> 24));
    {
        engine::zip::Writer w(source, 1);
        for (const auto& [name, data] : parts) w.add(name, data);
        w.add("xl/media/image1.png", picture);  // stored: noise does not deflate
        w.finish();
    }
    std::string damaged = bytes(source);
    const size_t at = damaged.find(picture);
    ASSERT_NE(at, std::string::npos);
    damaged[at + 10] ^= 0x55;
    std::ofstream(source, std::ios::binary) << damaged;

    auto app = defaultApplicationFactory().create();
    Workbook wb = app->Workbooks().Open(source);
    wb.SaveAs(path("copy.xlsx"));
    try {
        wb.Close(false);
        ADD_FAILURE() << "copied";
    } catch (const Error& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find("xl/media/image1.png"), std::string::npos) << msg;
        EXPECT_NE(msg.find("未生成文件：" + path("copy.xlsx")), std::string::npos) << msg;
    }
    EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"source.xlsx"});
    EXPECT_EQ(bytes(source), damaged);
}
