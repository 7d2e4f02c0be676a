#include "engine/xlsx/app_properties.h"

#include <pugixml.hpp>

#include "engine/model/text_case.h"
#include "engine/xlsx/xml_doc.h"

namespace korvane::engine::xlsx {

namespace {

struct Group {
    pugi::xml_node heading, count;  // the two variants of a heading pair
    std::vector<pugi::xml_node> titles;
};

std::vector<pugi::xml_node> elements(pugi::xml_node n) {
    std::vector<pugi::xml_node> out;
    forEachChild(n, "", [&](pugi::xml_node c) { out.push_back(c); });
    return out;
}

// The value element inside a <vt:variant> (<vt:lpstr>, <vt:i4> …).
pugi::xml_node valueOf(pugi::xml_node variant) {
    for (pugi::xml_node c = variant.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) return c;
    return {};
}

const SheetFate* fateOf(const std::vector<SheetFate>& sheets, std::string_view name) {
    for (const SheetFate& s : sheets)
        if (equalsIgnoreCase(s.source, std::string(name))) return &s;
    return nullptr;
}

// "Sheet1!Print_Area" -> ("Sheet1", "Print_Area"); "Rate" -> ("", "Rate").
std::pair<std::string, std::string> splitTitle(const std::string& t) {
    size_t bang = t.rfind('!');
    if (bang == std::string::npos) return {"", t};
    std::string sheet = t.substr(0, bang);
    if (sheet.size() >= 2 && sheet.front() == '\'' && sheet.back() == '\'') {
        std::string plain;
        for (size_t i = 1; i + 1 < sheet.size(); ++i) {
            plain += sheet[i];
            if (sheet[i] == '\'' && i + 2 < sheet.size() && sheet[i + 1] == '\'') ++i;
        }
        sheet = plain;
    }
    return {sheet, t.substr(bang + 1)};
}

bool nameNamed(const DefinedName& d, const std::string& title) {
    std::string n = d.name;
    if (n.rfind("_xlnm.", 0) == 0) n = n.substr(6);
    return equalsIgnoreCase(n, title);
}

// A named range still listed: the workbook defines it (in that sheet's scope for
// "Sheet!Name") and no part of what it refers to is gone.
bool nameKept(const std::string& title, const std::vector<SheetFate>& sheets, const std::vector<DefinedName>& names,
              std::string& renamed) {
    auto [sheet, name] = splitTitle(title);
    renamed = title;
    int32_t scope = -1;
    if (!sheet.empty()) {
        const SheetFate* f = fateOf(sheets, sheet);
        if (f && !f->now) return false;
        // The scope is the sheet's position among those that remain.
        int32_t index = 0;
        bool found = false;
        for (const SheetFate& s : sheets) {
            if (!s.now) continue;
            if (equalsIgnoreCase(s.source, sheet)) {
                found = true;
                if (*s.now != s.source) renamed = *s.now + "!" + name;
                break;
            }
            ++index;
        }
        if (!found) return true;  // not a sheet we know of: left as it is
        scope = index;
    }
    for (const DefinedName& d : names)
        if (d.localSheet == scope && nameNamed(d, name)) return d.formula.find("#REF!") == std::string::npos;
    return false;
}

void setSize(pugi::xml_node vector, size_t n) {
    if (pugi::xml_attribute a = attr(vector, "size")) a.set_value(std::to_string(n).c_str());
}

}  // namespace

std::optional<std::string> keepTitlesOfParts(std::string_view xml, const std::vector<SheetFate>& sheets,
                                             const std::vector<DefinedName>& names, const std::string& file,
                                             const std::string& part) {
    pugi::xml_document doc;
    parseXml(doc, xml, file, part);
    pugi::xml_node root = doc.document_element();
    pugi::xml_node pairs = child(child(root, "HeadingPairs"), "vector");
    pugi::xml_node titles = child(child(root, "TitlesOfParts"), "vector");
    if (!titles) return std::nullopt;

    std::vector<pugi::xml_node> titleNodes = elements(titles);
    std::vector<Group> groups;
    size_t next = 0;
    if (pairs) {
        std::vector<pugi::xml_node> v = elements(pairs);
        for (size_t i = 0; i + 1 < v.size(); i += 2) {
            Group g{v[i], v[i + 1], {}};
            long count = std::max(0LL, valueOf(v[i + 1]).text().as_llong(0));
            for (long k = 0; k < count && next < titleNodes.size(); ++k) g.titles.push_back(titleNodes[next++]);
            groups.push_back(std::move(g));
        }
    }
    if (next < titleNodes.size()) {  // titles no heading counts: judged as a group of their own
        Group rest;
        for (; next < titleNodes.size(); ++next) rest.titles.push_back(titleNodes[next]);
        groups.push_back(std::move(rest));
    }

    bool changed = false;
    for (Group& g : groups) {
        bool sheetGroup = !g.titles.empty();
        for (pugi::xml_node t : g.titles) sheetGroup &= fateOf(sheets, t.text().get()) != nullptr;
        std::vector<pugi::xml_node> kept;
        for (pugi::xml_node t : g.titles) {
            std::string text = t.text().get();
            std::string now = text;
            bool keep;
            if (sheetGroup) {
                const SheetFate* f = fateOf(sheets, text);
                keep = f->now.has_value();
                if (keep) now = *f->now;
            } else {
                keep = nameKept(text, sheets, names, now);
            }
            if (!keep) {
                titles.remove_child(t);
                changed = true;
                continue;
            }
            if (now != text) {
                t.text().set(now.c_str());
                changed = true;
            }
            kept.push_back(t);
        }
        if (kept.size() != g.titles.size() && g.count) {
            if (kept.empty()) {
                pairs.remove_child(g.heading);
                pairs.remove_child(g.count);
            } else {
                valueOf(g.count).text().set(std::to_string(kept.size()).c_str());
            }
        }
        g.titles = std::move(kept);
    }
    if (!changed) return std::nullopt;
    setSize(titles, elements(titles).size());
    if (pairs) setSize(pairs, elements(pairs).size());
    return serialize(doc);
}

}  // namespace korvane::engine::xlsx
