/*
 * Converts a style sheet part into a StyleTable and back. Reading appends fonts, fills, borders,
 * formats and named styles in document order, so an entry's position in its vector is the index
 * that xf records use. Writing parses the source part again, or a bare skeleton if there is none,
 * and appends the entries past the counts in StyleTable::original. The new entries are built as
 * text with the part's element prefix, parsed, and copied into the tree. Since additions are found
 * by count, an entry has to be added at the end of its vector, not changed in place, to reach a
 * patched file.
 */
#include "engine/xlsx/styles_part.h"

#include <charconv>
#include <functional>
#include <cstdlib>
#include <sstream>

#include "engine/xlsx/xml_doc.h"
#include "engine/xlsx/xml_text.h"

namespace korvane::engine::xlsx {

namespace {

// A missing attribute gives the fallback. Where absent must differ from 0, the caller passes
// another value, as writeStyles does with UINT32_MAX.
uint32_t u32(const pugi::xml_node& n, std::string_view name, uint32_t fallback = 0) {
    pugi::xml_attribute a = attr(n, name);
    return a ? a.as_uint(fallback) : fallback;
}

// Keeps three states apart: absent gives nullopt, "1" or "true" gives true, and other text gives
// false. xfXml relies on this to leave an absent apply flag absent instead of writing "0".
std::optional<bool> optBool(const pugi::xml_node& n, std::string_view name) {
    pugi::xml_attribute a = attr(n, name);
    if (!a) return std::nullopt;
    std::string_view v = a.value();
    return v == "1" || v == "true";
}

// A null node gives the default Color, so callers can pass the result of a failed child lookup. If
// several attributes are present, rgb wins over theme and theme over indexed, and any of these
// three replaces auto. Tint is read independently of the kind.
Color readColor(const pugi::xml_node& n) {
    Color c;
    if (!n) return c;
    if (boolAttr(n, "auto", false)) c.kind = Color::Kind::Auto;
    if (auto a = attr(n, "rgb")) {
        c.kind = Color::Kind::Rgb;
        // Parsed as hexadecimal: "FFFF0000" becomes 0xFFFF0000. Six digits such as "FF0000" give
        // 0x00FF0000, which colorXml writes back as "00FF0000".
        c.argb = uint32_t(std::strtoul(a.value(), nullptr, 16));
    } else if (auto a = attr(n, "theme")) {
        c.kind = Color::Kind::Theme;
        c.index = a.as_int();
    } else if (auto a = attr(n, "indexed")) {
        c.kind = Color::Kind::Indexed;
        c.index = a.as_int();
    }
    if (auto a = attr(n, "tint")) c.tint = a.as_double();
    return c;
}

// Without a format argument, to_chars gives the shortest text that parses back to the same double
// and ignores the locale: 0.1 gives "0.1" and 11.0 gives "11". It adds no terminating zero, so the
// string is cut at r.ptr.
std::string num(double d) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// Kind None gives an empty string instead of an element. fillXml and sideXml test for that to
// decide whether their element needs content or can be closed at once.
std::string colorXml(const Color& c, const std::string& prefix, const char* element) {
    if (c.kind == Color::Kind::None) return {};
    std::string s = "<" + prefix + element;
    switch (c.kind) {
        case Color::Kind::Auto: s += " auto=\"1\""; break;
        case Color::Kind::Rgb: {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%08X", c.argb);
            s += " rgb=\"" + std::string(buf) + "\"";
            break;
        }
        case Color::Kind::Indexed: s += " indexed=\"" + std::to_string(c.index) + "\""; break;
        case Color::Kind::Theme: s += " theme=\"" + std::to_string(c.index) + "\""; break;
        case Color::Kind::None: break;
    }
    // Zero is the schema's default tint, so the attribute can be left out without changing the
    // colour.
    if (c.tint != 0) s += " tint=\"" + num(c.tint) + "\"";
    return s + "/>";
}

// The one table of spellings for both directions, since parseHAlign compares against it. A new
// enumerator needs a case here and an entry in the parser's list, or it will be written but not
// read back.
const char* hAlignName(HAlign h) {
    switch (h) {
        case HAlign::General: return "general";
        case HAlign::Left: return "left";
        case HAlign::Center: return "center";
        case HAlign::Right: return "right";
        case HAlign::Fill: return "fill";
        case HAlign::Justify: return "justify";
        case HAlign::CenterContinuous: return "centerContinuous";
        case HAlign::Distributed: return "distributed";
    }
    return "general";
}
const char* vAlignName(VAlign v) {
    switch (v) {
        case VAlign::Bottom: return "bottom";
        case VAlign::Top: return "top";
        case VAlign::Center: return "center";
        case VAlign::Justify: return "justify";
        case VAlign::Distributed: return "distributed";
    }
    return "bottom";
}
// Text that matches no name, including the empty text of an absent attribute, gives General. xfXml
// leaves General out, so the two agree.
HAlign parseHAlign(std::string_view s) {
    for (HAlign h : {HAlign::General, HAlign::Left, HAlign::Center, HAlign::Right, HAlign::Fill, HAlign::Justify,
                     HAlign::CenterContinuous, HAlign::Distributed})
        if (s == hAlignName(h)) return h;
    return HAlign::General;
}
// Works like parseHAlign, with Bottom as the fallback that xfXml leaves out.
VAlign parseVAlign(std::string_view s) {
    for (VAlign v : {VAlign::Bottom, VAlign::Top, VAlign::Center, VAlign::Justify, VAlign::Distributed})
        if (s == vAlignName(v)) return v;
    return VAlign::Bottom;
}

// fontXml skips None and writes Single without a value, so what it takes from here are the names
// of the other three kinds.
const char* underlineName(Font::Underline u) {
    switch (u) {
        case Font::Underline::Single: return "single";
        case Font::Underline::Double: return "double";
        case Font::Underline::SingleAccounting: return "singleAccounting";
        case Font::Underline::DoubleAccounting: return "doubleAccounting";
        case Font::Underline::None: return "none";
    }
    return "none";
}

// A pattern is taken apart into fields, while a gradient is kept as its XML text for fillXml to
// put back. If neither child is there, the default Fill is returned; a patternFill without
// patternType likewise keeps the default pattern.
Fill readFill(const pugi::xml_node& n) {
    Fill f;
    if (pugi::xml_node p = child(n, "patternFill")) {
        if (auto a = attr(p, "patternType")) f.pattern = a.value();
        f.fg = readColor(child(p, "fgColor"));
        f.bg = readColor(child(p, "bgColor"));
    } else if (pugi::xml_node g = child(n, "gradientFill")) {
        // format_raw prints without indentation or line breaks, so the kept text gains no
        // whitespace.
        std::ostringstream os;
        g.print(os, "", pugi::format_raw);
        f.gradient = os.str();
        // A default pattern would otherwise stay set beside the gradient.
        f.pattern.clear();
    }
    return f;
}

// A side whose element is absent stays at its defaults. An absent style attribute gives an empty
// string, which sideXml leaves out.
BorderSide readSide(const pugi::xml_node& n) {
    BorderSide s;
    if (!n) return s;
    s.style = attr(n, "style").value();
    s.color = readColor(child(n, "color"));
    return s;
}

Border readBorder(const pugi::xml_node& n) {
    Border b;
    // The sides may be named start and end in place of left and right. If both spellings are
    // present, left and right win; borderXml writes those names whichever was read.
    b.left = readSide(child(n, "left") ? child(n, "left") : child(n, "start"));
    b.right = readSide(child(n, "right") ? child(n, "right") : child(n, "end"));
    b.top = readSide(child(n, "top"));
    b.bottom = readSide(child(n, "bottom"));
    b.diagonal = readSide(child(n, "diagonal"));
    b.diagonalUp = boolAttr(n, "diagonalUp", false);
    b.diagonalDown = boolAttr(n, "diagonalDown", false);
    b.outline = boolAttr(n, "outline", false);
    return b;
}

// Missing ids become 0, the first entry of the collection they point into. The record is used for
// both cellStyleXfs and cellXfs; the difference is made on writing, by the inCellXfs argument of
// xfXml.
CellFormat readXf(const pugi::xml_node& n) {
    CellFormat x;
    x.numFmtId = u32(n, "numFmtId");
    x.fontId = u32(n, "fontId");
    x.fillId = u32(n, "fillId");
    x.borderId = u32(n, "borderId");
    x.xfId = u32(n, "xfId");
    x.applyNumberFormat = optBool(n, "applyNumberFormat");
    x.applyFont = optBool(n, "applyFont");
    x.applyFill = optBool(n, "applyFill");
    x.applyBorder = optBool(n, "applyBorder");
    x.applyAlignment = optBool(n, "applyAlignment");
    x.applyProtection = optBool(n, "applyProtection");
    x.quotePrefix = boolAttr(n, "quotePrefix", false);
    x.pivotButton = boolAttr(n, "pivotButton", false);
    if (pugi::xml_node a = child(n, "alignment")) {
        // Remembers that the element was there even if its attributes all have default values, so
        // an empty alignment element is written back as one.
        x.hasAlignment = true;
        x.alignment.horizontal = parseHAlign(attr(a, "horizontal").value());
        x.alignment.vertical = parseVAlign(attr(a, "vertical").value());
        x.alignment.textRotation = attr(a, "textRotation").as_int();
        x.alignment.wrapText = boolAttr(a, "wrapText", false);
        x.alignment.shrinkToFit = boolAttr(a, "shrinkToFit", false);
        x.alignment.justifyLastLine = boolAttr(a, "justifyLastLine", false);
        x.alignment.indent = attr(a, "indent").as_int();
        x.alignment.relativeIndent = attr(a, "relativeIndent").as_int();
        x.alignment.readingOrder = attr(a, "readingOrder").as_int();
    }
    if (pugi::xml_node p = child(n, "protection")) {
        x.hasProtection = true;
        // A protection element that says nothing about locking means locked. xfXml therefore
        // writes locked when it is false and hidden when it is true.
        x.protection.locked = boolAttr(p, "locked", true);
        x.protection.hidden = boolAttr(p, "hidden", false);
    }
    return x;
}

// A gradient is put in verbatim and takes precedence over the pattern. A pattern without colours
// gets a closed element: "gray125" with no prefix gives <fill><patternFill
// patternType="gray125"/></fill>.
std::string fillXml(const Fill& f, const std::string& pre) {
    if (!f.gradient.empty()) return "<" + pre + "fill>" + f.gradient + "</" + pre + "fill>";
    std::string s = "<" + pre + "fill><" + pre + "patternFill patternType=\"" + escapeAttr(f.pattern) + "\"";
    std::string inner = colorXml(f.fg, pre, "fgColor") + colorXml(f.bg, pre, "bgColor");
    if (inner.empty()) return s + "/></" + pre + "fill>";
    return s + ">" + inner + "</" + pre + "patternFill></" + pre + "fill>";
}

// The element is written even for a side with neither style nor colour, as in <left/>.
std::string sideXml(const BorderSide& b, const std::string& pre, const char* element) {
    std::string s = "<" + pre + element;
    if (!b.style.empty()) s += " style=\"" + escapeAttr(b.style) + "\"";
    std::string c = colorXml(b.color, pre, "color");
    if (c.empty()) return s + "/>";
    return s + ">" + c + "</" + pre + element + ">";
}

std::string borderXml(const Border& b, const std::string& pre) {
    std::string s = "<" + pre + "border";
    if (b.diagonalUp) s += " diagonalUp=\"1\"";
    if (b.diagonalDown) s += " diagonalDown=\"1\"";
    if (b.outline) s += " outline=\"1\"";
    s += ">";
    // The schema lists these children as a sequence, so their order has to stay left, right, top,
    // bottom, diagonal.
    s += sideXml(b.left, pre, "left") + sideXml(b.right, pre, "right") + sideXml(b.top, pre, "top") +
         sideXml(b.bottom, pre, "bottom") + sideXml(b.diagonal, pre, "diagonal");
    return s + "</" + pre + "border>";
}

// The xfId attribute links a cell format to its entry in cellStyleXfs. Records of cellStyleXfs
// have no such parent, so for them inCellXfs is false and the attribute is left out.
std::string xfXml(const CellFormat& x, const std::string& pre, bool inCellXfs) {
    std::string s = "<" + pre + "xf numFmtId=\"" + std::to_string(x.numFmtId) + "\" fontId=\"" +
                    std::to_string(x.fontId) + "\" fillId=\"" + std::to_string(x.fillId) + "\" borderId=\"" +
                    std::to_string(x.borderId) + "\"";
    if (inCellXfs) s += " xfId=\"" + std::to_string(x.xfId) + "\"";
    // Writes a set flag as 1 or 0 and an unset one not at all, the reverse of optBool.
    auto flag = [&](const char* name, const std::optional<bool>& v) {
        if (v) s += std::string(" ") + name + "=\"" + (*v ? "1" : "0") + "\"";
    };
    flag("applyNumberFormat", x.applyNumberFormat);
    flag("applyFont", x.applyFont);
    flag("applyFill", x.applyFill);
    flag("applyBorder", x.applyBorder);
    flag("applyAlignment", x.applyAlignment);
    flag("applyProtection", x.applyProtection);
    if (x.quotePrefix) s += " quotePrefix=\"1\"";
    if (x.pivotButton) s += " pivotButton=\"1\"";
    std::string inner;
    if (x.hasAlignment) {
        const Alignment& a = x.alignment;
        inner += "<" + pre + "alignment";
        // Values equal to what readXf falls back to are left out, here and for the attributes
        // below, so they read back the same.
        if (a.horizontal != HAlign::General) inner += std::string(" horizontal=\"") + hAlignName(a.horizontal) + "\"";
        if (a.vertical != VAlign::Bottom) inner += std::string(" vertical=\"") + vAlignName(a.vertical) + "\"";
        if (a.textRotation) inner += " textRotation=\"" + std::to_string(a.textRotation) + "\"";
        if (a.wrapText) inner += " wrapText=\"1\"";
        if (a.indent) inner += " indent=\"" + std::to_string(a.indent) + "\"";
        if (a.relativeIndent) inner += " relativeIndent=\"" + std::to_string(a.relativeIndent) + "\"";
        if (a.justifyLastLine) inner += " justifyLastLine=\"1\"";
        if (a.shrinkToFit) inner += " shrinkToFit=\"1\"";
        if (a.readingOrder) inner += " readingOrder=\"" + std::to_string(a.readingOrder) + "\"";
        inner += "/>";
    }
    if (x.hasProtection) {
        inner += "<" + pre + "protection";
        if (!x.protection.locked) inner += " locked=\"0\"";
        if (x.protection.hidden) inner += " hidden=\"1\"";
        inner += "/>";
    }
    // An xf without alignment and protection is closed at once.
    if (inner.empty()) return s + "/>";
    return s + ">" + inner + "</" + pre + "xf>";
}

// The tests on builtinId and iLevel ask whether a value is present, not whether it is nonzero. Id
// 0 is the built-in style Normal and has to be written.
std::string cellStyleXml(const CellStyle& c, const std::string& pre) {
    std::string s = "<" + pre + "cellStyle name=\"" + escapeAttr(c.name) + "\" xfId=\"" + std::to_string(c.xfId) + "\"";
    if (c.builtinId) s += " builtinId=\"" + std::to_string(*c.builtinId) + "\"";
    if (c.iLevel) s += " iLevel=\"" + std::to_string(*c.iLevel) + "\"";
    if (c.hidden) s += " hidden=\"1\"";
    if (c.customBuiltin) s += " customBuiltin=\"1\"";
    return s + "/>";
}

// The order CT_Stylesheet gives its children.
constexpr std::string_view kStyleOrder[] = {"numFmts", "fonts", "fills", "borders", "cellStyleXfs",
                                            "cellXfs", "cellStyles", "dxfs", "tableStyles", "colors", "extLst"};

// Finds a collection of the style sheet or creates it at the place the schema gives it, so callers
// may ask in any order. The name has to be one of kStyleOrder, since the rank loop ends nowhere
// else.
pugi::xml_node collection(pugi::xml_node root, std::string_view name, const std::string& pre) {
    if (pugi::xml_node n = child(root, name)) return n;
    size_t rank = 0;
    while (kStyleOrder[rank] != name) ++rank;
    // Becomes the first child that ranks after the new element. With fonts and cellXfs present,
    // "fills" has rank 2; fonts ranks lower and is passed over, so fills goes in before cellXfs.
    // If none ranks later, the element is appended.
    pugi::xml_node before;
    forEachChild(root, "", [&](pugi::xml_node c) {
        if (before) return;
        for (size_t k = rank + 1; k < std::size(kStyleOrder); ++k)
            if (localName(c) == kStyleOrder[k]) { before = c; return; }
    });
    std::string qname = pre + std::string(name);
    return before ? root.insert_child_before(qname.c_str(), before) : root.append_child(qname.c_str());
}

// Namespaces are not resolved by pugixml, so a fragment may use the part's prefix without
// declaring it. append_copy makes deep copies, which is why the temporary document can go at the
// end.
void appendFragment(pugi::xml_node parent, const std::string& xml) {
    pugi::xml_document frag;
    // parse_ws_pcdata_single keeps whitespace that is the sole content of an element, which the
    // default flags would drop.
    frag.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
    for (pugi::xml_node c = frag.first_child(); c; c = c.next_sibling()) parent.append_copy(c);
}

// Counts the child elements that are there now instead of adding to the old number, so it has to
// run after the appends. A missing count attribute is created as the first one.
void setCount(pugi::xml_node n) {
    size_t count = 0;
    forEachChild(n, "", [&](pugi::xml_node) { ++count; });
    pugi::xml_attribute a = n.attribute("count");
    if (!a) a = n.prepend_attribute("count");
    a.set_value(std::to_string(count).c_str());
}

// Renames every element of a prefix-less fragment into the part's prefix.
std::string withPrefix(const std::string& xml, const std::string& pre) {
    // With no prefix the fragment already has the right names. A fragment that does not parse is
    // also returned unchanged.
    if (pre.empty()) return xml;
    pugi::xml_document frag;
    if (!frag.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata_single)) return xml;
    // A std::function, because the lambda calls itself for nested elements. With the prefix "x:",
    // <dxf><font/></dxf> becomes <x:dxf><x:font/></x:dxf>; attributes keep their names.
    std::function<void(pugi::xml_node)> rename = [&](pugi::xml_node n) {
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element) {
                c.set_name((pre + c.name()).c_str());
                rename(c);
            }
    };
    rename(frag);
    return serialize(frag);
}

}  // namespace

