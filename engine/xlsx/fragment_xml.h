#pragma once
// Reading and writing one kept top-level element of a sheet part (XmlFragment),
// for the code that edits them. Names compare by local name: a part may use a
// prefix for the main namespace ("x:hyperlink").

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace korvane::engine::xlsx::fragment {

inline std::string_view local(std::string_view qname) {
    size_t colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// Whitespace-only text (a rich-text run of one space) and line ends stay as written.
inline constexpr unsigned kParseFlags = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_eol;

inline bool parse(pugi::xml_document& doc, const std::string& xml) {
    return doc.load_buffer(xml.data(), xml.size(), kParseFlags);
}

inline std::string serialize(const pugi::xml_document& doc) {
    struct Sink : pugi::xml_writer {
        std::string s;
        void write(const void* data, size_t size) override { s.append(static_cast<const char*>(data), size); }
    } sink;
    doc.save(sink, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return sink.s;
}

inline pugi::xml_attribute attrByLocal(pugi::xml_node n, std::string_view name) {
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
        if (local(a.name()) == name) return a;
    return {};
}

// Appends a copy of `from` (an element of a part whose main namespace has the prefix
// fromPrefix, "x:" or "") to `into`, under toPrefix. Attributes and elements of other
// namespaces are left out (the target part may not declare them); xml:space stays.
void copyElement(pugi::xml_node into, pugi::xml_node from, const std::string& fromPrefix, const std::string& toPrefix);

}  // namespace korvane::engine::xlsx::fragment
