/*
 * Carries a change of sheet rows over to the parts that hang off the sheet: tables, notes,
 * drawings, VML shapes, pivot tables and, separately, chart formulas. cutSheetParts goes through
 * the sheet's relationships, hands the text of a part to the cutter for its type, and stores or
 * drops the part by the PartFate that comes back. The cutters ask the ReferenceRewriter where a
 * row went; XML parts are edited as a pugixml tree, VML and charts as plain text so the rest of
 * their bytes stays put. After the parts, the sheet's own elements that name emptied parts are
 * removed, and last the relationships, since that step looks at what the remaining elements still
 * name. rewriteChartSeries stands apart and works on the text of one chart part.
 */
#include "engine/xlsx/row_cut.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

#include "engine/xlsx/fragment_xml.h"
#include "engine/xlsx/package.h"
#include "engine/xlsx/xml_text.h"
#include "engine/zip/zip_archive.h"

namespace korvane::engine::xlsx {

namespace {

using fragment::attrByLocal;
using fragment::local;

// Parses a whole part, lets edit decide, and writes it back when it changed.
// A part that is not well formed (pugixml would let a bad reference through) stays as
// it is.
template <class Edit>
PartFate editPart(std::string& xml, Edit&& edit) {
    pugi::xml_document doc;
    if (std::string why; !checkReferences(xml, why)) return PartFate::Unchanged;
    // parse_declaration keeps the part's own XML declaration in the tree; without it, save would
    // write pugixml's default one instead.
    if (!doc.load_buffer(xml.data(), xml.size(), fragment::kParseFlags | pugi::parse_declaration)) return PartFate::Unchanged;
    PartFate fate = edit(doc.document_element());
    // On Emptied the text stays as it came in, even if edit has already altered the tree; dropping
    // the part is up to the caller.
    if (fate != PartFate::Changed) return fate;
    struct Sink : pugi::xml_writer {
        std::string s;
        void write(const void* data, size_t size) override { s.append(static_cast<const char*>(data), size); }
    } sink;
    // format_raw adds no indentation or line breaks, so no new whitespace text appears between
    // elements.
    doc.save(sink, "", pugi::format_raw, pugi::encoding_utf8);
    xml = std::move(sink.s);
    return fate;
}

// Matches by local name, whatever the prefix. A null node gives a null node back, so lookups can
// be nested without a check in between.
pugi::xml_node childByLocal(pugi::xml_node n, std::string_view name) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local(c.name()) == name) return c;
    return {};
}

// The handles are collected before the caller acts, so a loop over the result may remove the
// children it visits; stepping by next_sibling would lose its place.
std::vector<pugi::xml_node> childrenByLocal(pugi::xml_node n, std::string_view name) {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local(c.name()) == name) out.push_back(c);
    return out;
}

// Visits an element before its descendants. As the walk goes on into c after f returns, f must not
// remove c; cutDrawing therefore gathers its anchors first and deletes later.
template <class F>
void walk(pugi::xml_node n, F&& f) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) {
            f(c);
            walk(c, f);
        }
}

