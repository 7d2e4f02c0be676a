// Writing a workbook as BIFF8 in a compound file. The sheets are laid out
// first (compiling their formulas adds EXTERNSHEET entries and names), then the
// globals, whose BOUNDSHEET records get the sheets' stream offsets at the end.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "engine/cfb/compound_file.h"
#include "engine/model/error.h"
#include "engine/model/text_case.h"
#include "engine/xls/biff_text.h"
#include "engine/xls/blip_store.h"
#include "engine/xls/link_records.h"
#include "engine/xls/pivot_caches.h"
#include "engine/xls/record_ids.h"
#include "engine/xls/record_writer.h"
#include "engine/xls/sheet_drawing.h"
#include "engine/xls/style_codes.h"
#include "engine/xls/summary_info.h"
#include "engine/xls/writer_context.h"

namespace korvane::engine::xls {

namespace {

// This cap covers model fonts and rich-text fonts together: buildStyles fills fonts_ up to it, and
// runFont counts fonts_ plus extraFonts_ against it.
constexpr size_t kMaxFonts = 510;
constexpr uint16_t kMsoDrawingGroup = 0x00EB, kNameComment = 0x0894, kSxStreamId = 0x00D5;
// With the 15 style XFs in front, a full set of cell formats ends at XF 4014. That stays below
// 0xFFF, the value xfs() writes in place of a parent for style XFs.
constexpr size_t kMaxCellFormats = 4000;

// A name's place in this table is its built-in code in the file, so the order must not change:
// Print_Area is 6 and _FilterDatabase is 13. The loop in builtinNameCode has the length 14 written
// out and must follow the table.
const char* builtinNames[] = {"Consolidate_Area", "Auto_Open",     "Auto_Close",   "Extract",
                              "Database",         "Criteria",      "Print_Area",   "Print_Titles",
                              "Recorder",         "Data_Form",     "Auto_Activate", "Auto_Deactivate",
                              "Sheet_Title",      "_FilterDatabase"};

// Gives the built-in code of a name with the _xlnm. prefix, or -1. The prefix is compared exactly
// and the rest without regard to case: "_xlnm.print_area" gives 6, while a plain "Print_Area"
// gives -1 and is written as an ordinary name.
int builtinNameCode(const std::string& name) {
    if (name.rfind("_xlnm.", 0) != 0) return -1;
    std::string rest = name.substr(6);
    for (int i = 0; i < 14; ++i)
        if (equalsIgnoreCase(rest, builtinNames[i])) return i;
    return -1;
}

// One NAME record to be written. With raw set its bytes go out as they are; a function name
// without raw gets flags and no formula; otherwise the formula comes from model. Formulas refer to
// a name by its 1-based place in names_, so entries are appended and not moved.
struct OutName {
    std::string text;
    // The 0-based sheet the name belongs to, or -1 for a name of the whole workbook.
    int32_t localSheet = -1;
    bool hidden = false;
    bool function = false;
    // Borrowed from wb_.names. It is null for function names, so code that reads model->formula
    // must first rule out raw and function entries.
    const DefinedName* model = nullptr;
    const RawRecord* raw = nullptr;  // bytes to write as they are
    bool unwritable = false;         // its formula could not be compiled
};

// Holds the state of a single save. The build steps fill members, laying out the sheets adds to
// them through the compiler callbacks (names, link sheets, EXTERNSHEET entries), and globals()
// turns the result into records. ctx_.data is null for a workbook that carries no .xls codec data;
// the steps then work from the model and defaults alone, otherwise they reuse what the source file
// held.
class WorkbookWriter {
public:
    // The cast gives null both for a workbook without codec data and for one with another codec's
    // data. shown_ must stay declared before ctx_, because members are initialised in declaration
    // order and ctx_ is built from it.
    WorkbookWriter(Workbook& wb, const std::string& outPath, WriteReport& report)
        : wb_(wb), outPath_(outPath), shown_(outPath),
          ctx_{wb, dynamic_cast<WorkbookData*>(wb.codecData.get()), report, shown_} {}

    // The order matters. Styles give the XF map the cells use, links and names must be listed
    // before the compiler callbacks search them, and the globals are built last because compiling
    // the sheets can still extend names_, books_, xtis_ and the list of shared strings.
    void run() {
        checkLimits();
        chooseActive();
        buildStyles();
        buildLinks();
        buildNames();
        setupCompiler();
        // Names first: a cell formula that uses a name which cannot be written keeps its value.
        compileNames();
        // The plan is made before the sheets are laid out, since ctx_ carries it into
        // writeWorksheet.
        planPivotCaches();
        std::vector<std::string> sheets;
        for (size_t i = 0; i < wb_.sheetCount(); ++i) sheets.push_back(sheetStream(i));
        // Only names appended since the first call are compiled here, as compileNames starts at
        // the first entry without a body. Without this call the functions that cell formulas added
        // would have numbers but no NAME records.
        compileNames();  // the function names the cells added
        // The sheets have filled ctx_.sstStrings by now. The fonts gathered from those strings
        // must be in extraFonts_ before globals() writes the FONT records, and in runFontIndex_
        // before sst() looks them up.
        collectRunFonts();
        BiffBuffer g;
        globals(g);
        std::string stream = std::move(g.bytes());
        // The globals open the stream, so the first sheet starts at their size and each later
        // sheet where the one before ends: globals of 3,000 bytes and a first sheet of 500 bytes
        // put the second at 3,500. The loop overwrites the four zero bytes boundSheets() left, low
        // byte first, and so changes no length.
        size_t offset = stream.size();
        for (size_t i = 0; i < sheets.size(); ++i) {
            size_t at = boundSheetPositions_[i];
            for (int k = 0; k < 4; ++k) stream[at + k] = char((offset >> (8 * k)) & 0xFF);
            offset += sheets[i].size();
        }
        for (auto& s : sheets) stream += s;
        // A workbook stream of 4,096 bytes or more lives in regular sectors, as readers expect.
        if (stream.size() < 4096) stream.resize(4096, '\0');
        writeContainer(stream);
    }

private:
    [[noreturn]] void fail(ErrorKind k, const std::string& msg) const { throw Error(k, msg); }

    // Runs before anything is built, so a workbook that is too large is refused without touching
    // the output file. Sheets that are not worksheets are skipped, and a worksheet whose bounding
    // box fits needs no walk over its cells.
    void checkLimits() {
        for (size_t i = 0; i < wb_.sheetCount(); ++i) {
            const Sheet& s = wb_.sheet(i);
            if (!s.isWorksheet()) continue;
            auto box = s.contentBounds();
            if (!box || (box->lastRow <= kMaxRowsXls && box->lastCol <= kMaxColsXls)) continue;
            // Values, formulas and merged areas beyond the grid are refused; cells that only
            // carry a format there (whole-row formatting written cell by cell) are left out.
            auto refuse = [&] {
                fail(ErrorKind::TooLarge, "工作表“" + s.name() + "”的内容超出 .xls 格式的限制（最多 65536 行、256 列），无法保存为 .xls：" + shown_);
            };
            // Merged areas are checked by their own corners, because an area can reach past the
            // grid while the cells stored for it do not.
            for (const Area& m : s.merges())
                if (m.lastRow > kMaxRowsXls || m.lastCol > kMaxColsXls) refuse();
            bool formatOnly = false;
            for (const Row& r : s.rows()) {
                // This shortcut relies on cells being sorted by column: if the last one fits, so
                // do those before it. A row beyond the last permitted row gets no shortcut unless
                // it is looked at cell by cell below.
                if (r.index <= kMaxRowsXls && (r.cells.empty() || r.cells.back().col <= kMaxColsXls)) continue;
                for (const Cell& c : r.cells) {
                    if (r.index <= kMaxRowsXls && c.col <= kMaxColsXls) continue;
                    // One cell with content ends the save with an error; blank cells merely set
                    // the flag, so the note below appears once per sheet however many there are.
                    if (c.kind != CellKind::Blank) refuse();
                    formatOnly = true;
                }
            }
            if (formatOnly)
                ctx_.note("工作表“" + s.name() + "”中超出 65536 行、256 列的空白单元格只有格式，未保存到 .xls");
        }
    }

    // Picks the tab to open on. An index past the end becomes 0, and a hidden sheet gives way to
    // the first visible one. It needs at least one sheet, which write() has checked.
    void chooseActive() {
        active_ = wb_.activeSheet() < wb_.sheetCount() ? wb_.activeSheet() : 0;
        // SIZE_MAX matches no sheet index, so boundSheets() overrides no visibility unless a sheet
        // is chosen at the end of this method.
        forceVisible_ = SIZE_MAX;
        if (wb_.sheet(active_).visibility() == Visibility::Visible) return;
        for (size_t i = 0; i < wb_.sheetCount(); ++i)
            if (wb_.sheet(i).visibility() == Visibility::Visible) {
                active_ = i;
                return;
            }
        // No visible sheet: the spreadsheet program cannot open such a file.
        forceVisible_ = active_;
        ctx_.note("工作簿没有可见的工作表，已将“" + wb_.sheet(active_).name() + "”设为可见");
    }

