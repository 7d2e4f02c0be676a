// Names, counts and parts: the pure rules of the three splits.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "split/core/file_name.h"
#include "split/core/option_text.h"
#include "split/core/split_by_column.h"
#include "split/core/split_rows.h"
#include "split/core/split_sheets.h"

using namespace korvane::split;
namespace fs = std::filesystem;

TEST(OptionText, ReadsWholeNumbersOnly) {
    struct Case { const char* text; std::optional<int32_t> value; };
    const Case cases[] = {
        {"3", 3}, {" 12 ", 12}, {"+7", 7}, {"0", 0}, {"007", 7}, {"2147483647", 2147483647},
        {"", std::nullopt}, {"  ", std::nullopt}, {"-3", std::nullopt}, {"1.5", std::nullopt},
        {"12abc", std::nullopt}, {"abc", std::nullopt}, {"2147483648", std::nullopt}, {"+", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseWholeNumber(c.text), c.value) << c.text;
}

TEST(OptionText, EmptyHeaderMeansNoHeaderRows) {
    EXPECT_EQ(parseHeaderRows(""), 0);
    EXPECT_EQ(parseHeaderRows("   "), 0);
    EXPECT_EQ(parseHeaderRows(" 2"), 2);
    EXPECT_EQ(parseHeaderRows("x"), std::nullopt);
}

using Mode = SplitRowsOptions::Mode;

std::vector<std::pair<int, int>> parts(Mode m, int count, int header, int last) {
    std::vector<std::pair<int, int>> out;
    for (auto p : planRowParts(m, count, header, last)) out.emplace_back(p.first, p.last);
    return out;
}

TEST(RowParts, RowsPerFileRoundsThePartCountUp) {
    using P = std::vector<std::pair<int, int>>;
    EXPECT_EQ(parts(Mode::RowsPerFile, 3, 1, 8), (P{{2, 4}, {5, 7}, {8, 8}}));  // 7 rows by 3
    EXPECT_EQ(parts(Mode::RowsPerFile, 3, 1, 7), (P{{2, 4}, {5, 7}}));          // 6 rows by 3
    EXPECT_EQ(parts(Mode::RowsPerFile, 100, 1, 8), (P{{2, 8}}));                // more than the data rows
    EXPECT_EQ(parts(Mode::RowsPerFile, 2, 0, 3), (P{{1, 2}, {3, 3}}));          // no header
    EXPECT_EQ(parts(Mode::RowsPerFile, 2147483647, 1, 5), (P{{2, 5}}));         // no overflow
}

TEST(RowParts, NumberOfFilesGivesTheRestToTheLastPart) {
    using P = std::vector<std::pair<int, int>>;
    EXPECT_EQ(parts(Mode::NumberOfFiles, 3, 1, 11), (P{{2, 4}, {5, 7}, {8, 11}}));
    EXPECT_EQ(parts(Mode::NumberOfFiles, 1, 2, 9), (P{{3, 9}}));
    // More files than data rows: header-only parts, the last one takes every data row.
    EXPECT_EQ(parts(Mode::NumberOfFiles, 4, 1, 3), (P{{2, 1}, {2, 1}, {2, 1}, {2, 3}}));
}

TEST(RowParts, NoDataRowsGiveNoParts) {
    EXPECT_TRUE(planRowParts(Mode::RowsPerFile, 3, 1, 1).empty());
    EXPECT_TRUE(planRowParts(Mode::RowsPerFile, 3, 5, 2).empty());
    EXPECT_TRUE(planRowParts(Mode::NumberOfFiles, 3, 5, 2).empty());
    EXPECT_TRUE(planRowParts(Mode::NumberOfFiles, 3, 0, 0).empty());
}

TEST(RowPartNames, CarryRowRangeOrNumber) {
    using N = SplitRowsOptions::Naming;
    EXPECT_EQ(rowPartName("/in/", "/in/data.xlsx", N::RowRange, 1, {2, 4}), "/in/data_2行-4行.xlsx");
    EXPECT_EQ(rowPartName("/out/", "/in/data.xlsx", N::Number, 3, {8, 8}), "/out/data_3.xlsx");
    // Header-only parts (more files than rows) are told apart by their number.
    EXPECT_EQ(rowPartName("/in/", "/in/data.xlsx", N::RowRange, 1, {2, 1}), "/in/data_1.xlsx");
    EXPECT_EQ(rowPartName("/in/", "/in/data.xlsx", N::RowRange, 2, {2, 1}), "/in/data_2.xlsx");
    EXPECT_EQ(rowPartName("/out/", "/in/book.2024.xls", N::Number, 1, {2, 2}), "/out/book.2024_1.xls");
}

TEST(FileNameParts, ReplaceSeparatorsAndForbiddenCharacters) {
    EXPECT_EQ(sanitizeFileNamePart("a/b\\c:d*e?f\"g<h>i|j"), "a_b_c_d_e_f_g_h_i_j");
    EXPECT_EQ(sanitizeFileNamePart(std::string("x\0y", 3)), "x_y");
    EXPECT_EQ(sanitizeFileNamePart("../北[1]"), ".._北[1]");
    EXPECT_EQ(sanitizeFileNamePart("北京\n分公司\t甲"), "北京_分公司_甲");  // a line break typed in a cell
    EXPECT_EQ(utf16Length("北京"), 2u);
    EXPECT_EQ(utf16Length("a😀"), 3u);
}

TEST(FileNameParts, TextsLoseTrailingDotsAndBlanksAndSomeNameNothing) {
    struct Case { std::string text, name; };
    const Case cases[] = {
        // Nothing but dots, blanks and characters no name can hold: no name at all.
        {"", ""}, {".", ""}, {"..", ""}, {"/", ""}, {"   ", ""}, {"...", ""}, {". /", ""}, {"\n", ""},
        {std::string("\0", 1), ""},
        // Windows drops trailing dots and blanks from a name; leading ones it keeps.
        {"北京.", "北京"}, {"北京 . ", "北京"}, {" 北京", " 北京"}, {".北京", ".北京"}, {"v1.2", "v1.2"},
        {"a/", "a_"}, {"../x", ".._x"}, {"_", "_"}, {"北京　", "北京　"},  // an ideographic space stays
    };
    for (const auto& c : cases) EXPECT_EQ(fileNameText(c.text), c.name) << "[" << c.text << "]";
}

using CN = SplitByColumnOptions::Naming;

std::vector<std::string> paths(const std::vector<GroupFileName>& g) {
    std::vector<std::string> out;
    for (auto& x : g) out.push_back(x.path);
    return out;
}

TEST(GroupNames, TextNamesAsTheWorkedExample) {
    auto g = groupFileNames("/in/", "/in/data.xlsx", CN::CellText, {"北", "南", "东", ""});
    EXPECT_EQ(paths(g), (std::vector<std::string>{"/in/data_北.xlsx", "/in/data_南.xlsx", "/in/data_东.xlsx",
                                                   "/in/data_3.xlsx"}));
    auto n = groupFileNames("/in/", "/in/data.xlsx", CN::Number, {"北", "南", "东"});
    EXPECT_EQ(paths(n), (std::vector<std::string>{"/in/data_0.xlsx", "/in/data_1.xlsx", "/in/data_2.xlsx"}));
}

TEST(GroupNames, UnsafeTextsStayInTheFolderAndNeverShareAName) {
    auto g = groupFileNames("/o/", "/in/d.xlsx", CN::CellText, {"a/b", "a_b", "../x", "a", "A"});
    EXPECT_EQ(paths(g), (std::vector<std::string>{"/o/d_a_b.xlsx", "/o/d_1.xlsx", "/o/d_.._x.xlsx", "/o/d_a.xlsx",
                                                   "/o/d_A.xlsx"}));
    // A numbered fallback that meets a text which is itself that number.
    auto h = groupFileNames("/o/", "/in/d.xlsx", CN::CellText, {"1", "x/y", "x_y"});
    EXPECT_EQ(paths(h), (std::vector<std::string>{"/o/d_1.xlsx", "/o/d_x_y.xlsx", "/o/d_2.xlsx"}));
    auto k = groupFileNames("/o/", "/in/d.xlsx", CN::CellText, {"x/y", "x_y", "1"});
    EXPECT_EQ(paths(k), (std::vector<std::string>{"/o/d_x_y.xlsx", "/o/d_1.xlsx", "/o/d_2.xlsx"}));
}

TEST(GroupNames, TextsThatNameNothingTakeTheNumberedName) {
    auto g = groupFileNames("/o/", "/in/d.xlsx", CN::CellText, {"", ".", "..", "/", "   ", "...", "x.", "x", "x "});
    EXPECT_EQ(paths(g), (std::vector<std::string>{"/o/d_0.xlsx", "/o/d_1.xlsx", "/o/d_2.xlsx", "/o/d_3.xlsx",
                                                   "/o/d_4.xlsx", "/o/d_5.xlsx", "/o/d_x.xlsx", "/o/d_7.xlsx",
                                                   "/o/d_8.xlsx"}));
    for (const auto& x : g) EXPECT_TRUE(x.refusedLongName.empty()) << x.path;
}

TEST(GroupNames, LongNamesTakeTheNumberedName) {
    // 85 Chinese characters are 255 bytes: with "d_" and ".xlsx" the file name is too long.
    std::string han;
    for (int i = 0; i < 85; ++i) han += "北";
    std::string folder = "/o/";
    auto g = groupFileNames(folder, "/in/d.xlsx", CN::CellText, {"ok", han});
    EXPECT_EQ(g[0].path, "/o/d_ok.xlsx");
    EXPECT_TRUE(g[0].refusedLongName.empty());
    EXPECT_EQ(g[1].path, "/o/d_1.xlsx");
    EXPECT_EQ(g[1].refusedLongName, "/o/d_" + han + ".xlsx");

    // 255 characters of path or more, counted in characters.
    std::string deep = "/" + std::string(240, 'f') + "/";
    std::string key(255 - deep.size() - std::string("d_.xlsx").size(), 'k');
    auto at = groupFileNames(deep, "/in/d.xlsx", CN::CellText, {key, key.substr(1)});
    EXPECT_FALSE(at[0].refusedLongName.empty());  // exactly 255
    EXPECT_TRUE(at[1].refusedLongName.empty());   // 254
}

TEST(SheetNames, ThreeNamingRules) {
    using SN = SplitSheetsOptions::Naming;
    EXPECT_EQ(sheetFileName("/o/", "/in/data.xlsx", SN::SourceAndSheetName, 1, "Sheet1"), "/o/data-Sheet1.xlsx");
    EXPECT_EQ(sheetFileName("/o/", "/in/data.xlsx", SN::SourceAndSheetNumber, 3, "Sheet3"), "/o/data-3.xlsx");
    EXPECT_EQ(sheetFileName("/o/", "/in/data.xls", SN::SheetName, 1, "汇总"), "/o/汇总.xls");
    // Never outside the folder, never a hidden file.
    EXPECT_EQ(sheetFileName("/o/", "/in/data.xls", SN::SheetName, 1, "../x"), "/o/___x.xls");
}

TEST(SheetNames, NamesThatNameNothingTakeTheNumberedName) {
    using SN = SplitSheetsOptions::Naming;
    struct Case { SN naming; std::string sheet, file; };
    const Case cases[] = {
        {SN::SheetName, "", "/o/data-2.xlsx"},       {SN::SheetName, ".", "/o/data-2.xlsx"},
        {SN::SheetName, "..", "/o/data-2.xlsx"},     {SN::SheetName, "   ", "/o/data-2.xlsx"},
        {SN::SheetName, "...", "/o/data-2.xlsx"},    {SN::SheetName, "/", "/o/data-2.xlsx"},
        {SN::SourceAndSheetName, "..", "/o/data-2.xlsx"}, {SN::SourceAndSheetName, " ", "/o/data-2.xlsx"},
        // Trailing dots and blanks go as Windows drops them; a leading dot would hide the file.
        {SN::SheetName, "汇总. ", "/o/汇总.xlsx"},  {SN::SheetName, ".备注", "/o/_备注.xlsx"},
        {SN::SheetName, "..备注.", "/o/__备注.xlsx"}, {SN::SourceAndSheetName, ".备注", "/o/data-.备注.xlsx"},
        {SN::SourceAndSheetName, "汇总.", "/o/data-汇总.xlsx"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sheetFileName("/o/", "/in/data.xlsx", c.naming, 2, c.sheet), c.file) << "[" << c.sheet << "]";
}

TEST(SheetNames, ExistingNamesGetTheCopyPrefix) {
    fs::path dir = fs::temp_directory_path() / ("korvane_copyprefix_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string base = dir.string() + "/Sheet1.xlsx";
    EXPECT_EQ(freeFileName(base), base);
    std::ofstream(base).put('x');
    EXPECT_EQ(freeFileName(base), dir.string() + "/复件_Sheet1.xlsx");
    std::ofstream(dir.string() + "/复件_Sheet1.xlsx").put('x');
    EXPECT_EQ(freeFileName(base), dir.string() + "/复件_复件_Sheet1.xlsx");
    // Names given to sheet files not yet on disk count as taken too.
    const std::string other = dir.string() + "/Sheet2.xlsx";
    EXPECT_EQ(freeFileName(other, {other}), dir.string() + "/复件_Sheet2.xlsx");
    EXPECT_EQ(freeFileName(base, {dir.string() + "/复件_复件_Sheet1.xlsx"}), dir.string() + "/复件_复件_复件_Sheet1.xlsx");
    // A link that leads nowhere still holds its name.
    fs::create_symlink(dir / "nowhere", dir / "Sheet3.xlsx");
    EXPECT_EQ(freeFileName(dir.string() + "/Sheet3.xlsx"), dir.string() + "/复件_Sheet3.xlsx");
    fs::remove_all(dir);
}