void removeAttr(pugi::xml_node n, std::string_view name) {
    if (pugi::xml_attribute a = attrByLocal(n, name)) n.remove_attribute(a);
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A cell reference attribute moves with its row; false when the row was deleted.
bool moveCellAttr(pugi::xml_attribute a, const formula::ReferenceRewriter& rw, bool& changed) {
    auto cell = parseCellRef(a.value());
    // Text that does not read as a cell reference counts as kept, so its owner is not removed.
    if (!cell) return true;
    auto row = rw.mapRow(cell->row);
    if (!row) return false;
    // changed is set here but never cleared, so one flag can gather the result of a whole loop.
    if (*row != cell->row) {
        a.set_value(cellRef(*row, cell->col).c_str());
        changed = true;
    }
    return true;
}

// ---- drawings ----

struct AnchorRow {
    // Handles into the parsed tree, so writing through them edits the document. Either may be null
    // when the marker or its child is absent; callers test row before they use value().
    pugi::xml_node row, offset;
    int32_t value() const { return row.text().as_int(); }
    // A missing offset counts as zero, meaning the marker sits exactly on the row's upper edge.
    bool atTop() const { return !offset || offset.text().as_llong() == 0; }
};

AnchorRow anchorRow(pugi::xml_node marker) {
    return {childByLocal(marker, "row"), childByLocal(marker, "rowOff")};
}

// Sets a marker (rows counted from 0) to the row a 1-based row maps to; a deleted
// row gives the top of the row that takes its place.
bool moveMarker(const AnchorRow& m, const formula::ReferenceRewriter& rw) {
    // Markers count from 0 and the rewriter from 1. A marker of 9 is row 10; if row 10 becomes row
    // 7, 6 is written.
    int32_t row = m.value() + 1;
    bool changed = false;
    if (auto kept = rw.mapRow(row)) {
        if (*kept != row) {
            m.row.text().set(*kept - 1);
            changed = true;
        }
    } else {
        // The max keeps the marker from going below 0, the first row.
        m.row.text().set(std::max(0, rw.mapRowClamped(row) - 1));
        // The old offset was measured inside a row that is gone, so it would push the marker down
        // into the row that took its place.
        if (m.offset && !m.atTop()) m.offset.text().set(0);
        changed = true;
    }
    return changed;
}

// Whether every row of first..last was deleted (by one span or by spans that touch).
bool allDeleted(const formula::ReferenceRewriter& rw, int32_t first, int32_t last) {
    // next is the first row not yet known to be deleted, which needs the spans in ascending order.
    // For rows 3..8, spans 2..4 and 5..9 move it from 3 to 5 to 10, past 8, so true; with 2..4 and
    // 6..9, row 5 survives and the answer is false.
    int32_t next = first;
    for (const formula::RowSpan& s : rw.deletedRows()) {
        if (s.last < next) continue;
        if (s.first > next) return false;
        next = s.last + 1;
        if (next > last) return true;
    }
    return false;
}

// ---- VML ----
// VML is not always well-formed XML (Excel writes <br> unclosed) and its prefixes vary
// by producer, so it is read as a run of tags: an element left open closes with its
// parent.

struct VmlShape {
    // Byte offsets into the VML text, with end and dataEnd one past the closing '>'. An edit
    // earlier in the text makes them stale.
    size_t start = 0, end = 0;          // the shape element, start tag to end tag
    size_t dataStart = 0, dataEnd = 0;  // its <x:ClientData>
};

// Takes the name after '<' or '</', prefix included. The result is a view into s, valid while that
// text is unchanged.
std::string_view qnameAt(std::string_view s, size_t lt) {
    size_t e = lt + 1;
    if (e < s.size() && s[e] == '/') ++e;
    size_t from = e;
    while (e < s.size() && s[e] != ' ' && s[e] != '>' && s[e] != '/' && s[e] != '\t' && s[e] != '\r' && s[e] != '\n') ++e;
    return s.substr(from, e - from);
}

// Finds the elements that directly hold a ClientData, using a stack of open tags. For
// <v:shape><x:ClientData></x:ClientData></v:shape> the result is one shape with start 0, end 48,
// dataStart 9 and dataEnd 38. Shapes come out in the order of their end tags.
std::vector<VmlShape> vmlShapes(std::string_view vml) {
    struct Open {
        std::string_view name;
        size_t start;
        // npos marks an element that has had no ClientData child so far.
        size_t dataStart = std::string::npos, dataEnd = 0;
    };
    std::vector<Open> stack;
    std::vector<VmlShape> shapes;
    size_t pos = 0;
    while (true) {
        size_t lt = vml.find('<', pos);
        if (lt == std::string::npos || lt + 1 >= vml.size()) break;
        // Comments and CDATA are stepped over whole, so markup inside them does not disturb the
        // stack.
        if (vml.compare(lt, 4, "<!--") == 0 || vml.compare(lt, 9, "<![CDATA[") == 0) {
            size_t e = vml.find(vml[lt + 2] == '-' ? "-->" : "]]>", lt);
            if (e == std::string::npos) break;
            pos = e + 3;
            continue;
        }
        size_t gt = findTagEnd(vml, lt);
        if (gt == std::string::npos) break;
        pos = gt + 1;
        char kind = vml[lt + 1];
        if (kind == '?' || kind == '!') continue;
        std::string_view name = qnameAt(vml, lt);
        if (kind == '/') {
            // k ends as the matching element's index plus one, or 0 when there is none. With div
            // and br open, </div> gives k = 1, and the loop below pops br and then div.
            size_t k = stack.size();
            while (k > 0 && stack[k - 1].name != name) --k;
            if (k == 0) continue;  // an end tag nothing opened
            while (stack.size() >= k) {
                Open o = stack.back();
                stack.pop_back();
                // The first ClientData counts for its parent. One left unclosed ends together with
                // the parent, so its dataEnd is then the end of the parent's end tag.
                if (local(o.name) == "ClientData" && !stack.empty() && stack.back().dataStart == std::string::npos) {
                    stack.back().dataStart = o.start;
                    stack.back().dataEnd = gt + 1;
                } else if (o.dataStart != std::string::npos && stack.size() + 1 == k) {
                    shapes.push_back({o.start, gt + 1, o.dataStart, o.dataEnd});
                }
            }
            continue;
        }
        // A self-closed tag has no end tag to wait for, so it never goes on the stack.
        if (vml[gt - 1] == '/') continue;
        stack.push_back({name, lt});
    }
    return shapes;
}

// The text of the first element with this local name in vml[from, to); npos when none.
size_t childText(std::string_view vml, std::string_view name, size_t from, size_t to, size_t& end) {
    size_t pos = from;
    while (true) {
        size_t lt = vml.find('<', pos);
        if (lt == std::string::npos || lt >= to) return std::string::npos;
        size_t gt = findTagEnd(vml, lt);
        if (gt == std::string::npos || gt >= to) return std::string::npos;
        pos = gt + 1;
        if (vml[lt + 1] == '/' || vml[gt - 1] == '/' || local(qnameAt(vml, lt)) != name) continue;
        // The text runs to the next '<' of whatever kind. An empty element gives a start equal to
        // end, and end is not meaningful when npos is returned.
        end = vml.find('<', pos);
        if (end == std::string::npos || end > to) return std::string::npos;
        return pos;
    }
}

// Gives one part more than there are commas, empty ones included, so an empty text yields one
// empty part. cutVml relies on this when it checks for exactly 8 anchor values.
std::vector<std::string> splitCommas(std::string_view s) {
    std::vector<std::string> parts;
    std::string cur;
    for (char ch : s) {
        if (ch == ',') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    parts.push_back(cur);
    return parts;
}

// ---- relationship ids ----

bool isRelIdName(std::string_view localName) {
    // collectRelIds sees ids under these names alone. An id held by an attribute left off this
    // list would count as unnamed, and cutSheetParts could drop its relationship.
    for (std::string_view n : {"id", "embed", "link", "pict", "dm", "lo", "qs", "cs", "relid"})
        if (localName == n) return true;
    return false;
}

}  // namespace

// Header, data and totals rows are mapped apart, as they meet different fates. With A1:C10, one
// header and one totals row, the data is A2:C9; deleting rows 4 and 5 leaves data to row 7 and
// totals on row 8, so the table becomes A1:C8.
PartFate cutTable(std::string& xml, const formula::ReferenceRewriter& rw) {
    return editPart(xml, [&](pugi::xml_node t) {
        pugi::xml_attribute refAttr = attrByLocal(t, "ref");
        auto area = refAttr ? parseAreaRef(refAttr.value()) : std::nullopt;
        if (!area) return PartFate::Unchanged;
        pugi::xml_attribute h = attrByLocal(t, "headerRowCount"), tr = attrByLocal(t, "totalsRowCount");
        // Without the attributes a table has one header row and no totals row.
        const int32_t header = h ? h.as_int(1) : 1, totals = tr ? tr.as_int(0) : 0;
        const int32_t r1 = area->firstRow, r2 = area->lastRow;
        // A table does not outlive its header row, even when data rows remain.
        if (header > 0 && !rw.mapRow(r1)) return PartFate::Emptied;
        Area data{r1 + header, area->firstCol, r2 - totals, area->lastCol};
        // A table that is just a header, such as A1:C1, would give data from row 2 to row 1, so
        // the whole area is mapped instead of an inverted one.
        if (data.firstRow > data.lastRow) data = *area;  // no data rows to begin with
        auto kept = rw.mapArea(data);
        if (!kept) return PartFate::Emptied;
        const bool totalsKept = totals > 0 && rw.mapRow(r2).has_value();
        const int32_t top = header > 0 ? *rw.mapRow(r1) : kept->firstRow;
        const int32_t bottom = totalsKept ? *rw.mapRow(r2) : kept->lastRow;
        Area now{top, area->firstCol, bottom, area->lastCol};
        // The loss of the totals row has to be written even if the area comes out the same,
        // because the count and the column attributes must follow.
        if (now == *area && (totals == 0 || totalsKept)) return PartFate::Unchanged;
        refAttr.set_value(areaRef(now).c_str());
        if (totals > 0 && !totalsKept) {
            // The totals row's labels and formulas were its cells' texts.
            t.remove_attribute(tr);
            for (pugi::xml_node c : childrenByLocal(childByLocal(t, "tableColumns"), "tableColumn")) {
                removeAttr(c, "totalsRowLabel");
                removeAttr(c, "totalsRowFunction");
                if (pugi::xml_node f = childByLocal(c, "totalsRowFormula")) c.remove_child(f);
            }
        }
        // The filter covers the header and data but not the totals: a table cut to A1:C8 with its
        // totals row kept gets the filter A1:C7.
        if (pugi::xml_node af = childByLocal(t, "autoFilter"))
            if (pugi::xml_attribute a = attrByLocal(af, "ref"))
                a.set_value(areaRef(Area{top, now.firstCol, totalsKept ? bottom - totals : bottom, now.lastCol}).c_str());
        // A sortState can sit in the table itself or in its autoFilter, so both are looked at.
        for (pugi::xml_node holder : {t, childByLocal(t, "autoFilter")}) {
            pugi::xml_node sort = holder ? childByLocal(holder, "sortState") : pugi::xml_node();
            if (!sort) continue;
            pugi::xml_attribute sref = attrByLocal(sort, "ref");
            auto sa = sref ? parseAreaRef(sref.value()) : std::nullopt;
            auto sm = sa ? rw.mapArea(*sa) : std::nullopt;
            // A sort whose area was deleted or cannot be read goes as a whole, conditions
            // included.
            if (!sm) {
                holder.remove_child(sort);
                continue;
            }
            sref.set_value(areaRef(*sm).c_str());
            for (pugi::xml_node cond : childrenByLocal(sort, "sortCondition")) {
                pugi::xml_attribute cref = attrByLocal(cond, "ref");
                auto ca = cref ? parseAreaRef(cref.value()) : std::nullopt;
                auto cm = ca ? rw.mapArea(*ca) : std::nullopt;
                if (cm) cref.set_value(areaRef(*cm).c_str());
                else sort.remove_child(cond);
            }
            // A sort left without conditions has nothing to sort by.
            if (childrenByLocal(sort, "sortCondition").empty()) holder.remove_child(sort);
        }
        return PartFate::Changed;
    });
}

PartFate cutComments(std::string& xml, const formula::ReferenceRewriter& rw) {
    return editPart(xml, [&](pugi::xml_node root) {
        bool changed = false;
        pugi::xml_node list = childByLocal(root, "commentList");
        for (pugi::xml_node cm : childrenByLocal(list, "comment")) {
            pugi::xml_attribute ref = attrByLocal(cm, "ref");
            // A note without a ref, or with one that does not parse, stays where it is.
            if (ref && !moveCellAttr(ref, rw, changed)) {
                list.remove_child(cm);
                changed = true;
            }
        }
        std::vector<pugi::xml_node> left = childrenByLocal(list, "comment");
        // Tested before changed, so a list that was empty from the start is reported as Emptied
        // too.
        if (left.empty()) return PartFate::Emptied;
        if (!changed) return PartFate::Unchanged;
        // The authors only deleted notes named go; the others are numbered anew.
        pugi::xml_node authors = childByLocal(root, "authors");
        std::vector<pugi::xml_node> names = childrenByLocal(authors, "author");
        std::vector<char> used(names.size(), 0);
        for (pugi::xml_node cm : left) {
            // A missing authorId counts as author 0, which keeps the first author in the list.
            size_t id = attrByLocal(cm, "authorId").as_uint(0);
            if (id < used.size()) used[id] = 1;
        }
        // Ids are positions in the author list, so removing one shifts those behind it. With three
        // authors and ids 0 and 2 in use, the second goes and renumber becomes 0, 0, 1, so id 2
        // turns into 1.
        std::vector<uint32_t> renumber(names.size(), 0);
        uint32_t next = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            if (used[i]) renumber[i] = next++;
            else authors.remove_child(names[i]);
        }
        // An id beyond the author list has no new number and is left as it is.
        for (pugi::xml_node cm : left)
            if (pugi::xml_attribute a = attrByLocal(cm, "authorId"); a && a.as_uint() < renumber.size())
                a.set_value(renumber[a.as_uint()]);
        return PartFate::Changed;
    });
}