// Gives each dxf in the form that withPrefix can later put into a part with another prefix. XML
// that does not parse gives an empty list, not an error.
std::vector<std::string> readDifferentials(std::string_view xml) {
    std::vector<std::string> out;
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata_single)) return out;
    pugi::xml_node root = doc.document_element();
    const std::string pre(prefixOf(root));
    // Main-namespace elements lose the prefix; others (and extensions) go.
    std::function<void(pugi::xml_node)> strip = [&](pugi::xml_node n) {
        for (pugi::xml_node c = n.first_child(); c;) {
            // Taken before c may be removed, since a removed node can't be asked for its sibling.
            pugi::xml_node next = c.next_sibling();
            if (c.type() == pugi::node_element) {
                std::string_view name = c.name();
                // Without a prefix, names containing a colon are foreign. With the prefix "x:",
                // "x:font" belongs to the main namespace and "x14:font" does not, because the
                // comparison includes the colon.
                bool main = pre.empty() ? name.find(':') == std::string_view::npos : name.rfind(pre, 0) == 0;
                if (!main || localName(c) == "extLst") {
                    n.remove_child(c);
                } else {
                    c.set_name(std::string(localName(c)).c_str());
                    strip(c);
                }
            }
            c = next;
        }
    };
    forEachChild(child(root, "dxfs"), "dxf", [&](pugi::xml_node d) {
        // A document of its own lets serialize print this one element, and the changes below touch
        // the copy instead of the tree being walked.
        pugi::xml_document one;
        pugi::xml_node copy = one.append_copy(d);
        // strip renames the children of the node it is given, not the node itself, so the top
        // element is renamed here.
        copy.set_name("dxf");
        strip(copy);
        out.push_back(serialize(one));
    });
    return out;
}