    // ---- styles ----

    void buildStyles() {
        const StyleTable& st = wb_.styles;
        // A palette that came with the file is kept untouched, since its indexed colours refer to
        // it. The default palette may be adapted by fitPalette, which has to happen before the
        // mapper is built from palette_.
        palette_ = ctx_.data && ctx_.data->customPalette ? ctx_.data->palette : defaultPalette();
        if (!(ctx_.data && ctx_.data->customPalette)) fitPalette();
        mapper_ = std::make_unique<PaletteMapper>(palette_);

        // Fonts: every model font, or the used ones when there are more than the format holds.
        std::vector<bool> usedFont(st.fonts.size(), st.fonts.size() <= kMaxFonts);
        // Over the limit, fonts named by cell or style formats are kept, and font 0 as well
        // because it is the fallback for the others. This is a choice by use, not by position:
        // with 600 fonts of which 40 are used, those 40 are written.
        if (st.fonts.size() > kMaxFonts) {
            for (const auto& xf : st.cellFormats) if (xf.fontId < usedFont.size()) usedFont[xf.fontId] = true;
            for (const auto& xf : st.styleFormats) if (xf.fontId < usedFont.size()) usedFont[xf.fontId] = true;
            if (!usedFont.empty()) usedFont[0] = true;
        }
        // Maps a model font to its index in the file. Unused and dropped fonts keep 0, the first
        // font written.
        fontIndex_.assign(st.fonts.size(), 0);
        size_t dropped = 0;
        for (size_t i = 0; i < st.fonts.size(); ++i) {
            if (!usedFont[i]) continue;
            if (fonts_.size() >= kMaxFonts) { ++dropped; continue; }
            fontIndex_[i] = biffFont(fonts_.size());
            fonts_.push_back(st.fonts[i]);
        }
        if (fonts_.empty()) fonts_.push_back(Font{});
        if (dropped) ctx_.note("字体超过 .xls 的上限（510 种），" + std::to_string(dropped) + " 种字体改用默认字体");

        // XFs: 15 style XFs, the cell XFs from 15 on (15 is the default cell format rows
        // and columns name), then any further style XFs.
        size_t styleCount = 15;
        // Cell records name formats by file XF, so ctx_ carries both this base and the map. Model
        // format 0 becomes XF 15, format 1 becomes XF 16, and so on as long as none is left out.
        ctx_.cellXfBase = uint16_t(styleCount);
        std::vector<bool> usedXf(st.cellFormats.size(), st.cellFormats.size() <= kMaxCellFormats);
        if (st.cellFormats.size() > kMaxCellFormats) markUsedFormats(usedXf);
        // Formats that are left out stay on XF 15, which belongs to format 0: markUsedFormats
        // marks 0 first, so it is the first to get a place.
        ctx_.cellXfMap.assign(st.cellFormats.size(), ctx_.cellXfBase);
        size_t next = 0, droppedXf = 0;
        for (size_t i = 0; i < st.cellFormats.size(); ++i) {
            if (!usedXf[i]) continue;
            if (next >= kMaxCellFormats) { ++droppedXf; continue; }
            ctx_.cellXfMap[i] = uint16_t(styleCount + next++);
            cellXfs_.push_back(i);
        }
        // XF 15 has to exist even when the model has no cell formats. SIZE_MAX is the mark for it,
        // which xfs() turns into a default CellFormat instead of indexing the style table.
        if (cellXfs_.empty()) cellXfs_.push_back(SIZE_MAX);
        if (droppedXf)
            ctx_.note("单元格格式超过 .xls 的上限（4000 种），" + std::to_string(droppedXf) + " 种格式改用默认格式");
    }

    // Marks the formats that rows, cells and columns of the worksheets name. Ids past the end of
    // the table are ignored, and format 0 is marked without a search because it supplies the
    // default XF.
    void markUsedFormats(std::vector<bool>& used) {
        auto mark = [&](uint32_t s) { if (s < used.size()) used[s] = true; };
        mark(0);
        for (size_t i = 0; i < wb_.sheetCount(); ++i) {
            const Sheet& s = wb_.sheet(i);
            if (!s.isWorksheet()) continue;
            for (const Row& r : s.rows()) {
                mark(r.style);
                for (const Cell& c : r.cells) mark(c.style);
            }
            for (const ColumnInfo& c : s.columns()) mark(c.style);
        }
    }

    // BIFF font numbering has no index 4, so positions from 4 on move up by one: the fourth font
    // is index 3, the fifth is index 5. Every font index written to the file has to go through
    // here.
    static uint16_t biffFont(size_t position) { return uint16_t(position < 4 ? position : position + 1); }

    // Colours the default palette lacks take palette slots that no indexed colour uses.
    void fitPalette() {
        const StyleTable& st = wb_.styles;
        std::set<int> indexed;
        std::vector<uint32_t> wanted;
        auto see = [&](const Color& c) {
            uint32_t rgb;
            if (c.kind == Color::Kind::Indexed) indexed.insert(c.index);
            else if (resolveRgb(c, rgb)) wanted.push_back(rgb);
        };
        for (const Font& f : st.fonts) see(f.color);
        for (const Fill& f : st.fills) { see(f.fg); see(f.bg); }
        for (const Border& b : st.borders)
            for (const BorderSide* s : {&b.left, &b.right, &b.top, &b.bottom, &b.diagonal}) see(s->color);
        std::vector<bool> taken(56, false);
        // Colour indices 8 to 63 stand for palette slots 0 to 55, so a cell coloured with index 63
        // protects slot 55. Indices outside that range are not palette slots and protect nothing.
        for (int i : indexed) if (i >= 8 && i < 64) taken[size_t(i - 8)] = true;
        std::vector<bool> assigned(56, false);
        for (uint32_t rgb : wanted) {
            bool exact = false;
            // A colour the palette already has claims its slot, so that a later colour in the list
            // cannot overwrite it.
            for (size_t k = 0; k < 56; ++k)
                if (palette_[k] == rgb) { exact = true; assigned[k] = true; }
            if (exact) continue;
            // Free slots from the end: the first colours of the palette are the ones people pick by index.
            for (size_t k = 56; k-- > 8;) {
                // Slots 55 down to 8 are tried and the first eight are left alone. If none is free
                // the loop ends with no change, and the colour gets no entry of its own.
                if (taken[k] || assigned[k]) continue;
                palette_[k] = rgb;
                assigned[k] = true;
                paletteChanged_ = true;
                break;
            }
        }
    }

    // ---- link table and names ----

