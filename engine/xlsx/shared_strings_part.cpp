/*
 * Turns the shared strings XML into a StringTable and a StringTable back into XML. Reading walks
 * the text by hand from tag to tag and passes the inside of each si to parseStringItem, which
 * builds a pugixml document only for items that are not one plain t. An item whose exact markup
 * matters carries it in sourceXml, and writing puts that back verbatim before considering its text
 * or runs. Prefixes are handled with their colon, so "x:" can be joined directly to a tag name.
 * Malformed input ends in a Corrupt error naming the file and part.
 */
#include "engine/xlsx/shared_strings_part.h"

#include <pugixml.hpp>

#include "engine/model/error.h"
#include "engine/xlsx/styles_part.h"
#include "engine/xlsx/xml_doc.h"
#include "engine/xlsx/xml_text.h"

namespace korvane::engine::xlsx {

namespace {

// "<t>" or "<t xml:space=\"preserve\">" (with an optional prefix) at the start of inner,
// its text, and nothing after "</t>": the plain form writing reproduces.
bool plainText(std::string_view inner, std::string_view& text, bool& preserve) {
    // Seven characters is the length of "<t></t>", the shortest form accepted.
    if (inner.size() < 7 || inner[0] != '<') return false;
    size_t nameEnd = 1;
    while (nameEnd < inner.size() && inner[nameEnd] != '>' && inner[nameEnd] != ' ' && inner[nameEnd] != '/') ++nameEnd;
    std::string_view qname = inner.substr(1, nameEnd - 1);
    if (localName(qname) != "t") return false;
    size_t gt = inner.find('>', nameEnd);
    // A self-closing t has no end tag to match, so it takes the slower path.
    if (gt == std::string_view::npos || inner[gt - 1] == '/') return false;
    std::string_view attrs = inner.substr(nameEnd, gt - nameEnd);
    // Compared literally: another attribute, other quotes or extra spacing makes the item not
    // plain, so its markup is kept instead of rebuilt.
    if (!attrs.empty() && attrs != " xml:space=\"preserve\"") return false;
    preserve = !attrs.empty();
    std::string close = "</" + std::string(qname) + ">";
    // The size test stops the end tag from overlapping the start tag; the end tag must repeat the
    // prefix of the start tag.
    if (inner.size() < gt + 1 + close.size() || inner.substr(inner.size() - close.size()) != close) return false;
    text = inner.substr(gt + 1, inner.size() - close.size() - gt - 1);
    // Any '<' left means a second element, a comment or CDATA, which only the XML parser path
    // handles.
    return text.find('<') == std::string_view::npos;
}

// True for blanks at either end, a newline anywhere or two spaces in a row: " a" and "a  b" need
// the attribute, "a b" does not.
bool needsPreserve(std::string_view t) {
    if (t.empty()) return false;
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    return ws(t.front()) || ws(t.back()) || t.find('\n') != std::string_view::npos || t.find("  ") != std::string_view::npos;
}

void appendT(std::string& out, std::string_view text, const std::string& pre) {
    out += '<';
    out += pre;
    out += needsPreserve(text) ? "t xml:space=\"preserve\">" : "t>";
    appendEscaped(out, text);
    out += "</";
    out += pre;
    out += "t>";
}

}  // namespace

// Takes what stands between <si> and </si>. Plain items get only text, unless their markup must
// also be kept; all others always keep sourceXml, with runs filled in when there are r elements.
SharedString parseStringItem(std::string_view inner, const std::string& file, const std::string& part) {
    auto corrupt = [&](const std::string& why) {
        throw Error(ErrorKind::Corrupt, "文件已损坏：" + file + "（" + part + "：" + why + "）");
    };
    SharedString s;
    std::string_view plain;
    bool preserve = false;
    std::string why;
    if (plainText(inner, plain, preserve)) {
        std::string text;
        // Character references are resolved first and _xHHHH_ escapes after, so the size
        // comparison below sees only what the escapes changed: seven characters shrink to at most
        // three UTF-8 bytes.
        if (!appendCharData(text, plain, why)) corrupt(why);
        s.text = decodeOoxmlEscapes(text);
        // Kept as written when writing the text back would not give the same bytes'
        // meaning: _xHHHH_ escapes, or edge whitespace without xml:space (readers differ on it).
        if (s.text.size() != text.size() || (!preserve && needsPreserve(text))) s.sourceXml = std::string(inner);
        return s;
    }
    // Checked before parsing because pugixml leaves an unknown reference in the text instead of
    // failing.
    if (!checkReferences(inner, why)) corrupt(why);
    s.sourceXml = std::string(inner);
    // The wrapper gives the fragment a single root. Prefixes inside it need no declaration here,
    // as pugixml does not resolve namespaces.
    std::string wrapped = "<si>" + std::string(inner) + "</si>";
    pugi::xml_document doc;
    // Every piece of text stays, blanks beside a CDATA section too.
    if (!doc.load_buffer(wrapped.data(), wrapped.size(), pugi::parse_default | pugi::parse_ws_pcdata))
        corrupt("字符串内容不是有效的 XML");
    // Text outside runs and text of runs join in document order. Other children add nothing to the
    // text but survive in sourceXml.
    forEachChild(doc.document_element(), "", [&](pugi::xml_node c) {
        std::string_view k = localName(c);
        if (k == "t") {
            s.text += textOf(c);
        } else if (k == "r") {
            RichRun run;
            run.text = textOf(child(c, "t"));
            if (pugi::xml_node rpr = child(c, "rPr")) run.font = readFont(rpr);
            s.text += run.text;
            s.runs.push_back(std::move(run));
        }
    });
    s.text = decodeOoxmlEscapes(std::move(s.text));
    for (RichRun& r : s.runs) r.text = decodeOoxmlEscapes(std::move(r.text));
    return s;
}

// The order of the tests is the precedence: sourceXml, then plain text, then runs. Code that
// changes the text or runs of an item must also clear sourceXml, or the old markup is written.
void appendStringItem(std::string& out, const SharedString& s, const std::string& pre) {
    if (!s.sourceXml.empty()) { out += s.sourceXml; return; }
    if (s.runs.empty()) { appendT(out, s.text, pre); return; }
    for (const RichRun& r : s.runs) {
        out += "<" + pre + "r>";
        if (r.font) out += fontXml(*r.font, pre, "rPr");
        appendT(out, r.text, pre);
        out += "</" + pre + "r>";
    }
}

void readSharedStrings(std::string_view xml, StringTable& table, const std::string& file, const std::string& part) {
    auto corrupt = [&](const char* why) {
        throw Error(ErrorKind::Corrupt, "文件已损坏：" + file + "（" + part + "：" + why + "）");
    };
    if (xml.find("<!DOCTYPE") != std::string_view::npos || xml.find("<!ENTITY") != std::string_view::npos)
        corrupt("含有文档类型或实体声明");
    // The root element, and the prefix its children use.
    size_t pos = 0;
    std::string pre;
    while (true) {
        pos = xml.find('<', pos);
        if (pos == std::string_view::npos) corrupt("缺少根元素");
        if (xml.substr(pos, 2) == "<?" || xml.substr(pos, 2) == "<!") { pos = markupEnd(xml, pos); if (pos == std::string_view::npos) corrupt("XML 不完整"); continue; }
        size_t e = pos + 1;
        while (e < xml.size() && xml[e] != ' ' && xml[e] != '>' && xml[e] != '/') ++e;
        std::string_view q = xml.substr(pos + 1, e - pos - 1);
        if (localName(q) != "sst") corrupt("根元素不是 sst");
        // Cuts the three letters of "sst": "x:sst" gives "x:", and a bare "sst" gives an empty
        // prefix.
        pre = std::string(q.substr(0, q.size() - 3));
        break;
    }
    size_t gt = findTagEnd(xml, pos);
    if (gt == std::string_view::npos) corrupt("XML 不完整");
    if (xml[gt - 1] == '/') return;
    // The declared uniqueCount only sizes the table in advance.
    forEachAttribute(xml.substr(pos + 1, gt - pos - 1).substr(3 + pre.size()), [&](std::string_view n, std::string_view v) {
        if (n == "uniqueCount") {
            size_t c = 0;
            // A value with a non-digit or above 50000000 is ignored, which also ends the sum long
            // before it could overflow.
            for (char ch : v) { if (ch < '0' || ch > '9') return; c = c * 10 + size_t(ch - '0'); if (c > 50000000) return; }
            // The size of the part caps the reservation: 8000 bytes reserve at most 1000 entries,
            // whatever count is declared.
            table.reserve(std::min<size_t>(c, xml.size() / 8));
        }
    });
    // The start tag is left open so that "<si>", "<si " and "<si/" all match; the character after
    // it is tested to rule out longer names.
    const std::string open = "<" + pre + "si", close = "</" + pre + "si>";
    const std::string end = "</" + pre + "sst";
    pos = gt + 1;
    while (true) {
        size_t lt = xml.find('<', pos);
        if (lt == std::string_view::npos) corrupt("XML 不完整");
        if (xml.compare(lt, end.size(), end) == 0) break;
        if (xml.compare(lt, open.size(), open) == 0 && (xml[lt + open.size()] == '>' || xml[lt + open.size()] == ' ' || xml[lt + open.size()] == '/')) {
            size_t tagEnd = findTagEnd(xml, lt);
            if (tagEnd == std::string_view::npos) corrupt("XML 不完整");
            // An empty item still takes an entry, because cells refer to strings by position and
            // dropping it would shift every later one.
            if (xml[tagEnd - 1] == '/') { table.appendLoaded(SharedString{}); pos = tagEnd + 1; continue; }
            size_t c = findEndTag(xml, tagEnd + 1, close);  // a CDATA section may hold "</si>"
            if (c == std::string_view::npos) corrupt("XML 不完整");
            table.appendLoaded(parseStringItem(xml.substr(tagEnd + 1, c - tagEnd - 1), file, part));
            pos = c + close.size();
        } else if (xml[lt + 1] == '!' || xml[lt + 1] == '?') {
            pos = markupEnd(xml, lt);
            if (pos == std::string_view::npos) corrupt("XML 不完整");
        } else {
            // extLst and the like: skip the element.
            size_t tagEnd = findTagEnd(xml, lt);
            if (tagEnd == std::string_view::npos) corrupt("XML 不完整");
            pos = tagEnd + 1;
            // An end tag or self-closing element is stepped over alone; otherwise the content is
            // skipped too, so an si inside an extension is not taken for a string.
            if (xml[tagEnd - 1] != '/' && xml[lt + 1] != '/' && xml[lt + 1] != '!' && xml[lt + 1] != '?') {
                size_t ne = lt + 1;
                while (ne < tagEnd && xml[ne] != ' ' && xml[ne] != '>') ++ne;
                std::string closeTag = "</" + std::string(xml.substr(lt + 1, ne - lt - 1)) + ">";
                size_t ce = xml.find(closeTag, pos);
                if (ce == std::string_view::npos) corrupt("XML 不完整");
                pos = ce + closeTag.size();
            }
        }
    }
    // Reached only after the end tag of the root; an error thrown earlier leaves the items read so
    // far in the table without this mark.
    table.markLoaded();
}

// With order, output position i holds table entry order[i]: {5, 2} writes entry 5 as string 0 and
// entry 2 as string 1, so cells must use the new positions. Without it the whole table is written
// in its own order.
std::string writeSharedStrings(const StringTable& table, std::string_view sourceXml, const std::string& mainNs,
                               const std::vector<std::string>& prefixes, const std::vector<uint32_t>* order) {
    std::string pre;
    std::string root;
    // Keep the source's root start tag (namespace declarations), with counts rewritten.
    if (!sourceXml.empty()) {
        size_t lt = sourceXml.find('<');
        while (lt != std::string_view::npos && (sourceXml[lt + 1] == '?' || sourceXml[lt + 1] == '!'))
            lt = sourceXml.find('<', lt + 1);
        if (lt != std::string_view::npos) {
            size_t e = lt + 1;
            while (e < sourceXml.size() && sourceXml[e] != ' ' && sourceXml[e] != '>' && sourceXml[e] != '/') ++e;
            std::string_view q = sourceXml.substr(lt + 1, e - lt - 1);
            size_t gt = findTagEnd(sourceXml, lt);
            // Prefix and root are set together; if the source root is not sst, both stay empty and
            // the unprefixed default below applies.
            if (localName(q) == "sst" && gt != std::string_view::npos) {
                pre = std::string(q.substr(0, q.size() - 3));
                root = "<" + std::string(q);
                std::string_view body = sourceXml.substr(e, gt - e);
                // A self-closing root loses its slash, since an end tag is always written.
                if (!body.empty() && body.back() == '/') body.remove_suffix(1);
                forEachAttribute(body, [&](std::string_view n, std::string_view v) {
                    // Neither count is copied: uniqueCount is computed anew below, and count is
                    // left out.
                    if (n == "count" || n == "uniqueCount") return;
                    root += " " + std::string(n) + "=\"" + std::string(v) + "\"";
                });
            }
        }
    }
    if (root.empty()) root = "<sst xmlns=\"" + mainNs + "\"";
    for (const std::string& p : prefixes) {
        // "x:" becomes " xmlns:x=". Items written from sourceXml keep their own prefixes, which
        // the root must declare for the part to be well-formed in namespaces. The leading space
        // matches how the attributes were rebuilt above, so a prefix already declared is not
        // repeated.
        std::string decl = " xmlns:" + p.substr(0, p.size() - 1) + "=";
        if (!p.empty() && root.find(decl) == std::string::npos) root += decl + "\"" + mainNs + "\"";
    }
    const size_t n = order ? order->size() : table.size();
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
    out += root + " uniqueCount=\"" + std::to_string(n) + "\">";
    const std::string open = "<" + pre + "si>", close = "</" + pre + "si>";
    for (size_t i = 0; i < n; ++i) {
        out += open;
        appendStringItem(out, table.at(order ? (*order)[i] : uint32_t(i)), pre);
        out += close;
    }
    out += "</" + pre + "sst>";
    return out;
}

}  // namespace korvane::engine::xlsx
