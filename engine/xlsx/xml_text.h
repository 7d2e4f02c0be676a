#pragma once
// Small XML text tools for the hand-written scanners and writers of the codec:
// escaping, entity decoding and walking the attributes of a start tag.
//
// Only the five predefined entities and character references are decoded (parts
// with a document type declaration are refused, so no other entity is declared).

#include <string>
#include <string_view>

namespace korvane::engine::xlsx {

// Appends text escaped for element content (& < >, and a carriage return, which a
// reader would otherwise take for a line end) or for a quoted attribute (also ", tabs
// and line ends, which a reader would otherwise take for spaces).
void appendEscaped(std::string& out, std::string_view text);
void appendEscapedAttr(std::string& out, std::string_view text);
std::string escapeAttr(std::string_view text);

// Decodes entity and character references of text this codec wrote (a reference
// that is not well formed stays as written).
std::string unescape(std::string_view text);
void appendUnescaped(std::string& out, std::string_view text);

// ---- Text as an XML processor hands it to the application ----
// Each of these gives false, with the reason in `why` (for the codec's damage
// message), where an XML parser refuses the document: a reference to an undeclared
// entity, a character reference to a code point XML does not allow (&#0;, a
// surrogate, beyond U+10FFFF), an "&" that starts no reference, an unfinished CDATA
// section or comment.

// Character data between tags: references decoded, line ends "\r\n" and "\r" read as "\n".
bool appendCharData(std::string& out, std::string_view raw, std::string& why);
// An attribute value as written between its quotes, normalised: literal tabs and
// line ends also read as spaces (a character reference to one stays that character).
bool appendAttributeValue(std::string& out, std::string_view raw, std::string& why);
// The content of an element that holds text only: character data, CDATA sections
// (taken literally), comments and processing instructions (left out). A child
// element is refused as well.
bool appendContent(std::string& out, std::string_view raw, std::string& why);
// Checks the references of a piece of XML (those in CDATA sections and comments are text).
bool checkReferences(std::string_view xml, std::string& why);
// Decodes the reference whose '&' is at text[amp] onto out; returns one past its ';',
// or npos (with why) when it is not well formed.
size_t appendReference(std::string& out, std::string_view text, size_t amp, std::string& why);

// The position of the '<' of `closeTag` ("</x:f>") at or after from, skipping the
// comments, CDATA sections and processing instructions that may hold its text; npos
// when the text ends first.
size_t findEndTag(std::string_view text, size_t from, std::string_view closeTag);
// One past the end of the comment, CDATA section, processing instruction or
// declaration whose '<' is at `lt`; npos when it does not end within text.
size_t markupEnd(std::string_view text, size_t lt);

// Decodes the _xHHHH_ escapes OOXML uses in string content for control characters.
std::string decodeOoxmlEscapes(std::string text);

// Strips a namespace prefix: "x:row" -> "row".
std::string_view localName(std::string_view qname);

// Calls f(name, rawValue) for every attribute of a start tag's body (the text
// between the element name and ">" or "/>"). Values are given as written (escaped).
// Returns false when the body is malformed.
template <class F>
bool forEachAttribute(std::string_view body, F&& f) {
    size_t i = 0, n = body.size();
    while (true) {
        while (i < n && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r')) ++i;
        if (i >= n || body[i] == '/') return true;
        size_t nameStart = i;
        while (i < n && body[i] != '=' && body[i] != ' ' && body[i] != '\t' && body[i] != '\n' && body[i] != '\r') ++i;
        std::string_view name = body.substr(nameStart, i - nameStart);
        while (i < n && body[i] != '=') {
            if (body[i] != ' ' && body[i] != '\t' && body[i] != '\n' && body[i] != '\r') return false;
            ++i;
        }
        if (i >= n) return false;
        ++i;
        while (i < n && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r')) ++i;
        if (i >= n || (body[i] != '"' && body[i] != '\'')) return false;
        char q = body[i++];
        size_t vStart = i;
        while (i < n && body[i] != q) ++i;
        if (i >= n) return false;
        f(name, body.substr(vStart, i - vStart));
        ++i;
    }
}

// The position of the ">" that closes the tag starting at `from` (skipping quoted
// values), or npos when the text ends first.
size_t findTagEnd(std::string_view text, size_t from);

}  // namespace korvane::engine::xlsx