    // The SUPBOOK list: the source's blocks in their order, the model's links in the
    // places the source's links had and after them (so that [n] still counts them in
    // model order), and source links the model no longer has at the end, where kept
    // records that name them still find them. EXTERNSHEET entries keep their indices.
    void buildLinks() {
        // A working copy: the compiler callbacks add sheets and names to these links while the
        // sheets are laid out, and the user's model must not change because of a save.
        links_ = wb_.externalLinks;
        linkChanged_.assign(links_.size(), false);
        linkKept_.assign(links_.size(), nullptr);
        linkBook_.assign(links_.size(), 0);
        std::vector<int32_t> newIndex;  // source block -> output block
        if (ctx_.data) {
            const WorkbookData& d = *ctx_.data;
            xtis_ = d.xtis;
            // Which model link each source link became: the one of the same kind and target
            // (at the same place when nothing moved), else, in order, one of the same kind
            // whose target changed.
            std::vector<int32_t> modelOf(d.loadedLinks.size(), -1);
            // A model link can be claimed by one source link at most, so two source links with the
            // same target pair up with two model links in turn.
            std::vector<bool> taken(links_.size(), false);
            // Finds a model link for source link j, trying place j first and then the list from
            // the start. When nothing fits, modelOf[j] stays -1 and the source link counts as
            // removed.
            auto match = [&](size_t j, bool sameTarget) {
                auto fits = [&](size_t i) {
                    return !taken[i] && links_[i].kind == d.loadedLinks[j].kind &&
                           (!sameTarget || links_[i].target == d.loadedLinks[j].target);
                };
                int32_t i = j < links_.size() && fits(j) ? int32_t(j) : -1;
                for (size_t k = 0; k < links_.size() && i < 0; ++k)
                    if (fits(k)) i = int32_t(k);
                if (i < 0) return;
                modelOf[j] = i;
                taken[size_t(i)] = true;
            };
            // Exact matches are settled for the whole list before changed targets are considered.
            // If the source had A, B and the model has B, C, then B pairs with B in this pass and
            // A takes C in the next; a single pass could have given B's place to A.
            for (size_t j = 0; j < d.loadedLinks.size(); ++j) match(j, true);
            for (size_t j = 0; j < d.loadedLinks.size(); ++j)
                if (modelOf[j] < 0) match(j, false);
            newIndex.assign(d.supBooks.size(), -1);
            size_t next = 0;
            // Blocks that are not workbook links keep their order. A link block is a place for the
            // next model link in model order, whichever source link it held; when the model has
            // fewer links the place disappears.
            for (size_t b = 0; b < d.supBooks.size(); ++b) {
                const SupBookBlock& block = d.supBooks[b];
                if (block.link < 0) {
                    newIndex[b] = int32_t(books_.size());
                    books_.push_back(block);
                } else if (next < links_.size()) {
                    placeLink(next++);
                }
            }
            while (next < links_.size()) placeLink(next++);
            // With the output places settled, each source link block is tied to the block its
            // matched model link landed in. The pointers stored in linkKept_ lead into ctx_.data,
            // which has to stay unmodified until linkBlock() has read them.
            for (size_t b = 0; b < d.supBooks.size(); ++b) {
                const SupBookBlock& block = d.supBooks[b];
                if (block.link < 0 || size_t(block.link) >= modelOf.size()) continue;
                int32_t i = modelOf[size_t(block.link)];
                if (i >= 0) {
                    newIndex[b] = linkBook_[size_t(i)];
                    // Unchanged, or a DDE/OLE link that only its own records can write.
                    if (links_[size_t(i)] == d.loadedLinks[size_t(block.link)] ||
                        links_[size_t(i)].kind == ExternalLink::Kind::Other)
                        linkKept_[size_t(i)] = &block.records;
                    continue;
                }
                newIndex[b] = int32_t(books_.size());
                // The copy is marked -1, meaning "not a model link", so linkBlock() writes its
                // records as they are.
                SupBookBlock kept = block;
                kept.link = -1;
                books_.push_back(kept);
            }
            // Entries are renumbered in place and neither added nor removed, because kept records
            // refer to them by position. An entry whose block has no new number is left as it
            // stands.
            for (Xti& x : xtis_)
                if (x.supBook < newIndex.size() && newIndex[x.supBook] >= 0) x.supBook = uint16_t(newIndex[x.supBook]);
        } else {
            for (size_t i = 0; i < links_.size(); ++i) placeLink(i);
        }
        for (size_t i = 0; i < links_.size(); ++i)
            if (links_[i].kind == ExternalLink::Kind::Other && !linkKept_[i])
                ctx_.note("外部链接 [" + std::to_string(i + 1) + "]（" + unescapeLinkTarget(links_[i].target) +
                          "）是 DDE 或 OLE 链接，无法保存到 .xls，已改为空的工作簿链接，引用它的公式只保留计算结果");
        if (!ctx_.data) return;
        // The source's sheet indices, as its kept records use them, to today's tabs.
        auto now = [&](int16_t tab) -> int16_t {
            // Sheets are recognised by object and not by name, so a renamed or moved sheet is
            // still found. Negative values and tabs outside the source's list come back unchanged,
            // and a sheet no longer in the workbook gives -1.
            if (tab < 0 || size_t(tab) >= ctx_.data->loadedTabs.size()) return tab;
            const Sheet* s = ctx_.data->loadedTabs[size_t(tab)];
            for (size_t i = 0; i < wb_.sheetCount(); ++i)
                if (&wb_.sheet(i) == s) return int16_t(i);
            return -1;
        };
        for (Xti& x : xtis_) {
            if (x.supBook >= books_.size() || !books_[x.supBook].self) continue;
            if (x.firstTab < 0 || x.lastTab < 0) continue;  // deleted already, or the workbook itself
            int16_t a = now(x.firstTab), b = now(x.lastTab);
            if (a < 0 || b < 0) a = b = -1;  // a sheet that is gone: the references read #REF!
            // Reordering can turn a span round: with two sheets swapped, a span 0 to 1 maps to 1
            // and 0, and is stored as 0 to 1 again.
            x.firstTab = std::min(a, b);
            x.lastTab = std::max(a, b);
        }
        // Finds the workbook's own block and an add-in block among the kept ones, so that xtiFor
        // and addInFunction reuse them instead of adding a second.
        for (size_t i = 0; i < books_.size(); ++i) {
            const SupBookBlock& b = books_[i];
            if (b.self) {
                selfBook_ = int32_t(i);
                continue;
            }
            if (b.link >= 0 || b.records.empty()) continue;
            SupBookInfo info;
            try {
                info = readSupBook(b.records[0].data);
            } catch (const Malformed&) {
                continue;
            }
            if (info.kind != SupBookInfo::Kind::AddIn) continue;
            addInBook_ = int32_t(i);
            for (size_t k = 1; k < b.records.size(); ++k) {
                if (b.records[k].id != rec::ExternName) continue;
                try {
                    // addInNames_ runs parallel to the block's EXTERNNAME records, because
                    // formulas refer to them by 1-based position. A record that cannot be read
                    // therefore still takes a place, with an empty text.
                    addInNames_.push_back(readExternName(b.records[k].data, info).name);
                } catch (const Malformed&) {
                    addInNames_.push_back("");
                }
            }
        }
    }

    // Reserves a block for model link i without any records. linkBlock() supplies them when the
    // link table is written, by which time the compiler may have added sheets and names to the
    // link.
    void placeLink(size_t i) {
        SupBookBlock slot;
        slot.link = int32_t(i);
        linkBook_[i] = int32_t(books_.size());
        books_.push_back(slot);
    }

    // Gives the position of the EXTERNSHEET entry for this block and span, adding one if needed.
    // Entries are appended so that positions already compiled into formulas stay valid. The tab -2
    // stands for the workbook as a whole, as externalName and addInFunction use it.
    uint16_t xtiIn(int32_t book, int first, int last) {
        for (size_t i = 0; i < xtis_.size(); ++i)
            if (xtis_[i].supBook == book && xtis_[i].firstTab == first && xtis_[i].lastTab == last) return uint16_t(i);
        // Positions and the count in EXTERNSHEET are 16 bits wide. Past that the formula being
        // compiled fails with CompileError.
        if (xtis_.size() >= 0xFFFF) throw CompileError("外部引用过多");
        xtis_.push_back(Xti{uint16_t(book), int16_t(first), int16_t(last)});
        return uint16_t(xtis_.size() - 1);
    }

    // Returns the EXTERNSHEET position and the 1-based number of an add-in function's name,
    // creating the block and the name on first use. Names compare without regard to case, so
    // "XIRR" and "xirr" share one record.
    std::pair<uint16_t, uint16_t> addInFunction(const std::string& name) {
        if (addInBook_ < 0) {
            SupBookBlock b;
            std::string body;
            // The four-byte body that marks a SUPBOOK as the add-in block: it names no file and
            // lists no sheets. It must be records[0], since the EXTERNNAME records follow it.
            put16(body, 1);
            put16(body, 0x3A01);
            b.records.push_back({rec::SupBook, body});
            books_.push_back(b);
            addInBook_ = int32_t(books_.size() - 1);
        }
        uint16_t ixti = xtiIn(addInBook_, -2, -2);
        for (size_t i = 0; i < addInNames_.size(); ++i)
            if (equalsIgnoreCase(addInNames_[i], name)) return {ixti, uint16_t(i + 1)};
        std::string e;
        put16(e, 0);
        put32(e, 0);
        appendShortUnicodeString(e, name);
        put16(e, 2);
        e += std::string("\x1C\x17", 2);  // its value: #REF!
        // The record and the entry in addInNames_ are added together; if one were added alone,
        // later names would get wrong numbers.
        books_[size_t(addInBook_)].records.push_back({rec::ExternName, e});
        addInNames_.push_back(name);
        return {ixti, uint16_t(addInNames_.size())};
    }

    // Like xtiIn, for sheets of this workbook. The workbook's own block is created at the first
    // such reference, at the end of books_, so the block numbers already in xtis_ do not move.
    uint16_t xtiFor(int first, int last) {
        if (selfBook_ < 0) {
            SupBookBlock self;
            self.self = true;
            books_.push_back(self);
            selfBook_ = int32_t(books_.size() - 1);
        }
        for (size_t i = 0; i < xtis_.size(); ++i)
            if (xtis_[i].supBook == selfBook_ && xtis_[i].firstTab == first && xtis_[i].lastTab == last) return uint16_t(i);
        if (xtis_.size() >= 0xFFFF) throw CompileError("外部引用过多");
        xtis_.push_back(Xti{uint16_t(selfBook_), int16_t(first), int16_t(last)});
        return uint16_t(xtis_.size() - 1);
    }

