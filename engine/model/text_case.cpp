#include "engine/model/text_case.h"

#include <cstdint>

#include "engine/model/utf.h"

namespace korvane::engine {

namespace {

// Decodes one code point at i (advancing i); invalid bytes come back as themselves.
char32_t decode(std::string_view s, size_t& i, bool& ok) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    ok = true;
    if (c < 0x80) { ++i; return c; }
    int extra = c >= 0xF8 ? -1 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (extra < 0 || i + size_t(extra) >= s.size()) { ok = false; ++i; return c; }
    char32_t cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        unsigned char n = static_cast<unsigned char>(s[i + size_t(k)]);
        if ((n & 0xC0) != 0x80) { ok = false; ++i; return c; }
        cp = (cp << 6) | (n & 0x3F);
    }
    i += size_t(extra) + 1;
    return cp;
}

char32_t upper(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 32;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 32;           // Latin-1
    if (c >= 0x100 && c <= 0x17F && (c & 1) && c != 0x131 && c != 0x138 && c != 0x149) return c - 1;  // Latin Extended-A
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;           // Greek
    if (c >= 0x430 && c <= 0x44F) return c - 32;                         // Cyrillic
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    if (c >= 0xFF41 && c <= 0xFF5A) return c - 32;                       // full-width Latin
    return c;
}

}  // namespace

std::string upperCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        bool ok;
        char32_t cp = decode(text, i, ok);
        if (!ok) { out += text[start]; continue; }
        appendUtf8(upper(cp), out);
    }
    return out;
}

// Code point by code point, without building the upper-cased copies: name lookups
// call this for every name of a workbook on every formula that uses one.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (ca < 0x80 && cb < 0x80) {
            if (ca != cb && upper(ca) != upper(cb)) return false;
            ++i;
            ++j;
            continue;
        }
        bool okA, okB;
        char32_t x = decode(a, i, okA), y = decode(b, j, okB);
        if (okA != okB) return false;
        if (okA ? upper(x) != upper(y) : x != y) return false;
    }
    return i == a.size() && j == b.size();
}

size_t utf8Length(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string utf8Prefix(std::string_view text, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == n) return std::string(text.substr(0, i));
            ++count;
        }
    }
    return std::string(text);
}

}  // namespace korvane::engine
