/*
 * Works out which slicer and timeline caches no reached slicer or timeline part names any more,
 * and strips their entries from the workbook XML. unusedSlicerCaches first gathers the cache names
 * in use, then checks the workbook's internal cache relationships against them. Its result feeds
 * removeSlicerCaches, which edits the given document in place. Where a part cannot be parsed, the
 * search errs towards keeping caches.
 */
#include "engine/xlsx/slicer_caches.h"

#include <algorithm>
#include <set>

#include "engine/xlsx/xml_doc.h"

namespace korvane::engine::xlsx {

namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool parse(pugi::xml_document& doc, const std::string& xml) {
    return !xml.empty() && doc.load_buffer(xml.data(), xml.size(), pugi::parse_default);
}

template <class F>
void walk(pugi::xml_node n, F&& f) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) {
            f(c);
            walk(c, f);
        }
}

}  // namespace

UnusedCaches unusedSlicerCaches(const Reach& reach, const Relationships& workbookRels, const ContentTypes& types,
                                const std::function<std::string(const std::string&)>& partText) {
    // The caches the slicers and timelines still on a sheet name.
    std::set<std::string> named;
    for (const std::string& part : reach.parts) {
        std::string type = types.typeOf(part);
        if (!endsWith(type, ".slicer+xml") && !endsWith(type, ".timeline+xml")) continue;
        pugi::xml_document doc;
        if (!parse(doc, partText(part))) return {};  // unreadable: nothing is known to be unused
        // The lookup covers descendants of the root at any depth, so the nesting of the elements
        // does not matter.
        walk(doc.document_element(), [&](pugi::xml_node n) {
            if (pugi::xml_attribute c = attr(n, "cache")) named.insert(c.value());
        });
    }
    UnusedCaches unused;
    for (const Relationship& r : workbookRels.items) {
        if (r.external || (!endsWith(r.type, "/slicerCache") && !endsWith(r.type, "/timelineCache"))) continue;
        pugi::xml_document doc;
        // A cache whose own part cannot be parsed, or whose root has no name, stays in the
        // workbook.
        if (!parse(doc, partText(r.part))) continue;
        std::string name = attr(doc.document_element(), "name").value();
        if (name.empty() || named.count(name)) continue;
        // Both lists grow together, so empty() can test relIds alone.
        unused.relIds.push_back(r.id);
        unused.names.push_back(name);
    }
    return unused;
}

void removeSlicerCaches(pugi::xml_document& workbook, const UnusedCaches& caches) {
    if (caches.empty()) return;
    pugi::xml_node root = workbook.document_element();
    auto listed = [](const std::vector<std::string>& list, std::string_view v) {
        return std::find(list.begin(), list.end(), v) != list.end();
    };
    // <x14:slicerCache r:id>, <x15:timelineCacheRef r:id> … in the extensions.
    std::vector<pugi::xml_node> gone;
    // Matches are collected before anything is removed: walk still needs a node to reach its next
    // sibling.
    walk(child(root, "extLst"), [&](pugi::xml_node n) {
        if (pugi::xml_attribute id = relIdAttr(n); id && listed(caches.relIds, id.value())) gone.push_back(n);
    });
    for (pugi::xml_node n : gone) {
        pugi::xml_node list = n.parent();
        list.remove_child(n);
        // A list left empty goes, and the extension it was all of.
        for (pugi::xml_node holder = list; holder && localName(holder) != "extLst";) {
            // Climbs from the list towards extLst, fetching the parent first because holder is
            // gone once removed. With extLst > ext > list and a single entry, list goes, then ext;
            // a second entry in list stops the climb at once.
            pugi::xml_node up = holder.parent();
            bool empty = true;
            for (pugi::xml_node c = holder.first_child(); c; c = c.next_sibling()) empty &= c.type() != pugi::node_element;
            if (!empty) break;
            up.remove_child(holder);
            holder = up;
        }
    }
    if (pugi::xml_node ext = child(root, "extLst"); ext && !ext.first_child()) root.remove_child(ext);
    if (pugi::xml_node names = child(root, "definedNames")) {
        std::vector<pugi::xml_node> doomed;
        forEachChild(names, "definedName", [&](pugi::xml_node d) {
            if (listed(caches.names, attr(d, "name").value())) doomed.push_back(d);
        });
        for (pugi::xml_node d : doomed) names.remove_child(d);
        if (!child(names, "definedName")) root.remove_child(names);
    }
}

}  // namespace korvane::engine::xlsx
