#pragma once
// Links to other workbooks. A formula names a sheet of another workbook as
// "[n]Sheet1!A1" (quoted "'[n]My sheet'!A1") and a name defined there as
// "[n]!Total" or "[n]Sheet1!Total", n being the link's position in
// Workbook::externalLinks plus one. A link keeps the values the file holds of
// the other workbook, so that its formulas show results without that file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/value.h"

namespace korvane::engine {

struct ExternalCell {
    int32_t row = 1, col = 1;
    Value value;
    bool operator==(const ExternalCell&) const = default;
};

struct ExternalSheet {
    std::string name;
    std::vector<ExternalCell> cells;  // sorted by row, then column
    bool refreshError = false;        // the link's last update failed for this sheet

    // Adds a value, or replaces the one kept for that cell.
    void put(int32_t row, int32_t col, Value value);
    const ExternalCell* find(int32_t row, int32_t col) const;
    bool operator==(const ExternalSheet&) const = default;
};

struct ExternalName {
    std::string name;
    int32_t sheet = -1;   // index into ExternalLink::sheets for a name scoped to a sheet there
    std::string formula;  // what it refers to, without "=", as the other workbook has it; may be empty
    bool operator==(const ExternalName&) const = default;
};

struct ExternalLink {
    // Other: a DDE or OLE link. Only the codec that read it can write it again (from
    // what it kept); another format gets an empty workbook link in its place, so that
    // the numbers of the links after it stay what the formulas say.
    enum class Kind : uint8_t { Workbook, Other };
    Kind kind = Kind::Workbook;

    // The other workbook as a relationship target writes it: a reference relative to
    // the linking workbook's folder ("Rates.xlsx", "../in/Rates.xlsx") or an absolute
    // one ("file:///C:\data\Rates.xlsx", "file:///home/li/Rates.xlsx"); percent-escapes
    // as the file wrote them.
    std::string target;
    std::vector<ExternalSheet> sheets;  // in the order the link lists them
    std::vector<ExternalName> names;

    // Made by an edit (a sheet or block copied from another workbook): dropped when
    // the workbook is saved and no formula uses it any more.
    bool addedByEdit = false;

    // The index of a sheet by name (ignoring letter case), -1 when the link has none.
    int32_t findSheet(std::string_view name) const;
    // The sheet of that name, added at the end when the link does not list it yet.
    ExternalSheet& sheet(std::string_view name);
    bool operator==(const ExternalLink&) const = default;
};

// The target a workbook saved at linkingPath writes for a link to the file at
// linkedPath (both absolute): relative ("Rates.xlsx", "../in/Rates.xlsx") when the two
// share a folder below the root, else an absolute file URL.
std::string linkTargetFor(const std::string& linkedPath, const std::string& linkingPath);

// The absolute path a link target names for a workbook at linkingPath (relative
// targets resolve against its folder; file URLs and percent-escapes are decoded).
// Targets that name no local file (another machine's drive, a web address) come back
// as they are, so that two links to the same one still compare equal.
std::string resolveLinkTarget(std::string_view target, const std::string& linkingPath);

// Percent-escapes what a relationship target may not hold as it stands (spaces,
// "%", "#", "[" …); letters outside ASCII stay as UTF-8. And the reverse.
std::string escapeLinkTarget(std::string_view path);
std::string unescapeLinkTarget(std::string_view target);

}  // namespace korvane::engine
