/*
 * Translates between the root XML of a workbook and the model's sheet list, defined names, date
 * system and tab state. Reading copies values into plain structs and keeps the attributes it has
 * no field for as text. Writing edits the document it is given, so elements it does not touch
 * survive, and puts that attribute text back after the modelled values. New elements are placed
 * behind the siblings that must precede them, because the schema fixes the order of the children.
 */
#include "engine/xlsx/workbook_part.h"

#include <algorithm>

#include "engine/xlsx/xml_doc.h"
#include "engine/xlsx/xml_text.h"

namespace korvane::engine::xlsx {

namespace {

// Sets attributes from verbatim attribute text (` a="1" b="x"`).
void applyAttrText(pugi::xml_node n, std::string_view text) {
    // Attributes already on the node win, so callers set the modelled ones first and a repeated
    // name in the text cannot override them. Values are unescaped here because pugixml escapes
    // them again when it serializes.
    forEachAttribute(text, [&](std::string_view name, std::string_view value) {
        std::string key(name);
        if (!n.attribute(key.c_str())) n.append_attribute(key.c_str()).set_value(unescape(value).c_str());
    });
}

// Builds the text that applyAttrText takes apart again: one space before each attribute, values
// escaped. The known names are compared with the full qualified name. With skipRelId the
// relationship id is left out under whatever prefix it has, as the writer sets it from relId.
std::string attrsExcept(const pugi::xml_node& n, std::initializer_list<std::string_view> known, bool skipRelId) {
    std::string s;
    pugi::xml_attribute rid = relIdAttr(n);
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        if (skipRelId && a == rid) continue;
        std::string_view q = a.name();
        bool isKnown = false;
        for (auto k : known) isKnown |= q == k;
        if (isKnown) continue;
        s += " ";
        s += q;
        s += "=\"";
        appendEscapedAttr(s, a.value());
        s += "\"";
    }
    return s;
}

// The prefix the document declares for the relationships namespace, declaring "r" when none.
std::string relPrefix(pugi::xml_node root, const Dialect& dialect) {
    for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute()) {
        std::string_view q = a.name();
        std::string_view v = a.value();
        // "/relationships" is 14 characters long. Comparing just the end of the namespace accepts
        // the strict and the transitional form alike; from "xmlns:r" the part after the sixth
        // character, "r", is returned.
        if (q.substr(0, 6) == "xmlns:" && v.size() >= 14 && v.substr(v.size() - 14) == "/relationships")
            return std::string(q.substr(6));
    }
    root.append_attribute("xmlns:r").set_value(dialect.relNs().c_str());
    return "r";
}

// The after list is in schema order and the last name found becomes the anchor. With fileVersion
// and workbookPr present, a new bookViews lands behind workbookPr; with none of them present it
// becomes the first child.
pugi::xml_node ensureChild(pugi::xml_node root, std::string_view name, std::initializer_list<std::string_view> after,
                           const std::string& pre) {
    if (pugi::xml_node n = child(root, name)) return n;
    std::string qname = pre + std::string(name);
    pugi::xml_node anchor;
    for (auto a : after)
        if (pugi::xml_node n = child(root, a)) anchor = n;
    return anchor ? root.insert_child_after(qname.c_str(), anchor) : root.prepend_child(qname.c_str());
}

}  // namespace