    // Link [book] as the compiler may extend it; null for one that cannot be written to.
    ExternalLink* writableLink(int book) {
        // Link numbers in formulas are 1-based, as in [1]Sheet1!A1, hence the lower bound of 1 and
        // the step down by one.
        if (book < 1 || size_t(book) > links_.size()) return nullptr;
        ExternalLink& link = links_[size_t(book - 1)];
        return link.kind == ExternalLink::Kind::Workbook ? &link : nullptr;
    }

    // Gives a sheet's index within the linked workbook and adds the sheet when the link does not
    // list it. The caller must have checked book. An addition sets linkChanged_, which makes
    // linkBlock() build the records anew: the kept ones would lack the sheet.
    int32_t linkSheet(int book, const std::string& name) {
        ExternalLink& link = links_[size_t(book - 1)];
        int32_t t = link.findSheet(name);
        if (t >= 0) return t;
        link.sheet(name);
        linkChanged_[size_t(book - 1)] = true;
        return int32_t(link.sheets.size() - 1);
    }

    // Resolves a span of sheets in another workbook. An empty last means a single sheet, and an
    // empty first leaves both tabs at -1. Names given in reverse order are sorted, so that the
    // entry runs from the lower tab to the higher.
    std::optional<uint16_t> externalXti(int book, const std::string& first, const std::string& last) {
        if (!writableLink(book)) return std::nullopt;
        int32_t a = -1, b = -1;
        if (!first.empty()) {
            a = linkSheet(book, first);
            b = linkSheet(book, last.empty() ? first : last);
        }
        // Tabs are stored as signed 16-bit numbers, so an index above 0x7FFF has no form in the
        // file.
        if (std::max(a, b) > 0x7FFF) return std::nullopt;
        return xtiIn(linkBook_[size_t(book - 1)], std::min(a, b), std::max(a, b));
    }

    // Resolves a name defined in another workbook, or an item of a DDE or OLE link. A missing name
    // is added to a workbook link and marks it as changed; for the other kind the result is empty,
    // because its records cannot be extended.
    std::optional<std::pair<uint16_t, uint16_t>> externalName(int book, const std::string& sheet, const std::string& name) {
        if (book < 1 || size_t(book) > links_.size()) return std::nullopt;
        ExternalLink& link = links_[size_t(book - 1)];
        int32_t scope = -1;
        if (link.kind == ExternalLink::Kind::Other) {
            // A DDE or OLE item: only one the link's own records name.
            if (!linkKept_[size_t(book - 1)] || !sheet.empty()) return std::nullopt;
        } else if (!sheet.empty()) {
            scope = linkSheet(book, sheet);
        }
        // The list's length means "not found", and the loop stops as soon as index moves off it.
        // The scope has to match as well, so a sheet's own Rate and the workbook's Rate are two
        // names.
        size_t index = link.names.size();
        for (size_t i = 0; i < link.names.size() && index == link.names.size(); ++i)
            if (link.names[i].sheet == scope && equalsIgnoreCase(link.names[i].name, name)) index = i;
        if (index == link.names.size()) {
            if (link.kind == ExternalLink::Kind::Other) return std::nullopt;
            link.names.push_back(ExternalName{name, scope, ""});
            linkChanged_[size_t(book - 1)] = true;
        }
        if (index >= 0xFFFF) return std::nullopt;
        // A name scoped to a sheet there is a sheet-level reference ([MS-XLS] XTI).
        uint16_t ixti = xtiIn(linkBook_[size_t(book - 1)], scope < 0 ? -2 : scope, scope < 0 ? -2 : scope);
        return std::pair<uint16_t, uint16_t>{ixti, uint16_t(index + 1)};
    }

    // Lists the names in the order they get their numbers. When the model still has as many names
    // as were loaded, the source's slots are followed one by one, which keeps each number that
    // kept records may use; otherwise the model's names come first and the source's function names
    // after them.
    void buildNames() {
        WorkbookData* d = ctx_.data;
        // A name's bytes hold sheet numbers, so they are not reused once the number of sheets
        // differs from the source's.
        bool sameSheets = d && d->loadedSheetCount == wb_.sheetCount();
        if (d && wb_.names.size() == d->loadedNameCount) {
            for (const NameSlot& s : d->names) {
                OutName n;
                n.text = s.text;
                if (s.modelIndex >= 0 && size_t(s.modelIndex) < wb_.names.size()) {
                    const DefinedName& m = wb_.names[size_t(s.modelIndex)];
                    n.text = m.name;
                    n.localSheet = m.localSheet;
                    n.hidden = m.hidden;
                    n.model = &m;
                    // The source's bytes go out again only if the text, formula, scope and hidden
                    // flag are all as loaded. One difference, such as a rename, leads to compiling
                    // the formula anew in the same slot.
                    if (sameSheets && m.name == s.text && m.formula == s.formula && m.localSheet == s.localSheet &&
                        m.hidden == s.hidden)
                        n.raw = &s.raw;
                } else {
                    // A slot without a model name is a function name, known to the writer by its
                    // text and its bytes alone.
                    n.function = true;
                    n.raw = &s.raw;
                }
                names_.push_back(n);
            }
            return;
        }
        for (const DefinedName& m : wb_.names) {
            OutName n;
            n.text = m.name;
            n.localSheet = m.localSheet;
            n.hidden = m.hidden;
            n.model = &m;
            names_.push_back(n);
        }
        if (d)
            for (const NameSlot& s : d->names)
                if (s.modelIndex < 0) {
                    // These follow the model's names, so their numbers differ from the source's
                    // when the count of names has changed.
                    OutName n;
                    n.text = s.text;
                    n.function = true;
                    n.raw = &s.raw;
                    names_.push_back(n);
                }
    }

    // Connects the formula compiler to the tables of this class. The callbacks capture this, so
    // the writer must not be copied or moved once they are set.
    void setupCompiler() {
        CompileContext& c = ctx_.compile;
        c.sheetIndex = [this](const std::string& name) -> std::optional<int> {
            for (size_t i = 0; i < wb_.sheetCount(); ++i)
                if (equalsIgnoreCase(wb_.sheet(i).name(), name)) return int(i);
            return std::nullopt;
        };
        c.xti = [this](int a, int b) { return xtiFor(a, b); };
        c.externalXti = [this](int book, const std::string& first, const std::string& last) {
            return externalXti(book, first, last);
        };
        c.externalName = [this](int book, const std::string& sheet, const std::string& name) {
            return externalName(book, sheet, name);
        };
        // Finds the number of a defined name as seen from ctx_.currentSheet: the sheet's own name
        // wins over one of the workbook, wherever it stands in the list. With a workbook-wide Rate
        // first and a Rate of sheet 1 second, formulas on sheet 1 get 2 and those elsewhere get 1.
        c.nameIndex = [this](const std::string& name) -> std::optional<uint16_t> {
            std::optional<uint16_t> global;
            for (size_t i = 0; i < names_.size(); ++i) {
                const OutName& n = names_[i];
                if (n.function || !equalsIgnoreCase(n.text, name)) continue;
                // For a workbook-wide name's own formula currentSheet is SIZE_MAX, which casts to
                // -1 and so matches the workbook-wide names here directly. An unwritable name
                // gives no number.
                if (n.localSheet == int32_t(ctx_.currentSheet)) return n.unwritable ? std::nullopt : std::optional(uint16_t(i + 1));
                if (n.localSheet < 0 && !global) global = uint16_t(i + 1);
            }
            if (global && names_[*global - 1].unwritable) return std::nullopt;
            return global;
        };
        c.existingFunctionName = [this](const std::string& name) -> std::optional<uint16_t> {
            for (size_t i = 0; i < names_.size(); ++i)
                if (names_[i].function && equalsIgnoreCase(names_[i].text, name)) return uint16_t(i + 1);
            return std::nullopt;
        };
        c.addInFunction = [this](const std::string& name) { return addInFunction(name); };
        // Returns the number of a function's name, adding a hidden entry if there is none. The
        // body of a new entry is made by the next compileNames call.
        c.functionName = [this](const std::string& name) -> uint16_t {
            for (size_t i = 0; i < names_.size(); ++i)
                if (names_[i].function && equalsIgnoreCase(names_[i].text, name)) return uint16_t(i + 1);
            OutName n;
            n.text = name;
            n.function = true;
            n.hidden = true;
            names_.push_back(n);
            return uint16_t(names_.size());
        };
    }