Font readFont(const pugi::xml_node& n) {
    Font f;
    // Name and size are emptied so that a font which doesn't state them differs from one that
    // does. fontXml leaves out an empty name and a size of 0.
    f.name.clear();
    f.size = 0;
    forEachChild(n, "", [&](pugi::xml_node c) {
        std::string_view k = localName(c);
        // The presence of the element switches the property on: <b/> is true, <b val="0"/> is
        // false.
        auto on = [&] { return boolAttr(c, "val", true); };
        if (k == "b") f.bold = on();
        else if (k == "i") f.italic = on();
        else if (k == "strike") f.strike = on();
        else if (k == "outline") f.outline = on();
        else if (k == "shadow") f.shadow = on();
        else if (k == "condense") f.condense = on();
        else if (k == "extend") f.extend = on();
        else if (k == "u") {
            // An underline element without val means single. A value that is none of the known
            // names gives None.
            std::string_view v = attr(c, "val").value();
            f.underline = v.empty() || v == "single" ? Font::Underline::Single
                          : v == "double"            ? Font::Underline::Double
                          : v == "singleAccounting"  ? Font::Underline::SingleAccounting
                          : v == "doubleAccounting"  ? Font::Underline::DoubleAccounting
                                                     : Font::Underline::None;
        } else if (k == "vertAlign") {
            std::string_view v = attr(c, "val").value();
            f.vertAlign = v == "superscript" ? Font::VertAlign::Superscript
                          : v == "subscript" ? Font::VertAlign::Subscript
                                             : Font::VertAlign::Baseline;
        } else if (k == "sz") f.size = attr(c, "val").as_double();
        else if (k == "color") f.color = readColor(c);
        else if (k == "name" || k == "rFont") f.name = attr(c, "val").value();
        else if (k == "family") f.family = attr(c, "val").as_int();
        else if (k == "charset") f.charset = attr(c, "val").as_int(-1);
        else if (k == "scheme") f.scheme = attr(c, "val").value();
    });
    return f;
}

