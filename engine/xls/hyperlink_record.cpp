#include "engine/xls/hyperlink_record.h"

#include <cstring>

#include "engine/model/utf.h"
#include "engine/xls/byte_reader.h"

namespace korvane::engine::xls {

namespace {

// The class ids the record names, as their bytes are stored.
constexpr unsigned char kHlinkClsid[16] = {0xD0, 0xC9, 0xEA, 0x79, 0xF9, 0xBA, 0xCE, 0x11,
                                           0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B};
constexpr unsigned char kUrlMoniker[16] = {0xE0, 0xC9, 0xEA, 0x79, 0xF9, 0xBA, 0xCE, 0x11,
                                           0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B};
constexpr unsigned char kFileMoniker[16] = {0x03, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Hyperlink Object flags.
constexpr uint32_t kHasMoniker = 0x01, kIsAbsolute = 0x02, kHasLocation = 0x08, kHasDisplayName = 0x10,
                   kHasGuid = 0x20, kHasCreationTime = 0x40, kHasFrameName = 0x80, kMonikerAsString = 0x100;

void put16(std::string& s, uint16_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8);
}
void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}
void putUnits(std::string& s, const std::u16string& u) {
    for (char16_t c : u) put16(s, uint16_t(c));
}

// HyperlinkString: a count of characters with the closing null, then UTF-16.
std::string readLinkString(ByteReader& r) {
    uint32_t n = r.u32();
    if (n > r.remaining() / 2) throw Malformed("超链接的文字长度超出记录");
    std::u16string u;
    for (uint32_t i = 0; i < n; ++i) u += char16_t(r.u16());
    while (!u.empty() && u.back() == 0) u.pop_back();
    return toUtf8(u);
}
void putLinkString(std::string& s, const std::string& utf8) {
    std::u16string u = toUtf16(utf8);
    put32(s, uint32_t(u.size() + 1));
    putUnits(s, u);
    put16(s, 0);
}

bool sameId(ByteReader& r, const unsigned char (&id)[16]) {
    r.need(16);
    return std::memcmp(r.here(), id, 16) == 0;
}

// "../" repeated cAnti times, then the path: what a file moniker names, in the form a
// package's link address takes.
std::string readFileMoniker(ByteReader& r) {
    uint16_t anti = r.u16();
    uint32_t ansiLength = r.u32();
    r.need(ansiLength);
    std::string ansi;
    for (uint32_t i = 0; i < ansiLength; ++i) {
        uint8_t b = r.here()[i];
        if (b == 0) break;
        appendUtf8(b, ansi);  // the system code page; the Unicode path below wins when present
    }
    r.skip(ansiLength);
    r.skip(2 + 2 + 16 + 4);  // endServer, versionNumber, reserved
    uint32_t unicodeSize = r.u32();
    std::string path = ansi;
    if (unicodeSize > 0) {
        uint32_t bytes = r.u32();
        r.skip(2);  // usKeyValue
        if (bytes > r.remaining()) throw Malformed("超链接的文件路径长度超出记录");
        std::u16string u;
        for (uint32_t i = 0; i + 1 < bytes; i += 2) u += char16_t(r.u16());
        path = toUtf8(u);
    }
    std::string out;
    for (uint16_t k = 0; k < anti; ++k) out += "../";
    return out + path;
}

// An absolute path the way a link address names it.
bool isAbsolutePath(const std::string& p) {
    return (p.size() >= 2 && p[1] == ':') || p.rfind("\\\\", 0) == 0 || p.rfind("//", 0) == 0 ||
           (!p.empty() && p[0] == '/');
}

// "https:", "mailto:", "file:" …: a scheme of two letters or more (one is a drive).
bool hasScheme(const std::string& a) {
    size_t colon = a.find(':');
    if (colon == std::string::npos || colon < 2) return false;
    for (size_t i = 0; i < colon; ++i) {
        char c = a[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::optional<CellLink> readHyperlink(const std::string& hlink) {
    try {
        ByteReader r(reinterpret_cast<const uint8_t*>(hlink.data()), hlink.size());
        CellLink l;
        uint16_t rw1 = r.u16(), rw2 = r.u16(), col1 = r.u16(), col2 = r.u16();
        l.area = {int32_t(rw1) + 1, int32_t(col1) + 1, int32_t(rw2) + 1, int32_t(col2) + 1};
        if (!sameId(r, kHlinkClsid)) return std::nullopt;
        r.skip(16);
        r.skip(4);  // streamVersion
        uint32_t flags = r.u32();
        if (flags & kHasDisplayName) l.display = readLinkString(r);
        if (flags & kHasFrameName) readLinkString(r);
        if (flags & kHasMoniker) {
            if (flags & kMonikerAsString) {
                l.address = readLinkString(r);
            } else if (sameId(r, kUrlMoniker)) {
                r.skip(16);
                uint32_t length = r.u32();
                if (length > r.remaining()) return std::nullopt;
                size_t end = r.pos() + length;
                std::u16string u;
                while (r.pos() + 2 <= end) {
                    char16_t c = char16_t(r.u16());
                    if (c == 0) break;
                    u += c;
                }
                r.seek(end);
                l.address = toUtf8(u);
            } else if (sameId(r, kFileMoniker)) {
                r.skip(16);
                std::string path = readFileMoniker(r);
                // The address form of the package formats: a file URL for an absolute path.
                l.address = isAbsolutePath(path) ? "file:///" + path : path;
            } else {
                return std::nullopt;
            }
        }
        if (flags & kHasLocation) l.location = readLinkString(r);
        if (l.address.empty() && l.location.empty()) return std::nullopt;
        return l;
    } catch (const Malformed&) {
        return std::nullopt;
    }
}

std::string readTooltip(const std::string& tooltip) {
    std::u16string u;
    for (size_t at = 10; at + 1 < tooltip.size(); at += 2) {
        char16_t c = char16_t(uint8_t(tooltip[at]) | (uint8_t(tooltip[at + 1]) << 8));
        if (c == 0) break;
        u += c;
    }
    return toUtf8(u);
}

namespace {

std::string ref8(const Area& a) {
    std::string s;
    put16(s, uint16_t(a.firstRow - 1));
    put16(s, uint16_t(a.lastRow - 1));
    put16(s, uint16_t(a.firstCol - 1));
    put16(s, uint16_t(a.lastCol - 1));
    return s;
}

}  // namespace

std::string hyperlinkBody(const CellLink& link) {
    std::string s = ref8(link.area);
    s.append(reinterpret_cast<const char*>(kHlinkClsid), 16);
    put32(s, 2);  // streamVersion
    std::string address = link.address;
    bool file = !address.empty() && !hasScheme(address);
    uint32_t flags = 0;
    if (!address.empty()) flags |= kHasMoniker;
    if (!address.empty() && (!file || isAbsolutePath(address))) flags |= kIsAbsolute;
    if (!link.display.empty()) flags |= kHasDisplayName;
    if (!link.location.empty()) flags |= kHasLocation;
    put32(s, flags);
    if (!link.display.empty()) putLinkString(s, link.display);
    if (!address.empty() && !file) {
        s.append(reinterpret_cast<const char*>(kUrlMoniker), 16);
        std::u16string u = toUtf16(address);
        put32(s, uint32_t((u.size() + 1) * 2));
        putUnits(s, u);
        put16(s, 0);
    } else if (file) {
        s.append(reinterpret_cast<const char*>(kFileMoniker), 16);
        uint16_t anti = 0;
        while (address.rfind("..\\", 0) == 0 || address.rfind("../", 0) == 0) {
            address.erase(0, 3);
            ++anti;
        }
        std::u16string u = toUtf16(address);
        std::string ansi;
        for (char16_t c : u) ansi += c < 0x80 ? char(c) : '?';
        put16(s, anti);
        put32(s, uint32_t(ansi.size() + 1));
        s += ansi;
        s += '\0';
        put16(s, 0xFFFF);  // endServer
        put16(s, 0xDEAD);  // versionNumber
        s.append(20, '\0');
        // The Unicode path always follows, as the spreadsheet program writes it: readers
        // take the path from it and would otherwise guess the ANSI one's code page.
        put32(s, uint32_t(u.size() * 2 + 6));
        put32(s, uint32_t(u.size() * 2));
        put16(s, 3);
        putUnits(s, u);
    }
    if (!link.location.empty()) putLinkString(s, link.location);
    return s;
}

std::string tooltipBody(const Area& area, const std::string& tip) {
    std::string s;
    put16(s, 0x0800);
    s += ref8(area);
    putUnits(s, toUtf16(tip));
    put16(s, 0);
    return s;
}

}  // namespace korvane::engine::xls
