// The workbook globals substream ([MS-XLS] 2.1.7.20.3) into the model, then
// each sheet's substream through the sheet reader.

#include <algorithm>
#include <iterator>
#include <map>

#include "engine/model/error.h"
#include "engine/xls/biff_text.h"
#include "engine/xls/globals_reader.h"
#include "engine/xls/link_records.h"
#include "engine/xls/reader_context.h"
#include "engine/xls/record_ids.h"
#include "engine/xls/record_stream.h"
#include "engine/xls/style_codes.h"

namespace korvane::engine::xls {

namespace {

// The SST and its CONTINUE records as one logical reader: strings may cross
// record boundaries, and each continued run of characters starts with a fresh
// flags byte saying whether it is compressed.
class SegmentReader {
public:
    void add(const uint8_t* p, size_t n) { segs_.push_back({p, n}); }

    bool atEnd() {
        while (seg_ < segs_.size() && pos_ >= segs_[seg_].second) { ++seg_; pos_ = 0; }
        return seg_ >= segs_.size();
    }
    size_t availableHere() { return atEnd() ? 0 : segs_[seg_].second - pos_; }
    uint8_t u8() {
        if (atEnd()) throw Malformed("共享字符串表比声明的短");
        return segs_[seg_].first[pos_++];
    }
    uint16_t u16() { uint16_t a = u8(); return uint16_t(a | (u8() << 8)); }
    uint32_t u32() { uint32_t a = u16(); return a | (uint32_t(u16()) << 16); }
    void skip(size_t k) { bytes(k, nullptr); }
    // k bytes that may cross into the next record with no flags byte of their own.
    void bytes(size_t k, std::string* out) {
        while (k) {
            if (atEnd()) throw Malformed("共享字符串表比声明的短");
            size_t n = std::min(k, segs_[seg_].second - pos_);
            if (out) out->append(reinterpret_cast<const char*>(segs_[seg_].first + pos_), n);
            pos_ += n;
            k -= n;
        }
    }
    void chars(size_t cch, bool high, std::u16string& out) {
        while (cch) {
            if (availableHere() == 0) {
                if (atEnd()) throw Malformed("共享字符串表比声明的短");
            }
            size_t avail = segs_[seg_].second - pos_;
            if (avail == 0) continue;
            size_t unit = high ? 2 : 1;
            size_t n = std::min(cch, avail / unit);
            const uint8_t* p = segs_[seg_].first + pos_;
            for (size_t i = 0; i < n; ++i) out += high ? char16_t(p[2 * i] | (p[2 * i + 1] << 8)) : char16_t(p[i]);
            pos_ += n * unit;
            cch -= n;
            if (cch) {
                // The rest continues in the next record, after its own flags byte.
                if (pos_ < segs_[seg_].second) pos_ = segs_[seg_].second;  // a split code unit: drop the stray byte
                ++seg_;
                pos_ = 0;
                if (seg_ >= segs_.size()) throw Malformed("共享字符串表比声明的短");
                high = segs_[seg_].first[pos_++] & 1;
            }
        }
    }
    size_t remainingTotal() const {
        size_t t = 0;
        for (size_t i = seg_; i < segs_.size(); ++i) t += segs_[i].second - (i == seg_ ? pos_ : 0);
        return t;
    }

private:
    std::vector<std::pair<const uint8_t*, size_t>> segs_;
    size_t seg_ = 0, pos_ = 0;
};

// An entry's phonetic block beyond this is not reading data but a damaged count.
constexpr uint32_t kMaxPhoneticBytes = 1u << 20;

const char* builtinNameText(uint8_t code) {
    static const char* kNames[] = {"Consolidate_Area", "Auto_Open",     "Auto_Close",   "Extract",
                                   "Database",         "Criteria",      "Print_Area",   "Print_Titles",
                                   "Recorder",         "Data_Form",     "Auto_Activate", "Auto_Deactivate",
                                   "Sheet_Title",      "_FilterDatabase"};
    return code < 14 ? kNames[code] : nullptr;
}

struct NameRecord {
    uint16_t flags = 0;
    uint16_t itab = 0;
    std::string text;
    std::string rgce, extra;
    RawRecord raw;
};

class GlobalsReader {
public:
    GlobalsReader(ReaderContext& ctx, const std::string& path) : ctx_(ctx), path_(path) {}

