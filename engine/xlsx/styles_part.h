#pragma once
// styles.xml: read into the model's StyleTable, and written back by patching the
// source part (entries added since load are appended, counts updated, everything
// else kept), or from scratch for a new workbook.

#include <pugixml.hpp>

#include <string>
#include <vector>
#include <string_view>

#include "engine/model/styles.h"

namespace korvane::engine::xlsx {

void readStyles(std::string_view xml, StyleTable& styles, const std::string& file, const std::string& part);

// The <dxf> elements of a style sheet, in order, as StyleTable::addedDifferentials
// holds them: the main namespace's prefix taken off, elements of other namespaces
// (extensions) left out.
std::vector<std::string> readDifferentials(std::string_view xml);

// The part with the entries past styles.original (and the added differential formats)
// appended. An empty source gives a complete part for a new workbook (mainNs is its
// namespace).
std::string writeStyles(std::string_view sourceXml, const StyleTable& styles, const std::string& mainNs,
                        const std::string& file);

// Font of a <font> or <rPr> element (rich text runs use the same children, rFont for name).
Font readFont(const pugi::xml_node& n);
// "<font>…</font>" or "<rPr>…</rPr>" with the given element prefix.
std::string fontXml(const Font& f, const std::string& prefix, const char* element);

}  // namespace korvane::engine::xlsx
