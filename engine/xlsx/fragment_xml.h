#pragma once
// Reading and writing one kept top-level element of a sheet part (XmlFragment),
// for the code that edits them. Names compare by local name: a part may use a
// prefix for the main namespace ("x:hyperlink").

#include <pugixml.hpp>

#include <string>
#include <string_view>

#include "engine/xlsx/xml_doc.h"

namespace korvane::engine::xlsx::fragment {

inline std::string_view local(std::string_view qname) {
    size_t colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// Whitespace-only text (a rich-text run of one space) stays; line ends read as XML
// reads them ("\r\n" as "\n"), so formula text is what any reader sees. Text an
// element holds in several pieces (around CDATA sections) is read with textOf.
inline constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_ws_pcdata;

inline bool parse(pugi::xml_document& doc, const std::string& xml) {
    return doc.load_buffer(xml.data(), xml.size(), kParseFlags);
}

// Written so that a reader gets every text back exactly (see xlsx::serialize).
inline std::string serialize(const pugi::xml_document& doc) { return xlsx::serialize(doc); }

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