// The element name picks the dialect: "rPr" puts the font name first, as rFont, while any other
// element puts it after the colour, as name. The rest is shared.
std::string fontXml(const Font& f, const std::string& pre, const char* element) {
    std::string s = "<" + pre + element + ">";
    bool run = std::string_view(element) == "rPr";
    // Switched-off properties are expressed by leaving the element out, not by val="0".
    auto flag = [&](bool v, const char* n) { if (v) s += "<" + pre + n + "/>"; };
    // Children in the order CT_Font / CT_RPrElt list them.
    if (run && !f.name.empty()) s += "<" + pre + "rFont val=\"" + escapeAttr(f.name) + "\"/>";
    flag(f.bold, "b");
    flag(f.italic, "i");
    flag(f.strike, "strike");
    flag(f.condense, "condense");
    flag(f.extend, "extend");
    flag(f.outline, "outline");
    flag(f.shadow, "shadow");
    // Single is written as a bare u element, which readFont takes as single; Double gives
    // val="double".
    if (f.underline != Font::Underline::None)
        s += "<" + pre + "u" + (f.underline == Font::Underline::Single ? std::string() :
                                std::string(" val=\"") + underlineName(f.underline) + "\"") + "/>";
    if (f.vertAlign != Font::VertAlign::Baseline)
        s += "<" + pre + "vertAlign val=\"" +
             (f.vertAlign == Font::VertAlign::Superscript ? "superscript" : "subscript") + "\"/>";
    if (f.size > 0) s += "<" + pre + "sz val=\"" + num(f.size) + "\"/>";
    s += colorXml(f.color, pre, "color");
    if (!run && !f.name.empty()) s += "<" + pre + "name val=\"" + escapeAttr(f.name) + "\"/>";
    // The schema allows 0-14; other values (from a legacy file or a lax writer) make
    // strict readers refuse the whole style sheet.
    if (f.family > 0 && f.family <= 14) s += "<" + pre + "family val=\"" + std::to_string(f.family) + "\"/>";
    // Charset 0 is a real value, so a negative number stands for none here, unlike the family
    // above.
    if (f.charset >= 0) s += "<" + pre + "charset val=\"" + std::to_string(f.charset) + "\"/>";
    if (!f.scheme.empty()) s += "<" + pre + "scheme val=\"" + escapeAttr(f.scheme) + "\"/>";
    return s + "</" + pre + element + ">";
}

