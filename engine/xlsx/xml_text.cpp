#include "engine/xlsx/xml_text.h"

#include "engine/model/utf.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace korvane::engine::xlsx {

void appendEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
}

void appendEscapedAttr(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            case '\t': out += "&#9;"; break;
            default: out += c;
        }
    }
}

std::string escapeAttr(std::string_view text) {
    std::string s;
    appendEscapedAttr(s, text);
    return s;
}

namespace {
// Literal text as an XML processor hands it on: line ends "\r\n" and "\r" become "\n"
// (a "&#13;" reference still gives a carriage return).
void appendLiteral(std::string& out, std::string_view t) {
    if (t.find('\r') == std::string_view::npos) { out.append(t); return; }
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '\r') { out += t[i]; continue; }
        out += '\n';
        if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
    }
}

bool isXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The reference starting at text[amp] as written, shortened for a message.
std::string shownReference(std::string_view t, size_t amp, size_t end) {
    constexpr size_t kShown = 16;
    end = std::min(end, t.size());
    if (end - amp <= kShown) return std::string(t.substr(amp, end - amp));
    return std::string(t.substr(amp, kShown)) + "…";
}

// Literal text of an attribute value: line ends and tabs read as spaces (a "\r\n" as one).
void appendNormalisedLiteral(std::string& out, std::string_view t) {
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c == '\r') {
            out += ' ';
            if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
        } else {
            out += c == '\n' || c == '\t' ? ' ' : c;
        }
    }
}

template <class Literal>
bool appendDecoded(std::string& out, std::string_view raw, std::string& why, Literal&& literal) {
    size_t i = 0;
    while (true) {
        size_t amp = raw.find('&', i);
        literal(out, raw.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i));
        if (amp == std::string_view::npos) return true;
        i = appendReference(out, raw, amp, why);
        if (i == std::string_view::npos) return false;
    }
}

}  // namespace