PartFate cutThreadedComments(std::string& xml, const formula::ReferenceRewriter& rw) {
    return editPart(xml, [&](pugi::xml_node root) {
        bool changed = false;
        for (pugi::xml_node c : childrenByLocal(root, "threadedComment")) {
            pugi::xml_attribute ref = attrByLocal(c, "ref");
            if (ref && !moveCellAttr(ref, rw, changed)) {
                root.remove_child(c);
                changed = true;
            }
        }
        // As with plain notes, a part without a single comment is Emptied whether or not this cut
        // removed one.
        if (childrenByLocal(root, "threadedComment").empty()) return PartFate::Emptied;
        return changed ? PartFate::Changed : PartFate::Unchanged;
    });
}

PartFate cutDrawing(std::string& xml, const formula::ReferenceRewriter& rw) {
    return editPart(xml, [&](pugi::xml_node root) {
        std::vector<pugi::xml_node> anchors;
        // Anchors are searched at all depths, since alternate content nests them below the root's
        // direct children.
        walk(root, [&](pugi::xml_node e) {
            std::string_view n = local(e.name());
            if (n == "twoCellAnchor" || n == "oneCellAnchor" || n == "absoluteAnchor") anchors.push_back(e);
        });
        bool changed = false;
        size_t left = 0;
        for (pugi::xml_node a : anchors) {
            std::string_view kind = local(a.name());
            bool gone = false;
            if (kind == "twoCellAnchor") {
                AnchorRow from = anchorRow(childByLocal(a, "from")), to = anchorRow(childByLocal(a, "to"));
                if (from.row && to.row) {
                    int32_t first = from.value() + 1;
                    // A lower edge exactly on a row's top does not reach into that row. From 4 to
                    // 9 with offset 0 covers rows 5..9; with a positive offset it covers 5..10.
                    // When both markers are on the same row, that row still counts.
                    int32_t last = to.atTop() && to.value() > from.value() ? to.value() : to.value() + 1;
                    gone = allDeleted(rw, first, std::max(first, last));
                    // If some of its rows survive, the object stays and both markers move, so it
                    // shrinks along with the rows it spans.
                    if (!gone) {
                        changed |= moveMarker(from, rw);
                        changed |= moveMarker(to, rw);
                    }
                }
            } else if (kind == "oneCellAnchor") {
                AnchorRow from = anchorRow(childByLocal(a, "from"));
                if (from.row) {
                    // This anchor has no lower marker, so its fate hangs on the one row it starts
                    // in.
                    gone = !rw.mapRow(from.value() + 1);
                    if (!gone) changed |= moveMarker(from, rw);
                }
            }
            // An absoluteAnchor matches neither branch above: it is tied to no cell, stays as it
            // is and counts as left.
            if (!gone) {
                ++left;
                continue;
            }
            // An anchor offered as one choice of alternate content goes with all of them.
            pugi::xml_node doomed = a;
            pugi::xml_node p = a.parent();
            if (p && (local(p.name()) == "Choice" || local(p.name()) == "Fallback") && p.parent() &&
                local(p.parent().name()) == "AlternateContent")
                doomed = p.parent();
            if (doomed.parent()) doomed.parent().remove_child(doomed);
            changed = true;
        }
        // A drawing that had no anchors to begin with is not Emptied.
        if (!anchors.empty() && left == 0) return PartFate::Emptied;
        return changed ? PartFate::Changed : PartFate::Unchanged;
    });
}

