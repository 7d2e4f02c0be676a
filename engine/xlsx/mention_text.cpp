#include "engine/xlsx/mention_text.h"

#include "engine/model/text_case.h"
#include "engine/xlsx/xml_text.h"

namespace korvane::engine::xlsx {

namespace {

constexpr size_t npos = std::string_view::npos;

// The longest text a reference can put between the start of a sheet's name and its
// "!": two names of 31 characters (a 3-D range), every character a reference of up to
// kLongestReference bytes ("&#x10FFFF;") or a doubled apostrophe written as
// "&apos;&apos;", with quotes and a colon. References longer than that (leading
// zeros) could push a name out of reach: a window holding one rules nothing out.
constexpr size_t kWindow = 1024;
constexpr size_t kLongestReference = 10;

// Both sides fold alike: letter case as sheet names compare, and the blanks an
// attribute value reads as spaces.
std::string fold(std::string_view s) {
    std::string u = upperCase(s);
    for (char& c : u)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return u;
}

// The text of a window as a reader sees it; false when markup or an overlong
// reference leaves it unknown. A window may begin inside a section of markup that
// opened before it: the closing delimiters count as markup too.
bool decodeWindow(std::string_view raw, std::string& out) {
    for (std::string_view markup : {"<!", "<?", "]]>", "-->", "?>"})
        if (raw.find(markup) != npos) return false;
    std::string why;
    size_t i = 0;
    while (true) {
        size_t amp = raw.find('&', i);
        out.append(raw.substr(i, amp == npos ? npos : amp - i));
        if (amp == npos) return true;
        size_t end = appendReference(out, raw, amp, why);
        if (end == npos) {
            // Not well formed: the loader refuses the part when it reads it.
            out += '&';
            i = amp + 1;
            continue;
        }
        if (end - amp > kLongestReference) return false;
        i = end;
    }
}

// Where the text after an XML declaration at the start of the part begins.
size_t afterDeclaration(std::string_view xml) {
    size_t p = xml.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (xml.compare(p, 5, "<?xml") != 0) return 0;
    size_t e = markupEnd(xml, p);
    return e == npos ? 0 : e;
}

}  // namespace

MentionText mentionText(std::string_view xml) {
    MentionText m;
    const size_t start = afterDeclaration(xml);
    size_t covered = start;  // xml[start, covered) is already in the windows
    size_t bang = xml.find('!', start), ref = xml.find("&#", start);
    std::string window;
    while (true) {
        // The next "!" as a reader sees it: written as such, or as a character reference.
        size_t at = 0, end = 0;
        if (ref < bang) {
            std::string ch, why;
            size_t e = appendReference(ch, xml, ref, why);
            if (e == npos || ch != "!") {
                ref = xml.find("&#", ref + 2);
                continue;
            }
            at = ref;
            end = e;
            ref = xml.find("&#", e);
        } else if (bang != npos) {
            at = bang;
            end = bang + 1;
            bang = xml.find('!', end);
            // "<!--", "<![CDATA[": markup, which the windows around it see.
            if (at > 0 && xml[at - 1] == '<') continue;
        } else {
            break;
        }
        size_t from = at > start + kWindow ? at - kWindow : start;
        if (from < covered) from = covered;
        else if (!m.windows.empty()) m.windows += '\0';
        window.clear();
        if (!decodeWindow(xml.substr(from, end - from), window)) {
            m.anySheet = true;
            m.windows.clear();
            return m;
        }
        m.windows += fold(window);
        covered = end;
    }
    return m;
}

bool mayName(const MentionText& text, std::string_view sheetName) {
    if (text.anySheet) return true;
    if (text.windows.empty()) return false;
    // A window inside a CDATA section reads its literal text as if references were
    // decoded: a name that looks like one ("A&amp;B") is not ruled out.
    if (size_t amp = sheetName.find('&'); amp != npos && sheetName.find(';', amp) != npos) return true;
    // Formula text names a sheet as the sheet spells it, its apostrophes doubled inside quotes.
    std::string doubled;
    for (char ch : sheetName) {
        doubled += ch;
        if (ch == '\'') doubled += ch;
    }
    return text.windows.find(fold(sheetName)) != npos || text.windows.find(fold(doubled)) != npos;
}

}  // namespace korvane::engine::xlsx
