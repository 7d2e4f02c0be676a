#pragma once
// The relationships of one worksheet part and the parts they name, as the next save
// will write them. A sheet that maps onto its part of the source package finds them in
// the package (or in what edits changed there, XlsxBookData::editedParts); a copy finds
// what it carried (XlsxSheetData::carriedParts). Changes go to the same place, where
// the writer and later edits look.
//
// What edits hold parsed for a sheet between them (its relationships, its notes) stays
// in the sheet's codec data, so that many pastes cost what they add; settleParts()
// writes it back into the parts before a save or an edit that reads the parts.

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "engine/model/workbook.h"
#include "engine/xlsx/package.h"
#include "engine/xlsx/xlsx_sheet_data.h"

namespace korvane::engine::xlsx {

class SheetNotes;

// The parts a copy carries are named as if its sheet part were this one (the writer
// puts copies in the same folder).
inline constexpr const char* kCarriedSheetPart = "xl/worksheets/sheet1.xml";

inline constexpr const char* kCommentsType = "application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml";
inline constexpr const char* kVmlType = "application/vnd.openxmlformats-officedocument.vmlDrawing";

// What edits keep parsed for one sheet (XlsxSheetData::pending).
struct PendingParts {
    PendingParts();
    ~PendingParts();
    bool relsLoaded = false, relsChanged = false;
    bool relsBroken = false;  // the part cannot be read: nothing is added to it
    Relationships rels;
    std::set<std::string> ids;  // of rels, for fresh ids without a scan
    uint32_t nextId = 1;
    std::unique_ptr<SheetNotes> notes;
    // The last row a link of the sheet's <hyperlinks> reaches, while that list is the
    // linksIndexed bytes the paste last left (appends below it need not read it).
    int32_t linksLastRow = 0;
    size_t linksIndexed = 0;
};

class SheetParts {
public:
    // For edits of `sheet`, the codec data of a worksheet of `book`.
    SheetParts(Workbook& book, XlsxSheetData& sheet);
    // For reading only: the non-const members must not be called.
    static SheetParts reading(const Workbook& book, const XlsxSheetData& sheet);

    Workbook& book() const { return *book_; }
    XlsxSheetData& sheet() const { return *sheet_; }
    // Whether the sheet maps onto its own part of the source package (else it is a copy).
    bool ownsPart() const { return bookData_ != nullptr; }
    // The part relative targets count from.
    const std::string& sheetPart() const { return sheetPart_; }
    // The dialect of the package (strict or transitional names).
    Dialect dialect() const;

    // The sheet's relationships as edits have left them; empty when it has none or they
    // cannot be read.
    const Relationships& rels() const;
    bool has(const std::string& part) const;
    std::string text(const std::string& part) const;

    // Writes a part, new or changed, with its content type (written for new parts; empty
    // keeps the one it has).
    void put(const std::string& part, const std::string& contentType, std::string bytes);
    // A part name no part of the package has, nor any part an edit or a copy added:
    // stem + number + ext ("xl/comments" "3" ".xml").
    std::string freshName(const std::string& stem, const std::string& ext) const;
    // A relationship of the sheet to an external address, or to a part (its name).
    std::string addRelationship(const std::string& type, const std::string& target, bool external);
    void removeRelationships(const std::function<bool(const Relationship&)>& drop);

    // The parsed state kept between edits (created on first use).
    PendingParts& pending();

private:
    SheetParts() = default;
    void init();
    void loadRels() const;

    Workbook* book_ = nullptr;
    XlsxSheetData* sheet_ = nullptr;
    XlsxBookData* bookData_ = nullptr;  // set when the sheet maps onto its own part of the package
    std::string sheetPart_;
    mutable Relationships readRels_;  // reading without kept state
    mutable bool readLoaded_ = false;
};

// How an element of the sheet part names a relationship: the attribute ("r:id") and,
// when the part's start tag does not declare that namespace, the declaration the
// element carries itself (" xmlns:r=\"…\"" for its start tag; empty when declared).
struct RelIdAttr {
    std::string prefix, uri;
    bool declared = false;  // by the part's start tag
    std::string name() const { return prefix + ":id"; }
    std::string declaration() const;
};
RelIdAttr relIdAttr(const XlsxSheetData& sheet, const Dialect& dialect);

// Writes what edits keep parsed for the sheet back into its parts.
void settleParts(Workbook& book, XlsxSheetData& sheet);
// For every sheet of the workbook the .xlsx codec keeps.
void settleParts(Workbook& book);

}  // namespace korvane::engine::xlsx
