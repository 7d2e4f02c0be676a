#pragma once
// The spreadsheet automation interface: Application, Workbooks, Workbook, Sheets,
// Worksheet and Range with the members the operations call, over our own engine.
//
// Handles are small values that point into objects the Application owns; a handle
// whose workbook was closed or whose sheet was deleted throws korvane::Error when
// used. Every failure is a korvane::Error carrying the message a user can read.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/error.h"
#include "engine/model/types.h"
#include "engine/model/value.h"

namespace korvane::engine {
class Workbook;
class Sheet;
}  // namespace korvane::engine

namespace korvane::xl {

using engine::Value;
using engine::ValueType;

// The constants of the spreadsheet program's object model that the operations pass.
constexpr int xlOpenXMLWorkbook = 51;
constexpr int xlOpenXMLWorkbookMacroEnabled = 52;
constexpr int xlExcel7 = 39;
constexpr int xlExcel9795 = 43;
constexpr int xlExcel8 = 56;
constexpr int xlWorkbookNormal = -4143;
constexpr int xlNoChange = 1;
constexpr int xlCenter = -4108;
constexpr int xlCellTypeLastCell = 11;
constexpr int xlByRows = 1;
constexpr int xlByColumns = 2;
constexpr int xlNext = 1;
constexpr int xlPrevious = 2;
constexpr int xlSheetVisible = -1;
constexpr int xlSheetHidden = 0;
constexpr int xlSheetVeryHidden = 2;

class Application;
class Workbook;
class Worksheet;
struct OpenBook;

class Range {
public:
    Range() = default;  // Nothing
    bool IsNothing() const { return book_ == nullptr; }

    // Value of the top-left cell (the spreadsheet program gives an array for a block;
    // the operations only read single cells or test a block for emptiness).
    Value GetValue() const;
    // True when the range is one cell holding nothing: a block's value is never empty.
    bool ValueIsEmpty() const;
    // Writes the value into every cell of the range.
    void SetValue(const Value& v) const;
    // The displayed text of the top-left cell.
    std::string Text() const;
    // Formula text of the top-left cell with its "=", or empty when it holds none.
    std::string Formula() const;

    // Cells, or rows for Rows(), or columns for Columns().
    int64_t Count() const;
    Range Rows() const;
    Range Columns() const;
    // Row i / column i of this range (1-based), as Rows(i) / Columns(i).
    Range Rows(int32_t i) const;
    Range Columns(int32_t i) const;
    int32_t Row() const;
    int32_t Column() const;
    // "$A$1:$C$3", "$B$7", "$3:$9" for whole rows, "$A:$C" for whole columns.
    std::string Address() const;
    Range EntireRow() const;
    Range EntireColumn() const;
    // The i-th cell, counting along each row left to right, rows top to bottom.
    Range Item(int64_t index) const;
    // The cell at (row, col) relative to the range's top-left (1-based).
    Range Item(int32_t row, int32_t col) const;
    Range Cells(int32_t row, int32_t col) const { return Item(row, col); }

    // Copies the block so that its top-left lands on destination's top-left.
    void Copy(const Range& destination) const;
    // Deletes the rows of the range (for EntireRow ranges, or rows of a block) and
    // shifts the rows below up.
    void Delete() const;

    // Find(What:="*", SearchOrder, SearchDirection): the "*" search for any non-empty
    // cell; xlPrevious from the start gives the last one. Nothing when none.
    Range Find(const std::string& what, int searchOrder = xlByRows, int searchDirection = xlNext) const;
    // SpecialCells(xlCellTypeLastCell): the cell at the last used row and column.
    Range SpecialCells(int type) const;

    // Whether the top-left cell belongs to a merged area.
    bool MergeCells() const;
    // The merged area of the top-left cell, or that cell itself.
    Range MergeArea() const;
    void Merge() const;
    void UnMerge() const;
    void SetHorizontalAlignment(int alignment) const;
    void SetVerticalAlignment(int alignment) const;

    xl::Worksheet Parent() const;
    engine::Area area() const { return area_; }

private:
    friend class xl::Worksheet;
    enum class View : uint8_t { Cells, Rows, Columns };
    Range(OpenBook* book, engine::Sheet* sheet, engine::Area area, View view = View::Cells);
    engine::Sheet& sheet() const;
    Range cell(int32_t row, int32_t col) const;

    OpenBook* book_ = nullptr;
    uint64_t serial_ = 0;  // the sheet's serial: a deleted sheet is never mistaken for a new one
    engine::Area area_;
    View view_ = View::Cells;  // Rows()/Columns() change what Count and Item count
};

class Worksheet {
public:
    Worksheet() = default;
    bool IsNothing() const { return book_ == nullptr; }

    std::string Name() const;
    void SetName(const std::string& name) const;
    // xlSheetVisible (-1), xlSheetHidden (0) or xlSheetVeryHidden (2).
    int Visible() const;
    void SetVisible(int visible) const;
    bool IsWorksheet() const;  // false for chart and other sheets
    // Whether the sheet's cells are protected against changes.
    bool ProtectContents() const;
    int32_t Index() const;     // 1-based position in the tab order