// Absent elements and attributes are no error here: they read as false, 0 or an empty string. The
// caller decides whether an empty sheet list is acceptable.
WorkbookInfo readWorkbookXml(const pugi::xml_document& doc) {
    WorkbookInfo info;
    pugi::xml_node root = doc.document_element();
    info.date1904 = boolAttr(child(root, "workbookPr"), "date1904", false);
    if (pugi::xml_node v = child(child(root, "bookViews"), "workbookView")) {
        info.activeTab = attr(v, "activeTab").as_uint(0);
        info.firstSheet = attr(v, "firstSheet").as_uint(0);
    }
    forEachChild(child(root, "sheets"), "sheet", [&](pugi::xml_node n) {
        SheetEntry e;
        e.name = attr(n, "name").value();
        e.sheetId = attr(n, "sheetId").as_uint(0);
        e.relId = relIdAttr(n).value();
        std::string_view st = attr(n, "state").value();
        // A missing or unrecognised state counts as visible.
        e.visibility = st == "hidden" ? Visibility::Hidden : st == "veryHidden" ? Visibility::VeryHidden : Visibility::Visible;
        e.extraAttrs = attrsExcept(n, {"name", "sheetId", "state"}, true);
        info.sheets.push_back(std::move(e));
    });
    forEachChild(child(root, "externalReferences"), "externalReference",
                 [&](pugi::xml_node n) { info.externalReferences.push_back(relIdAttr(n).value()); });
    forEachChild(child(root, "definedNames"), "definedName", [&](pugi::xml_node n) {
        DefinedName d;
        d.name = attr(n, "name").value();
        d.formula = textOf(n);
        // Without the attribute localSheet keeps its initial value. The writer emits localSheetId
        // for values from 0 up, so a negative number stands for a name that belongs to the whole
        // workbook.
        if (auto a = attr(n, "localSheetId")) d.localSheet = a.as_int(-1);
        d.hidden = boolAttr(n, "hidden", false);
        d.extra = attrsExcept(n, {"name", "localSheetId", "hidden"}, false);
        info.names.push_back(std::move(d));
    });
    return info;
}

void updateWorkbookXml(pugi::xml_document& doc, const Workbook& wb, const std::vector<SheetEntry>& sheets,
                       const Dialect& dialect) {
    pugi::xml_node root = doc.document_element();
    std::string pre(prefixOf(root));
    std::string rp = relPrefix(root, dialect);

    pugi::xml_node pr = ensureChild(root, "workbookPr", {"fileVersion", "fileSharing"}, pre);
    // The 1900 system is written by leaving the attribute out, which readWorkbookXml reads back as
    // false.
    if (wb.date1904) {
        pugi::xml_attribute a = attr(pr, "date1904");
        if (!a) a = pr.append_attribute("date1904");
        a.set_value("1");
    } else if (pugi::xml_attribute a = attr(pr, "date1904")) {
        pr.remove_attribute(a);
    }

    pugi::xml_node views = ensureChild(root, "bookViews", {"fileVersion", "fileSharing", "workbookPr", "workbookProtection"}, pre);
    // Just one workbookView is updated; further views in the source stay as they are.
    pugi::xml_node view = child(views, "workbookView");
    if (!view) view = views.append_child((pre + "workbookView").c_str());
    // Zero is expressed by absence, matching the default of 0 on reading: tab 0 removes the
    // attribute, tab 2 writes "2".
    auto setOrDrop = [&](const char* name, size_t v) {
        pugi::xml_attribute a = view.attribute(name);
        if (v == 0) { if (a) view.remove_attribute(a); return; }
        if (!a) a = view.append_attribute(name);
        a.set_value(std::to_string(v).c_str());
    };
    setOrDrop("activeTab", wb.activeSheet());
    // A first tab beyond the end falls back to 0: with 3 sheets, a value of 5 drops the attribute.
    setOrDrop("firstSheet", wb.firstVisibleTab < wb.sheetCount() ? wb.firstVisibleTab : 0);

    // The element itself stays and its entries are rebuilt, so it keeps its place among its
    // siblings. Later insertions use it as their anchor.
    pugi::xml_node list = ensureChild(root, "sheets", {"fileVersion", "fileSharing", "workbookPr", "workbookProtection", "bookViews"}, pre);
    while (list.first_child()) list.remove_child(list.first_child());
    for (const SheetEntry& e : sheets) {
        pugi::xml_node n = list.append_child((pre + "sheet").c_str());
        n.append_attribute("name").set_value(e.name.c_str());
        n.append_attribute("sheetId").set_value(std::to_string(e.sheetId).c_str());
        if (e.visibility == Visibility::Hidden) n.append_attribute("state").set_value("hidden");
        if (e.visibility == Visibility::VeryHidden) n.append_attribute("state").set_value("veryHidden");
        n.append_attribute((rp + ":id").c_str()).set_value(e.relId.c_str());
        applyAttrText(n, e.extraAttrs);
    }

    // Removed before the test for names, so that a model without names leaves no empty element
    // behind.
    if (pugi::xml_node old = child(root, "definedNames")) root.remove_child(old);
    if (!wb.names.empty()) {
        pugi::xml_node dn = ensureChild(root, "definedNames", {"sheets", "functionGroups", "externalReferences"}, pre);
        for (const DefinedName& d : wb.names) {
            pugi::xml_node n = dn.append_child((pre + "definedName").c_str());
            n.append_attribute("name").set_value(d.name.c_str());
            if (d.localSheet >= 0) n.append_attribute("localSheetId").set_value(std::to_string(d.localSheet).c_str());
            if (d.hidden) n.append_attribute("hidden").set_value("1");
            applyAttrText(n, d.extra);
            // The formula is set as plain text; pugixml escapes characters such as & and < when
            // the document is serialized.
            n.append_child(pugi::node_pcdata).set_value(d.formula.c_str());
        }
    }

    if (wb.results.recalculateOnLoad) {
        // The results stored with the formulas are not all current: the program that
        // opens the file computes them anew.
        pugi::xml_node calc = ensureChild(root, "calcPr",
                                          {"fileVersion", "fileSharing", "workbookPr", "workbookProtection", "bookViews",
                                           "sheets", "functionGroups", "externalReferences", "definedNames"},
                                          pre);
        pugi::xml_attribute a = attr(calc, "fullCalcOnLoad");
        if (!a) a = calc.append_attribute("fullCalcOnLoad");
        a.set_value("1");
    }
}

