// Parts written under temporary names and put in place together: what a failed move
// leaves, what a taken-back part gives back, and how messages name the parts.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/model/error.h"
#include "split/core/staged_parts.h"
#include "split/tests/fixtures.h"

using namespace korvane;
using namespace korvane::split;
using korvane::split::test::TempDir;
namespace fs = std::filesystem;

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Every entry of the folder, hidden ones included.
std::vector<std::string> entries(const TempDir& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(StagedParts, NothingIsInPlaceBeforeTheCommitAndEverythingAfter) {
    TempDir dir;
    StagedParts parts(StagedParts::Existing::Replace);
    const std::string a = parts.stage(dir / "a.xlsx"), b = parts.stage(dir / "b.xlsx");
    EXPECT_EQ(fs::path(a).parent_path(), fs::path(dir.path()));
    EXPECT_NE(a, b);
    write(a, "A");
    parts.written();
    write(b, "B");
    parts.written();
    EXPECT_EQ(entries(dir).size(), 2u);
    EXPECT_FALSE(fs::exists(dir / "a.xlsx"));
    EXPECT_EQ(parts.commit(), (std::vector<std::string>{dir / "a.xlsx", dir / "b.xlsx"}));
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"a.xlsx", "b.xlsx"}));
    EXPECT_EQ(readAll(dir / "b.xlsx"), "B");
    EXPECT_TRUE(parts.discard().empty());  // after a commit it removes nothing
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"a.xlsx", "b.xlsx"}));
}

TEST(StagedParts, AFailedMoveGivesBackEveryReplacedFile) {
    TempDir dir;
    write(dir / "a.xlsx", "old a");
    write(dir / "other.txt", "other");
    fs::create_directories(dir / "c.xlsx");
    StagedParts parts(StagedParts::Existing::Replace);
    // The second part replaces the first under the same name (header-only parts named by row range).
    for (const char* name : {"a.xlsx", "a.xlsx", "b.xlsx", "c.xlsx"}) {
        write(parts.stage(dir / name), std::string("new ") + name);
        parts.written();
    }
    try {
        parts.commit();
        FAIL() << "a folder stands at c.xlsx";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "无法把临时文件移动为“" + dir / "c.xlsx" + "”（同名文件夹已存在）");
    }
    EXPECT_EQ(parts.writtenCount(), 4u);
    EXPECT_TRUE(parts.discard().empty());
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"a.xlsx", "c.xlsx", "other.txt"}));
    EXPECT_EQ(readAll(dir / "a.xlsx"), "old a");
    EXPECT_TRUE(fs::is_empty(dir / "c.xlsx"));
}

TEST(StagedParts, KeepingExistingFilesAFileThatAppearedFailsTheMoveAndStays) {
    TempDir dir;
    StagedParts parts(StagedParts::Existing::Keep);
    write(parts.stage(dir / "a.xlsx"), "new a");
    parts.written();
    write(parts.stage(dir / "b.xlsx"), "new b");
    parts.written();
    write(dir / "b.xlsx", "someone else's");  // appeared after the name was chosen
    EXPECT_THROW(parts.commit(), Error);
    parts.discard();
    EXPECT_EQ(entries(dir), std::vector<std::string>{"b.xlsx"});
    EXPECT_EQ(readAll(dir / "b.xlsx"), "someone else's");
}

TEST(StagedParts, DiscardingBeforeTheCommitRemovesTheWrittenParts) {
    TempDir dir;
    write(dir / "a.xlsx", "old");
    {
        StagedParts parts(StagedParts::Existing::Replace);
        write(parts.stage(dir / "a.xlsx"), "new");
        parts.written();
        parts.stage(dir / "b.xlsx");  // its save failed: nothing on disk
    }  // going out of scope discards
    EXPECT_EQ(entries(dir), std::vector<std::string>{"a.xlsx"});
    EXPECT_EQ(readAll(dir / "a.xlsx"), "old");
}

TEST(StagedParts, MessagesNameThePartsByTheirTargets) {
    TempDir dir;
    StagedParts parts(StagedParts::Existing::Replace);
    const std::string temp = parts.stage(dir / "北京.xlsx");
    const fs::path t(temp);
    // The engine's own file beside the part: "." + name + ".~<n>.tmp".
    const std::string engineTemp = (t.parent_path() / ("." + t.filename().string() + ".~4711.tmp")).string();
    EXPECT_EQ(parts.withTargetNames("无法写入文件（File too large）：" + engineTemp),
              "无法写入文件（File too large）：" + dir / "北京.xlsx");
    EXPECT_EQ(parts.withTargetNames(temp + "：工作表“A”；" + temp), dir / "北京.xlsx" + "：工作表“A”；" + dir / "北京.xlsx");
    EXPECT_EQ(parts.withTargetNames("无关的文字"), "无关的文字");
}
