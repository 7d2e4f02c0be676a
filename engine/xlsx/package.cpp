/*
 * Reads and writes the relationship lists and the content-type list of an OOXML package, and does
 * the part-name arithmetic that ties them together. The parsers turn XML into plain vectors in
 * document order, callers look up or change entries there, and toXml writes the vectors back under
 * the root start tag kept from the source, or a default one when none was kept. Part names are
 * held without a leading slash, the form that target resolution also gives. Content-type lookups
 * ignore ASCII case, while relationship ids must match exactly.
 */
#include "engine/xlsx/package.h"

#include <pugixml.hpp>

#include "engine/xlsx/xml_doc.h"
#include "engine/xlsx/xml_text.h"

namespace korvane::engine::xlsx {

namespace {

// Attributes are copied in order, namespace declarations included, because the elements toXml puts
// below this tag rely on them. The tag ends in ">" even when the source element was empty, so
// children can follow it.
std::string startTag(const pugi::xml_node& root) {
    std::string s = "<" + std::string(root.name());
    for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute()) {
        s += ' ';
        s += a.name();
        s += "=\"";
        appendEscapedAttr(s, a.value());
        s += '"';
    }
    return s + ">";
}

// Only A to Z change, whatever the locale: 'B' is 66 and becomes 98, 'b'. Bytes of non-ASCII UTF-8
// characters pass through as they are.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

bool equalsAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

constexpr const char* kXmlDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

}  // namespace

const Relationship* Relationships::findByType(std::string_view suffix) const {
    for (const Relationship& r : items) {
        std::string_view t = r.type;
        // The size test comes first so that a character before the suffix is sure to exist. That
        // character must be "/": "theme" matches ".../relationships/theme" but not
        // ".../relationships/mytheme".
        if (t.size() > suffix.size() && t.substr(t.size() - suffix.size()) == suffix &&
            t[t.size() - suffix.size() - 1] == '/')
            return &r;
    }
    return nullptr;
}

// The first of duplicate ids wins. The pointer leads into items, so adding or removing a
// relationship can leave it dangling.
const Relationship* Relationships::findById(std::string_view id) const {
    for (const Relationship& r : items)
        if (r.id == id) return &r;
    return nullptr;
}

std::string Relationships::freshId() const {
    // Counting starts just past the number of entries and skips ids in use: with rId1 and rId3 the
    // first try is rId3 and the result rId4. Nothing is reserved, so a second call before the new
    // relationship is in items gives the same id.
    for (size_t n = items.size() + 1;; ++n) {
        std::string id = "rId" + std::to_string(n);
        if (!findById(id)) return id;
    }
}

std::string Relationships::toXml() const {
    std::string s = kXmlDecl;
    s += rootTag.empty() ? "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                         : rootTag;
    for (const Relationship& r : items) {
        s += "<Relationship Id=\"" + escapeAttr(r.id) + "\" Type=\"" + escapeAttr(r.type) + "\" Target=\"" +
             escapeAttr(r.target) + "\"";
        if (r.external) s += " TargetMode=\"External\"";
        s += "/>";
    }
    s += "</Relationships>";
    return s;
}

Relationships parseRelationships(std::string_view xml, const std::string& sourcePart, const std::string& file,
                                 const std::string& relsPart) {
    pugi::xml_document doc;
    parseXml(doc, xml, file, relsPart);
    Relationships rels;
    pugi::xml_node root = doc.document_element();
    rels.rootTag = startTag(root);
    forEachChild(root, "Relationship", [&](pugi::xml_node n) {
        Relationship r;
        r.id = n.attribute("Id").value();
        r.type = n.attribute("Type").value();
        r.target = n.attribute("Target").value();
        r.external = std::string_view(n.attribute("TargetMode").value()) == "External";
        // An external target names nothing inside the package, so its part stays empty.
        if (!r.external) r.part = resolveTarget(sourcePart, r.target);
        rels.items.push_back(std::move(r));
    });
    return rels;
}

