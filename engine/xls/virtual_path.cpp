#include "engine/xls/virtual_path.h"

#include <algorithm>

#include "engine/model/external_link.h"
#include "engine/model/utf.h"

namespace korvane::engine::xls {

namespace {

constexpr char kEncoded = '\x01', kVolume = '\x01', kSameVolume = '\x02', kDownDir = '\x03', kUpDir = '\x04',
               kLongVolume = '\x05';

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSeparator(char c) { return c == '/' || c == '\\'; }
bool isDrivePath(std::string_view t) { return t.size() >= 2 && isLetter(t[0]) && t[1] == ':'; }
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// "http://…", "ftp://…": a web address, which the target keeps as the file spelled it.
bool isWebAddress(std::string_view t) {
    size_t colon = t.find("://");
    if (colon == std::string_view::npos || colon < 2) return false;
    for (size_t i = 0; i < colon; ++i) {
        char c = t[i];
        if (!(isLetter(c) || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))) return false;
    }
    return !startsWith(t, "file:");
}

// A web address may hold escapes already ("Dept.%20Docs"): they stay, only what a
// relationship target cannot hold is escaped.
std::string escapeWebAddress(std::string_view url) {
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    std::string out;
    size_t plain = 0;
    for (size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '%' && i + 2 < url.size() && hex(url[i + 1]) && hex(url[i + 2])) {
            out += escapeLinkTarget(url.substr(plain, i - plain));
            out.append(url.substr(i, 3));
            i += 2;
            plain = i + 1;
        }
    }
    out += escapeLinkTarget(url.substr(plain));
    return out;
}

// The encoded characters after the volume part: 0x03 stands for a separator, 0x04 for "..\".
std::string pathPart(std::string_view s, char separator) {
    std::string out;
    for (char c : s) {
        if (c == kDownDir) out += separator;
        else if (c == kUpDir) { out += ".."; out += separator; }
        else if (c == kVolume || c == kSameVolume || c == kLongVolume || c == '\x06' || c == '\x07' || c == '\x08') continue;
        else out += c;
    }
    return out;
}

// A path written out as it is (no leading 0x01): usually a bare file name.
std::string plainTarget(std::string_view p) {
    if (isWebAddress(p)) return escapeWebAddress(p);
    if (isDrivePath(p) || startsWith(p, "\\\\")) {
        std::string w(p);
        for (char& c : w)
            if (c == '/') c = '\\';
        return "file:///" + escapeLinkTarget(w);
    }
    std::string path(p);
    for (char& c : path)
        if (c == '\\') c = '/';
    return escapeLinkTarget(path);
}

// Skips one UTF-8 sequence (the count character of a web address).
size_t skipCodePoint(std::string_view s, size_t i) {
    if (i >= s.size()) return i;
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    return i;
}

std::string encodedPath(std::string_view s) {
    std::string out;
    for (char c : s) out += isSeparator(c) ? kDownDir : c;
    return out;
}

// A relative path: ".." steps become 0x04, the other separators 0x03.
std::string encodedRelative(std::string_view path) {
    std::string out;
    size_t i = 0;
    while (i <= path.size()) {
        size_t end = i;
        while (end < path.size() && !isSeparator(path[end])) ++end;
        std::string_view part = path.substr(i, end - i);
        bool last = end >= path.size();
        if (part == "..") {
            out += kUpDir;
        } else if (part != "." && !part.empty()) {
            out.append(part);
            if (!last) out += kDownDir;
        }
        i = end + 1;
    }
    return out;
}

std::string driveOrShare(std::string_view rest) {
    std::string out(1, kEncoded);
    if (isDrivePath(rest)) {
        out += kVolume;
        out += rest[0];
        size_t from = 2;
        while (from < rest.size() && isSeparator(rest[from])) ++from;
        return out + encodedPath(rest.substr(from));
    }
    size_t from = 0;
    while (from < rest.size() && isSeparator(rest[from])) ++from;
    if (from >= 2) return out + kVolume + "@" + encodedPath(rest.substr(from));
    return out + kSameVolume + encodedPath(rest.substr(from));
}

}  // namespace

SupportingPath decodeVirtualPath(std::string_view p) {
    SupportingPath out;
    if (p == std::string_view("\0", 1)) {
        out.kind = SupportingPath::Kind::SameSheet;
        return out;
    }
    if (p == " ") {
        out.kind = SupportingPath::Kind::Unused;
        return out;
    }
    if (p.empty() || p[0] != kEncoded) {
        if (p.find(kDownDir) != std::string_view::npos) {
            // A DDE or OLE link: the application (or class) and the topic (or file).
            out.kind = SupportingPath::Kind::DdeOle;
            for (char c : p) out.target += c == kDownDir ? '|' : c;
            return out;
        }
        out.target = plainTarget(p);
        return out;
    }
    size_t i = 1;
    char code = i < p.size() ? p[i] : '\0';
    if (code == kVolume && i + 1 < p.size()) {
        std::string_view rest = p.substr(i + 2);
        if (p[i + 1] == '@') {
            out.target = "file:///" + escapeLinkTarget("\\\\" + pathPart(rest, '\\'));
        } else {
            std::string drive = std::string(1, p[i + 1]) + ":\\";
            out.target = "file:///" + escapeLinkTarget(drive + pathPart(rest, '\\'));
        }
    } else if (code == kSameVolume) {
        // From the root of the drive the linking workbook is on: a path without a drive,
        // as a relationship target names it ("/Users/li/Rates.xlsx").
        out.target = escapeLinkTarget("/" + pathPart(p.substr(i + 1), '/'));
    } else if (code == kLongVolume) {
        out.target = escapeWebAddress(p.substr(skipCodePoint(p, i + 1)));
    } else if (code == '\x06' || code == '\x07' || code == '\x08') {
        // Excel's start-up and library folders: only the file's path within them is known.
        out.target = escapeLinkTarget(pathPart(p.substr(i + 1), '/'));
    } else {
        out.target = escapeLinkTarget(pathPart(p.substr(i), '/'));
    }
    return out;
}

std::string encodeVirtualPath(std::string_view target) {
    if (isWebAddress(target)) {
        std::string out{kEncoded, kLongVolume};
        appendUtf8(uint32_t(std::min<size_t>(toUtf16(target).size(), 0xFFFF)), out);
        return out + std::string(target);
    }
    std::string t = unescapeLinkTarget(target);
    if (startsWith(t, "file:///")) return driveOrShare(std::string_view(t).substr(8));
    if (startsWith(t, "file://")) return driveOrShare("\\\\" + t.substr(7));
    if (isDrivePath(t) || (!t.empty() && isSeparator(t[0]))) return driveOrShare(t);
    return std::string(1, kEncoded) + encodedRelative(t);
}

}  // namespace korvane::engine::xls
