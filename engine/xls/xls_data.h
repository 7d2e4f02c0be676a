#pragma once
// What the .xls codec keeps beside the model: the records it does not model, in
// their source order with placeholders where the writer puts the modelled ones,
// and the other streams of the compound file.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/cfb/compound_file.h"
#include "engine/formula/reference_rewriter.h"
#include "engine/model/external_link.h"
#include "engine/model/sheet.h"

namespace korvane::engine::xls {

struct RawRecord {
    uint16_t id = 0;
    std::string data;
};

// Where the writer emits the records it builds from the model.
enum class Slot : uint8_t {
    Raw,
    // globals
    CodePage, Window1, DateMode, Fonts, Formats, Xfs, Styles, Palette, BoundSheets, LinkTable, Names, Sst,
    // worksheets
    ColInfos, Dimensions, Cells, Window2, Merges,
};

struct Item {
    Slot slot = Slot::Raw;
    RawRecord record;  // Raw items
};

// One NAME record of the source: a model name (by index) or one the model does
// not show (future-function and macro names), kept as bytes.
struct NameSlot {
    int32_t modelIndex = -1;
    RawRecord raw;
    std::string text;  // the name itself
    // The model name as read, so a save can tell it is unchanged and write the bytes back.
    std::string formula;
    int32_t localSheet = -1;
    bool hidden = false;
};

// One SUPBOOK of the source with its EXTERNNAME, XCT and CRN records; the one that
// stands for this workbook is rebuilt on save with the current sheet count.
struct SupBookBlock {
    bool self = false;
    int32_t link = -1;  // the link to another workbook it was read into (WorkbookData::loadedLinks)
    std::vector<RawRecord> records;
};

struct Xti {
    uint16_t supBook = 0;
    int16_t firstTab = 0, lastTab = 0;
};

struct WorkbookData : CodecData {
    // A removed sheet's slot must not match a sheet made later at the same address.
    void sheetRemoved(Workbook&, Sheet& sheet) override {
        for (const Sheet*& s : loadedTabs)
            if (s == &sheet) s = nullptr;
    }

    bool protectsStructure() const override;

    cfb::CompoundFile container;  // every stream and storage but the workbook stream
    std::vector<Item> globals;
    std::array<uint32_t, 56> palette{};  // 0xRRGGBB of indices 8..63
    bool customPalette = false;
    std::vector<NameSlot> names;
    size_t loadedNameCount = 0;
    std::vector<SupBookBlock> supBooks;
    // Workbook::externalLinks as read: a save whose links still equal them writes the
    // blocks back as they were.
    std::vector<ExternalLink> loadedLinks;
    std::vector<Xti> xtis;
    size_t loadedSheetCount = 0;
    std::vector<std::string> loadedSheetNames;  // as the summary information lists them
    // The sheets in their source tab order: the kept records' sheet indices follow
    // them through insertions, moves and deletions when the workbook is saved.
    std::vector<const Sheet*> loadedTabs;
    std::string window1;  // the source WINDOW1 body (window position and size)
    // How often the sheets' drawings used each picture of the drawing group as read
    // (by BSE index): a save leaves out the pictures whose every use went.
    std::map<uint32_t, uint32_t> loadedBlipUses;
    // The phonetic block (ExtRst) of each shared string that had one, by model string
    // index (the SST's own order, which the model keeps for the strings it read).
    std::vector<std::string> phonetic;
    std::vector<std::string> notes;  // what the open could not keep, reported on every save
};

struct SheetData : CodecData {
    void rowsDeleted(Sheet& sheet, const formula::ReferenceRewriter& rewriter) override;
    std::shared_ptr<CodecData> copyFor(const Sheet& source, Sheet& copy, const formula::ReferenceRewriter& rewriter,
                                       const std::function<uint32_t(uint32_t)>& mapStyle) const override;
    bool protectsContents(const Sheet& sheet) const override;
    // A paste brings the block's hyperlinks and its rules that name no cell (range_paste.cpp).
    void rangePasted(Sheet& sheet, const Sheet& source, const Area& block, CellAddress destination,
                     const formula::ReferenceRewriter* places) override;
    std::vector<CellLink> linksIn(const Sheet& sheet, const Area& block) const override;
    std::vector<std::string> keptOnlyHereIn(const Sheet& sheet, const Area& block) const override;
    std::string lostWhenSavedAs(const Sheet& sheet, FileFormat format) const override;

    std::vector<Item> items;        // worksheets: the substream between BOF and EOF
    std::string bof;                // the source BOF body
    std::string window2;            // the source WINDOW2 body
    std::string rawSubstream;       // chart, macro and module sheets: the whole substream, kept as is
    uint16_t defaultRowHeight = 255;
    uint8_t boundType = 0;          // BOUNDSHEET sheet type of the source
    std::vector<std::string> notes; // what an edit could not carry, reported on save
    // Data tables (what-if tables): their cells are values in the model; the TABLE
    // record and the cells' table formulas are written back around them.
    struct DataTable {
        Area area;         // the result cells, 1-based
        std::string body;  // the TABLE record
    };
    std::vector<DataTable> tables;
};

// The default palette of indices 8..63 as 0xRRGGBB.
const std::array<uint32_t, 56>& defaultPalette();

}  // namespace korvane::engine::xls