    // Brings nameBodies_ level with names_, one body for each entry and in the same order, since a
    // NAME record's place is the number formulas use. Entries that have a body are not compiled
    // again, which is why run() may call this twice.
    void compileNames() {
        for (size_t i = nameBodies_.size(); i < names_.size(); ++i) {
            OutName& n = names_[i];
            std::string body;
            if (n.raw) {
                nameBodies_.push_back(n.raw->data);
                continue;
            }
            uint16_t flags = (n.hidden ? 0x0001 : 0);
            int code = builtinNameCode(n.text);
            if (code >= 0) flags |= 0x0020;
            // A built-in name is stored as one character whose value is its code: _xlnm.Print_Area
            // becomes the single unit 6, with flag 0x0020 telling a reader to take it that way.
            std::u16string units = code >= 0 ? std::u16string(1, char16_t(code)) : toUtf16(n.text);
            // The length is written as one byte, so the text is cut to 255 units.
            if (units.size() > 255) units.resize(255);
            CompiledFormula cf;
            if (n.function) {
                flags |= 0x000A | 0x0001;  // a function's name: fFunc, fProc, hidden
            } else {
                ctx_.currentSheet = n.localSheet >= 0 ? size_t(n.localSheet) : SIZE_MAX;
                try {
                    cf = compileFormula(n.model->formula, ctx_.compile, 'R');
                } catch (const CompileError& e) {
                    ctx_.note("名称“" + n.text + "”的公式无法保存为 .xls（" + e.what() + "），已改为 #REF!");
                    n.unwritable = true;
                    cf.rgce = std::string("\x2A\0\0\0\0", 5);  // PtgRefErr
                    cf.extra.clear();
                }
            }
            put16(body, flags);
            put8(body, 0);
            put8(body, uint8_t(units.size()));
            put16(body, uint16_t(cf.rgce.size()));
            put16(body, 0);
            put16(body, uint16_t(n.localSheet >= 0 ? n.localSheet + 1 : 0));
            put32(body, 0);
            appendStringBody(body, units);
            body += cf.rgce;
            body += cf.extra;
            nameBodies_.push_back(body);
        }
    }

    // ---- sheets ----

    std::string sheetStream(size_t i) {
        const Sheet& s = wb_.sheet(i);
        // The compiler resolves unqualified names against this sheet, so it has to be set before
        // the sheet's formulas are compiled.
        ctx_.currentSheet = i;
        auto* data = dynamic_cast<const SheetData*>(s.codecData.get());
        if (data)
            for (const std::string& n : data->notes) ctx_.note(n);
        if (!s.isWorksheet()) {
            // A chart or macro sheet goes out with the bytes it was loaded with; the writer has no
            // way to build one. Without them the sheet is written as a blank worksheet, which
            // keeps the tab's place and so the sheet numbers in references.
            if (data && !data->rawSubstream.empty()) return withSelection(data->rawSubstream, i == active_);
            ctx_.note("工作表“" + s.name() + "”（图表或宏表）无法保存为 .xls，已改为空白工作表");
        }
        return writeWorksheet(ctx_, s, i, i == active_);
    }

    // A kept substream's own window record says whether the sheet is selected; only
    // the active sheet may be.
    static std::string withSelection(std::string sub, bool active) {
        // Walks the records by their four-byte headers (id, then length, low byte first). The
        // string was passed by value, so the kept copy in the sheet's data does not change.
        size_t pos = 0;
        int depth = 0;
        while (pos + 4 <= sub.size()) {
            uint16_t id = uint16_t(uint8_t(sub[pos]) | (uint8_t(sub[pos + 1]) << 8));
            size_t len = size_t(uint8_t(sub[pos + 2]) | (uint8_t(sub[pos + 3]) << 8));
            if (id == rec::Bof) ++depth;
            if (id == rec::Eof) --depth;
            // A sheet can hold nested substreams, such as embedded charts, with records of their
            // own. At depth 1 the record belongs to the sheet itself. Both bits of 0x0600 change
            // together: flags of 0x00B6 become 0x06B6 on the active sheet, and back on the others.
            if (id == rec::Window2 && depth == 1 && len >= 2) {
                uint16_t g = uint16_t(uint8_t(sub[pos + 4]) | (uint8_t(sub[pos + 5]) << 8));
                g = active ? uint16_t(g | 0x0600) : uint16_t(g & ~0x0600);
                sub[pos + 4] = char(g & 0xFF);
                sub[pos + 5] = char(g >> 8);
                break;
            }
            pos += 4 + len;
        }
        return sub;
    }

    // ---- globals ----

    static std::vector<Item> defaultGlobals() {
        // The list of globals for a workbook without .xls data. Raw items have fixed bodies; slot
        // items are places that globals() fills from the model. The order here is the order of
        // records in the file.
        std::vector<Item> g;
        auto raw = [&](uint16_t id, std::string body) { g.push_back({Slot::Raw, {id, std::move(body)}}); };
        auto u16 = [](uint16_t v) { std::string s; put16(s, v); return s; };
        raw(rec::InterfaceHdr, u16(1200));
        raw(rec::Mms, u16(0));
        raw(rec::InterfaceEnd, "");
        std::string wa;
        appendUnicodeString(wa, "Korvane");
        // The user name field has a fixed size of 112 bytes and is padded with spaces.
        wa.resize(112, ' ');
        raw(rec::WriteAccess, wa);
        g.push_back({Slot::CodePage, {}});
        raw(rec::Dsf, u16(0));
        raw(rec::WinProtect, u16(0));
        raw(rec::Protect, u16(0));
        raw(rec::Password, u16(0));
        raw(rec::Prot4Rev, u16(0));
        raw(rec::Prot4RevPass, u16(0));
        g.push_back({Slot::Window1, {}});
        raw(rec::Backup, u16(0));
        raw(rec::HideObj, u16(0));
        g.push_back({Slot::DateMode, {}});
        raw(rec::Precision, u16(1));
        raw(rec::RefreshAll, u16(0));
        raw(rec::BookBool, u16(0));
        for (Slot s : {Slot::Fonts, Slot::Formats, Slot::Xfs, Slot::Styles, Slot::Palette}) g.push_back({s, {}});
        raw(rec::UsesElfs, u16(0));
        g.push_back({Slot::BoundSheets, {}});
        std::string country;
        put16(country, 1);
        put16(country, 1);
        raw(rec::Country, country);
        for (Slot s : {Slot::LinkTable, Slot::Names, Slot::Sst}) g.push_back({s, {}});
        return g;
    }

    // Adds the slots a loaded list of globals lacks, so that records the model needs have a place
    // even if the source had none, such as a palette or a link table.
    static void ensureGlobalSlots(std::vector<Item>& items) {
        const Slot order[] = {Slot::CodePage, Slot::Window1, Slot::DateMode, Slot::Fonts, Slot::Formats, Slot::Xfs,
                              Slot::Styles, Slot::Palette, Slot::BoundSheets, Slot::LinkTable, Slot::Names, Slot::Sst};
        for (size_t k = 0; k < std::size(order); ++k) {
            auto has = [&](Slot s) {
                return std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.slot == s; });
            };
            if (has(order[k]) != items.end()) continue;
            auto at = items.begin();
            // A missing slot goes right behind the nearest earlier one of the order that is
            // present: a missing Palette lands after Styles. Positions are searched anew in each
            // round because inserting invalidates iterators.
            for (size_t p = k; p-- > 0;) {
                auto prev = has(order[p]);
                if (prev != items.end()) { at = prev + 1; break; }
            }
            if (k >= 3 && at == items.begin()) at = items.end();
            items.insert(at, Item{order[k], {}});
        }
    }

