/*
 * Translates fonts, colours and cell formats between BIFF8 record bodies and the style model, in
 * both directions. The decoders take fields from the reader strictly in record order and turn
 * borders and fills into ids of the shared style table, so fonts must be read and mapped before
 * the XFs that refer to them. The encoders pack the same fields again and let PaletteMapper reduce
 * every colour to an index. Both directions share the pattern and border name tables, in which the
 * position of a name is its code in the file.
 */
#include "engine/xls/style_codes.h"

#include <cmath>

#include "engine/xls/biff_text.h"

namespace korvane::engine::xls {

// Entry i holds the colour of index i + 8, so index 10 is entry 2, pure red.
const std::array<uint32_t, 56>& defaultPalette() {
    // [MS-XLS] 2.5.161: the colours of indices 8..63 when no PALETTE record is present.
    static const std::array<uint32_t, 56> kPalette = {
        0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
        0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
        0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
        0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
        0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
        0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
        0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333,
    };
    return kPalette;
}

namespace {

// The position is the fill code from 0 to 18. Reordering the list would change the meaning of
// files both read and written.
const char* kPatterns[] = {"none",         "solid",          "mediumGray",   "darkGray",     "lightGray",
                           "darkHorizontal", "darkVertical", "darkDown",     "darkUp",       "darkGrid",
                           "darkTrellis",  "lightHorizontal", "lightVertical", "lightDown",  "lightUp",
                           "lightGrid",    "lightTrellis",   "gray125",      "gray0625"};
// The position is the line code. Code 0 is the empty name, meaning no line, so the searches start
// at 1.
const char* kBorders[] = {"",        "thin",          "medium",      "dashed",           "dotted",
                          "thick",   "double",        "hair",        "mediumDashed",     "dashDot",
                          "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"};

// The eight fixed colours 0..7 repeat 8..15 of the default palette.
uint32_t paletteRgb(const std::array<uint32_t, 56>& pal, int idx) {
    if (idx < 8) return defaultPalette()[size_t(idx)];
    return pal[size_t(idx - 8)];
}

// Turns a colour index from a record into a model colour. 0x7FFF is the automatic font colour, and
// 64 and 65 are the system foreground and background, which stay indexed. Any other value outside
// the palette becomes automatic.
Color readColor(uint16_t icv, const WorkbookData& data) {
    Color c;
    if (icv == 0x7FFF) {
        c.kind = Color::Kind::Auto;
    } else if (icv < 8 || (icv < 64 && !data.customPalette) || icv == 64 || icv == 65) {
        c.kind = Color::Kind::Indexed;
        c.index = icv;
    } else if (icv < 64) {
        // A custom palette has no meaning outside this file: keep the colour itself.
        c.kind = Color::Kind::Rgb;
        // The palette array starts at index 8, so index 10 reads entry 2. The top byte makes the
        // colour opaque.
        c.argb = 0xFF000000u | data.palette[icv - 8];
    } else {
        c.kind = Color::Kind::Auto;
    }
    return c;
}

// Office's default theme colours, for theme-coloured models written as .xls.
uint32_t themeRgb(int index) {
    // White comes before black here, and the lighter grey before the darker one, so theme index 0
    // is white and 1 is black. An index outside the twelve gives black.
    static const uint32_t kTheme[] = {0xFFFFFF, 0x000000, 0xE7E6E6, 0x44546A, 0x4472C4, 0xED7D31,
                                      0xA5A5A5, 0xFFC000, 0x5B9BD5, 0x70AD47, 0x0563C1, 0x954F72};
    return index >= 0 && index < 12 ? kTheme[index] : 0x000000;
}

// A negative tint scales each channel towards 0 and a positive one moves it towards 255. 0x4472C4
// with -0.5 becomes 0x223962, and a channel of 0 with +0.5 becomes 128.
uint32_t applyTint(uint32_t rgb, double tint) {
    if (tint == 0) return rgb;
    auto ch = [&](int shift) {
        double v = double((rgb >> shift) & 0xFF);
        v = tint < 0 ? v * (1 + tint) : v + (255 - v) * tint;
        return uint32_t(std::lround(std::clamp(v, 0.0, 255.0)));
    };
    return (ch(16) << 16) | (ch(8) << 8) | ch(0);
}

// The FONT record's family is 0-5; some writers store the Windows LOGFONT byte
// instead (family in the high nibble, pitch in the low bits: 0x10 = Roman).
int32_t fontFamily(uint8_t v) {
    // 0x22 gives family 2 through its high nibble, while 0x60 gives 0 because 6 is no valid
    // family.
    if (v <= 5) return v;
    return (v >> 4) <= 5 ? v >> 4 : 0;
}

}  // namespace

// Reads one FONT body. The reader must stand at its first byte, and every field has to be consumed
// even if unused, since the name at the end is found only by position.
Font decodeFont(ByteReader& r, const WorkbookData& data) {
    Font f;
    // Sizes are in twentieths of a point, so 220 is 11 points.
    f.size = r.u16() / 20.0;
    uint16_t grbit = r.u16();
    f.italic = grbit & 0x0002;
    f.strike = grbit & 0x0008;
    f.outline = grbit & 0x0010;
    f.shadow = grbit & 0x0020;
    f.condense = grbit & 0x0040;
    f.extend = grbit & 0x0080;
    f.color = readColor(r.u16(), data);
    // Bold follows the weight field alone; bit 0 of the flags isn't looked at.
    f.bold = r.u16() >= 700;
    uint16_t sss = r.u16();
    f.vertAlign = sss == 1 ? Font::VertAlign::Superscript : (sss == 2 ? Font::VertAlign::Subscript : Font::VertAlign::Baseline);
    uint8_t uls = r.u8();
    f.underline = uls == 1 ? Font::Underline::Single
                  : uls == 2 ? Font::Underline::Double
                  : uls == 0x21 ? Font::Underline::SingleAccounting
                  : uls == 0x22 ? Font::Underline::DoubleAccounting
                                : Font::Underline::None;
    f.family = fontFamily(r.u8());
    uint8_t charset = r.u8();
    f.charset = charset;
    r.skip(1);
    f.name = readShortUnicodeString(r);
    return f;
}

// Reads one XF body into a cell format. Borders and fills go through findOrAdd on the table, so
// equal ones share an id and the table may grow. The font index is that of the file and is mapped
// by fontMap, with font 0 as the fallback for an index outside the map or the table.
DecodedXf decodeXf(ByteReader& r, const WorkbookData& data, const std::vector<uint32_t>& fontMap, StyleTable& table) {
    DecodedXf d;
    CellFormat& xf = d.format;
    uint16_t ifnt = r.u16();
    xf.fontId = ifnt < fontMap.size() ? fontMap[ifnt] : 0;
    if (xf.fontId >= table.fonts.size()) xf.fontId = 0;
    xf.numFmtId = r.u16();
    uint16_t w = r.u16();
    xf.protection.locked = w & 0x0001;
    xf.protection.hidden = w & 0x0002;
    d.isStyle = w & 0x0004;
    xf.quotePrefix = w & 0x0008;
    // The upper 12 bits name the parent style XF. encodeXf() puts 0xFFF there for a style XF,
    // which has no parent.
    d.parent = uint16_t(w >> 4);
    uint8_t a = r.u8();
    xf.alignment.horizontal = HAlign(a & 0x07);
    xf.alignment.wrapText = a & 0x08;
    // The file counts vertical alignment from the top, unlike the model, so the value is looked up
    // and not cast. Codes 5 to 7 are read as Bottom.
    static const VAlign kV[] = {VAlign::Top, VAlign::Center, VAlign::Bottom, VAlign::Justify, VAlign::Distributed};
    uint8_t v = (a >> 4) & 0x07;
    xf.alignment.vertical = v < 5 ? kV[v] : VAlign::Bottom;
    xf.alignment.justifyLastLine = a & 0x80;
    xf.alignment.textRotation = r.u8();
    uint8_t b = r.u8();
    xf.alignment.indent = b & 0x0F;
    xf.alignment.shrinkToFit = b & 0x10;
    xf.alignment.readingOrder = (b >> 6) & 0x03;
    uint8_t used = r.u8();
    uint32_t bd1 = r.u32();
    uint32_t bd2 = r.u32();
    uint16_t fill = r.u16();
    xf.hasAlignment = !xf.alignment.isDefault();
    xf.hasProtection = !(xf.protection == Protection{});
    // These bits say which attributes a cell XF sets itself. For a style XF they are not read, and
    // the apply fields stay unset.
    if (!d.isStyle) {
        xf.applyNumberFormat = bool(used & 0x04);
        xf.applyFont = bool(used & 0x08);
        xf.applyAlignment = bool(used & 0x10);
        xf.applyBorder = bool(used & 0x20);
        xf.applyFill = bool(used & 0x40);
        xf.applyProtection = bool(used & 0x80);
    }
    Border border;
    // Style 0 or a code past the table leaves the side untouched, so its colour is ignored too.
    auto side = [&](BorderSide& s, uint32_t style, uint32_t icv) {
        if (style == 0 || style > 13) return;
        s.style = kBorders[style];
        s.color = readColor(uint16_t(icv), data);
    };
    // The first word holds four line codes of 4 bits, then the left and right colours of 7 bits
    // each at bits 16 and 23. The other colours are in the second word. 0x00400001 is a thin left
    // line in colour 64, with no right, top or bottom line.
    side(border.left, bd1 & 0x0F, (bd1 >> 16) & 0x7F);
    side(border.right, (bd1 >> 4) & 0x0F, (bd1 >> 23) & 0x7F);
    side(border.top, (bd1 >> 8) & 0x0F, bd2 & 0x7F);
    side(border.bottom, (bd1 >> 12) & 0x0F, (bd2 >> 7) & 0x7F);
    // The top two bits give the direction: 1 for down, 2 for up, 3 for both. With neither set, the
    // diagonal's line and colour are not taken over.
    uint32_t diag = (bd1 >> 30) & 0x03;
    if (diag) {
        side(border.diagonal, (bd2 >> 21) & 0x0F, (bd2 >> 14) & 0x7F);
        border.diagonalDown = diag & 1;
        border.diagonalUp = diag & 2;
    }
    xf.borderId = table.findOrAddBorder(border);
    // Pattern 0 and codes past the table both end as fill 0, so colours without a pattern are
    // dropped.
    uint32_t fls = (bd2 >> 26) & 0x3F;
    if (fls == 0 || fls > 18) {
        xf.fillId = 0;
    } else {
        Fill f;
        f.pattern = kPatterns[fls];
        f.fg = readColor(fill & 0x7F, data);
        f.bg = readColor((fill >> 7) & 0x7F, data);
        xf.fillId = table.findOrAddFill(f);
    }
    return d;
}

// Gives the name of a built-in style. Only the two outline styles use the level, which counts from
// 0 in the record and from 1 in the name: id 1 with level 2 is "RowLevel_3". Ids with an empty
// entry, and those past the table, get a numbered name such as "Style 12".
std::string builtinStyleName(uint8_t id, uint8_t level) {
    static const char* kNames[] = {
        "Normal", "RowLevel_", "ColLevel_", "Comma", "Currency", "Percent", "Comma [0]", "Currency [0]",
        "Hyperlink", "Followed Hyperlink", "Note", "Warning Text", "", "", "", "Title", "Heading 1", "Heading 2",
        "Heading 3", "Heading 4", "Input", "Output", "Calculation", "Check Cell", "Linked Cell", "Total", "Good",
        "Bad", "Neutral", "Accent1", "20% - Accent1", "40% - Accent1", "60% - Accent1", "Accent2", "20% - Accent2",
        "40% - Accent2", "60% - Accent2", "Accent3", "20% - Accent3", "40% - Accent3", "60% - Accent3", "Accent4",
        "20% - Accent4", "40% - Accent4", "60% - Accent4", "Accent5", "20% - Accent5", "40% - Accent5",
        "60% - Accent5", "Accent6", "20% - Accent6", "40% - Accent6", "60% - Accent6", "Explanatory Text"};
    if (id == 1 || id == 2) return std::string(kNames[id]) + std::to_string(level + 1);
    if (id < sizeof kNames / sizeof *kNames && kNames[id][0]) return kNames[id];
    return "Style " + std::to_string(id);
}

int builtinStyleId(const std::string& name) {
    // The bound has to match the number of entries in the name table. The outline styles are
    // passed over because their names depend on a level, so "RowLevel_1" gives -1. Names are
    // compared exactly, including case.
    for (int id = 0; id < 54; ++id) {
        if (id == 1 || id == 2) continue;
        if (builtinStyleName(uint8_t(id), 0) == name) return id;
    }
    return -1;
}

// Gives a colour as RGB if it can be known without a palette. For indexed, automatic and missing
// colours it returns false and leaves rgb as it was.
bool resolveRgb(const Color& c, uint32_t& rgb) {
    if (c.kind == Color::Kind::Rgb) { rgb = c.argb & 0xFFFFFF; return true; }
    if (c.kind == Color::Kind::Theme) { rgb = applyTint(themeRgb(c.index), c.tint); return true; }
    return false;
}

// Returns a palette index, or -1 for "no particular colour". The default for that differs by place
// in the record, so each of the four wrappers below puts in its own.
int32_t PaletteMapper::index(const Color& c) const {
    switch (c.kind) {
        case Color::Kind::None:
        case Color::Kind::Auto: return -1;
        case Color::Kind::Indexed:
            // An index from the model is passed on as it is, without comparing colours. 64 and 65
            // give -1 here, which is why foreground() and background() check for them first.
            if (c.index >= 0 && c.index < 64) return c.index;
            return -1;
        case Color::Kind::Rgb: return nearest(c.argb & 0xFFFFFF);
        case Color::Kind::Theme: return nearest(applyTint(themeRgb(c.index), c.tint));
    }
    return -1;
}

uint16_t PaletteMapper::nearest(uint32_t rgb) const {
    int best = 8;
    long bestDist = -1;
    // The search starts at 8 because 0 to 7 only repeat the first eight entries. Only a smaller
    // distance replaces the best one, so the lowest index wins a tie: with the default palette,
    // pure blue gives 12 and not its duplicate at 39.
    for (int i = 8; i < 64; ++i) {
        uint32_t p = paletteRgb(palette_, i);
        long dr = long((p >> 16) & 0xFF) - long((rgb >> 16) & 0xFF);
        long dg = long((p >> 8) & 0xFF) - long((rgb >> 8) & 0xFF);
        long db = long(p & 0xFF) - long(rgb & 0xFF);
        // Weighted for how the eye sees differences.
        long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (bestDist < 0 || d < bestDist) {
            bestDist = d;
            best = i;
        }
    }
    return uint16_t(best);
}

uint16_t PaletteMapper::fontColor(const Color& c) const {
    int32_t i = index(c);
    // 0x7FFF is the automatic colour of a font, the same value readColor() turns back into Auto.
    return i < 0 ? 0x7FFF : uint16_t(i);
}
uint16_t PaletteMapper::foreground(const Color& c) const {
    if (c.kind == Color::Kind::Indexed && (c.index == 64 || c.index == 65)) return uint16_t(c.index);
    int32_t i = index(c);
    // Index 64, the system foreground, stands for an automatic colour. background() uses 65 in the
    // same way.
    return i < 0 ? 64 : uint16_t(i);
}
uint16_t PaletteMapper::background(const Color& c) const {
    if (c.kind == Color::Kind::Indexed && (c.index == 64 || c.index == 65)) return uint16_t(c.index);
    int32_t i = index(c);
    return i < 0 ? 65 : uint16_t(i);
}
uint16_t PaletteMapper::borderColor(const Color& c) const {
    int32_t i = index(c);
    return i < 0 ? 64 : uint16_t(i);
}

namespace {
void put16(std::string& s, uint16_t v) { s += char(v & 0xFF); s += char(v >> 8); }
void put32(std::string& s, uint32_t v) { for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF); }

uint32_t borderCode(const std::string& style) {
    for (uint32_t i = 1; i < 14; ++i)
        if (style == kBorders[i]) return i;
    // A line style without a code still gets a thin line, so the edge doesn't vanish.
    // patternCode() differs here and turns an unknown name into no fill.
    return style.empty() ? 0 : 1;
}
uint32_t patternCode(const std::string& p) {
    for (uint32_t i = 0; i < 19; ++i)
        if (p == kPatterns[i]) return i;
    return 0;
}
}  // namespace