PartFate cutVml(std::string& vml, const formula::ReferenceRewriter& rw) {
    std::vector<VmlShape> shapes = vmlShapes(vml);
    if (shapes.empty()) return PartFate::Unchanged;  // header and footer pictures: no cells
    bool changed = false;
    size_t left = 0;
    // From the last shape back, so the positions of the others stay valid.
    for (auto it = shapes.rbegin(); it != shapes.rend(); ++it) {
        const VmlShape& sh = *it;
        // The start tag alone is searched for the object type, in either quote style, so text
        // further inside the shape cannot pass for it.
        size_t tagEnd = findTagEnd(vml, sh.dataStart);
        std::string_view dataTag = std::string_view(vml).substr(sh.dataStart, tagEnd - sh.dataStart);
        const bool note = dataTag.find("\"Note\"") != std::string::npos || dataTag.find("'Note'") != std::string::npos;
        size_t rowEnd = 0, anchorEnd = 0;
        size_t rowAt = childText(vml, "Row", sh.dataStart, sh.dataEnd, rowEnd);
        size_t anchorAt = childText(vml, "Anchor", sh.dataStart, sh.dataEnd, anchorEnd);
        std::vector<std::string> anchor;
        if (anchorAt != std::string::npos) anchor = splitCommas(std::string_view(vml).substr(anchorAt, anchorEnd - anchorAt));
        // An anchor that does not have its eight values is treated as absent: it neither decides
        // the shape's fate nor gets rewritten.
        if (anchor.size() != 8) anchor.clear();

        // A note lives on its cell's row; a control on the rows its anchor covers.
        bool gone = false;
        if (note && rowAt != std::string::npos) {
            // The VML row counts from 0. atoi reads straight from the full text and stops at the
            // '<' that ends the number.
            gone = !rw.mapRow(std::atoi(vml.c_str() + rowAt) + 1);
        } else if (!anchor.empty()) {
            int32_t top = std::atoi(anchor[2].c_str()), bottom = std::atoi(anchor[6].c_str());
            int32_t first = top + 1;
            // Same rule as for drawings: a bottom offset of 0 means the shape ends above that row.
            int32_t last = std::atoi(anchor[7].c_str()) == 0 && bottom > top ? bottom : bottom + 1;
            gone = allDeleted(rw, first, std::max(first, last));
        }
        if (gone) {
            vml.erase(sh.start, sh.end - sh.start);
            changed = true;
            continue;
        }
        ++left;
        // The later of the two texts is replaced first, so the earlier one keeps its place.
        if (!anchor.empty()) {
            // Left column, offset, top row, offset, right column, offset, bottom row, offset.
            for (size_t k : {size_t(2), size_t(6)}) {
                // A note's box can cover deleted rows although its own cell survived, so the rows
                // are clamped instead of dropped. With rows 2 and 3 deleted, a top of 4 is row 5,
                // which becomes row 3 and is written as 2.
                int32_t r = std::atoi(anchor[k].c_str());
                anchor[k] = " " + std::to_string(std::max(0, rw.mapRowClamped(r + 1) - 1));
            }
            std::string joined;
            for (size_t k = 0; k < anchor.size(); ++k) joined += (k ? "," : "") + anchor[k];
            std::string rowText;
            // rowText stays empty for shapes that are not notes, and the replacements below then
            // leave their Row text alone.
            if (note && rowAt != std::string::npos)
                rowText = std::to_string(rw.mapRowClamped(std::atoi(vml.c_str() + rowAt) + 1) - 1);
            // Text that comes out the same is not written, so a shape the cut did not touch does
            // not mark the part as changed.
            auto replace = [&](size_t at, size_t end, const std::string& text) {
                if (vml.compare(at, end - at, text) != 0) {
                    vml.replace(at, end - at, text);
                    changed = true;
                }
            };
            if (rowAt != std::string::npos && rowAt > anchorAt) {
                if (!rowText.empty()) replace(rowAt, rowEnd, rowText);
                replace(anchorAt, anchorEnd, joined);
            } else {
                replace(anchorAt, anchorEnd, joined);
                if (!rowText.empty()) replace(rowAt, rowEnd, rowText);
            }
        } else if (note && rowAt != std::string::npos) {
            std::string rowText = std::to_string(rw.mapRowClamped(std::atoi(vml.c_str() + rowAt) + 1) - 1);
            if (vml.compare(rowAt, rowEnd - rowAt, rowText) != 0) {
                vml.replace(rowAt, rowEnd - rowAt, rowText);
                changed = true;
            }
        }
    }
    // Unlike with the XML cutters, the text has already lost its shapes when Emptied is returned;
    // cutSheetParts stores it in that state.
    if (left == 0) return PartFate::Emptied;
    return changed ? PartFate::Changed : PartFate::Unchanged;
}