// Entries are pushed onto the vectors st already has, so the indexes in the file match positions
// only if st comes in empty. Collections missing from the part add nothing.
void readStyles(std::string_view xml, StyleTable& st, const std::string& file, const std::string& part) {
    pugi::xml_document doc;
    parseXml(doc, xml, file, part);
    pugi::xml_node root = doc.document_element();
    forEachChild(child(root, "numFmts"), "numFmt", [&](pugi::xml_node n) {
        // Formats are keyed by id, so a repeated id replaces the earlier code.
        st.numberFormats[u32(n, "numFmtId")] = attr(n, "formatCode").value();
    });
    forEachChild(child(root, "fonts"), "font", [&](pugi::xml_node n) { st.fonts.push_back(readFont(n)); });
    forEachChild(child(root, "fills"), "fill", [&](pugi::xml_node n) { st.fills.push_back(readFill(n)); });
    forEachChild(child(root, "borders"), "border", [&](pugi::xml_node n) { st.borders.push_back(readBorder(n)); });
    forEachChild(child(root, "cellStyleXfs"), "xf", [&](pugi::xml_node n) { st.styleFormats.push_back(readXf(n)); });
    forEachChild(child(root, "cellXfs"), "xf", [&](pugi::xml_node n) { st.cellFormats.push_back(readXf(n)); });
    forEachChild(child(root, "cellStyles"), "cellStyle", [&](pugi::xml_node n) {
        CellStyle c;
        c.name = attr(n, "name").value();
        c.xfId = u32(n, "xfId");
        // Left unset if the attribute is absent, so that absence is not taken for id 0.
        if (auto a = attr(n, "builtinId")) c.builtinId = a.as_int();
        if (auto a = attr(n, "iLevel")) c.iLevel = a.as_int();
        c.hidden = boolAttr(n, "hidden", false);
        c.customBuiltin = boolAttr(n, "customBuiltin", false);
        st.cellStyles.push_back(std::move(c));
    });
    // Differential formats are counted here, not parsed; readDifferentials extracts their XML.
    forEachChild(child(root, "dxfs"), "dxf", [&](pugi::xml_node) { ++st.differentialCount; });
    // Keeps cell format index 0 valid even if the part lists none.
    if (st.cellFormats.empty()) st.cellFormats.push_back(CellFormat{});
    // Comes after the vectors are filled, because writeStyles uses st.original to tell loaded
    // entries from added ones.
    st.markLoaded();
}

