#pragma once
// What a formula means when it moves from one workbook into another (a sheet
// copied, a block pasted): references keep pointing at the cells they meant.
//
// - The sheet being copied (or the block's own sheet) is its copy (the paste's
//   destination sheet).
// - Another sheet of the source that has a copy in the target, made from the same
//   open source workbook, is that copy, under whatever name it has now.
// - Any other sheet of the source is a sheet of the source file, through a link
//   to it ("[n]Sheet!A1") that keeps the values the formulas read.
// - The source's own links become the target's links to the same files.
// - Defined names the formulas use come along (renamed when the target already
//   has another name so called).
// A reference to a sheet the source does not have never lands on a sheet of the
// target that happens to have that name: it becomes #REF!.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>

#include "engine/formula/reference_rewriter.h"
#include "engine/model/workbook.h"

namespace korvane::engine::edit {

class CrossBook {
public:
    // Formulas of `host` (a sheet of `from`) arrive on `hostTarget`, a sheet of `to`.
    // sheetCopy: the host sheet itself is copied (its sheet-scoped names come along
    // with it); otherwise a block is pasted and the names it uses are brought.
    CrossBook(Workbook& from, Workbook& to, const Sheet& host, const Sheet& hostTarget, bool sheetCopy);
    CrossBook(const CrossBook&) = delete;
    CrossBook& operator=(const CrossBook&) = delete;

    // Installs the mappings on rw, the rewriter the copied formulas go through (this
    // object must outlive its use). Names brought along are rewritten without moving.
    void install(formula::ReferenceRewriter& rw);
    // The same for places a link points at (hyperlink locations): the block's own sheet
    // is the sheet it lands on, whether a sheet is copied or a block pasted.
    void installForPlaces(formula::ReferenceRewriter& rw);
    // Records what a rewritten formula reads through the link to the source, so that
    // the link keeps those values (call once per text; cheap for texts without links).
    void noteFormula(std::string_view rewritten);
    // Puts the values noted into the link to the source.
    void fillCaches();
    // Brings a name of the source along as a formula using it would (see mapName).
    void bring(const std::string& name) { mapName(name); }

    // The target's link (1-based) to the file of `from`, 0 when there is none yet.
    int32_t sourceLink() const { return sourceLink_; }

    // Where the sheets first..last of the source (a 3-D span when they differ; fromTabs
    // is its tab order) are in `to`: their copies when every one of them has a copy made
    // from that source (fromSerial), in the same order and side by side; nullopt otherwise.
    static std::optional<formula::SheetRef> copiesOf(const Workbook& to, uint64_t fromSerial,
                                                    const std::vector<std::string>& fromTabs,
                                                    const std::string& first, const std::string& last);

private:
    std::optional<formula::SheetRef> mapRef(const formula::SheetRef& ref, bool hostIsTarget);
    std::optional<std::string> mapName(const std::string& name);
    int32_t linkToSource();
    int32_t linkFor(int32_t sourceBook);

    Workbook& from_;
    Workbook& to_;
    const Sheet& host_;
    const Sheet& hostTarget_;
    bool sheetCopy_;
    formula::ReferenceRewriter nameRw_;  // for the formulas of names brought along (never moved)
    std::vector<std::string> fromTabs_;
    std::map<std::pair<std::string, std::string>, std::optional<formula::SheetRef>> spans_;
    int32_t sourceLink_ = 0;
    std::unordered_map<int32_t, int32_t> links_;  // source link -> target link
    std::unordered_map<std::string, std::optional<std::string>> names_;  // upper-cased -> result
    std::set<std::string> bringing_;  // names whose formula is being rewritten (cycles)
    // Areas read through the link to the source: sheet name, then the area.
    std::set<std::tuple<std::string, int32_t, int32_t, int32_t, int32_t>> reads_;
    std::set<std::pair<std::string, std::string>> nameReads_;  // sheet, name of a sheet-scoped name
    std::set<std::string> listed_;  // sheets named without cells ("[n]Sheet!#REF!")
};

// After a copy of the sheet copiedName of `from` arrived in `to`: the earlier copies from
// `from` and the names brought from it whose references went to the source file
// through a link, for sheets that now all have copies, point at the copies instead.
void resolveLinksToCopies(Workbook& to, const Workbook& from, const std::string& copiedName);

// A copy is about to be deleted from `to`: references to it from the other copies of
// its source (and the names brought with them) go to the source file through a link,
// which keeps the values the copy holds, instead of becoming #REF!.
void linkReferencesToDeletedCopy(Workbook& to, const Sheet& copy);

// Links made by copies that no formula uses any more (every sheet they named was
// copied after all) are removed and the later links renumbered.
void dropUnusedLinks(Workbook& book);

// Before `book` is saved at `path`: unused links made by copies go (dropUnusedLinks), and
// links given relative to the folder the workbook was in are given anew when it moves
// to another folder, so that they still name the same files.
void prepareLinksForSave(Workbook& book, const std::string& path);

}  // namespace korvane::engine::edit
