#pragma once
// pugixml helpers for the small package parts (workbook, styles, relationships,
// content types). pugixml does not resolve namespaces, so elements and
// attributes are matched by local name, and prefixed attributes such as r:id by
// the prefix the document declares for the namespace.

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace korvane::engine::xlsx {

// Parses a part. Throws korvane::Error(Corrupt) "文件已损坏：FILE（PART: reason）"
// on broken XML, on references an XML parser refuses (pugixml lets &#0; and undeclared
// entities through) and on document type declarations (entities are never expanded).
void parseXml(pugi::xml_document& doc, std::string_view xml, const std::string& file, const std::string& part);

// The whole document (or one node and what it holds) as text, declaration included,
// without reformatting. Text is escaped so that a reader gets it back exactly: a
// carriage return in element content is written "&#13;" (pugixml's own writer leaves it
// bare, and a reader takes a bare one for a line end).
std::string serialize(const pugi::xml_node& node);

// The text of an element as a reader gets it: its text and CDATA children together
// (pugixml's text() gives only the first of them).
std::string textOf(const pugi::xml_node& n);
// Replaces the text and CDATA children of an element by one text child.
void setTextOf(pugi::xml_node n, const std::string& text);

std::string_view localName(const pugi::xml_node& n);
std::string_view prefixOf(const pugi::xml_node& n);  // "x:" or ""

// First child element with this local name (null handle when none).
pugi::xml_node child(const pugi::xml_node& n, std::string_view local);
// Attribute by local name, ignoring its prefix (null when none).
pugi::xml_attribute attr(const pugi::xml_node& n, std::string_view local);
// The relationship id attribute (r:id and the like) of an element.
pugi::xml_attribute relIdAttr(const pugi::xml_node& n);

// "1"/"true" -> true, "0"/"false" -> false, absent -> fallback.
bool boolAttr(const pugi::xml_node& n, std::string_view local, bool fallback);

// Iterates the element children whose local name is `local` (all when empty).
template <class F>
void forEachChild(const pugi::xml_node& n, std::string_view local, F&& f) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && (local.empty() || localName(c) == local)) f(c);
}

}  // namespace korvane::engine::xlsx