size_t appendReference(std::string& out, std::string_view t, size_t amp, std::string& why) {
    const size_t n = t.size();
    size_t i = amp + 1;
    if (i < n && t[i] == '#') {
        ++i;
        const bool hex = i < n && t[i] == 'x';
        if (hex) ++i;
        const size_t digits = i;
        uint32_t cp = 0;
        bool tooBig = false;
        for (; i < n; ++i) {
            char c = t[i];
            uint32_t d;
            if (c >= '0' && c <= '9') d = uint32_t(c - '0');
            else if (hex && c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F') d = uint32_t(c - 'A' + 10);
            else break;
            // Leading zeros are allowed, so the digits may run long; the value stops growing.
            if (!tooBig) {
                cp = cp * (hex ? 16 : 10) + d;
                tooBig = cp > 0x10FFFF;
            }
        }
        if (i == digits || i >= n || t[i] != ';') {
            why = "字符引用格式错误（" + shownReference(t, amp, i < n && t[i] == ';' ? i + 1 : i) + "）";
            return std::string_view::npos;
        }
        if (tooBig || !isXmlChar(cp)) {
            why = "字符引用指向 XML 不允许的字符（" + shownReference(t, amp, i + 1) + "）";
            return std::string_view::npos;
        }
        appendUtf8(cp, out);
        return i + 1;
    }
    // A named entity: only the predefined five exist (no document type may declare more).
    constexpr size_t kLongestName = 32;
    const size_t name = i;
    while (i < n && i - name <= kLongestName && t[i] != ';' && t[i] != '&' && t[i] != '<' && t[i] != '"' &&
           t[i] != '\'' && t[i] != ' ' && t[i] != '\t' && t[i] != '\n' && t[i] != '\r')
        ++i;
    if (i >= n || t[i] != ';' || i == name) {
        why = "“&”后不是完整的实体或字符引用（" + shownReference(t, amp, i < n && t[i] == ';' ? i + 1 : i) + "）";
        return std::string_view::npos;
    }
    std::string_view ent = t.substr(name, i - name);
    if (ent == "amp") out += '&';
    else if (ent == "lt") out += '<';
    else if (ent == "gt") out += '>';
    else if (ent == "quot") out += '"';
    else if (ent == "apos") out += '\'';
    else {
        why = "引用了未声明的实体（" + shownReference(t, amp, i + 1) + "）";
        return std::string_view::npos;
    }
    return i + 1;
}

bool appendCharData(std::string& out, std::string_view raw, std::string& why) {
    return appendDecoded(out, raw, why, appendLiteral);
}

bool appendAttributeValue(std::string& out, std::string_view raw, std::string& why) {
    return appendDecoded(out, raw, why, appendNormalisedLiteral);
}

size_t markupEnd(std::string_view text, size_t lt) {
    auto after = [&](std::string_view close, size_t from) {
        size_t e = text.find(close, from);
        return e == std::string_view::npos ? e : e + close.size();
    };
    if (text.compare(lt, 9, "<![CDATA[") == 0) return after("]]>", lt + 9);
    if (text.compare(lt, 4, "<!--") == 0) return after("-->", lt + 4);
    if (text.compare(lt, 2, "<?") == 0) return after("?>", lt + 2);
    size_t gt = findTagEnd(text, lt);
    return gt == std::string_view::npos ? gt : gt + 1;
}

bool appendContent(std::string& out, std::string_view raw, std::string& why) {
    size_t i = 0;
    while (true) {
        size_t lt = raw.find('<', i);
        if (!appendCharData(out, raw.substr(i, lt == std::string_view::npos ? lt : lt - i), why)) return false;
        if (lt == std::string_view::npos) return true;
        bool cdata = raw.compare(lt, 9, "<![CDATA[") == 0;
        if (!cdata && raw.compare(lt, 4, "<!--") != 0 && raw.compare(lt, 2, "<?") != 0) {
            why = "文本中含有子元素";
            return false;
        }
        size_t e = markupEnd(raw, lt);
        if (e == std::string_view::npos) {
            why = cdata ? "CDATA 段不完整" : "注释或处理指令不完整";
            return false;
        }
        if (cdata) appendLiteral(out, raw.substr(lt + 9, e - 3 - (lt + 9)));
        i = e;
    }
}

bool checkReferences(std::string_view xml, std::string& why) {
    std::string scratch;
    size_t i = 0;
    while ((i = xml.find_first_of("&<", i)) != std::string_view::npos) {
        if (xml[i] == '<') {
            if (i + 1 < xml.size() && (xml[i + 1] == '!' || xml[i + 1] == '?')) {
                size_t e = markupEnd(xml, i);
                if (e == std::string_view::npos) {
                    why = xml.compare(i, 9, "<![CDATA[") == 0 ? "CDATA 段不完整" : "注释或处理指令不完整";
                    return false;
                }
                i = e;
            } else {
                ++i;
            }
            continue;
        }
        scratch.clear();
        i = appendReference(scratch, xml, i, why);
        if (i == std::string_view::npos) return false;
    }
    return true;
}

size_t findEndTag(std::string_view text, size_t from, std::string_view closeTag) {
    size_t close = text.find(closeTag, from);
    size_t pos = from;
    // Markup openings before the candidate end tag; each is searched for once over
    // text not searched before, so the whole walk stays linear.
    size_t bang = std::string_view::npos, query = std::string_view::npos;
    bool fresh = true;
    while (close != std::string_view::npos) {
        std::string_view before = text.substr(0, close);
        if (fresh || (bang != std::string_view::npos && bang < pos)) bang = before.find("<!", pos);
        if (fresh || (query != std::string_view::npos && query < pos)) query = before.find("<?", pos);
        fresh = false;
        size_t m = std::min(bang, query);
        if (m == std::string_view::npos) return close;
        size_t e = markupEnd(text, m);
        if (e == std::string_view::npos) return e;
        pos = e;
        if (close < pos) {
            close = text.find(closeTag, pos);
            fresh = true;
        }
    }
    return close;
}

void appendUnescaped(std::string& out, std::string_view t) {
    size_t i = 0;
    while (i < t.size()) {
        size_t amp = t.find('&', i);
        if (amp == std::string_view::npos) { appendLiteral(out, t.substr(i)); return; }
        appendLiteral(out, t.substr(i, amp - i));
        size_t semi = t.find(';', amp);
        if (semi == std::string_view::npos || semi - amp > 12) { out += '&'; i = amp + 1; continue; }
        std::string_view ent = t.substr(amp + 1, semi - amp - 1);
        if (ent == "amp") out += '&';
        else if (ent == "lt") out += '<';
        else if (ent == "gt") out += '>';
        else if (ent == "quot") out += '"';
        else if (ent == "apos") out += '\'';
        else if (ent.size() > 1 && ent[0] == '#') {
            uint32_t cp = 0;
            bool hex = ent[1] == 'x' || ent[1] == 'X';
            std::string_view digits = ent.substr(hex ? 2 : 1);
            auto r = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
            if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || cp > 0x10FFFF) {
                out.append(t.substr(amp, semi - amp + 1));
            } else {
                appendUtf8(cp, out);
            }
        } else {
            out.append(t.substr(amp, semi - amp + 1));  // unknown entity: kept literally, never expanded
        }
        i = semi + 1;
    }
}

std::string unescape(std::string_view text) {
    if (text.find('&') == std::string_view::npos && text.find('\r') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    appendUnescaped(out, text);
    return out;
}

std::string decodeOoxmlEscapes(std::string text) {
    size_t p = text.find("_x");
    if (p == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    while (p != std::string::npos) {
        if (p + 7 <= text.size() && text[p + 6] == '_' && isHex(text[p + 2]) && isHex(text[p + 3]) &&
            isHex(text[p + 4]) && isHex(text[p + 5])) {
            out.append(text, i, p - i);
            uint32_t cp = 0;
            std::from_chars(text.data() + p + 2, text.data() + p + 6, cp, 16);
            appendUtf8(cp, out);
            i = p + 7;
            p = text.find("_x", i);
        } else {
            p = text.find("_x", p + 1);
        }
    }
    out.append(text, i, std::string::npos);
    return out;
}

std::string_view localName(std::string_view qname) {
    size_t c = qname.find(':');
    return c == std::string_view::npos ? qname : qname.substr(c + 1);
}

size_t findTagEnd(std::string_view text, size_t from) {
    for (size_t i = from; i < text.size(); ++i) {
        char c = text[i];
        if (c == '>') return i;
        if (c == '"' || c == '\'') {
            size_t q = text.find(c, i + 1);
            if (q == std::string_view::npos) return std::string_view::npos;
            i = q;
        }
    }
    return std::string_view::npos;
}

}  // namespace korvane::engine::xlsx
