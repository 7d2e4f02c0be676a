#pragma once
// What the .xlsx codec keeps beside the model, for each workbook and each sheet.
//
// A sheet part is held as: the prolog (up to and including the <worksheet> start
// tag, with its namespace declarations), the top-level elements before
// <sheetData> and those after it, each verbatim, and the epilog. The codec owns
// what the model holds and regenerates it on save:
//   - <dimension> and <cols> (they stay in `before` to mark their place, but their
//     text is replaced by what the model says);
//   - <sheetData> (not kept at all: rows, cells, formulas are in the model);
//   - <mergeCells> (removed from `after` at load: merges are Sheet::merges()).
// Everything else — hyperlinks, conditionalFormatting, dataValidations,
// drawing, legacyDrawing, tableParts, extLst … — is written back exactly as kept
// here. Code that moves cells (row deletion, sheet copy) may edit these
// fragments (for example the ref="…" of a hyperlink) and must keep them in
// schema order; `kAfterSheetDataOrder` gives that order.
//
// The fragments exist once the sheet was loaded (Sheet::ensureLoaded()); an
// unloaded sheet is written back as its source part byte for byte.
//
// A sheet whose XlsxSheetData names a part another sheet already writes (a copy
// sharing its original's codec data) is written to a new part from the model and
// the fragments, less those that carry a relationship id (r:id): the new part has
// no relationships of its own. Code that copies sheets and wants drawings or
// tables along must give the copy its own parts and relationships.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/sheet.h"
#include "engine/model/workbook.h"
#include "engine/xlsx/package.h"

namespace korvane::engine::zip { class Archive; }

namespace korvane::engine::xlsx {

struct PendingParts;

// One top-level element of a sheet part, verbatim.
struct XmlFragment {
    std::string name;  // local name ("hyperlinks")
    std::string xml;   // the element's full text, start tag to end tag
};

// The order CT_Worksheet gives the elements after <sheetData>.
inline constexpr std::string_view kAfterSheetDataOrder[] = {
    "sheetCalcPr", "sheetProtection", "protectedRanges", "scenarios", "autoFilter", "sortState",
    "dataConsolidate", "customSheetViews", "mergeCells", "phoneticPr", "conditionalFormatting",
    "dataValidations", "hyperlinks", "printOptions", "pageMargins", "pageSetup", "headerFooter",
    "rowBreaks", "colBreaks", "customProperties", "cellWatches", "ignoredErrors", "smartTags",
    "drawing", "legacyDrawing", "legacyDrawingHF", "drawingHF", "picture", "oleObjects", "controls",
    "webPublishItems", "tableParts", "extLst",
};

// Attributes of a cell the model does not hold (cm, vm, ph …), by position. The
// cell itself carries Cell::HasExtra; code that moves cells moves these entries
// with them and keeps the list sorted (row, then column). Rows carry their own
// kept attributes in Row::extra.
struct CellExtra {
    int32_t row = 0;
    int32_t col = 0;
    uint32_t extra = 0;  // index into Sheet::extras()
};

struct XlsxSheetData : CodecData {
    std::shared_ptr<const zip::Archive> archive;  // the package the part came from
    std::string part;        // "xl/worksheets/sheet1.xml"
    std::string relId;       // the workbook relationship that names it
    uint32_t sheetId = 0;
    std::string extraAttrs;  // attributes of <sheet> in workbook.xml the model does not hold

    // Filled when the sheet is loaded (worksheets only).
    bool loaded = false;
    std::string prolog;
    std::vector<XmlFragment> before;
    std::vector<XmlFragment> after;
    std::string epilog;
    std::string prefix;                  // element prefix of the main namespace ("x:" or "")
    std::vector<CellExtra> cellExtras;   // sorted by row, then column

    // A copy of a sheet, written to a new part, brings its own parts along (drawings
    // with their images and charts, comments and their VML, tables, printer settings),
    // already named for the target package; carriedRels is the new sheet part's
    // relationships (empty when it has none). Pastes onto the copy add to them. The
    // writer adds them and their types.
    struct CarriedPart {
        std::string name, contentType, bytes;
    };
    std::vector<CarriedPart> carriedParts;
    std::string carriedRels;
    // A copied chart sheet: its part's XML, written as it stands (with carriedRels).
    std::string chartSheetXml;
    // What edits keep parsed between them (relationships, notes), written back into the
    // parts by settleParts() (sheet_parts.h).
    std::shared_ptr<PendingParts> pending;
    // What a paste could not carry onto the sheet, reported on every save.
    std::vector<std::string> notes;

