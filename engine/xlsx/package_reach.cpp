/*
 * Finds the parts of a source package that can still be reached by following relationships from
 * the package root. The walk asks its caller for the text of each relationships part, parses it,
 * and queues the entries its internal targets name. Two helpers map a relationships part to its
 * owner and a target to an archive entry.
 */
#include "engine/xlsx/package_reach.h"

#include <vector>

#include "engine/zip/zip_archive.h"

namespace korvane::engine::xlsx {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecoded(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> relsSource(const std::string& relsPart) {
    constexpr std::string_view kExt = ".rels";
    if (relsPart.size() < kExt.size() || relsPart.compare(relsPart.size() - kExt.size(), kExt.size(), kExt) != 0)
        return std::nullopt;
    // For "xl/_rels/workbook.xml.rels" the folder is "xl/_rels/" and the name "workbook.xml.rels";
    // cutting "_rels/" and ".rels" leaves "xl/" and "workbook.xml".
    size_t slash = relsPart.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : relsPart.substr(0, slash + 1);
    std::string name = relsPart.substr(slash == std::string::npos ? 0 : slash + 1);
    constexpr std::string_view kRels = "_rels/";
    if (folder.size() < kRels.size() || folder.compare(folder.size() - kRels.size(), kRels.size(), kRels) != 0)
        return std::nullopt;
    std::string base = name.substr(0, name.size() - kExt.size());
    return folder.substr(0, folder.size() - kRels.size()) + base;
}

const zip::Entry* targetEntry(const zip::Archive& src, const std::string& part) {
    if (part.empty()) return nullptr;
    // The name as given goes first, so an entry whose real name contains "%" is found before any
    // decoding is tried.
    if (const zip::Entry* e = src.find(part)) return e;
    if (part.find('%') != std::string::npos) return src.find(percentDecoded(part));
    return nullptr;
}

std::optional<Reach> walkPackage(const zip::Archive& src, const std::function<std::string(const std::string&)>& relsText) {
    Reach reach;
    // The empty name stands for the package itself; it becomes a key in rels but is not added to
    // parts.
    std::vector<std::string> todo = {""};
    while (!todo.empty()) {
        std::string part = todo.back();
        todo.pop_back();
        const std::string relsPart = relsPartFor(part);  // "_rels/.rels" for the package
        std::string text = relsText(relsPart);
        if (text.empty()) continue;
        Relationships rels;
        try {
            rels = parseRelationships(text, part, src.path(), relsPart);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        for (const Relationship& r : rels.items) {
            if (r.external) continue;
            const zip::Entry* e = targetEntry(src, r.part);
            // Only a first visit is queued, so parts that point at each other do not keep the walk
            // going. The entry's own name is stored, not the target's spelling, and targets
            // without an entry are passed over.
            if (e && reach.parts.insert(e->name).second) todo.push_back(e->name);
        }
        // The move must come after the loop, which still reads rels.
        reach.rels.emplace(part, std::move(rels));
    }
    return reach;
}

}  // namespace korvane::engine::xlsx