std::string relsPartFor(const std::string& part) {
    size_t slash = part.rfind('/');
    if (slash == std::string::npos) return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

std::string resolveTarget(const std::string& sourcePart, std::string_view target) {
    std::string path;
    if (!target.empty() && target[0] == '/') {
        path = std::string(target.substr(1));
    } else {
        size_t slash = sourcePart.rfind('/');
        path = (slash == std::string::npos ? std::string() : sourcePart.substr(0, slash + 1)) + std::string(target);
    }
    // Normalise "." and ".." segments.
    std::vector<std::string> segs;
    // From "xl/worksheets/sheet1.xml" the target "../media/image1.png" first becomes
    // "xl/worksheets/../media/image1.png"; the ".." takes "worksheets" off again, which leaves
    // "xl/media/image1.png". A ".." with nothing before it is dropped, and so are empty segments
    // from doubled slashes.
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string seg = path.substr(i, j - i);
        if (seg == "..") {
            if (!segs.empty()) segs.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segs.push_back(seg);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& s : segs) {
        if (!out.empty()) out += '/';
        out += s;
    }
    // Targets may be percent-encoded (spaces, non-ASCII).
    if (out.find('%') != std::string::npos) {
        std::string dec;
        for (size_t k = 0; k < out.size(); ++k) {
            auto hex = [](char c) -> int {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                return -1;
            };
            // Two hexadecimal digits must follow, or the "%" is kept as written: "%20" gives 2 *
            // 16 + 0 = 32, a space, while "100%" stays unchanged.
            if (out[k] == '%' && k + 2 < out.size() + 0 && hex(out[k + 1]) >= 0 && hex(out[k + 2]) >= 0) {
                dec += char(hex(out[k + 1]) * 16 + hex(out[k + 2]));
                k += 2;
            } else {
                dec += out[k];
            }
        }
        out = dec;
    }
    return out;
}

std::string relativeTarget(const std::string& sourcePart, const std::string& part) {
    size_t slash = sourcePart.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : sourcePart.substr(0, slash + 1);
    // From "xl/workbook.xml" the part "xl/worksheets/sheet1.xml" is written
    // "worksheets/sheet1.xml". A part outside the source's folder gets an absolute target rather
    // than one with "..", and so does every part when the source has no folder. resolveTarget
    // takes both forms.
    if (!dir.empty() && part.compare(0, dir.size(), dir) == 0) return part.substr(dir.size());
    return "/" + part;
}

// The result is empty when neither an override nor a default applies, so callers can tell an
// untyped part from a typed one.
std::string ContentTypes::typeOf(const std::string& part) const {
    for (const Override& o : overrides)
        if (equalsAsciiCase(o.part, part)) return o.type;
    size_t dot = part.rfind('.');
    if (dot != std::string::npos) {
        std::string_view ext = std::string_view(part).substr(dot + 1);
        for (const Default& d : defaults)
            if (equalsAsciiCase(d.extension, ext)) return d.type;
    }
    return {};
}

// An existing entry is changed in place, which keeps the order of the list and avoids a second
// override for the same part under another case.
void ContentTypes::setOverride(const std::string& part, const std::string& type) {
    for (Override& o : overrides)
        if (equalsAsciiCase(o.part, part)) { o.type = type; return; }
    overrides.push_back({part, type});
}

void ContentTypes::setDefault(const std::string& extension, const std::string& type) {
    for (Default& d : defaults)
        if (equalsAsciiCase(d.extension, extension)) {
            d.type = type;
            return;
        }
    defaults.push_back({extension, type});
}

// Every matching override goes, not just the first. The part then falls back to the default of its
// extension, if there is one.
void ContentTypes::removeOverride(const std::string& part) {
    std::erase_if(overrides, [&](const Override& o) { return equalsAsciiCase(o.part, part); });
}

std::string ContentTypes::toXml() const {
    std::string s = kXmlDecl;
    s += rootTag.empty() ? "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">" : rootTag;
    for (const Default& d : defaults)
        s += "<Default Extension=\"" + escapeAttr(d.extension) + "\" ContentType=\"" + escapeAttr(d.type) + "\"/>";
    // The "/" that parseContentTypes strips from a part name is put back here, so overrides must
    // hold names without it or the output would start with two.
    for (const Override& o : overrides)
        s += "<Override PartName=\"/" + escapeAttr(o.part) + "\" ContentType=\"" + escapeAttr(o.type) + "\"/>";
    s += "</Types>";
    return s;
}

ContentTypes parseContentTypes(std::string_view xml, const std::string& file) {
    pugi::xml_document doc;
    parseXml(doc, xml, file, "[Content_Types].xml");
    ContentTypes t;
    pugi::xml_node root = doc.document_element();
    t.rootTag = startTag(root);
    forEachChild(root, "", [&](pugi::xml_node n) {
        // Elements are told apart by local name, so a namespace prefix does not matter; anything
        // but these two is left out and will not be written again by toXml.
        if (localName(n) == "Default") {
            t.defaults.push_back({n.attribute("Extension").value(), n.attribute("ContentType").value()});
        } else if (localName(n) == "Override") {
            std::string p = n.attribute("PartName").value();
            if (!p.empty() && p[0] == '/') p.erase(0, 1);
            t.overrides.push_back({p, n.attribute("ContentType").value()});
        }
    });
    return t;
}

std::string Dialect::mainNs() const {
    return strict ? "http://purl.oclc.org/ooxml/spreadsheetml/main"
                  : "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
}
std::string Dialect::relNs() const {
    return strict ? "http://purl.oclc.org/ooxml/officeDocument/relationships"
                  : "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
}
// The result ends in "/" + name in both dialects, which is what lets findByType find it by the
// bare name.
std::string Dialect::relType(std::string_view name) const { return relNs() + "/" + std::string(name); }

}  // namespace korvane::engine::xlsx
