#pragma once
// Whether a sheet part, unread, may name a given sheet: what a formula naming another
// sheet must contain, taken once from the part's bytes.
//
// Every reference to another sheet has a "!" right after the sheet's name, so only
// the text before each "!" is kept, as an XML reader sees it (character references
// and the predefined entities decoded: Python writers spell every non-ASCII character
// as "&#25968;"), and far enough back for the longest spelling of a reference's
// sheet names. Where markup (a CDATA section, a comment, a processing instruction)
// stands in such a text the part counts as naming every sheet: a name may be split
// by it.

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::engine::xlsx {

struct MentionText {
    bool anySheet = false;  // the text cannot rule any name out
    std::string windows;    // folded (see mayName), windows separated by NUL
};

MentionText mentionText(std::string_view partXml);

// False only when the part certainly does not name the sheet. Letters compare as the
// spreadsheet program compares sheet names, without case.
bool mayName(const MentionText& text, std::string_view sheetName);

}  // namespace korvane::engine::xlsx