PartFate cutPivotTable(std::string& xml, const formula::ReferenceRewriter& rw) {
    return editPart(xml, [&](pugi::xml_node root) {
        pugi::xml_node loc = childByLocal(root, "location");
        pugi::xml_attribute ref = attrByLocal(loc, "ref");
        auto area = ref ? parseAreaRef(ref.value()) : std::nullopt;
        // Without a readable location there is nothing to map, so the part is kept.
        if (!area) return PartFate::Unchanged;
        auto moved = rw.mapArea(*area);
        if (!moved) return PartFate::Emptied;
        if (*moved == *area) return PartFate::Unchanged;
        ref.set_value(areaRef(*moved).c_str());
        return PartFate::Changed;
    });
}

// Scans raw text for =" and walks back to the start of the attribute name, so it works on
// fragments without a parse. For r:id="rId3" the name is r:id and rId3 is collected. Attributes
// count when they are double-quoted, as pugixml writes them.
void collectRelIds(std::string_view xml, std::set<std::string>& ids) {
    for (size_t eq = xml.find("=\""); eq != std::string_view::npos; eq = xml.find("=\"", eq + 2)) {
        size_t start = eq;
        while (start > 0 && xml[start - 1] != ' ' && xml[start - 1] != '\t' && xml[start - 1] != '\n' &&
               xml[start - 1] != '\r' && xml[start - 1] != '<')
            --start;
        std::string_view name = xml.substr(start, eq - start);
        size_t colon = name.find(':');
        // A plain id without a prefix is not a relationship id. Namespace declarations must be
        // skipped too: the local name of xmlns:dm is on the list, and its URI would be collected
        // as an id.
        if (colon == std::string_view::npos || name.substr(0, colon) == "xmlns" || name.substr(0, colon) == "xml") continue;
        if (!isRelIdName(name.substr(colon + 1))) continue;
        size_t end = xml.find('"', eq + 2);
        if (end == std::string_view::npos) return;
        ids.insert(std::string(xml.substr(eq + 2, end - eq - 2)));
    }
}