    void run() {
        RecordStream rs(ctx_.stream, 0);
        RecordView bof = rs.next();
        checkBof(bof);
        bool lastRaw = false, lastLink = false;
        for (;;) {
            RecordView r = rs.next();
            if (r.id == rec::Eof) break;
            bool raw = false, linkRecord = false;
            switch (r.id) {
                case rec::FilePass:
                    throw Error(ErrorKind::Encrypted, "文件已加密（受密码保护），无法处理：" + path_);
                case rec::CodePage: slot(Slot::CodePage); break;
                case rec::Window1: slot(Slot::Window1); window1(r); break;
                case rec::DateMode: slot(Slot::DateMode); ctx_.wb.date1904 = r.reader().u16() == 1; break;
                case rec::Font: slot(Slot::Fonts); fonts_.push_back(r.bytes()); break;
                case rec::Format: slot(Slot::Formats); format(r); break;
                case rec::Xf: slot(Slot::Xfs); xfs_.push_back(r.bytes()); break;
                case rec::Style: slot(Slot::Styles); styles_.push_back(r.bytes()); break;
                case rec::Palette: slot(Slot::Palette); palette(r); break;
                case rec::BoundSheet: slot(Slot::BoundSheets); boundSheet(r); break;
                case rec::SupBook:
                    slot(Slot::LinkTable);
                    ctx_.data.supBooks.push_back({});
                    ctx_.data.supBooks.back().records.push_back({r.id, r.bytes()});
                    linkRecord = true;
                    break;
                case rec::ExternName: case 0x0059: case 0x005A:  // EXTERNNAME, XCT, CRN
                    slot(Slot::LinkTable);
                    if (ctx_.data.supBooks.empty()) break;
                    ctx_.data.supBooks.back().records.push_back({r.id, r.bytes()});
                    linkRecord = true;
                    break;
                case rec::ExternSheet: slot(Slot::LinkTable); externSheet(r); break;
                case rec::Name: slot(Slot::Names); name(r); break;
                case rec::Sst: slot(Slot::Sst); sst(r, rs); break;
                case rec::ExtSst: case rec::XfCrc: case rec::XfExt: case rec::StyleExt: case rec::RecalcId:
                case rec::Index:
                    break;  // rebuilt or dropped on save: they describe records that change
                case rec::Continue:
                    if (lastRaw) { ctx_.data.globals.push_back({Slot::Raw, {r.id, r.bytes()}}); raw = true; }
                    // A long SUPBOOK or CRN goes on in CONTINUE records: they are written back with it.
                    if (lastLink && !ctx_.data.supBooks.empty()) {
                        ctx_.data.supBooks.back().records.push_back({r.id, r.bytes()});
                        linkRecord = true;
                    }
                    break;
                case rec::Bof:
                    throw Malformed("工作簿全局数据中出现了多余的开始标记");
                default:
                    ctx_.data.globals.push_back({Slot::Raw, {r.id, r.bytes()}});
                    raw = true;
            }
            lastRaw = raw;
            lastLink = linkRecord;
        }
        buildStyles();
        buildLinks();
        buildNames();
        readSheets();
    }

private:
    void checkBof(const RecordView& bof) {
        const std::string old = "不支持 Excel 5.0/95 或更早格式的工作簿：" + path_;
        if (bof.id == rec::Bof2 || bof.id == rec::Bof3 || bof.id == rec::Bof4) throw Error(ErrorKind::Unsupported, old);
        if (bof.id != rec::Bof) throw Error(ErrorKind::NotAWorkbook, "工作簿数据流不是 Excel 格式：" + path_);
        ByteReader r = bof.reader();
        uint16_t vers = r.u16();
        uint16_t dt = r.u16();
        if (vers < 0x0600) throw Error(ErrorKind::Unsupported, old);
        if (dt != 0x0005) throw Malformed("工作簿全局数据的开始标记不正确");
    }