    // Structural edits (structural_edits.cpp): the kept XML follows the cells.
    void rowsDeleted(Sheet& sheet, const formula::ReferenceRewriter& rewriter) override;
    void referencesRewritten(Sheet* sheet, const formula::ReferenceRewriter& rewriter) override;
    std::shared_ptr<CodecData> copyFor(const Sheet& source, Sheet& copy, const formula::ReferenceRewriter& rewriter,
                                       const std::function<uint32_t(uint32_t)>& mapStyle) const override;
    // A paste brings the block's data validations, conditional formats, hyperlinks and
    // notes (range_paste.cpp).
    void rangePasted(Sheet& sheet, const Sheet& source, const Area& block, CellAddress destination,
                     const formula::ReferenceRewriter* places) override;
    std::vector<CellLink> linksIn(const Sheet& sheet, const Area& block) const override;
    std::vector<std::string> keptOnlyHereIn(const Sheet& sheet, const Area& block) const override;
    // Whether the unread part may name the sheet, in any XML spelling (mention_text.h).
    bool mayMention(const Sheet& sheet, const std::string& name) const override;
    // Searches the part's bytes for a formula element.
    bool mayHoldFormulas(const Sheet& sheet) const override;
    // From the table parts the sheet's relationships name, or that a copy carries
    // (sheet_tables.cpp).
    std::vector<Table> tables(const Sheet& sheet) const override;

    // The fragment with this local name, or nullptr.
    XmlFragment* findBefore(std::string_view name);
    XmlFragment* findAfter(std::string_view name);
    // Inserts a fragment into `after` at its schema position.
    void insertAfter(XmlFragment f);

    bool protectsContents(const Sheet& sheet) const override;
    std::string lostWhenSavedAs(const Sheet& sheet, FileFormat format) const override;
};

struct XlsxBookData : CodecData {
    std::shared_ptr<const zip::Archive> archive;
    Dialect dialect;
    std::string workbookPart;  // "xl/workbook.xml"
    std::string stylesPart;    // empty when the package has none
    std::string sharedStringsPart;
    size_t sharedStringCount = 0;  // entries of the shared-string part as read (cells name them by index)
    ContentTypes contentTypes;
    Relationships packageRels;
    Relationships workbookRels;
    // Sheet parts of the source, so the writer can drop the parts of deleted sheets.
    std::vector<std::string> sourceSheetParts;
    // Parts the structural edits changed (tables, comments, drawings, charts, pivot
    // caches), by part name: written in place of the source's bytes.
    std::map<std::string, std::string> editedParts;
    // Rows or sheets were deleted since the read: the writer leaves out what only they
    // used (strings, parts nothing points to any more, pivot caches no pivot table needs).
    bool contentRemoved = false;
    // Parts the edits added to the package (their bytes are in editedParts), with their
    // content type and the sheet part they hang from (they go when it goes).
    struct AddedPart {
        std::string owner, contentType;
    };
    std::map<std::string, AddedPart> addedParts;

    // Chart series and pivot sources follow rows deleted and sheets renamed or deleted.
    void referencesRewritten(Sheet* sheet, const formula::ReferenceRewriter& rewriter) override;
    void sheetRemoved(Workbook& book, Sheet& sheet) override { contentRemoved = true; }
    // The text a part will be written with: an edited one, else the source's.
    std::string partText(const std::string& part) const;
    // The source's differential formats as StyleTable::addedDifferentials holds them
    // (read on first use).
    const std::vector<std::string>& differentials() const;

    bool protectsStructure() const override;

private:
    mutable std::shared_ptr<const std::vector<std::string>> differentials_;
};

// The differential format (the look of a conditional format) `book` names by dxfId,
// as StyleTable::addedDifferentials holds it; nullptr when the workbook has none by
// that id or is not an .xlsx package.
const std::string* differentialOf(const Workbook& book, uint32_t id);

}  // namespace korvane::engine::xlsx