std::string encodeFont(const Font& f, const PaletteMapper& pm) {
    std::string s;
    // Clamping happens before the conversion to 16 bits and keeps the size between 1 point and
    // 8191 twentieths.
    double twips = std::clamp(f.size * 20.0, 20.0, 8191.0);
    put16(s, uint16_t(std::lround(twips)));
    // Bit 0 repeats the weight for readers of the older font flags.
    uint16_t grbit = (f.bold ? 0x01 : 0) | (f.italic ? 0x02 : 0) | (f.strike ? 0x08 : 0) | (f.outline ? 0x10 : 0) | (f.shadow ? 0x20 : 0) |
                     (f.condense ? 0x40 : 0) | (f.extend ? 0x80 : 0);
    put16(s, grbit);
    put16(s, pm.fontColor(f.color));
    // The weight is reduced to 700 or 400, which decodeFont() reads back correctly with its limit
    // of 700.
    put16(s, f.bold ? 700 : 400);
    put16(s, f.vertAlign == Font::VertAlign::Superscript ? 1 : (f.vertAlign == Font::VertAlign::Subscript ? 2 : 0));
    uint8_t uls = 0;
    switch (f.underline) {
        case Font::Underline::None: uls = 0; break;
        case Font::Underline::Single: uls = 1; break;
        case Font::Underline::Double: uls = 2; break;
        case Font::Underline::SingleAccounting: uls = 0x21; break;
        case Font::Underline::DoubleAccounting: uls = 0x22; break;
    }
    s += char(uls);
    s += char(std::clamp(f.family, 0, 5));
    s += char(f.charset >= 0 && f.charset < 256 ? f.charset : 0);
    s += char(0);
    // An empty name is replaced, so a font is never written without one.
    appendShortUnicodeString(s, f.name.empty() ? "Arial" : f.name);
    return s;
}

