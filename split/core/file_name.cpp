#include "split/core/file_name.h"

namespace korvane::split {

namespace {

bool forbiddenInName(char c) {
    switch (c) {
        case '/': case '\\': case ':': case '*': case '?':
        case '"': case '<': case '>': case '|':
            return true;
        default:
            return static_cast<unsigned char>(c) < 0x20;  // NUL and the control characters
    }
}

}  // namespace

std::string sanitizeFileNamePart(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (forbiddenInName(c)) c = '_';
    return out;
}

std::string fileNameText(const std::string& text) {
    bool namesSomething = false;
    for (char c : text) namesSomething |= c != '.' && c != ' ' && !forbiddenInName(c);
    if (!namesSomething) return {};
    std::string out = sanitizeFileNamePart(text);
    while (out.back() == '.' || out.back() == ' ') out.pop_back();
    return out;
}

size_t utf16Length(const std::string& utf8) {
    size_t units = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += (c >= 0xF0) ? 2 : 1;      // four-byte sequences need a surrogate pair
    }
    return units;
}

std::string lastPathComponent(const std::string& path) {
    auto sep = path.rfind('/');
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

}  // namespace korvane::split
