#include "engine/model/external_link.h"

#include <algorithm>
#include <filesystem>

#include "engine/model/text_case.h"

namespace korvane::engine {

namespace {

auto cellLess = [](const ExternalCell& c, std::pair<int32_t, int32_t> at) {
    return c.row < at.first || (c.row == at.first && c.col < at.second);
};

bool hasScheme(std::string_view t) {
    // "http:", "file:" …; a drive letter ("C:") is one character and no scheme.
    size_t colon = t.find(':');
    if (colon == std::string_view::npos || colon < 2) return false;
    for (size_t i = 0; i < colon; ++i) {
        char c = t[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return false;
    }
    return true;
}

bool isDrivePath(std::string_view t) {
    return t.size() >= 2 && t[1] == ':' && ((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z'));
}

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

void ExternalSheet::put(int32_t row, int32_t col, Value value) {
    auto it = std::lower_bound(cells.begin(), cells.end(), std::pair{row, col}, cellLess);
    if (it != cells.end() && it->row == row && it->col == col) it->value = std::move(value);
    else cells.insert(it, ExternalCell{row, col, std::move(value)});
}

const ExternalCell* ExternalSheet::find(int32_t row, int32_t col) const {
    auto it = std::lower_bound(cells.begin(), cells.end(), std::pair{row, col}, cellLess);
    return it != cells.end() && it->row == row && it->col == col ? &*it : nullptr;
}

int32_t ExternalLink::findSheet(std::string_view name) const {
    for (size_t i = 0; i < sheets.size(); ++i)
        if (equalsIgnoreCase(sheets[i].name, name)) return int32_t(i);
    return -1;
}

ExternalSheet& ExternalLink::sheet(std::string_view name) {
    if (int32_t i = findSheet(name); i >= 0) return sheets[size_t(i)];
    sheets.push_back(ExternalSheet{std::string(name), {}, false});
    return sheets.back();
}

std::string escapeLinkTarget(std::string_view path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        bool keep = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("-._~/:\\!$&'()*+,;=@").find(char(c)) != std::string_view::npos;
        if (keep) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string unescapeLinkTarget(std::string_view target) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '%' && i + 2 < target.size()) {
            int a = digit(target[i + 1]), b = digit(target[i + 2]);
            if (a >= 0 && b >= 0) {
                out += char(a * 16 + b);
                i += 2;
                continue;
            }
        }
        out += target[i];
    }
    return out;
}

std::string linkTargetFor(const std::string& linkedPath, const std::string& linkingPath) {
    namespace fs = std::filesystem;
    fs::path linked = fs::path(linkedPath).lexically_normal();
    fs::path folder = fs::path(linkingPath).lexically_normal().parent_path();
    if (!linked.is_absolute()) return escapeLinkTarget(linked.generic_string());
    // Relative, as the spreadsheet program writes a link on the same drive, when the two
    // share a folder below the root: the pair can then move together.
    auto l = linked.begin(), f = folder.begin();
    size_t shared = 0;
    while (l != linked.end() && f != folder.end() && *l == *f) ++l, ++f, ++shared;
    if (folder.is_absolute() && shared >= 2) {
        fs::path rel = linked.lexically_relative(folder);
        if (!rel.empty()) return escapeLinkTarget(rel.generic_string());
    }
    return "file://" + escapeLinkTarget(linked.generic_string());
}

std::string resolveLinkTarget(std::string_view target, const std::string& linkingPath) {
    namespace fs = std::filesystem;
    std::string t = unescapeLinkTarget(target);
    if (t.rfind("file:///", 0) == 0) {
        std::string rest = t.substr(7);  // keeps the leading "/"
        if (isDrivePath(std::string_view(rest).substr(1))) return rest.substr(1);
        return fs::path(rest).lexically_normal().generic_string();
    }
    if (t.rfind("file://", 0) == 0 || hasScheme(t) || isDrivePath(t) || t.rfind("\\\\", 0) == 0) return t;
    std::replace(t.begin(), t.end(), '\\', '/');
    if (!t.empty() && t[0] == '/') return fs::path(t).lexically_normal().generic_string();
    std::string folder = folderOf(linkingPath);
    if (folder.empty()) return t;
    return fs::path(folder + "/" + t).lexically_normal().generic_string();
}

}  // namespace korvane::engine
