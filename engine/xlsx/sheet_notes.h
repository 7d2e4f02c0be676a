#pragma once
// The notes (comments) of a worksheet: its comments part and the shapes of its VML
// drawing that show them (the spreadsheet program shows no note without its shape).
// A paste takes the notes of a block out of one sheet and puts them on another through
// here. The parts stay parsed in the sheet's codec data (PendingParts) until
// settleParts() writes them back, so pasting many blocks costs what they carry.

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "engine/model/types.h"

namespace korvane::engine::xlsx {

class SheetParts;

// Notes taken out of a block, each already placed where the paste puts it.
class NoteBatch {
public:
    NoteBatch();
    NoteBatch(NoteBatch&&) noexcept;
    NoteBatch& operator=(NoteBatch&&) noexcept;
    ~NoteBatch();
    size_t size() const;

private:
    friend class SheetNotes;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class SheetNotes {
public:
    ~SheetNotes();

    // The notes of `block` on the sheet, moved by the offsets: from what edits keep
    // parsed, else from the parts (an unreadable part gives none, and says so in why).
    static NoteBatch taken(const SheetParts& parts, const Area& block, int32_t dRows, int32_t dCols,
                           std::string& why);
    // Whether the sheet has a note in `area`.
    static bool anyIn(const SheetParts& parts, const Area& area);

    // The sheet's notes lose those in `dest` and take the batch's (kept parsed from now
    // on). False, with the reason, when the sheet's parts cannot take them: then
    // nothing changed.
    static bool replace(SheetParts& parts, const Area& dest, const NoteBatch& batch, std::string& why);

    // Writes the comments part and the drawing back when edits changed them.
    void writeBack(SheetParts& parts);
    // The shape id blocks (o:idmap) the drawing uses, for another drawing of the package.
    const std::set<int32_t>& idBlocks() const;

private:
    SheetNotes();
    struct Store;
    std::unique_ptr<Store> s_;
};

}  // namespace korvane::engine::xlsx
