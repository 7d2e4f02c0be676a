#include <gtest/gtest.h>

#include "engine/model/area_ops.h"
#include "engine/model/text_case.h"
#include "engine/model/types.h"
#include "engine/model/workbook.h"

using namespace korvane::engine;

TEST(A1, ColumnLettersRoundTrip) {
    for (int32_t c : {1, 26, 27, 52, 702, 703, 16384}) EXPECT_EQ(columnFromLetters(columnLetters(c)), c);
    EXPECT_EQ(columnLetters(28), "AB");
    EXPECT_FALSE(columnFromLetters("XFE"));
    EXPECT_EQ(absoluteAddress(Area{1, 1, 20, 4}), "$A$1:$D$20");
    EXPECT_EQ(parseAreaRef("$B$2:A1"), (Area{1, 1, 2, 2}));
}

TEST(Sheet, CellsStaySortedWhateverTheOrderOfWrites) {
    auto wb = Workbook::createDefault();
    Sheet& s = wb->sheet(0);
    s.setValue(5, 3, Value::fromNumber(1));
    s.setValue(2, 7, Value::fromString("x"));
    s.setValue(5, 1, Value::fromBool(true));
    ASSERT_EQ(s.rows().size(), 2u);
    EXPECT_EQ(s.rows()[0].index, 2);
    EXPECT_EQ(s.rows()[1].cells[0].col, 1);
    EXPECT_EQ(s.value(2, 7).text, "x");
    EXPECT_EQ(s.usedRange(), (Area{2, 1, 5, 7}));
}

TEST(Sheet, AnEmptySheetUsesA1) {
    auto wb = Workbook::createDefault();
    EXPECT_EQ(wb->sheet(0).usedRange(), (Area{1, 1, 1, 1}));
    EXPECT_EQ(wb->sheet(0).name(), "Sheet1");
}

TEST(TextCase, SheetNamesCompareWithoutCase) {
    EXPECT_TRUE(equalsIgnoreCase("Data", "DATA"));
    EXPECT_TRUE(equalsIgnoreCase("ÄRGER", "ärger"));
    EXPECT_FALSE(equalsIgnoreCase("数据1", "数据2"));
    EXPECT_EQ(utf8Length("数据ab"), 4u);
    EXPECT_EQ(utf8Prefix("数据ab", 3), "数据a");
}

// The comparison walks both texts without upper-casing copies; it must agree with
// comparing the upper-cased texts on every pair, malformed UTF-8 included.
TEST(TextCase, ComparisonAgreesWithUpperCasedTexts) {
    const std::vector<std::string> texts = {
        "", "a", "A", "Data", "DATA", "Dat", "Datb", "数据", "数据1", "ÄRGER", "ärger", "ärgeR ", "Σίσυφος", "ΣΊΣΥΦΟΣ",
        "привет", "ПРИВЕТ", "ａｂｃ", "ＡＢＣ", "abc", "\xC3", "\xC3\xA4", "\xE4", "a\xFFb", "A\xFFB", "a\x80", "ıi", "II"};
    for (const std::string& a : texts)
        for (const std::string& b : texts)
            EXPECT_EQ(equalsIgnoreCase(a, b), upperCase(a) == upperCase(b)) << "'" << a << "' vs '" << b << "'";
}

// Cutting an area out of a list of areas leaves exactly the cells outside it, each
// in one rectangle: checked cell by cell over every placement of a cut on a small grid.
TEST(AreaOps, SubtractLeavesEachCellOutsideTheCutExactlyOnce) {
    const std::vector<Area> areas = {{2, 2, 6, 5}, {8, 1, 8, 7}};
    for (int32_t r1 = 1; r1 <= 9; ++r1)
        for (int32_t r2 = r1; r2 <= 9; r2 += 2)
            for (int32_t c1 = 1; c1 <= 8; ++c1)
                for (int32_t c2 = c1; c2 <= 8; c2 += 3) {
                    const Area cut{r1, c1, r2, c2};
                    const std::vector<Area> left = subtract(areas, cut);
                    for (int32_t r = 1; r <= 9; ++r)
                        for (int32_t c = 1; c <= 8; ++c) {
                            int covered = 0;
                            for (const Area& a : left) covered += a.contains(r, c);
                            bool wanted = !cut.contains(r, c) && (areas[0].contains(r, c) || areas[1].contains(r, c));
                            ASSERT_EQ(covered, wanted ? 1 : 0) << "cut " << areaRef(cut) << " cell " << cellRef(r, c);
                        }
                }
    EXPECT_EQ(intersection({1, 1, 3, 3}, {3, 3, 5, 5}), (Area{3, 3, 3, 3}));
    EXPECT_EQ(intersection({1, 1, 3, 3}, {4, 1, 5, 5}), std::nullopt);
}

namespace {

using korvane::engine::linkTargetFor;
using korvane::engine::resolveLinkTarget;

struct LinkCase {
    const char* target;
    const char* linking;
    const char* resolved;
};

TEST(ExternalLinkTargets, ResolveAgainstTheLinkingWorkbook) {
    const LinkCase cases[] = {
        {"Rates.xlsx", "/data/out/m.xlsx", "/data/out/Rates.xlsx"},
        {"../in/Rates%20Q1.xlsx", "/data/out/m.xlsx", "/data/in/Rates Q1.xlsx"},
        {"sub\\r.xls", "/d/m.xlsx", "/d/sub/r.xls"},
        {"file:///home/li/%E6%95%B0.xlsx", "/d/m.xlsx", "/home/li/\xE6\x95\xB0.xlsx"},
        {"file:///C:\\data\\Rates.xlsx", "/d/m.xlsx", "C:\\data\\Rates.xlsx"},
        {"/abs/x.xlsx", "", "/abs/x.xlsx"},
        {"http://host/x.xlsx", "/d/m.xlsx", "http://host/x.xlsx"},
        {"x.xlsx", "", "x.xlsx"},
    };
    for (const LinkCase& c : cases) EXPECT_EQ(resolveLinkTarget(c.target, c.linking), c.resolved) << c.target;
}

TEST(ExternalLinkTargets, RelativeBelowTheFolderAbsoluteElsewhereAndBackAgain) {
    EXPECT_EQ(linkTargetFor("/d/in/a b.xlsx", "/d/m.xlsx"), "in/a%20b.xlsx");
    EXPECT_EQ(linkTargetFor("/home/li/in/r.xlsx", "/home/li/out/m.xlsx"), "../in/r.xlsx");
    EXPECT_EQ(linkTargetFor("/e/x[1].xlsx", "/d/m.xlsx"), "file:///e/x%5B1%5D.xlsx");
    for (const char* p : {"/d/in/a b.xlsx", "/e/x[1]#%.xlsx", "/d/\xE6\x95\xB0\xE6\x8D\xAE.xls"})
        EXPECT_EQ(resolveLinkTarget(linkTargetFor(p, "/d/m.xlsx"), "/d/m.xlsx"), p);
}

}  // namespace
