#pragma once
// The workbook's style tables: fonts, fills, borders, number formats and cell
// formats, format-neutral so that both codecs fill and read the same tables.
//
// Entries that came from the source file are never changed in place; edits
// append new entries (reusing an equal one when it exists), so a codec can
// write the source's own records verbatim and add only what is new.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvane::engine {

struct Color {
    enum class Kind : uint8_t { None, Auto, Rgb, Indexed, Theme };
    Kind kind = Kind::None;
    uint32_t argb = 0;    // Rgb
    int32_t index = 0;    // Indexed palette index or theme index
    double tint = 0;
    bool operator==(const Color&) const = default;
};

struct Font {
    std::string name = "Calibri";
    double size = 11;
    bool bold = false, italic = false, strike = false, outline = false, shadow = false;
    bool condense = false, extend = false;
    enum class Underline : uint8_t { None, Single, Double, SingleAccounting, DoubleAccounting };
    Underline underline = Underline::None;
    enum class VertAlign : uint8_t { Baseline, Superscript, Subscript };
    VertAlign vertAlign = VertAlign::Baseline;
    Color color;
    int32_t family = 0;    // 0 = not given
    int32_t charset = -1;  // -1 = not given
    std::string scheme;    // "minor", "major" or empty
    bool operator==(const Font&) const = default;
};

struct Fill {
    // Pattern names as ECMA-376 ST_PatternType; "none" and "gray125" are the two defaults.
    std::string pattern = "none";
    Color fg, bg;
    // A gradient fill is kept as the codec's own text; empty for pattern fills.
    std::string gradient;
    bool operator==(const Fill&) const = default;
};

struct BorderSide {
    std::string style;  // ST_BorderStyle name, empty = none
    Color color;
    bool operator==(const BorderSide&) const = default;
};

struct Border {
    BorderSide left, right, top, bottom, diagonal;
    bool diagonalUp = false, diagonalDown = false, outline = false;
    bool operator==(const Border&) const = default;
};

enum class HAlign : uint8_t { General, Left, Center, Right, Fill, Justify, CenterContinuous, Distributed };
enum class VAlign : uint8_t { Bottom, Top, Center, Justify, Distributed };

struct Alignment {
    HAlign horizontal = HAlign::General;
    VAlign vertical = VAlign::Bottom;
    int32_t textRotation = 0;
    bool wrapText = false, shrinkToFit = false, justifyLastLine = false;
    int32_t indent = 0, relativeIndent = 0, readingOrder = 0;
    bool operator==(const Alignment&) const = default;
    bool isDefault() const { return *this == Alignment{}; }
};

struct Protection {
    bool locked = true, hidden = false;
    bool operator==(const Protection&) const = default;
};

// One cell format (an "xf"). Indices point into the tables of the same StyleTable.
struct CellFormat {
    uint32_t numFmtId = 0, fontId = 0, fillId = 0, borderId = 0;
    uint32_t xfId = 0;  // parent cell style format (cellStyleXfs); unused there
    Alignment alignment;
    Protection protection;
    bool hasAlignment = false, hasProtection = false;
    // The apply* flags as the source gave them; nullopt = attribute absent.
    std::optional<bool> applyNumberFormat, applyFont, applyFill, applyBorder, applyAlignment, applyProtection;
    bool quotePrefix = false, pivotButton = false;
    bool operator==(const CellFormat&) const = default;
};

struct CellStyle {
    std::string name;
    uint32_t xfId = 0;
    std::optional<int32_t> builtinId;
    std::optional<int32_t> iLevel;
    bool hidden = false, customBuiltin = false;
    bool operator==(const CellStyle&) const = default;
};

// The codes of the built-in number formats 0-49 (en-US/invariant form as the
// file formats define them); empty for ids with no built-in code.
const std::string& builtinNumberFormat(uint32_t id);

class StyleTable {
public:
    std::vector<Font> fonts;
    std::vector<Fill> fills;
    std::vector<Border> borders;
    std::map<uint32_t, std::string> numberFormats;  // custom codes by id (164 up, or any the file defines)
    std::vector<CellFormat> cellFormats;             // cellXfs: what cells refer to
    std::vector<CellFormat> styleFormats;            // cellStyleXfs
    std::vector<CellStyle> cellStyles;
    size_t differentialCount = 0;                    // dxfs, kept opaque by the codecs
    // Differential formats (conditional formats' looks) brought in by copies from other
    // workbooks, numbered from differentialCount on; each is a .xlsx <dxf> element
    // without namespace prefix, written after the file's own.
    std::vector<std::string> addedDifferentials;

    // Counts as loaded from the file; entries past them were added since.
    struct Counts {
        size_t fonts = 0, fills = 0, borders = 0, cellFormats = 0, styleFormats = 0, cellStyles = 0;
        size_t numberFormats = 0;
    } original;

    // Default tables of a new workbook: one font, the two required fills, one border, one xf, "Normal".
    static StyleTable defaults();

    // Marks everything present as loaded-from-file (a codec calls this after reading).
    void markLoaded();
    bool changedSinceLoad() const;

    uint32_t findOrAddFont(const Font&);
    uint32_t findOrAddFill(const Fill&);
    uint32_t findOrAddBorder(const Border&);
    uint32_t findOrAddCellFormat(const CellFormat&);
    // Id of a number format code: a built-in id when the code is built in, an existing custom id,
    // or a new custom id from 164 up.
    uint32_t findOrAddNumberFormat(const std::string& code);
    // The id of a differential format brought in (an equal one is reused).
    uint32_t findOrAddDifferential(const std::string& xml);

    // The cell format of a cell's style index (index 0 when out of range, never throws).
    const CellFormat& cellFormat(uint32_t xfIndex) const;
    // The number format code of a cell's style index ("General" when none).
    std::string numberFormatCode(uint32_t xfIndex) const;
    const Font& font(uint32_t fontId) const;

private:
    static const CellFormat kDefaultFormat;
};

}  // namespace korvane::engine
