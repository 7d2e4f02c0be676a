#pragma once
// A workbook: sheets in tab order, defined names, styles and strings, in a form
// shared by the .xlsx and .xls codecs.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/external_link.h"
#include "engine/model/sheet.h"
#include "engine/model/string_table.h"
#include "engine/model/styles.h"

namespace korvane::engine {

// ".xlsx" for Xlsx and so on.
const char* fileFormatExtension(FileFormat f);

struct DefinedName {
    std::string name;
    std::string formula;     // without "="
    int32_t localSheet = -1; // index of the sheet it is scoped to, -1 = workbook
    bool hidden = false;
    std::string extra;       // codec-specific attributes kept verbatim
    // Brought along by a copy from another workbook (its serial) in this process, and
    // the name it had there; 0 for the workbook's own names. Not saved.
    uint64_t copiedFrom = 0;
    std::string copiedName;
    // Set by an edit that changed what the name refers to (a range cut, a reference gone):
    // the formulas using it have lost their results. The results pass resets it. Not saved.
    bool referenceChanged = false;
};

class Workbook {
public:
    Workbook();
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // A new workbook as the spreadsheet program makes one: one empty worksheet "Sheet1".
    static std::unique_ptr<Workbook> createDefault();

    std::string path;  // full path of the file it was read from or last saved to; empty when new
    FileFormat format = FileFormat::Xlsx;
    bool date1904 = false;

    StyleTable styles;
    StringTable strings;
    std::vector<DefinedName> names;
    // Links to other workbooks; formulas name link i as "[i+1]".
    std::vector<ExternalLink> externalLinks;

    // Unique within the process (a workbook closed and opened again gets a new one).
    uint64_t serial() const { return serial_; }

    // Sheets copied into this workbook from other workbooks in this process, so that
    // references between the sheets of one source can follow their copies, whatever
    // order they arrive in. Not saved.
    struct SheetOrigin {
        uint64_t book = 0;   // the source workbook's serial
        std::string path;    // its file, for links to the sheets that did not come along
        std::string name;    // the sheet's name there
        uint64_t copy = 0;   // the copy's serial
    };
    std::vector<SheetOrigin> copiedSheets;

    size_t sheetCount() const { return sheets_.size(); }
    Sheet& sheet(size_t index) { return *sheets_.at(index); }
    const Sheet& sheet(size_t index) const { return *sheets_.at(index); }
    // By name, ignoring letter case as the spreadsheet program does; nullptr when none.
    Sheet* findSheet(std::string_view name);
    std::optional<size_t> indexOf(const Sheet& s) const;

    // Inserts a new empty sheet at position (0-based; size() appends).
    Sheet& insertSheet(size_t position, std::string name, SheetKind kind = SheetKind::Worksheet);
    // Takes ownership of a sheet built elsewhere (its workbook() must be this one).
    Sheet& insertSheet(size_t position, std::unique_ptr<Sheet> sheet);
    // Removes and returns the sheet (the caller decides what else must change).
    std::unique_ptr<Sheet> removeSheet(size_t index);
    void moveSheet(size_t from, size_t to);

    size_t activeSheet() const { return active_; }
    void setActiveSheet(size_t index);
    size_t firstVisibleTab = 0;

    // Set when the sheet list, names, order, visibility or the active sheet changed,
    // so a codec knows it must write its workbook part anew.
    bool structureChanged = false;

    std::shared_ptr<CodecData> codecData;
    // What the last save could not carry exactly into the file (in the codec's words:
    // a formula kept as its value, drawings a format cannot hold …); empty when it
    // carried everything. Callers show these to the user.
    std::vector<std::string> saveNotes;

    // Structural edits recorded but not yet carried out, so that many of them cost one
    // pass (thousands of single-row deletions). The sheet members carry them out before
    // they show content the edits change: any formula text, and on the edited sheet the
    // row store at or below firstRow, the merged areas and the bounds. Rows above
    // firstRow read without it. `names` is a plain member: read it, as a codec does
    // before it writes, after applyDeferredEdits().
    struct DeferredEdits {
        virtual ~DeferredEdits() = default;
        virtual void apply(Workbook& book) = 0;
        // Rows of `sheet` (numbered as in the file) the edits drop, while it is not loaded.
        virtual std::vector<std::pair<int32_t, int32_t>> droppableRows() const { return {}; }
        const Sheet* sheet = nullptr;  // the sheet whose rows move
        int32_t firstRow = 1;          // rows above it on that sheet stay where they are
    };
    std::unique_ptr<DeferredEdits> deferredEdits;
    // Carries out the deferred edits, if any (cheap when there are none).
    void applyDeferredEdits();

    // What the edits since the last results pass (engine/edit/results.h) did that formula
    // results may depend on, beside the outcomes they left on formulas
    // (FormulaCell::outcome, DefinedName::referenceChanged). The pass runs before a save
    // and before results are shown or copied, and empties it. Not saved.
    struct ResultChanges {
        // Formulas were rewritten, moved or added, or results dropped: the saved file asks
        // the program that opens it to recalculate. Stays set once set.
        bool recalculateOnLoad = false;
        // Something waits for the pass (anything below, a formula's outcome, an edit after
        // which the results of NOW, RAND, INDIRECT … cannot be trusted).
        bool pending = false;
        // Cells changed in ways a formula can read without a reference the edits rewrote
        // (rows deleted, blocks pasted, values written, sheets deleted): formulas whose
        // inputs the pass cannot follow (table references, unknown names) lose their results.
        bool contentChanged = false;
        // Sheets were added or removed: a 3-D reference may span other sheets now.
        bool sheetsChanged = false;
        enum class Kind : uint8_t {
            Written,  // the cells hold new content: every formula reading them is stale
            Pasted,   // the same, except for the formulas inside the area (the paste judged them)
            Shifted,  // rows moved up into the area: references that did not follow (3-D spans) read other cells
        };
        struct Change {
            uint64_t sheet = 0;  // Sheet::serial()
            Area area;
            Kind kind = Kind::Written;
        };
        std::vector<Change> changes;  // in the sheets' rows as they are now
        // Adds a change (extending the last one when it continues it), marks the pass due.
        void note(const Sheet& sheet, const Area& area, Kind kind);
    };
    ResultChanges results;

private:
    uint64_t serial_;
    std::vector<std::unique_ptr<Sheet>> sheets_;
    size_t active_ = 0;
};

}  // namespace korvane::engine