    // Writes the globals substream: the BOF record for BIFF8 globals, the items in order, then
    // EOF. It also fills boundSheetPositions_, which run() needs for the sheet offsets.
    void globals(BiffBuffer& g) {
        std::string bof;
        put16(bof, 0x0600);
        put16(bof, 0x0005);
        put16(bof, 0x0DBB);
        put16(bof, 0x07CC);
        put32(bof, 0);
        put32(bof, 0x00000006);
        g.record(rec::Bof, bof);
        // A copy, since the added slots must not end up in the data kept with the workbook, from
        // which later saves start.
        std::vector<Item> items = ctx_.data ? ctx_.data->globals : defaultGlobals();
        ensureGlobalSlots(items);
        bool sheetsChanged = !ctx_.data || ctx_.data->loadedSheetCount != wb_.sheetCount();
        for (size_t k = 0; k < items.size(); ++k) {
            const Item& i = items[k];
            switch (i.slot) {
                case Slot::Raw:
                    // This record lists an id for each sheet, so it is dropped when the number of
                    // sheets is no longer the one it was made for.
                    if (i.record.id == rec::RRTabId && sheetsChanged) break;
                    // When the group is rewritten, prunedPictures moves k past the CONTINUE
                    // records it joined. Written on their own, they would continue the new group
                    // with old bytes.
                    if (i.record.id == kMsoDrawingGroup && prunedPictures(g, items, k)) break;
                    if (i.record.id == kNameComment && !commentedNameWritten(i.record.data)) break;
                    if (i.record.id == kSxStreamId && pivots_) {
                        bool dropped = false;
                        const size_t end = pivots_->definitionEnd(items, k, dropped);
                        if (dropped) {
                            // end is one past the dropped cache's definition and the loop adds one
                            // itself, so k stops one short of it.
                            k = end - 1;
                            break;
                        }
                    }
                    g.record(i.record.id, i.record.data);
                    break;
                case Slot::CodePage: { std::string b; put16(b, 1200); g.record(rec::CodePage, b); break; }
                case Slot::Window1: window1(g); break;
                case Slot::DateMode: { std::string b; put16(b, wb_.date1904 ? 1 : 0); g.record(rec::DateMode, b); break; }
                case Slot::Fonts: fonts(g); break;
                case Slot::Formats: formats(g); break;
                case Slot::Xfs: xfs(g); break;
                case Slot::Styles: styles(g); break;
                case Slot::Palette: palette(g); break;
                case Slot::BoundSheets: boundSheets(g); break;
                case Slot::LinkTable: linkTable(g); break;
                case Slot::Names:
                    for (const std::string& b : nameBodies_) g.record(rec::Name, b);
                    break;
                case Slot::Sst: sst(g); break;
                default: break;
            }
        }
        g.record(rec::Eof, "");
    }

    // Pivot caches whose every pivot table went with its sheet go too.
    void planPivotCaches() {
        // Without source data there are no kept pivot caches. pivots_ then stays null, which
        // globals() and writeContainer() check for.
        if (!ctx_.data) return;
        std::vector<const std::vector<Item>*> sheets;
        for (size_t i = 0; i < wb_.sheetCount(); ++i) {
            auto* d = dynamic_cast<const SheetData*>(wb_.sheet(i).codecData.get());
            if (d && wb_.sheet(i).isWorksheet()) sheets.push_back(&d->items);
        }
        pivots_ = std::make_unique<PivotCachePlan>(ctx_.data->globals, sheets);
        ctx_.pivotCaches = pivots_.get();
    }

    // A name's comment (NAMECMT) goes with the name: a name of a deleted sheet takes its comment along.
    bool commentedNameWritten(const std::string& b) const {
        // A record too short for its fixed fields or for the name it announces gives true, so it
        // is written unchanged. The name's length stands at byte 12, a flag for two-byte
        // characters at byte 16 and the text from byte 17: five wide characters need 27 bytes.
        if (b.size() < 17) return true;
        const size_t cch = uint8_t(b[12]) | (uint8_t(b[13]) << 8);
        const bool wide = b[16] & 1;
        if (b.size() < 17 + cch * (wide ? 2 : 1)) return true;
        std::u16string units;
        for (size_t k = 0; k < cch; ++k)
            units += wide ? char16_t(uint8_t(b[17 + 2 * k]) | (uint8_t(b[18 + 2 * k]) << 8)) : char16_t(uint8_t(b[17 + k]));
        const std::string name = toUtf8(units);
        // Function names do not count, so a comment is not kept for a function that shares the
        // text of a deleted name.
        return std::any_of(names_.begin(), names_.end(),
                           [&](const OutName& n) { return !n.function && equalsIgnoreCase(n.text, name); });
    }

    // The drawing group at items[k] without the pictures of the drawings that went (with
    // deleted sheets or rows), its CONTINUE records joined and split anew; false when it
    // stays as it was.
    bool prunedPictures(BiffBuffer& g, const std::vector<Item>& items, size_t& k) {
        if (!ctx_.data || ctx_.data->loadedBlipUses.empty()) return false;
        std::string body = items[k].record.data;
        // A large group is spread over CONTINUE records, and the pictures can only be read from
        // the joined body. k itself moves only on success, so after a false result the caller
        // writes the pieces as they were.
        size_t last = k;
        while (last + 1 < items.size() && items[last + 1].slot == Slot::Raw && items[last + 1].record.id == rec::Continue)
            body += items[++last].record.data;
        // Counts how often each picture is used in the sheets that remain, both in worksheets'
        // kept items and in substreams kept whole. The pruning compares this with the counts taken
        // at loading.
        std::map<uint32_t, uint32_t> now;
        for (size_t i = 0; i < wb_.sheetCount(); ++i) {
            auto* d = dynamic_cast<const SheetData*>(wb_.sheet(i).codecData.get());
            if (!d) continue;
            if (d->rawSubstream.empty()) countBlipUses(d->items, now);
            else countBlipUses(d->rawSubstream, now);
        }
        std::optional<std::string> pruned = prunedDrawingGroup(body, ctx_.data->loadedBlipUses, now);
        if (!pruned) return false;
        g.record(kMsoDrawingGroup, *pruned);
        k = last;
        return true;
    }

    void window1(BiffBuffer& g) {
        std::string b;
        // The source's window record is reused for its size and options if it has the full 18
        // bytes; otherwise nine 16-bit defaults make up the same length. The tab fields at bytes
        // 10 to 15 are then overwritten in both cases.
        if (ctx_.data && ctx_.data->window1.size() >= 18) {
            b = ctx_.data->window1;
        } else {
            put16(b, 360);
            put16(b, 270);
            put16(b, 14940);
            put16(b, 9150);
            put16(b, 0x0038);
            put16(b, 0);
            put16(b, 0);
            put16(b, 1);
            put16(b, 600);
        }
        size_t first = wb_.firstVisibleTab < wb_.sheetCount() ? wb_.firstVisibleTab : 0;
        // The first tab shown may not lie to the right of the active one, which would otherwise be
        // scrolled out of view: active tab 2 with first tab 5 gives 2.
        if (first > active_) first = active_;
        b[10] = char(active_ & 0xFF);
        b[11] = char(active_ >> 8);
        b[12] = char(first & 0xFF);
        b[13] = char(first >> 8);
        // One selected tab, in line with withSelection and writeWorksheet, which are told of a
        // single active sheet.
        b[14] = 1;
        b[15] = 0;
        g.record(rec::Window1, b);
    }

    void fonts(BiffBuffer& g) {
        // Copies of the first font fill the list up to four. runFont numbers the extra fonts from
        // the larger of fonts_.size() and 4, so the two must agree: with two model fonts the first
        // extra one is at position 4 and has index 5.
        std::vector<Font> list = fonts_;
        while (list.size() < 4) list.push_back(list[0]);
        fontsWritten_ = list.size();
        for (const Font& f : list) g.record(rec::Font, encodeFont(f, *mapper_));
        for (const Font& f : extraFonts_) g.record(rec::Font, encodeFont(f, *mapper_));
    }

    void formats(BiffBuffer& g) {
        for (const auto& [id, code] : wb_.styles.numberFormats) {
            // The record stores the id in 16 bits, so a larger one cannot be written.
            if (id > 0xFFFF) continue;
            std::string b;
            put16(b, uint16_t(id));
            appendUnicodeString(b, code);
            g.record(rec::Format, b);
        }
    }

    uint16_t fontFor(uint32_t modelFont) const { return modelFont < fontIndex_.size() ? fontIndex_[modelFont] : 0; }

    // Where model style format i goes among the XF records.
    uint16_t styleXf(uint32_t i) const {
        // The first 15 style formats stand in front and the rest follow the cell formats. With 120
        // cell XFs, style format 17 is at 15 + 120 + 2 = 137. A place from 0xFFF on does not fit
        // the 12-bit parent field and becomes 0. xfs() must write the records in this same layout.
        if (i < 15) return uint16_t(i);
        size_t at = 15 + cellXfs_.size() + (i - 15);
        return at < 0xFFF ? uint16_t(at) : 0;
    }

    void xfs(BiffBuffer& g) {
        const StyleTable& st = wb_.styles;
        // A style format the model lacks is filled in from format 0, or from the defaults if there
        // is none, so that 15 style XFs stand in front in every case.
        auto style = [&](size_t i) {
            CellFormat f = i < st.styleFormats.size() ? st.styleFormats[i] : (st.styleFormats.empty() ? CellFormat{} : st.styleFormats[0]);
            g.record(rec::Xf, encodeXf(f, true, 0xFFF, fontFor(f.fontId), st, *mapper_));
        };
        for (size_t i = 0; i < 15; ++i) style(i);
        // The order of cellXfs_ is the one ctx_.cellXfMap was made from; writing the formats in
        // another order would give cells the wrong look.
        for (size_t idx : cellXfs_) {
            CellFormat f = idx == SIZE_MAX ? CellFormat{} : st.cellFormats[idx];
            uint16_t parent = f.xfId < st.styleFormats.size() ? styleXf(f.xfId) : 0;
            g.record(rec::Xf, encodeXf(f, false, parent, fontFor(f.fontId), st, *mapper_));
        }
        for (size_t i = 15; i < st.styleFormats.size(); ++i) style(i);
    }