std::string writeStyles(std::string_view sourceXml, const StyleTable& st, const std::string& mainNs,
                        const std::string& file) {
    pugi::xml_document doc;
    // A copy, so a new workbook can start from zero counts without changing the table.
    StyleTable::Counts from = st.original;
    if (sourceXml.empty()) {
        // The main namespace is declared as the default one, so the prefix taken from the root
        // below is empty.
        std::string skel = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<styleSheet xmlns=\"" +
                           mainNs + "\"/>";
        parseXml(doc, skel, file, "styles.xml");
        // With zero counts, the loops below treat the whole table as added and write it from index
        // 0.
        from = {};
    } else {
        parseXml(doc, sourceXml, file, "styles.xml");
    }
    pugi::xml_node root = doc.document_element();
    std::string pre(prefixOf(root));

    // Number formats are found by id, not by position, so the added ones need not be the last in
    // the table. Each id is looked up among the existing elements and appended if it isn't there.
    if (st.numberFormats.size() != from.numberFormats) {
        pugi::xml_node n = collection(root, "numFmts", pre);
        for (const auto& [id, code] : st.numberFormats) {
            bool present = false;
            // The UINT32_MAX fallback keeps an element without an id from passing for id 0.
            forEachChild(n, "numFmt", [&](pugi::xml_node c) { present |= u32(c, "numFmtId", UINT32_MAX) == id; });
            if (!present)
                appendFragment(n, "<" + pre + "numFmt numFmtId=\"" + std::to_string(id) + "\" formatCode=\"" +
                                      escapeAttr(code) + "\"/>");
        }
        setCount(n);
    }
    // Appends entries loaded to have - 1: with 5 fonts loaded and 7 now, make(5) and make(6) run
    // and the existing indexes stay as they were. With a source and equal counts the collection is
    // not touched, not even its count. Without a source it goes on, so that an empty collection
    // still gets its element.
    auto extend = [&](std::string_view name, size_t have, size_t loaded, auto&& make) {
        if (have == loaded && !sourceXml.empty()) return;
        pugi::xml_node n = collection(root, name, pre);
        for (size_t i = loaded; i < have; ++i) appendFragment(n, make(i));
        setCount(n);
    };
    extend("fonts", st.fonts.size(), from.fonts, [&](size_t i) { return fontXml(st.fonts[i], pre, "font"); });
    extend("fills", st.fills.size(), from.fills, [&](size_t i) { return fillXml(st.fills[i], pre); });
    extend("borders", st.borders.size(), from.borders, [&](size_t i) { return borderXml(st.borders[i], pre); });
    extend("cellStyleXfs", st.styleFormats.size(), from.styleFormats,
           [&](size_t i) { return xfXml(st.styleFormats[i], pre, false); });
    extend("cellXfs", st.cellFormats.size(), from.cellFormats,
           [&](size_t i) { return xfXml(st.cellFormats[i], pre, true); });
    extend("cellStyles", st.cellStyles.size(), from.cellStyles,
           [&](size_t i) { return cellStyleXml(st.cellStyles[i], pre); });
    if (!st.addedDifferentials.empty()) {
        pugi::xml_node n = collection(root, "dxfs", pre);
        // The stored fragments have no prefix, so they take on the part's before being copied in.
        for (const std::string& xml : st.addedDifferentials) appendFragment(n, withPrefix(xml, pre));
        setCount(n);
    }
    if (sourceXml.empty()) {
        // Added formats have already created dxfs with its count in the block above, so the empty
        // element is made here just when there are none.
        if (st.addedDifferentials.empty()) collection(root, "dxfs", pre).append_attribute("count").set_value("0");
        // The new part defines no table styles of its own, hence the count of 0; the two
        // attributes name built-in styles as defaults.
        pugi::xml_node ts = collection(root, "tableStyles", pre);
        ts.append_attribute("count").set_value("0");
        ts.append_attribute("defaultTableStyle").set_value("TableStyleMedium2");
        ts.append_attribute("defaultPivotStyle").set_value("PivotStyleLight16");
    }
    return serialize(doc);
}

}  // namespace korvane::engine::xlsx
