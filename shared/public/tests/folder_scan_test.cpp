#include "shared/public/folder_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace korvane;
namespace fs = std::filesystem;

namespace {

// A tree with every kind of name the listings must tell apart:
//   root/  A.XLS b.xlsx .hidden.xls ~lock.xlsx c.xlsm notes.txt d.xls.bak 数据.xlsx
//          sub.xlsx/ (a folder)  .hiddendir/h.xls  loop -> root
//          sub1/ x.xlsx ~y.xls deep/z.XLSX
class FolderTree : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("korvane_scan_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        for (const char* dir : {"sub.xlsx", ".hiddendir", "sub1/deep"}) fs::create_directories(root / dir);
        for (const char* file : {"A.XLS", "b.xlsx", ".hidden.xls", "~lock.xlsx", "c.xlsm", "notes.txt",
                                 "d.xls.bak", "数据.xlsx", ".hiddendir/h.xls", "sub1/x.xlsx", "sub1/~y.xls",
                                 "sub1/deep/z.XLSX"})
            std::ofstream(root / file) << "x";
        fs::create_directory_symlink(root, root / "loop");
        folder = root.string() + "/";
    }
    void TearDown() override { fs::remove_all(root); }

    std::vector<std::string> paths(std::initializer_list<const char*> names) const {
        std::vector<std::string> out;
        for (const char* n : names) out.push_back(folder + n);
        return out;
    }

    fs::path root;
    std::string folder;
};

}  // namespace

TEST_F(FolderTree, PlainListingTakesHiddenAndTildeFilesButNoFolders) {
    EXPECT_EQ(listFolderWorkbooks(folder, false),
              paths({".hidden.xls", "A.XLS", "b.xlsx", "~lock.xlsx", "数据.xlsx"}));
}

TEST_F(FolderTree, PlainListingOfTheSheetSplitterLeavesOutTildeNames) {
    EXPECT_EQ(listFolderWorkbooks(folder, false, PanelRules{.skipTildeInPlainListing = true}),
              paths({".hidden.xls", "A.XLS", "b.xlsx", "数据.xlsx"}));
}

TEST_F(FolderTree, RecursiveScanPutsAFoldersOwnWorkbooksBeforeItsSubfolders) {
    // No "~" names at any depth; the link back to the root is not followed a second time.
    EXPECT_EQ(listFolderWorkbooks(folder, true),
              paths({".hidden.xls", "A.XLS", "b.xlsx", "数据.xlsx", ".hiddendir/h.xls", "sub1/x.xlsx",
                     "sub1/deep/z.XLSX"}));
}

TEST_F(FolderTree, FolderTextWithOrWithoutClosingSeparatorGivesTheSameEntries) {
    for (bool recursive : {false, true})
        EXPECT_EQ(listFolderWorkbooks(root.string(), recursive), listFolderWorkbooks(folder, recursive));
}

TEST_F(FolderTree, MissingFolderOrPaddedTextAddsNothing) {
    for (bool recursive : {false, true}) {
        EXPECT_TRUE(listFolderWorkbooks(folder + "none/", recursive).empty());
        EXPECT_TRUE(listFolderWorkbooks(" " + folder, recursive).empty());  // spaces are kept
    }
}

TEST(ExtensionRules, ListingTakesXlsAndXlsxInAnyCase) {
    struct Case { const char* name; bool listed; };
    for (auto [name, listed] : {Case{"a.xls", true}, Case{"a.XlSx", true}, Case{"a.xlsm", false},
                                Case{"a.xls.bak", false}, Case{"xls", false}, Case{"a.xlsb", false}})
        EXPECT_EQ(isListedWorkbookName(name), listed) << name;
}

TEST(ExtensionRules, DropTakesXlsXlsxXlsmButNoFolder) {
    fs::path dir = fs::temp_directory_path() / ("korvane_drop_" + std::to_string(getpid()) + ".xlsx");
    fs::create_directories(dir);
    struct Case { std::string path; bool taken; };
    for (const auto& [path, taken] : {Case{"/in/a.xls", true}, Case{"/in/a.Xlsx", true}, Case{"/in/a.XLSM", true},
                                      Case{"/in/a.xlsb", false}, Case{"/in/a.xls.txt", false},
                                      Case{dir.string(), false}})
        EXPECT_EQ(isDroppedWorkbookPath(path), taken) << path;
    fs::remove_all(dir);
}

namespace {

// A folder of its own for the order tests, filled with empty files (the listing reads names only).
class OrderedFolder : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("korvane_order_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    void make(std::initializer_list<const char*> names) {
        for (const char* n : names) {
            fs::create_directories((root / n).parent_path());
            std::ofstream(root / n) << "x";
        }
    }
    std::vector<std::string> paths(std::initializer_list<const char*> names) const {
        std::vector<std::string> out;
        for (const char* n : names) out.push_back(root.string() + "/" + n);
        return out;
    }
    fs::path root;
};

}  // namespace

TEST_F(OrderedFolder, NumbersInNamesCountByTheirValueAsInAFileManager) {
    // Made in an order of their own, so the listing's order is none the file system gave.
    make({"f10.xlsx", "f2.xlsx", "F1.xls", "f1.xlsx", "报表10.xlsx", "报表2.xlsx", "a10.xlsx", "a2b.xlsx", "a.xlsx",
          "a1.xlsx", "v1.10.xlsx", "v1.9.xlsx", "x8.xlsx", "x7.xlsx", "x007.xlsx", "b20.xlsx", "B3.xlsx", "b2.xlsx",
          "n99999999999999999999.xlsx", "n123.xlsx"});
    EXPECT_EQ(listFolderWorkbooks(root.string(), false),
              paths({"a.xlsx", "a1.xlsx", "a2b.xlsx", "a10.xlsx", "b2.xlsx", "B3.xlsx", "b20.xlsx", "F1.xls", "f1.xlsx",
                     "f2.xlsx", "f10.xlsx", "n123.xlsx", "n99999999999999999999.xlsx", "v1.9.xlsx", "v1.10.xlsx",
                     "x007.xlsx", "x7.xlsx", "x8.xlsx", "报表2.xlsx", "报表10.xlsx"}));
}

TEST_F(OrderedFolder, SubfoldersOfARecursiveScanComeInTheSameOrder) {
    make({"sub10/c.xlsx", "sub2/b.xlsx", "sub1/a.xlsx", "sub2/10.xls", "sub2/9.xls", "top.xlsx"});
    EXPECT_EQ(listFolderWorkbooks(root.string(), true),
              paths({"top.xlsx", "sub1/a.xlsx", "sub2/9.xls", "sub2/10.xls", "sub2/b.xlsx", "sub10/c.xlsx"}));
}