    void styles(BiffBuffer& g) {
        const StyleTable& st = wb_.styles;
        bool normal = false;
        std::set<std::string> seen;
        for (const CellStyle& cs : st.cellStyles) {
            uint16_t ixf = cs.xfId < wb_.styles.styleFormats.size() ? styleXf(cs.xfId) : 0;
            // An id stored with the style wins over one looked up from its name.
            int id = cs.builtinId ? *cs.builtinId : builtinStyleId(cs.name);
            if (id == 0) {
                // A second style with id 0 is skipped, since it would claim the first XF again.
                if (normal) continue;
                normal = true;
                ixf = 0;  // "Normal" is always the first XF
            }
            std::string key = upperCase(cs.name);
            // Style names count as equal whatever their case, so "Total" after "TOTAL" is left
            // out.
            if (!seen.insert(key).second) continue;
            std::string b;
            // BIFF8 knows built-in styles 0-9; the later ones are written under their names.
            if (id >= 0 && id <= 9 && !cs.customBuiltin) {
                // The high bit marks a built-in style, for which an id and an outline level are
                // stored instead of a name. 0xFF stands for a style without a level.
                put16(b, uint16_t(ixf | 0x8000));
                put8(b, uint8_t(id));
                put8(b, uint8_t(cs.iLevel ? *cs.iLevel : 0xFF));
            } else {
                put16(b, ixf);
                appendUnicodeString(b, cs.name.substr(0, 255));
            }
            g.record(rec::Style, b);
        }
        // The first XF needs a Normal style pointing at it, so one is added when the model has
        // none.
        if (!normal) {
            std::string b;
            put16(b, 0x8000);
            put8(b, 0);
            put8(b, 0xFF);
            g.record(rec::Style, b);
        }
    }

    void palette(BiffBuffer& g) {
        // Without this record readers use the default palette, so it is written only if the file
        // had its own or fitPalette changed a slot.
        if (!(ctx_.data && ctx_.data->customPalette) && !paletteChanged_) return;
        std::string b;
        put16(b, 56);
        for (uint32_t c : palette_) {
            // The colour's red, green and blue follow in that order with a zero byte: 0x336699 is
            // written as 33 66 99 00.
            put8(b, uint8_t(c >> 16));
            put8(b, uint8_t(c >> 8));
            put8(b, uint8_t(c));
            put8(b, 0);
        }
        g.record(rec::Palette, b);
    }

    void boundSheets(BiffBuffer& g) {
        for (size_t i = 0; i < wb_.sheetCount(); ++i) {
            const Sheet& s = wb_.sheet(i);
            auto* data = dynamic_cast<const SheetData*>(s.codecData.get());
            std::string b;
            put32(b, 0);  // filled in once the sheets are laid out
            uint8_t state = s.visibility() == Visibility::Hidden ? 1 : (s.visibility() == Visibility::VeryHidden ? 2 : 0);
            // Makes the one sheet visible that chooseActive picked when the workbook had none to
            // show.
            if (i == forceVisible_) state = 0;
            put8(b, state);
            uint8_t type = 0;
            // The kept type applies only if the kept substream is what sheetStream writes. A chart
            // sheet replaced by a blank worksheet has to be announced as a worksheet, type 0.
            if (!s.isWorksheet() && data && !data->rawSubstream.empty()) type = data->boundType;
            put8(b, type);
            appendShortUnicodeString(b, utf8Prefix(s.name(), 31));
            // The record's four-byte header comes first, so the offset field starts four bytes
            // after the current end. Positions count from the start of the globals, which is also
            // the start of the stream.
            boundSheetPositions_.push_back(g.size() + 4);
            g.record(rec::BoundSheet, b);
        }
    }

    void linkTable(BiffBuffer& g) {
        // A workbook without references beyond a single sheet may need no link table, and then
        // neither SUPBOOK nor EXTERNSHEET is written.
        if (xtis_.empty() && books_.empty()) return;
        for (size_t i = 0; i < books_.size(); ++i) {
            if (books_[i].self) {
                std::string b;
                // The workbook's own block carries the sheet count of this save, so it is built
                // here and not taken from the source.
                put16(b, uint16_t(wb_.sheetCount()));
                put16(b, 0x0401);
                g.record(rec::SupBook, b);
                continue;
            }
            for (const RawRecord& r : linkBlock(books_[i])) g.record(r.id, r.data);
        }
        std::string b;
        put16(b, uint16_t(xtis_.size()));
        for (const Xti& x : xtis_) {
            put16(b, x.supBook);
            put16(b, uint16_t(x.firstTab));
            put16(b, uint16_t(x.lastTab));
        }
        g.record(rec::ExternSheet, b);
    }

    // The records of a SUPBOOK block: kept ones as they were, a link's built from the model.
    std::vector<RawRecord> linkBlock(const SupBookBlock& b) {
        if (b.link < 0) return b.records;
        size_t i = size_t(b.link);
        // The source's records may be reused if the compiler added nothing to the link. A DDE or
        // OLE link keeps them regardless; without kept records it becomes a placeholder that holds
        // its place, so the numbers of the other blocks stay right.
        if (linkKept_[i] && (!linkChanged_[i] || links_[i].kind == ExternalLink::Kind::Other)) return *linkKept_[i];
        if (links_[i].kind == ExternalLink::Kind::Other) return placeholderLinkRecords(links_[i].target);
        std::vector<std::string> notes;
        std::vector<RawRecord> records = linkRecords(links_[i], notes);
        for (std::string& n : notes) ctx_.note(std::move(n));
        return records;
    }

    // Gives the file index for a rich-text font, reusing an equal font from the cells or from
    // earlier runs. Once the limit is reached the result is 0, the first font, and the text keeps
    // its runs.
    uint16_t runFont(const Font& f) {
        for (size_t i = 0; i < fonts_.size(); ++i)
            if (fonts_[i] == f) return biffFont(i);
        for (size_t i = 0; i < extraFonts_.size(); ++i)
            if (extraFonts_[i] == f) return biffFont(std::max<size_t>(fonts_.size(), 4) + i);
        if (fonts_.size() + extraFonts_.size() >= kMaxFonts) return 0;
        extraFonts_.push_back(f);
        return biffFont(std::max<size_t>(fonts_.size(), 4) + extraFonts_.size() - 1);
    }