// Packs one format into the 20-byte XF body, field by field in the order decodeXf() reads it. The
// font index is passed in because the numbering in the file differs from the model's font ids.
std::string encodeXf(const CellFormat& xf, bool isStyle, uint16_t parent, uint16_t fontIndex, const StyleTable& table,
                     const PaletteMapper& pm) {
    std::string s;
    put16(s, fontIndex);
    put16(s, uint16_t(std::min<uint32_t>(xf.numFmtId, 0xFFFF)));
    // A style XF ignores the parent argument and stores 0xFFF in the upper 12 bits. A locked style
    // thus gives 0xFFF5, and a locked cell XF with parent 0 gives 0x0001.
    uint16_t w = (xf.protection.locked ? 1 : 0) | (xf.protection.hidden ? 2 : 0) | (isStyle ? 4 : 0) |
                 (xf.quotePrefix ? 8 : 0) | uint16_t((isStyle ? 0xFFF : (parent & 0xFFF)) << 4);
    put16(s, w);
    const Alignment& al = xf.alignment;
    static const uint8_t kV[] = {2, 0, 1, 3, 4};  // model order Bottom, Top, Center, Justify, Distributed
    uint8_t a = uint8_t(uint8_t(al.horizontal) & 0x07) | (al.wrapText ? 0x08 : 0) |
                uint8_t(kV[size_t(al.vertical) % 5] << 4) | (al.justifyLastLine ? 0x80 : 0);
    s += char(a);
    int rot = al.textRotation;
    // 0 to 180 are rotation angles and 255 means stacked text. Anything else is written as no
    // rotation.
    s += char(rot >= 0 && rot <= 180 ? rot : (rot == 255 ? 255 : 0));
    uint8_t b = uint8_t(std::clamp(al.indent, 0, 15)) | (al.shrinkToFit ? 0x10 : 0) | uint8_t((al.readingOrder & 3) << 6);
    s += char(b);
    // Which attributes this XF sets itself; a style XF sets the ones it does not leave to cells.
    uint8_t used = 0;
    // An explicit setting wins. If it is unset, the bit follows whether the attribute differs from
    // the default: number format 14 with no setting raises 0x04, but an explicit false keeps it
    // clear.
    auto flag = [&](const std::optional<bool>& v, uint8_t bit, bool fallback) {
        bool on = v.value_or(fallback);
        if (isStyle ? !on : on) used |= bit;
    };
    if (isStyle) {
        used = 0;
    } else {
        flag(xf.applyNumberFormat, 0x04, xf.numFmtId != 0);
        flag(xf.applyFont, 0x08, xf.fontId != 0);
        flag(xf.applyAlignment, 0x10, xf.hasAlignment);
        flag(xf.applyBorder, 0x20, xf.borderId != 0);
        flag(xf.applyFill, 0x40, xf.fillId != 0);
        flag(xf.applyProtection, 0x80, xf.hasProtection);
    }
    s += char(used);
    // An id outside the table gives an empty border, and the fill below is handled the same way,
    // so a stale id costs only that part of the format.
    Border border = xf.borderId < table.borders.size() ? table.borders[xf.borderId] : Border{};
    auto code = [&](const BorderSide& side) { return borderCode(side.style); };
    // A side without a line gets colour 0, not the default 64, so its bits stay clear.
    auto col = [&](const BorderSide& side) { return side.style.empty() ? 0u : uint32_t(pm.borderColor(side.color)); };
    uint32_t diag = (border.diagonalDown ? 1u : 0u) | (border.diagonalUp ? 2u : 0u);
    uint32_t bd1 = code(border.left) | (code(border.right) << 4) | (code(border.top) << 8) | (code(border.bottom) << 12) |
                   ((col(border.left) & 0x7F) << 16) | ((col(border.right) & 0x7F) << 23) | (diag << 30);
    Fill fill = xf.fillId < table.fills.size() ? table.fills[xf.fillId] : Fill{};
    uint32_t fls = patternCode(fill.pattern);
    // The diagonal's colour and line are written only if a direction is set, as decodeXf() reads
    // them only then. The pattern code fills the top six bits.
    uint32_t bd2 = (col(border.top) & 0x7F) | ((col(border.bottom) & 0x7F) << 7) |
                   ((diag ? col(border.diagonal) & 0x7F : 0) << 14) | ((diag ? code(border.diagonal) : 0) << 21) |
                   (fls << 26);
    put32(s, bd1);
    put32(s, bd2);
    // With no pattern, the colours go back to the system pair 64 and 65, which pack to 64 | (65 <<
    // 7) = 0x20C0.
    uint16_t fg = fls ? pm.foreground(fill.fg) : 64;
    uint16_t bg = fls ? pm.background(fill.bg) : 65;
    put16(s, uint16_t((fg & 0x7F) | ((bg & 0x7F) << 7)));
    return s;
}

}  // namespace korvane::engine::xls