    Range Cells() const;
    Range Cells(int32_t row, int32_t col) const;
    Range Rows() const;
    Range Rows(int32_t row) const;
    // Rows("a:b") or Rows("a").
    Range Rows(const std::string& spec) const;
    Range Columns() const;
    Range Columns(int32_t col) const;
    // Range("A1"), Range("B2:D9").
    Range GetRange(const std::string& address) const;
    // Range(Cell1, Cell2): the block spanning both.
    Range GetRange(const Range& cell1, const Range& cell2) const;
    Range UsedRange() const;

    // Copy Before:=target or After:=target (target may be in another open workbook).
    void CopyBefore(const Worksheet& target) const;
    void CopyAfter(const Worksheet& target) const;
    void Delete() const;

    Workbook Parent() const;
    engine::Sheet& sheet() const;

private:
    friend class xl::Range;
    friend class xl::Workbook;
    friend class Sheets;
    Worksheet(OpenBook* book, engine::Sheet* sheet);

    OpenBook* book_ = nullptr;
    uint64_t serial_ = 0;  // the sheet's serial, as for Range
};

// Sheets (every kind) or Worksheets (worksheets only) of a workbook.
class Sheets {
public:
    int32_t Count() const;
    Worksheet Item(int32_t index) const;  // 1-based; throws when out of range
    Worksheet operator()(int32_t index) const { return Item(index); }
    std::vector<Worksheet> all() const;

private:
    friend class xl::Workbook;
    Sheets(OpenBook* book, bool worksheetsOnly) : book_(book), worksheetsOnly_(worksheetsOnly) {}
    OpenBook* book_;
    bool worksheetsOnly_;
};

class Workbook {
public:
    Workbook() = default;
    bool IsNothing() const { return book_ == nullptr; }

    Worksheet ActiveSheet() const;
    xl::Sheets Sheets() const;
    xl::Sheets Worksheets() const;
    std::string Name() const;      // file name with extension ("Book1" when never saved)
    std::string FullName() const;  // full path ("Book1" when never saved)
    // Whether the workbook's structure is protected (no sheets may be added or removed).
    bool ProtectStructure() const;
    // Saved: whether nothing in the workbook changed since it was read from its file
    // (false for a new workbook), so that saving it would only write the same content.
    bool Saved() const;

    void Save() const;
    // SaveAs Filename, FileFormat (51 .xlsx, 52 .xlsm, 43/56/-4143 .xls; omitted: keep the
    // workbook's format), AccessMode (1 = unchanged; the only one the operations pass).
    void SaveAs(const std::string& fileName, std::optional<int> fileFormat = std::nullopt,
                int accessMode = xlNoChange) const;
    // Close [SaveChanges]: omitted or false closes without saving.
    void Close(std::optional<bool> saveChanges = std::nullopt) const;

    engine::Workbook& model() const;

private:
    friend class Workbooks;
    friend class Worksheet;
    friend class Range;
    explicit Workbook(OpenBook* book) : book_(book) {}
    OpenBook* book_ = nullptr;
};

class Workbooks {
public:
    // Opens a workbook by its full path (all other arguments of the program's Open omitted).
    Workbook Open(const std::string& fileName);
    // A new workbook with one empty worksheet.
    Workbook Add();
    int32_t Count() const;

private:
    friend class Application;
    explicit Workbooks(Application& app) : app_(&app) {}
    Application* app_;
};

class Application {
public:
    Application();
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    bool DisplayAlerts = true;
    bool AlertBeforeOverwriting = true;

    xl::Workbooks Workbooks() { return xl::Workbooks(*this); }
    // Virtual so the start-up check can be shown another server's answer in tests.
    virtual std::string Name() const { return "Microsoft Excel"; }
    virtual std::string Version() const { return "16.0"; }
    // Closes every open workbook without saving.
    void Quit();

    // Not the spreadsheet program's: what saves could not carry exactly into their
    // files since the last call (the file, and the reason in the engine's words), so a
    // run can tell the user instead of losing it silently. Each reason once per file.
    struct SaveNote {
        std::string file, note;
    };
    std::vector<SaveNote> TakeSaveNotes();

private:
    friend class xl::Workbooks;
    friend class xl::Workbook;
    friend class xl::Worksheet;
    friend class xl::Range;
    friend struct OpenBook;
    std::vector<std::unique_ptr<OpenBook>> books_;
    int32_t newBookCounter_ = 0;
    std::vector<SaveNote> saveNotes_;
};

// How a run obtains its application; the start-up check and the tests inject others.
class ApplicationFactory {
public:
    virtual ~ApplicationFactory() = default;
    // nullptr when the spreadsheet component cannot be created.
    virtual std::unique_ptr<Application> create() = 0;
};

// The engine's own application: always available.
ApplicationFactory& defaultApplicationFactory();

}  // namespace korvane::xl
