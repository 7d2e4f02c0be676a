#include "engine/xlsx/xml_doc.h"

#include "engine/model/error.h"
#include "engine/xlsx/xml_text.h"

namespace korvane::engine::xlsx {

namespace {
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_declaration | pugi::parse_pi |
                                 pugi::parse_comments | pugi::parse_ws_pcdata_single | pugi::parse_doctype;
}

namespace {
// A part in UTF-16 or UTF-32 (a byte order mark, or NUL bytes around the first '<'),
// which pugixml converts itself: its bytes are not text to check one by one.
bool wideEncoding(std::string_view xml) {
    if (xml.size() < 2) return false;
    auto b = [&](size_t i) { return static_cast<unsigned char>(xml[i]); };
    return (b(0) == 0xFF && b(1) == 0xFE) || (b(0) == 0xFE && b(1) == 0xFF) || b(0) == 0 || b(1) == 0;
}
}  // namespace

void parseXml(pugi::xml_document& doc, std::string_view xml, const std::string& file, const std::string& part) {
    if (std::string why; !wideEncoding(xml) && !checkReferences(xml, why))
        throw Error(ErrorKind::Corrupt, "文件已损坏：" + file + "（" + part + "：" + why + "）");
    pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size(), kParseFlags, pugi::encoding_auto);
    if (!r)
        throw Error(ErrorKind::Corrupt, "文件已损坏：" + file + "（" + part + " 不是有效的 XML：" + r.description() +
                                            "，位置 " + std::to_string(r.offset) + "）");
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_doctype)
            throw Error(ErrorKind::Corrupt, "文件已损坏：" + file + "（" + part + " 含有文档类型或实体声明）");
    if (!doc.document_element())
        throw Error(ErrorKind::Corrupt, "文件已损坏：" + file + "（" + part + " 是空的）");
}

namespace {

void appendAttributes(std::string& out, const pugi::xml_node& n) {
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        out += ' ';
        out += a.name();
        out += "=\"";
        appendEscapedAttr(out, a.value());
        out += '"';
    }
}

void appendNode(std::string& out, const pugi::xml_node& n) {
    switch (n.type()) {
        case pugi::node_document:
            for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) appendNode(out, c);
            break;
        case pugi::node_element:
            out += '<';
            out += n.name();
            appendAttributes(out, n);
            if (!n.first_child()) {
                out += "/>";
                break;
            }
            out += '>';
            for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) appendNode(out, c);
            out += "</";
            out += n.name();
            out += '>';
            break;
        case pugi::node_pcdata: appendEscaped(out, n.value()); break;
        case pugi::node_cdata: {
            // "]]>" cannot stand inside a section: it is split over two.
            std::string_view v = n.value();
            out += "<![CDATA[";
            for (size_t p; (p = v.find("]]>")) != std::string_view::npos; v.remove_prefix(p + 2)) {
                out.append(v.substr(0, p + 2));
                out += "]]><![CDATA[";
            }
            out.append(v);
            out += "]]>";
            break;
        }
        case pugi::node_comment:
            out += "<!--";
            out += n.value();
            out += "-->";
            break;
        case pugi::node_pi:
            out += "<?";
            out += n.name();
            if (*n.value()) {
                out += ' ';
                out += n.value();
            }
            out += "?>";
            break;
        case pugi::node_declaration:
            out += "<?";
            out += n.name();
            appendAttributes(out, n);
            out += "?>";
            break;
        case pugi::node_doctype:
            out += "<!DOCTYPE ";
            out += n.value();
            out += '>';
            break;
        default: break;
    }
}

}  // namespace

std::string serialize(const pugi::xml_node& node) {
    std::string out;
    appendNode(out, node);
    return out;
}

std::string textOf(const pugi::xml_node& n) {
    std::string s;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) s += c.value();
    return s;
}

void setTextOf(pugi::xml_node n, const std::string& text) {
    for (pugi::xml_node c = n.first_child(); c;) {
        pugi::xml_node next = c.next_sibling();
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) n.remove_child(c);
        c = next;
    }
    n.append_child(pugi::node_pcdata).set_value(text.c_str());
}

std::string_view localName(const pugi::xml_node& n) { return xlsx::localName(std::string_view(n.name())); }

std::string_view prefixOf(const pugi::xml_node& n) {
    std::string_view q = n.name();
    size_t c = q.find(':');
    return c == std::string_view::npos ? std::string_view() : q.substr(0, c + 1);
}

pugi::xml_node child(const pugi::xml_node& n, std::string_view local) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && localName(c) == local) return c;
    return {};
}

pugi::xml_attribute attr(const pugi::xml_node& n, std::string_view local) {
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
        if (xlsx::localName(std::string_view(a.name())) == local) return a;
    return {};
}

pugi::xml_attribute relIdAttr(const pugi::xml_node& n) {
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        std::string_view q = a.name();
        size_t c = q.find(':');
        if (c == std::string_view::npos || q.substr(c + 1) != "id") continue;
        std::string decl = "xmlns:" + std::string(q.substr(0, c));
        for (pugi::xml_node p = n; p; p = p.parent()) {
            pugi::xml_attribute d = p.attribute(decl.c_str());
            if (!d) continue;
            std::string_view uri = d.value();
            if (uri.size() >= 14 && uri.substr(uri.size() - 14) == "/relationships") return a;
            break;
        }
    }
    return {};
}

bool boolAttr(const pugi::xml_node& n, std::string_view local, bool fallback) {
    pugi::xml_attribute a = attr(n, local);
    if (!a) return fallback;
    std::string_view v = a.value();
    if (v == "1" || v == "true" || v == "on") return true;
    if (v == "0" || v == "false" || v == "off") return false;
    return fallback;
}

}  // namespace korvane::engine::xlsx