void cutSheetParts(SheetParts& parts, XlsxSheetData& sheet, const formula::ReferenceRewriter& rw) {
    // Held by value, so the loop does not depend on what is stored in parts meanwhile.
    const Relationships rels = parts.rels();
    if (rels.items.empty()) return;
    auto isType = [](const Relationship& r, std::string_view suffix) { return endsWith(r.type, suffix); };

    std::set<std::string> gone;  // relationships whose parts were left with nothing
    std::string vmlId;
    bool commentsLeft = false;
    for (const Relationship& r : rels.items) {
        if (r.external || !parts.has(r.part)) continue;
        std::string xml = parts.text(r.part);
        PartFate fate = PartFate::Unchanged;
        // The suffixes include the slash and are matched on the end of the type URI, so "/drawing"
        // does not match a vmlDrawing type and the URI's base does not matter.
        if (isType(r, "/table")) fate = cutTable(xml, rw);
        else if (isType(r, "/comments")) fate = cutComments(xml, rw);
        else if (isType(r, "/threadedComment")) fate = cutThreadedComments(xml, rw);
        else if (isType(r, "/drawing")) fate = cutDrawing(xml, rw);
        else if (isType(r, "/vmlDrawing")) fate = cutVml(xml, rw);
        else if (isType(r, "/pivotTable")) fate = cutPivotTable(xml, rw);
        else continue;
        if (isType(r, "/comments")) commentsLeft |= fate != PartFate::Emptied;
        // An emptied VML part is not marked as gone yet: the comments part may come later in the
        // list, and its fate decides.
        if (isType(r, "/vmlDrawing") && fate == PartFate::Emptied) vmlId = r.id;
        // An emptied VML part is stored as well, because it may have to stay for the comments and
        // must not keep the erased shapes.
        if (fate == PartFate::Changed || (fate == PartFate::Emptied && isType(r, "/vmlDrawing")))
            parts.put(r.part, {}, xml);
        if (fate == PartFate::Emptied && !isType(r, "/vmlDrawing")) gone.insert(r.id);
        if (fate == PartFate::Changed && isType(r, "/drawing")) {
            // The pictures and charts of anchors that went are named no more.
            const std::string drawingRels = relsPartFor(r.part);
            if (!parts.has(drawingRels)) continue;
            // If these relationships cannot be read they stay as they are; the drawing itself has
            // been stored by now.
            try {
                Relationships dr = parseRelationships(parts.text(drawingRels), r.part, parts.book().path, drawingRels);
                std::set<std::string> named;
                // Uses the edited text, so ids that stood only in removed anchors are missing and
                // their relationships fall away.
                collectRelIds(xml, named);
                size_t before = dr.items.size();
                std::erase_if(dr.items, [&](const Relationship& x) { return !named.count(x.id); });
                if (dr.items.size() != before) parts.put(drawingRels, ct::kRelationships, dr.toXml());
            } catch (const std::exception&) {
            }
        }
    }
    // A VML part also holds the shapes of the notes: it goes only with them.
    if (!vmlId.empty() && !commentsLeft) gone.insert(vmlId);

    // The sheet's elements naming parts that went.
    auto named = [&](const XmlFragment& f) {
        std::set<std::string> ids;
        collectRelIds(f.xml, ids);
        return ids;
    };
    // The predicate edits as well as decides: a tableParts element that loses some of its entries
    // is rewritten in place and kept, and it is erased when none remain.
    std::erase_if(sheet.after, [&](XmlFragment& f) {
        if (f.name == "drawing" || f.name == "legacyDrawing") {
            for (const std::string& id : named(f))
                if (gone.count(id)) return true;
            return false;
        }
        if (f.name != "tableParts") return false;
        pugi::xml_document doc;
        // A fragment that does not parse is kept unchanged.
        if (!fragment::parse(doc, f.xml)) return false;
        pugi::xml_node root = doc.document_element();
        bool changed = false;
        for (pugi::xml_node tp : childrenByLocal(root, "tablePart")) {
            std::set<std::string> ids;
            for (pugi::xml_attribute a = tp.first_attribute(); a; a = a.next_attribute())
                if (std::string_view(a.name()).find(':') != std::string_view::npos && local(a.name()) == "id")
                    ids.insert(a.value());
            if (std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return gone.count(id) > 0; })) {
                root.remove_child(tp);
                changed = true;
            }
        }
        size_t left = childrenByLocal(root, "tablePart").size();
        if (left == 0) return true;
        if (changed) {
            // The count attribute has to match the number of entries that remain.
            if (pugi::xml_attribute c = attrByLocal(root, "count")) c.set_value(std::to_string(left).c_str());
            f.xml = fragment::serialize(doc);
        }
        return false;
    });

    // Relationships nothing names any more: those of parts that went, and links,
    // drawings and tables whose elements went with their rows.
    std::set<std::string> stillNamed;
    // Collected after the erasures above; done earlier, ids from removed elements would still
    // count as named.
    for (const auto* list : {&sheet.before, &sheet.after})
        for (const XmlFragment& f : *list) collectRelIds(f.xml, stillNamed);
    parts.removeRelationships([&](const Relationship& r) {
        if (gone.count(r.id)) return true;
        // These types are named by an element of the sheet, so an unnamed one is a leftover.
        // Others, such as comments and pivot tables, need no such element and go only when their
        // part was emptied.
        bool explicitType = isType(r, "/hyperlink") || isType(r, "/drawing") || isType(r, "/vmlDrawing") ||
                            isType(r, "/table");
        return explicitType && !stillNamed.count(r.id);
    });
}