    void slot(Slot s) {
        uint32_t bit = 1u << uint32_t(s);
        if (seenSlots_ & bit) return;
        seenSlots_ |= bit;
        ctx_.data.globals.push_back({s, {}});
    }
    uint32_t seenSlots_ = 0;

    void window1(const RecordView& r) {
        ctx_.data.window1 = r.bytes();
        ByteReader b = r.reader();
        b.skip(10);
        activeTab_ = b.u16();
        firstTab_ = b.u16();
    }

    void format(const RecordView& r) {
        ByteReader b = r.reader();
        uint16_t id = b.u16();
        ctx_.wb.styles.numberFormats[id] = readUnicodeString(b);
    }

    void palette(const RecordView& r) {
        ByteReader b = r.reader();
        uint16_t n = b.u16();
        for (uint16_t i = 0; i < n && i < 56; ++i) {
            uint8_t red = b.u8(), green = b.u8(), blue = b.u8();
            b.skip(1);
            ctx_.data.palette[i] = (uint32_t(red) << 16) | (uint32_t(green) << 8) | blue;
        }
        ctx_.data.customPalette = true;
    }

    void boundSheet(const RecordView& r) {
        ByteReader b = r.reader();
        BoundSheetInfo s;
        s.offset = b.u32();
        s.state = b.u8() & 0x03;
        s.type = b.u8();
        s.name = readShortUnicodeString(b);
        sheets_.push_back(std::move(s));
    }

    void externSheet(const RecordView& r) {
        ByteReader b = r.reader();
        uint16_t n = b.u16();
        if (size_t(n) * 6 > b.remaining()) throw Malformed("外部工作表列表比声明的短");
        for (uint16_t i = 0; i < n; ++i) {
            Xti x;
            x.supBook = b.u16();
            x.firstTab = int16_t(b.u16());
            x.lastTab = int16_t(b.u16());
            ctx_.data.xtis.push_back(x);
        }
        ctx_.names.xtis = ctx_.data.xtis;
    }

    void name(const RecordView& r) {
        ByteReader b = r.reader();
        NameRecord n;
        n.raw = {r.id, r.bytes()};
        n.flags = b.u16();
        b.skip(1);
        uint8_t cch = b.u8();
        uint16_t cce = b.u16();
        b.skip(2);
        n.itab = b.u16();
        b.skip(4);
        uint8_t sflags = b.u8();
        std::string text;
        if (n.flags & 0x0020) {
            // A built-in name is one character, its code.
            size_t unit = (sflags & 1) ? 2 : 1;
            b.need(unit * cch);
            uint8_t code = *b.here();
            b.skip(unit * cch);
            const char* t = builtinNameText(code);
            text = t ? std::string("_xlnm.") + t : "_xlnm.Unknown" + std::to_string(code);
        } else {
            appendChars(b, cch, sflags & 1, text);
        }
        n.text = text;
        b.need(cce);
        n.rgce.assign(reinterpret_cast<const char*>(b.here()), cce);
        b.skip(cce);
        n.extra.assign(reinterpret_cast<const char*>(b.here()), b.remaining());
        names_.push_back(std::move(n));
        ctx_.names.names.push_back(text);
    }

    void sst(const RecordView& first, RecordStream& rs) {
        SegmentReader seg;
        seg.add(first.data, first.size);
        while (rs.peekId() == rec::Continue) {
            RecordView c = rs.next();
            seg.add(c.data, c.size);
        }
        seg.u32();
        uint32_t unique = seg.u32();
        // Every string takes at least 3 bytes, which bounds what a lying count can reserve.
        ctx_.wb.strings.reserve(std::min<size_t>(unique, seg.remainingTotal() / 3 + 1));
        for (uint32_t i = 0; i < unique; ++i) {
            if (seg.atEnd()) {
                // Some writers count more strings than they store; keep what is there
                // (a cell that points past it is still refused).
                ctx_.note("共享字符串表比声明的短，按实际内容读取");
                break;
            }
            uint16_t cch = seg.u16();
            uint8_t flags = seg.u8();
            uint16_t runs = (flags & 0x08) ? seg.u16() : 0;
            uint32_t ext = (flags & 0x04) ? seg.u32() : 0;
            std::u16string units;
            units.reserve(cch);
            seg.chars(cch, flags & 1, units);
            std::vector<std::pair<uint16_t, uint16_t>> formatting;
            for (uint16_t k = 0; k < runs; ++k) {
                uint16_t ich = seg.u16();
                uint16_t ifnt = seg.u16();
                formatting.push_back({ich, ifnt});
            }
            std::string phonetic;
            seg.bytes(ext, ext <= kMaxPhoneticBytes ? &phonetic : nullptr);
            if (!phonetic.empty()) {
                ctx_.data.phonetic.resize(ctx_.wb.strings.size() + 1);
                ctx_.data.phonetic.back() = std::move(phonetic);
            }
            SharedString s;
            s.text = toUtf8(units);
            if (!formatting.empty()) s.runs = richRuns(units, formatting);
            ctx_.wb.strings.appendLoaded(std::move(s));
        }
    }

