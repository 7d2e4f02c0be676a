#pragma once
// sharedStrings.xml, and the string items (<si>, and <is> of inline strings) it is made of.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/string_table.h"

namespace korvane::engine::xlsx {

// Parses the inner XML of an <si> or <is>: text (runs concatenated, phonetic runs
// left out), runs of rich text with their fonts. sourceXml keeps the inner XML
// unless it is a plain <t> that writing the text back reproduces. Throws
// korvane::Error(Corrupt) naming file and part when the XML is not well formed.
SharedString parseStringItem(std::string_view inner, const std::string& file, const std::string& part);

// Appends the inner XML for an entry: its sourceXml, else <t> or <r> runs.
void appendStringItem(std::string& out, const SharedString& s, const std::string& prefix);

void readSharedStrings(std::string_view xml, StringTable& table, const std::string& file, const std::string& part);

// The whole part: every entry of the table at its index, or with `order` the entries it
// names, in its order. Entries taken from inline strings keep the element prefix of
// their sheet; `prefixes` ("x:" …) are declared for the main namespace so those entries
// stay bound. Only the root start tag of sourceXml is read.
std::string writeSharedStrings(const StringTable& table, std::string_view sourceXml, const std::string& mainNs,
                               const std::vector<std::string>& prefixes = {},
                               const std::vector<uint32_t>* order = nullptr);

}  // namespace korvane::engine::xlsx