namespace {

// The prefix ("c:", or "" for the default namespace) a chart part gives its elements.
std::optional<std::string> chartPrefix(const std::string& xml) {
    static constexpr std::string_view kNs = "=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"";
    // Finds the namespace by its URI and walks back to the attribute that declares it: xmlns:c
    // gives "c:", plain xmlns gives an empty prefix. Without a declaration the chart is left
    // alone.
    size_t at = xml.find(kNs);
    if (at == std::string::npos) return std::nullopt;
    size_t start = at;
    while (start > 0 && xml[start - 1] != ' ' && xml[start - 1] != '<' && xml[start - 1] != '\n' && xml[start - 1] != '\r' &&
           xml[start - 1] != '\t')
        --start;
    std::string_view decl = std::string_view(xml).substr(start, at - start);
    if (decl == "xmlns") return std::string();
    if (decl.rfind("xmlns:", 0) == 0) return std::string(decl.substr(6)) + ":";
    return std::nullopt;
}

}  // namespace

// Copies the text piece by piece into out, changing formulas on the way. At the top of each round,
// out holds the finished form of everything before pos, so moving pos without copying is how a
// cache is dropped.
bool rewriteChartSeries(std::string& xml, const formula::ReferenceRewriter& rw) {
    std::optional<std::string> prefix = chartPrefix(xml);
    if (!prefix) return false;
    // The '>' belongs to the search text, so c:f does not match longer names such as c:formatCode.
    const std::string kOpen = "<" + *prefix + "f>", kClose = "</" + *prefix + "f>";
    if (xml.find(kOpen) == std::string::npos) return false;
    const std::string caches[] = {*prefix + "numCache", *prefix + "strCache", *prefix + "multiLvlStrCache"};
    bool changed = false;
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t a = xml.find(kOpen, pos);
        if (a == std::string::npos) break;
        size_t textAt = a + kOpen.size();
        size_t end = findEndTag(xml, textAt, kClose);
        // A formula without an end tag ends the scan; the rest is copied as it stands after the
        // loop.
        if (end == std::string::npos) break;
        std::string text, why;
        out.append(xml, pos, textAt - pos);
        // A formula that cannot be decoded or needs no change is copied in its original escaped
        // form. pos stops at the end tag, which the next copy then takes along.
        if (!appendContent(text, std::string_view(xml).substr(textAt, end - textAt), why) || !rw.rewrite(text, {})) {
            out.append(xml, textAt, end - textAt);
            pos = end;
            continue;
        }
        // The rewriter worked on decoded text, so a sheet name with an ampersand has to be escaped
        // again here.
        appendEscaped(out, text);
        out += kClose;
        changed = true;
        pos = end + kClose.size();
        // If no rows were deleted and the references still hold, the cells have merely moved and
        // their cached values remain right.
        if (!rw.deletesRows() && text.find("#REF!") == std::string::npos) continue;
        // The cache right after the formula shows values that may be gone.
        size_t k = pos;
        while (k < xml.size() && (xml[k] == ' ' || xml[k] == '\r' || xml[k] == '\n' || xml[k] == '\t')) ++k;
        for (std::string_view tag : caches) {
            if (xml.compare(k, tag.size() + 1, "<" + std::string(tag)) != 0) continue;
            // The next character must end the name, so a longer element name that begins the same
            // way is not taken for a cache.
            char after = k + tag.size() + 1 < xml.size() ? xml[k + tag.size() + 1] : '\0';
            if (after != '>' && after != ' ' && after != '/') continue;
            size_t gt = findTagEnd(xml, k);
            // When the cache's end cannot be found, pos stays before it and the cache is copied
            // along. The same holds for a missing end tag below.
            if (gt == std::string::npos) break;
            if (xml[gt - 1] == '/') {
                pos = gt + 1;
            } else {
                std::string close = "</" + std::string(tag) + ">";
                size_t ce = xml.find(close, gt);
                if (ce == std::string::npos) break;
                pos = ce + close.size();
            }
            break;
        }
    }
    // xml is replaced only after a real change; otherwise out is thrown away and the caller's text
    // stays untouched.
    if (!changed) return false;
    out.append(xml, pos, std::string::npos);
    xml = std::move(out);
    return true;
}

}  // namespace korvane::engine::xlsx