    std::vector<RichRun> richRuns(const std::u16string& units, const std::vector<std::pair<uint16_t, uint16_t>>& fmt) {
        std::vector<RichRun> out;
        size_t start = 0;
        std::optional<Font> font;
        auto flush = [&](size_t end) {
            if (end > start) out.push_back({toUtf8(units.substr(start, end - start)), font});
        };
        for (auto [ich, ifnt] : fmt) {
            size_t at = std::min<size_t>(ich, units.size());
            if (at < start) continue;
            flush(at);
            start = at;
            font = pendingFont(ifnt);
        }
        flush(units.size());
        return out;
    }

    // Rich-text runs name fonts by BIFF index; fonts are decoded after the globals
    // are read, so keep the index in the name until then.
    std::optional<Font> pendingFont(uint16_t ifnt) {
        Font f;
        f.name = "\x01" + std::to_string(ifnt);
        return f;
    }

    void buildStyles();
    void buildLinks();
    void buildNames();
    void readSheets();

    ReaderContext& ctx_;
    const std::string& path_;
    std::vector<std::string> fonts_, xfs_, styles_;
    std::vector<BoundSheetInfo> sheets_;
    std::vector<NameRecord> names_;
    uint16_t activeTab_ = 0, firstTab_ = 0;
};

void GlobalsReader::buildStyles() {
    StyleTable& st = ctx_.wb.styles;
    st.fonts.clear();
    for (const std::string& f : fonts_) {
        ByteReader b(reinterpret_cast<const uint8_t*>(f.data()), f.size());
        st.fonts.push_back(decodeFont(b, ctx_.data));
    }
    if (st.fonts.empty()) {
        Font arial;
        arial.name = "Arial";
        arial.size = 10;
        st.fonts.push_back(arial);
    }
    // BIFF font indices skip 4.
    for (size_t i = 0; i < st.fonts.size() + 1; ++i) ctx_.fontMap.push_back(uint32_t(i < 4 ? i : (i == 4 ? 0 : i - 1)));

    Fill gray;
    gray.pattern = "gray125";
    st.fills = {Fill{}, gray};
    st.borders = {Border{}};
    st.cellFormats.clear();
    st.styleFormats.clear();
    for (const std::string& x : xfs_) {
        ByteReader b(reinterpret_cast<const uint8_t*>(x.data()), x.size());
        DecodedXf d = decodeXf(b, ctx_.data, ctx_.fontMap, st);
        if (d.isStyle) {
            ctx_.xfToStyle.push_back(int32_t(st.styleFormats.size()));
            ctx_.xfToCell.push_back(-1);
            st.styleFormats.push_back(d.format);
        } else {
            ctx_.xfToStyle.push_back(-1);
            ctx_.xfToCell.push_back(int32_t(st.cellFormats.size()));
            d.format.xfId = d.parent;  // fixed below once every style XF has its model index
            st.cellFormats.push_back(d.format);
        }
    }
    for (CellFormat& cf : st.cellFormats) {
        uint32_t parent = cf.xfId;
        cf.xfId = parent < ctx_.xfToStyle.size() && ctx_.xfToStyle[parent] >= 0 ? uint32_t(ctx_.xfToStyle[parent]) : 0;
    }
    if (st.styleFormats.empty()) st.styleFormats.push_back(CellFormat{});
    if (st.cellFormats.empty()) st.cellFormats.push_back(CellFormat{});
    st.cellStyles.clear();
    for (const std::string& s : styles_) {
        ByteReader b(reinterpret_cast<const uint8_t*>(s.data()), s.size());
        uint16_t w = b.u16();
        uint16_t ixf = w & 0x0FFF;
        CellStyle cs;
        if (ixf >= ctx_.xfToStyle.size() || ctx_.xfToStyle[ixf] < 0) continue;
        cs.xfId = uint32_t(ctx_.xfToStyle[ixf]);
        if (w & 0x8000) {
            uint8_t id = b.u8();
            uint8_t level = b.u8();
            cs.builtinId = id;
            cs.name = builtinStyleName(id, level);
            if (id == 1 || id == 2) cs.iLevel = level;
        } else {
            cs.name = readUnicodeString(b);
        }
        st.cellStyles.push_back(cs);
    }
    if (st.cellStyles.empty()) {
        CellStyle normal;
        normal.name = "Normal";
        normal.builtinId = 0;
        st.cellStyles.push_back(normal);
    }
    // Rich-text runs waited for the fonts.
    for (uint32_t i = 0; i < ctx_.wb.strings.size(); ++i) {
        const SharedString& s = ctx_.wb.strings.at(i);
        if (!s.isRich()) continue;
        auto& runs = const_cast<SharedString&>(s).runs;
        for (RichRun& run : runs) {
            if (!run.font || run.font->name.empty() || run.font->name[0] != '\x01') continue;
            uint32_t b = uint32_t(std::stoul(run.font->name.substr(1)));
            run.font = st.font(b < ctx_.fontMap.size() ? ctx_.fontMap[b] : 0);
        }
    }
    st.markLoaded();
}

// Each SUPBOOK block becomes what formulas see of it and, for links to other
// workbooks (and DDE or OLE sources), a link of the model; [n] counts those links
// in SUPBOOK order.
void GlobalsReader::buildLinks() {
    for (SupBookBlock& block : ctx_.data.supBooks) {
        FormulaNames::Book book;
        SupBookInfo info;
        try {
            info = readSupBook(block.records[0].data);
        } catch (const Malformed&) {
            ctx_.note("一个外部链接记录无法识别，按原样保留");
            ctx_.names.books.push_back(book);
            continue;
        }
        switch (info.kind) {
            case SupBookInfo::Kind::Self: book.kind = FormulaNames::Book::Kind::Self; block.self = true; break;
            case SupBookInfo::Kind::AddIn: book.kind = FormulaNames::Book::Kind::AddIn; break;
            case SupBookInfo::Kind::SameSheet: book.kind = FormulaNames::Book::Kind::SameSheet; break;
            case SupBookInfo::Kind::Unused: book.kind = FormulaNames::Book::Kind::Other; break;
            case SupBookInfo::Kind::Workbook: case SupBookInfo::Kind::DdeOle: {
                book.kind = FormulaNames::Book::Kind::External;
                block.link = int32_t(ctx_.wb.externalLinks.size());
                book.externalNumber = block.link + 1;
                ExternalLink link = readLink(block.records, info, ctx_.data.notes);
                for (const ExternalSheet& s : link.sheets) book.sheets.push_back(s.name);
                for (const ExternalName& n : link.names) {
                    book.names.push_back(n.name);
                    book.nameSheets.push_back(n.sheet);
                }
                ctx_.wb.externalLinks.push_back(std::move(link));
                break;
            }
        }
        if (book.kind == FormulaNames::Book::Kind::AddIn) {
            for (size_t i = 1; i < block.records.size(); ++i) {
                if (block.records[i].id != rec::ExternName) continue;
                try {
                    book.names.push_back(readExternName(block.records[i].data, info).name);
                } catch (const Malformed&) {
                    book.names.push_back("");
                }
            }
        }
        ctx_.names.books.push_back(std::move(book));
    }
    ctx_.data.loadedLinks = ctx_.wb.externalLinks;
}

void GlobalsReader::buildNames() {
    for (const BoundSheetInfo& s : sheets_) ctx_.names.sheets.push_back(s.name);
    for (size_t i = 0; i < names_.size(); ++i) {
        const NameRecord& n = names_[i];
        NameSlot slot;
        slot.raw = n.raw;
        slot.text = n.text;
        bool function = (n.flags & 0x0002) || (n.flags & 0x0008);
        if (!function) {
            DefinedName d;
            d.name = n.text;
            d.hidden = n.flags & 0x0001;
            d.localSheet = n.itab == 0 ? -1 : int32_t(n.itab) - 1;
            try {
                DecodeOptions opt;
                d.formula = n.rgce.empty() ? std::string("#REF!")
                                           : decodeFormula(reinterpret_cast<const uint8_t*>(n.rgce.data()), n.rgce.size(),
                                                           reinterpret_cast<const uint8_t*>(n.extra.data()), n.extra.size(),
                                                           ctx_.names, opt);
                slot.modelIndex = int32_t(ctx_.wb.names.size());
                slot.formula = d.formula;
                slot.localSheet = d.localSheet;
                slot.hidden = d.hidden;
                ctx_.wb.names.push_back(std::move(d));
            } catch (const Malformed&) {
                ctx_.note("名称“" + n.text + "”的公式无法识别，按原样保留");
            }
        }
        ctx_.data.names.push_back(std::move(slot));
    }
    ctx_.data.loadedNameCount = ctx_.wb.names.size();
}

void GlobalsReader::readSheets() {
    Workbook& wb = ctx_.wb;
    std::map<size_t, size_t> spans;  // substreams read so far: start -> end
    for (const BoundSheetInfo& s : sheets_) {
        SheetKind kind = s.type == 0 ? SheetKind::Worksheet : (s.type == 2 ? SheetKind::Chart : SheetKind::Other);
        if (wb.findSheet(s.name)) throw Malformed("工作表名称重复");
        Sheet& sheet = wb.insertSheet(wb.sheetCount(), s.name, kind);
        sheet.setVisibility(s.state == 1 ? Visibility::Hidden : (s.state == 2 ? Visibility::VeryHidden : Visibility::Visible));
        auto data = std::make_shared<SheetData>();
        data->boundType = s.type;
        sheet.codecData = data;
        if (s.offset >= ctx_.stream.size()) throw Malformed("工作表的位置超出数据流");
        // Substreams may not overlap: each byte of the stream is read for one sheet at most.
        auto next = spans.lower_bound(s.offset);
        if (next != spans.end() && next->first == s.offset) throw Malformed("两个工作表指向同一位置");
        if (next != spans.begin() && std::prev(next)->second > s.offset) throw Malformed("工作表的数据互相重叠");
        size_t end;
        if (kind == SheetKind::Worksheet) {
            end = readWorksheet(ctx_, sheet, s.offset);
        } else {
            data->rawSubstream = rawSubstream(ctx_.stream, s.offset);
            end = s.offset + data->rawSubstream.size();
        }
        if (next != spans.end() && next->first < end) throw Malformed("工作表的数据互相重叠");
        spans[s.offset] = end;
    }
    if (wb.sheetCount() == 0) throw Malformed("工作簿中没有工作表");
    wb.firstVisibleTab = firstTab_ < wb.sheetCount() ? firstTab_ : 0;
    size_t active = activeTab_ < wb.sheetCount() ? activeTab_ : 0;
    wb.setActiveSheet(active);
}

}  // namespace

void readGlobals(ReaderContext& ctx, const std::string& path) { GlobalsReader(ctx, path).run(); }

std::string rawSubstream(const std::vector<char>& stream, size_t offset) {
    RecordStream rs(stream, offset);
    RecordView bof = rs.next();
    if (bof.id != rec::Bof) throw Malformed("工作表的开始标记不正确");
    int depth = 1;
    while (depth > 0) {
        RecordView r = rs.next();
        if (r.id == rec::Bof) ++depth;
        if (r.id == rec::Eof) --depth;
    }
    return std::string(stream.data() + offset, rs.pos() - offset);
}

}  // namespace korvane::engine::xls
