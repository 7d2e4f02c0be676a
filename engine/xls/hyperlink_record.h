#pragma once
// HLINK and HLINKTOOLTIP records ([MS-XLS] 2.4.140, 2.4.141; the link itself is the
// Hyperlink Object of [MS-OSHARED] 2.3.7.1) read into and written from the neutral
// form of a cell link, for pastes between the two codecs.

#include <optional>
#include <string>

#include "engine/model/sheet.h"

namespace korvane::engine::xls {

// The link an HLINK body holds (its area 1-based); nullopt for a damaged record or one
// whose target is of a kind only the spreadsheet program resolves (composite monikers).
std::optional<CellLink> readHyperlink(const std::string& hlink);
// The tooltip an HLINKTOOLTIP body holds.
std::string readTooltip(const std::string& tooltip);

// The HLINK body for a link: a URL moniker for an address with a scheme (https:,
// mailto:, file: …), a file moniker for a path, none for a place in the workbook.
std::string hyperlinkBody(const CellLink& link);
// The HLINKTOOLTIP body for the link's tip.
std::string tooltipBody(const Area& area, const std::string& tip);

}  // namespace korvane::engine::xls
