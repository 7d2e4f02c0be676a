#pragma once
// Parsed sheet parts kept across opens of an unchanged package.
//
// Batch runs open the same workbook again for every output they write and each
// time parse its big sheet anew. A parse depends only on the part's bytes, the
// workbook's date system and the texts of its string table (cached values of
// string formulas), so a snapshot taken after one parse can stand in for the
// next one when all of these are the same: the part's compressed bytes are
// compared in full, the table by its size and a hash of its texts. A snapshot is
// immutable; a sheet gets its own copy, so edits never reach it. A part that adds
// strings to the table while loading (inline strings, as many exporters write them)
// is kept with those texts, which a restore appends to the table (or hands whole to
// an empty one). Parts that load into a sheet that already holds something are never
// kept, and a part is kept only when it is parsed a second time (a file opened once
// costs nothing more).
//
// Also kept per part: the text before every "!" in it (what a formula naming
// another sheet must contain, see mention_text.h), so asking many times whether an
// unloaded sheet names a given sheet inflates it once, and whether it holds any formula.

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "engine/model/sheet.h"
#include "engine/xlsx/mention_text.h"

namespace korvane::engine::zip {
class Archive;
struct Entry;
}  // namespace korvane::engine::zip

namespace korvane::engine::xlsx {

struct XlsxSheetData;

class SheetCache {
public:
    static SheetCache& instance();

    // Before a sheet is parsed: fills it from a snapshot and returns true when one
    // matches; else remembers what the parse needs to be kept and returns false.
    class Load {
    public:
        bool restore(Sheet& sheet, XlsxSheetData& data);
        // After a successful parse: keeps a snapshot when the part qualifies.
        void remember(const Sheet& sheet, const XlsxSheetData& data);

    private:
        friend class SheetCache;
        bool eligible_ = false;
        size_t stringCount_ = 0;
        uint64_t stringHash_ = 0;
        bool date1904_ = false;
        const zip::Entry* entry_ = nullptr;
        std::shared_ptr<const zip::Archive> archive_;
    };
    Load begin(const Sheet& sheet, const XlsxSheetData& data, const zip::Entry& entry);

    // The part's MentionText.
    std::shared_ptr<const MentionText> mentionText(const std::shared_ptr<const zip::Archive>& archive,
                                                   const zip::Entry& entry);
    // Whether the part has a formula element (found in the same inflation, kept with it).
    bool holdsFormulas(const std::shared_ptr<const zip::Archive>& archive, const zip::Entry& entry);

    // Bytes the snapshots may hold together; the least recently used go first.
    void setCapacity(size_t bytes);
    // Parts below this inflated size parse faster than they are worth keeping.
    void setMinimumPartSize(size_t bytes);
    void clear();

    struct Impl;

private:
    SheetCache();
    std::pair<std::shared_ptr<const MentionText>, bool> mentions(const std::shared_ptr<const zip::Archive>& archive,
                                                                 const zip::Entry& entry);
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvane::engine::xlsx