void setExternalReferences(pugi::xml_document& doc, const std::vector<std::string>& relIds, const Dialect& dialect) {
    pugi::xml_node root = doc.document_element();
    // The old list must go first, or ensureChild would return it and the new ids would be appended
    // to the old ones. The order of relIds matters: formulas refer to a linked workbook by its
    // position in this list, as in [1] or [2].
    if (pugi::xml_node old = child(root, "externalReferences")) root.remove_child(old);
    if (relIds.empty()) return;
    std::string pre(prefixOf(root));
    std::string rp = relPrefix(root, dialect);
    pugi::xml_node list = ensureChild(root, "externalReferences", {"sheets", "functionGroups"}, pre);
    for (const std::string& id : relIds)
        list.append_child((pre + "externalReference").c_str()).append_attribute((rp + ":id").c_str()).set_value(id.c_str());
}

void removePivotCaches(pugi::xml_document& doc, const std::vector<std::string>& relIds) {
    if (relIds.empty()) return;
    pugi::xml_node root = doc.document_element();
    pugi::xml_node list = child(root, "pivotCaches");
    if (!list) return;
    // Matches are collected first and removed afterwards, so the walk over the children does not
    // stand on a node that has just been deleted.
    std::vector<pugi::xml_node> gone;
    forEachChild(list, "pivotCache", [&](pugi::xml_node n) {
        if (std::find(relIds.begin(), relIds.end(), std::string(relIdAttr(n).value())) != relIds.end()) gone.push_back(n);
    });
    for (pugi::xml_node n : gone) list.remove_child(n);
    if (!child(list, "pivotCache")) root.remove_child(list);
}

// Compares position by position, so the same names in another order count as a difference. The
// codec uses the answer to decide whether the workbook part must be rewritten.
bool sameNames(const std::vector<DefinedName>& a, const std::vector<DefinedName>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].formula != b[i].formula || a[i].localSheet != b[i].localSheet ||
            a[i].hidden != b[i].hidden || a[i].extra != b[i].extra)
            return false;
    return true;
}

}  // namespace korvane::engine::xlsx