    // The SST and its CONTINUE records. A string never starts a record without
    // room for its header and first character, a continued run of characters
    // starts with its own flags byte, and a surrogate pair is never split.
    void sst(BiffBuffer& g) {
        const StringTable& table = wb_.strings;
        const std::vector<uint32_t>& order = ctx_.sstStrings;
        const std::vector<std::string>* phonetic = ctx_.data ? &ctx_.data->phonetic : nullptr;
        uint32_t unique = uint32_t(order.size());
        // ExtSst points at one string in every dsst, with at least 8 per step, and the step grows
        // so that there are at most 128 pointers: 100 strings give 8, and 5,000 strings give 40
        // and thus 125 pointers.
        uint32_t dsst = std::max<uint32_t>(8, (unique + 127) / 128);
        std::string extSst;
        put16(extSst, uint16_t(dsst));
        std::string cur;
        // The total of references cannot be lower than the number of different strings, hence the
        // maximum.
        put32(cur, std::max(ctx_.sstReferences, unique));
        put32(cur, unique);
        bool first = true;
        // Sends the current body out, the first time as SST and afterwards as CONTINUE. g.size()
        // grows only here, so it is the start of the record that cur will become.
        auto flush = [&] {
            g.record(first ? rec::Sst : rec::Continue, cur);
            first = false;
            cur.clear();
        };
        // Font indices of rich runs are settled before the FONT records are written, see run().
        for (uint32_t i = 0; i < unique; ++i) {
            const SharedString& s = table.at(order[i]);
            // The source's phonetic block, kept as it was (it counts the text's characters).
            const std::string* ext =
                phonetic && order[i] < phonetic->size() && !(*phonetic)[order[i]].empty() ? &(*phonetic)[order[i]] : nullptr;
            std::u16string u = toUtf16(s.text);
            if (u.size() > 0xFFFF) u.resize(0xFFFF);
            bool compressed = fitsLatin1(u);
            size_t unit = compressed ? 1 : 2;
            std::vector<std::pair<uint16_t, uint16_t>> runs;
            if (s.isRich()) {
                // Run positions count UTF-16 units, not bytes: runs of "Net" and "sales" start at
                // 0 and 3. Runs that would begin past the end of the text are dropped. The at()
                // lookup throws unless collectRunFonts has seen the same strings.
                size_t pos = 0;
                for (const RichRun& r : s.runs) {
                    if (pos >= u.size()) break;
                    runs.push_back({uint16_t(pos), r.font ? runFontIndex_.at(runKey(*r.font)) : uint16_t(0)});
                    pos += toUtf16(r.text).size();
                }
            }
            if (ext && u.size() != toUtf16(s.text).size()) ext = nullptr;  // cut to 65,535: the block no longer fits
            // Three bytes for length and flags, two for the number of runs and four for the size
            // of the phonetic block, the last two just when present.
            size_t headerSize = 3 + (runs.empty() ? 0 : 2) + (ext ? 4 : 0);
            if (cur.size() + headerSize + unit > kMaxRecordBody) flush();
            // Taken after the flush above, so that the pointer names the record the string really
            // starts in. The first number is the position in the stream, the second the distance
            // from the record's start; both include the four-byte header.
            if (i % dsst == 0) {
                put32(extSst, uint32_t(g.size() + 4 + cur.size()));
                put16(extSst, uint16_t(4 + cur.size()));
                put16(extSst, 0);
            }
            put16(cur, uint16_t(u.size()));
            put8(cur, uint8_t((compressed ? 0 : 1) | (runs.empty() ? 0 : 0x08) | (ext ? 0x04 : 0)));
            if (!runs.empty()) put16(cur, uint16_t(runs.size()));
            if (ext) put32(cur, uint32_t(ext->size()));
            size_t done = 0;
            while (done < u.size()) {
                // Whole characters only: five bytes left with two-byte characters give room for
                // two, and the odd byte stays unused.
                size_t room = (kMaxRecordBody - cur.size()) / unit;
                size_t n = std::min(room, u.size() - done);
                // If the piece would end on the first half of a surrogate pair, that half moves to
                // the next record with its partner.
                if (n < u.size() - done && n > 0 && !compressed && u[done + n - 1] >= 0xD800 && u[done + n - 1] < 0xDC00) --n;
                for (size_t k = 0; k < n; ++k) {
                    char16_t c = u[done + k];
                    if (compressed) {
                        cur += char(c);
                    } else {
                        cur += char(c & 0xFF);
                        cur += char(c >> 8);
                    }
                }
                done += n;
                if (done < u.size()) {
                    flush();
                    put8(cur, compressed ? 0 : 1);
                }
            }
            for (auto [ich, ifnt] : runs) {
                // The four bytes of a run stay in one record.
                if (cur.size() + 4 > kMaxRecordBody) flush();
                put16(cur, ich);
                put16(cur, ifnt);
            }
            // The phonetic block goes on in the next record where it must, with no flags byte.
            for (size_t done = 0; ext && done < ext->size();) {
                if (cur.size() >= kMaxRecordBody) flush();
                size_t n = std::min(ext->size() - done, kMaxRecordBody - cur.size());
                cur.append(*ext, done, n);
                done += n;
            }
        }
        flush();
        g.record(rec::ExtSst, extSst);
    }

    // Serves as the key in runFontIndex_, written when fonts are collected and again when strings
    // are laid out. A new field in Font has to be added here, or two fonts that differ in it would
    // share the index of the first.
    static std::string runKey(const Font& f) {
        return f.name + "|" + std::to_string(f.size) + "|" + std::to_string(f.bold) + std::to_string(f.italic) +
               std::to_string(f.strike) + std::to_string(int(f.underline)) + std::to_string(int(f.vertAlign)) + "|" +
               std::to_string(int(f.color.kind)) + ":" + std::to_string(f.color.argb) + ":" +
               std::to_string(f.color.index) + ":" + std::to_string(f.color.tint) + "|" + std::to_string(f.family) +
               std::to_string(f.charset) + f.scheme + std::to_string(f.outline) + std::to_string(f.shadow);
    }

public:
    // Rich-text fonts must be known before the FONT records go out, once the cells have
    // said which strings the SST holds.
    void collectRunFonts() {
        for (uint32_t i : ctx_.sstStrings) {
            const SharedString& s = wb_.strings.at(i);
            for (const RichRun& r : s.runs)
                if (r.font) runFontIndex_.emplace(runKey(*r.font), runFont(*r.font));
        }
    }

private:
    void writeContainer(const std::string& stream) {
        // Starting from a copy of the source's container carries its other streams into the new
        // file, while the copy kept for later saves stays as it is.
        cfb::CompoundFile file;
        if (ctx_.data) file = ctx_.data->container;
        if (pivots_) pivots_->dropStreams(file);
        // The summary information's list of sheet titles must not name sheets the workbook lost.
        if (ctx_.data && sheetNames() != ctx_.data->loadedSheetNames)
            if (cfb::Entry* e = file.root.child("\005DocumentSummaryInformation"); e && !e->storage)
                if (auto edited = withoutPartTitles(e->data)) e->data = std::move(*edited);
        cfb::Entry wbEntry;
        wbEntry.name = u"Workbook";
        wbEntry.data.assign(stream.begin(), stream.end());
        file.root.children.insert(file.root.children.begin(), std::move(wbEntry));
        // The file is put together in memory before the output is opened, because opening
        // truncates what was there. An error in the steps above leaves the existing file as it
        // was.
        std::vector<char> bytes = cfb::serialize(file);
        std::ofstream out(outPath_, std::ios::binary | std::ios::trunc);
        if (!out) fail(ErrorKind::WriteFailed, "无法写入文件：" + shown_);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        // Buffered bytes may reach the disk only on closing, so the stream's state is tested after
        // close() and not after write().
        out.close();
        if (!out) fail(ErrorKind::WriteFailed, "无法写入文件（磁盘已满或无权限）：" + shown_);
    }

    std::vector<std::string> sheetNames() const {
        std::vector<std::string> names;
        for (size_t i = 0; i < wb_.sheetCount(); ++i) names.push_back(wb_.sheet(i).name());
        return names;
    }

    Workbook& wb_;
    std::string outPath_, shown_;
    WriterContext ctx_;
    size_t active_ = 0, forceVisible_ = SIZE_MAX;
    std::array<uint32_t, 56> palette_{};
    bool paletteChanged_ = false;
    std::unique_ptr<PaletteMapper> mapper_;
    // Fonts of cell and style formats, then those found in rich text alone. The split keeps the
    // indices in fontIndex_ fixed while runFont adds more.
    std::vector<Font> fonts_, extraFonts_;
    std::vector<uint16_t> fontIndex_;
    size_t fontsWritten_ = 0;
    // The model format behind each cell XF from 15 on, or SIZE_MAX for the default format.
    std::vector<size_t> cellXfs_;
    std::vector<Xti> xtis_;
    // The model's links as this save writes them (the compiler may add sheets and names),
    // whether it did, the source's records of an unchanged one, and each one's SUPBOOK.
    std::vector<ExternalLink> links_;
    std::vector<bool> linkChanged_;
    std::vector<const std::vector<RawRecord>*> linkKept_;
    // Filled by placeLink with positions in books_. Blocks are appended and not reordered, so the
    // positions hold until the link table is written.
    std::vector<int32_t> linkBook_;
    int32_t selfBook_ = -1;
    std::vector<SupBookBlock> books_;
    int32_t addInBook_ = -1;
    std::vector<std::string> addInNames_;
    std::vector<OutName> names_;
    // Finished NAME bodies, parallel to names_. Its size tells compileNames where to go on.
    std::vector<std::string> nameBodies_;
    // For each sheet, where the offset field of its BOUNDSHEET record lies in the stream.
    std::vector<size_t> boundSheetPositions_;
    std::map<std::string, uint16_t> runFontIndex_;
    std::unique_ptr<PivotCachePlan> pivots_;
};

}  // namespace

// Saves the workbook as .xls. Deferred edits are applied first so that the writer reads the final
// model. Errors from the writer pass to the caller, and in that case saveNotes keeps its earlier
// content.
void write(Workbook& wb, const std::string& outPath, WriteReport& report) {
    if (wb.sheetCount() == 0) throw Error(ErrorKind::Refused, "工作簿中没有工作表，无法保存：" + outPath);
    wb.applyDeferredEdits();
    WorkbookWriter w(wb, outPath, report);
    w.run();
    // What the open could not keep is missing from every save of the workbook.
    if (auto* d = dynamic_cast<const WorkbookData*>(wb.codecData.get()))
        report.notes.insert(report.notes.begin(), d->notes.begin(), d->notes.end());
    // The loading notes stand before those of this save, and the workbook keeps the joined list.
    wb.saveNotes = report.notes;
}

}  // namespace korvane::engine::xls
