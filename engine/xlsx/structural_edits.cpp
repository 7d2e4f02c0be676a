// The .xlsx side of the structural edits: what the codec keeps as verbatim sheet
// XML (hyperlinks, conditional formats, validations, the auto-filter, breaks,
// panes and selections, cell attributes) follows deleted rows, renamed or deleted
// sheets and sheet copies, through the hooks of CodecData.
//
// Parts of their own follow too: tables, comments and their VML shapes, drawing
// anchors (row_cut.cpp carries a row deletion into them), chart series and pivot
// cache sources. A copy of a sheet into a new part
// leaves the relationship-bound pieces (drawings, comments, tables) behind.

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "engine/formula/reference_rewriter.h"
#include "engine/formula/tokenizer.h"
#include "engine/xlsx/fragment_xml.h"
#include "engine/xlsx/package.h"
#include "engine/xlsx/row_cut.h"
#include "engine/xlsx/sheet_cache.h"
#include "engine/xlsx/sheet_parts.h"
#include "engine/xlsx/styles_part.h"
#include "engine/xlsx/xlsx_sheet_data.h"
#include "engine/xlsx/xml_text.h"
#include "engine/zip/zip_archive.h"

namespace korvane::engine::xlsx {

namespace {

using fragment::attrByLocal;
using fragment::kParseFlags;
using fragment::local;

bool parseFragment(pugi::xml_document& doc, const std::string& xml) { return fragment::parse(doc, xml); }
std::string serializeFragment(const pugi::xml_document& doc) { return fragment::serialize(doc); }

// Visits every element below (and including) n.
template <class F>
void walk(pugi::xml_node n, F&& f) {
    for (pugi::xml_node c = n.first_child(); c;) {
        pugi::xml_node next = c.next_sibling();
        if (c.type() == pugi::node_element) {
            f(c);
            if (c.parent()) walk(c, f);  // f may have removed it
        }
        c = next;
    }
}

// Rewrites formula text held as element content (<formula>, <formula1>, <xm:f>)
// and hyperlink locations.
bool rewriteFormulas(pugi::xml_node root, const formula::ReferenceRewriter& rw, const std::string& host) {
    bool changed = false;
    walk(root, [&](pugi::xml_node e) {
        std::string_view name = local(e.name());
        if (name == "formula" || name == "formula1" || name == "formula2" || name == "f") {
            std::string text = textOf(e);
            if (rw.rewrite(text, host)) {
                setTextOf(e, text);
                changed = true;
            }
        } else if (name == "hyperlink") {
            if (pugi::xml_attribute loc = attrByLocal(e, "location")) {
                std::string text = loc.value();
                if (rw.rewrite(text, host)) {
                    loc.set_value(text.c_str());
                    changed = true;
                }
            }
        }
    });
    return changed;
}

// Applies edit to a fragment's XML; keeps the text as it was when nothing changed.
// Returns false when the fragment should go altogether.
template <class Edit>
bool editFragment(XmlFragment& f, Edit&& edit) {
    pugi::xml_document doc;
    if (!parseFragment(doc, f.xml)) return true;
    pugi::xml_node root = doc.document_element();
    bool changed = false;
    bool keep = edit(root, changed);
    if (keep && changed) f.xml = serializeFragment(doc);
    return keep;
}

void setCount(pugi::xml_node root, std::string_view childName) {
    if (pugi::xml_attribute count = attrByLocal(root, "count")) {
        size_t n = 0;
        for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element && local(c.name()) == childName) ++n;
        count.set_value(std::to_string(n).c_str());
    }
}

// Row-bound attributes of one fragment after rows of its sheet were deleted.
bool moveRows(XmlFragment& f, const formula::ReferenceRewriter& rw, const std::string& host) {
    return editFragment(f, [&](pugi::xml_node root, bool& changed) {
        changed |= rewriteFormulas(root, rw, host);
        std::string_view name = local(root.name());
        auto mapList = [&](pugi::xml_attribute a) -> bool {
            std::string before = a.value();
            std::string after = rw.mapAreaList(before);
            if (after != before) {
                changed = true;
                a.set_value(after.c_str());
            }
            return !after.empty();
        };
        if (name == "autoFilter") {
            pugi::xml_attribute ref = attrByLocal(root, "ref");
            return !ref || mapList(ref);
        }
        if (name == "conditionalFormatting" || name == "protectedRanges" || name == "ignoredErrors" ||
            name == "dataValidations" || name == "hyperlinks" || name == "extLst") {
            if (pugi::xml_attribute sq = attrByLocal(root, "sqref"))
                if (!mapList(sq)) return false;
            std::vector<pugi::xml_node> gone;
            walk(root, [&](pugi::xml_node e) {
                pugi::xml_attribute a = attrByLocal(e, "sqref");
                if (!a && local(e.name()) == "hyperlink") a = attrByLocal(e, "ref");
                if (!a) {
                    std::string_view n = local(e.name());
                    if (n == "sqref") {
                        std::string before = textOf(e);
                        std::string after = rw.mapAreaList(before);
                        if (after != before) {
                            changed = true;
                            setTextOf(e, after);
                        }
                        if (after.empty()) gone.push_back(e.parent());
                    }
                    return;
                }
                if (!mapList(a)) gone.push_back(e);
            });
            for (pugi::xml_node e : gone)
                if (e.parent()) e.parent().remove_child(e);
            if (!gone.empty()) changed = true;
            if (name == "dataValidations") setCount(root, "dataValidation");
            if (name == "protectedRanges" || name == "ignoredErrors" || name == "dataValidations" || name == "hyperlinks") {
                bool any = false;
                for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) any |= c.type() == pugi::node_element;
                return any;
            }
            return true;
        }
        if (name == "rowBreaks") {
            std::set<int32_t> seen;
            std::vector<pugi::xml_node> gone;
            for (pugi::xml_node b = root.first_child(); b; b = b.next_sibling()) {
                pugi::xml_attribute id = attrByLocal(b, "id");
                if (!id) continue;
                // A break with id n sits below row n.
                int32_t row = id.as_int();
                int32_t moved = rw.mapRowClamped(row + 1) - 1;
                if (moved < 1 || !seen.insert(moved).second) {
                    gone.push_back(b);
                } else if (moved != row) {
                    id.set_value(moved);
                    changed = true;
                }
            }
            for (pugi::xml_node b : gone) root.remove_child(b);
            if (!gone.empty()) {
                changed = true;
                setCount(root, "brk");
                if (pugi::xml_attribute m = attrByLocal(root, "manualBreakCount")) {
                    size_t n = 0;
                    for (pugi::xml_node b = root.first_child(); b; b = b.next_sibling())
                        if (attrByLocal(b, "man").as_bool()) ++n;
                    m.set_value(std::to_string(n).c_str());
                }
            }
            return !seen.empty();
        }
        if (name == "sheetViews") {
            walk(root, [&](pugi::xml_node e) {
                for (const char* cellAttr : {"topLeftCell", "activeCell"})
                    if (pugi::xml_attribute a = attrByLocal(e, cellAttr)) {
                        if (auto c = parseCellRef(a.value())) {
                            std::string moved = cellRef(std::max(1, rw.mapRowClamped(c->row)), c->col);
                            if (moved != a.value()) {
                                a.set_value(moved.c_str());
                                changed = true;
                            }
                        }
                    }
                if (pugi::xml_attribute sq = attrByLocal(e, "sqref"); sq && !mapList(sq)) {
                    pugi::xml_attribute active = attrByLocal(e, "activeCell");
                    sq.set_value(active ? active.value() : "A1");
                }
            });
            return true;
        }
        return true;
    });
}

// ---- parts of their own ----

// A part that is not well formed (pugixml would let a bad reference through) stays
// as it is: the edit is left out rather than written into a damaged part.
bool editPartXml(std::string& xml, const std::function<bool(pugi::xml_node root)>& edit) {
    pugi::xml_document doc;
    if (std::string why; !checkReferences(xml, why)) return false;
    if (!doc.load_buffer(xml.data(), xml.size(), kParseFlags | pugi::parse_declaration)) return false;
    if (!edit(doc.document_element())) return false;
    xml = serialize(doc);
    return true;
}

bool moveAreaAttr(pugi::xml_attribute a, const formula::ReferenceRewriter& rw) {
    if (!a) return false;
    auto area = parseAreaRef(a.value());
    if (!area) return false;
    auto moved = rw.mapArea(*area);
    if (!moved || *moved == *area) return false;
    a.set_value(areaRef(*moved).c_str());
    return true;
}

// Rewrites the formula text of <c:f> elements (chart series and labels), read as an
// XML reader reads it (references, CDATA sections); a text that is not well formed
// stays as written.
bool rewriteChartFormulas(std::string& xml, const formula::ReferenceRewriter& rw) {
    static constexpr std::string_view kOpen = "<c:f>", kClose = "</c:f>";
    bool changed = false;
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t a = xml.find(kOpen, pos);
        if (a == std::string::npos) break;
        a += kOpen.size();
        size_t end = findEndTag(xml, a, kClose);
        if (end == std::string::npos) break;
        std::string_view raw = std::string_view(xml).substr(a, end - a);
        std::string text, why;
        out.append(xml, pos, a - pos);
        if (appendContent(text, raw, why) && rw.rewrite(text, {})) {
            appendEscaped(out, text);
            changed = true;
        } else {
            out.append(raw);
        }
        pos = end;
    }
    if (!changed) return false;
    out.append(xml, pos, std::string::npos);
    xml = std::move(out);
    return true;
}

// Removes the conditional-format rules and validations of a <conditionalFormatting> or
// <dataValidations> element whose formulas read another workbook ("[2]Sheet!A1");
// returns how many went.
size_t dropRulesReadingOtherFiles(pugi::xml_node root) {
    std::string_view name = local(root.name());
    if (name != "conditionalFormatting" && name != "dataValidations") return 0;
    auto readsOtherFile = [](pugi::xml_node rule) {
        bool found = false;
        walk(rule, [&](pugi::xml_node e) {
            std::string_view n = local(e.name());
            if (found || (n != "formula" && n != "formula1" && n != "formula2")) return;
            std::string text = e.text().get();
            if (text.find('[') == std::string::npos) return;
            for (const formula::Token& t : formula::tokenize(text))
                if (t.type == formula::TokenType::ExternalRef && t.sheet.book > 0) found = true;
        });
        return found;
    };
    std::vector<pugi::xml_node> gone;
    for (pugi::xml_node r = root.first_child(); r; r = r.next_sibling())
        if (r.type() == pugi::node_element && readsOtherFile(r)) gone.push_back(r);
    for (pugi::xml_node r : gone) root.remove_child(r);
    if (name == "dataValidations" && !gone.empty()) setCount(root, "dataValidation");
    return gone.size();
}

// ---- the part graph a sheet copy carries ----

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Relationship types a copy does not take: they tie the sheet to workbook-wide parts.
bool staysBehind(std::string_view type) {
    for (std::string_view t : {"/pivotTable", "/queryTable", "/slicer", "/timeline", "/threadedComment", "/person"})
        if (endsWith(type, t)) return true;
    return false;
}

class PartCarrier {
public:
    PartCarrier(const XlsxBookData& source, const Workbook& target, XlsxSheetData& copy,
                const formula::ReferenceRewriter& rw)
        : src_(source), copy_(copy), rw_(rw) {
        if (auto* t = dynamic_cast<const XlsxBookData*>(target.codecData.get()); t && t->archive) {
            for (const zip::Entry& e : t->archive->entries()) {
                taken_.insert(e.name);
                if (e.name.rfind("xl/tables/", 0) == 0) noteTable(t->partText(e.name));
            }
            for (const auto& [name, bytes] : t->addedParts) taken_.insert(name);
        }
        for (size_t i = 0; i < target.sheetCount(); ++i)
            if (auto* d = dynamic_cast<const XlsxSheetData*>(target.sheet(i).codecData.get()))
                for (const auto& cp : d->carriedParts) {
                    taken_.insert(cp.name);
                    if (cp.name.rfind("xl/tables/", 0) == 0) noteTable(cp.bytes);
                }
    }

    // Copies the sheet's relationships and the parts behind them; returns the ids kept.
    std::set<std::string> carrySheet(const std::string& sourcePart) {
        std::set<std::string> kept;
        const std::string sheetPart = kCarriedSheetPart;  // any part in the folder copies go to
        Relationships rels;
        if (!load(sourcePart, rels)) return kept;
        std::vector<Relationship> out = carryTargets(rels, sheetPart);
        for (const Relationship& r : out) kept.insert(r.id);
        if (!out.empty()) {
            rels.items = std::move(out);
            copy_.carriedRels = rels.toXml();
        }
        return kept;
    }

private:
    // The relationships that come along, their parts carried and their targets written
    // relative to `newPart` (the part they will belong to).
    std::vector<Relationship> carryTargets(const Relationships& rels, const std::string& newPart) {
        std::vector<Relationship> out;
        for (Relationship r : rels.items) {
            if (staysBehind(r.type)) continue;
            if (!r.external) {
                std::string moved = carry(r.part);
                if (moved.empty()) continue;
                r.target = relativeTarget(newPart, moved);
                r.part = moved;
            }
            out.push_back(std::move(r));
        }
        return out;
    }

    // A part of the source package, or one an edit added to it.
    bool exists(const std::string& part) const {
        return src_.archive && (src_.archive->find(part) || src_.addedParts.count(part));
    }

    bool load(const std::string& part, Relationships& rels) {
        std::string relsPart = relsPartFor(part);
        if (!exists(relsPart)) return false;
        try {
            rels = parseRelationships(src_.partText(relsPart), part, {}, relsPart);
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    std::string freshName(const std::string& part) {
        size_t slash = part.rfind('/');
        size_t dot = part.rfind('.');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = part.size();
        std::string stem = part.substr(0, dot);
        while (!stem.empty() && std::isdigit(static_cast<unsigned char>(stem.back()))) stem.pop_back();
        std::string ext = part.substr(dot);
        for (int n = 1;; ++n) {
            std::string name = stem + std::to_string(n) + ext;
            if (!taken_.count(name)) {
                taken_.insert(name);
                return name;
            }
        }
    }

    void noteTable(const std::string& xml) {
        pugi::xml_document doc;
        if (!doc.load_buffer(xml.data(), xml.size(), kParseFlags)) return;
        pugi::xml_node t = doc.document_element();
        tableNames_.insert(attrByLocal(t, "name").value());
        tableNames_.insert(attrByLocal(t, "displayName").value());
        maxTableId_ = std::max(maxTableId_, attrByLocal(t, "id").as_uint());
    }

    // A table's name and id must stay unique in the workbook.
    void renameTable(std::string& xml) {
        editPartXml(xml, [&](pugi::xml_node t) {
            std::string base = attrByLocal(t, "displayName").value();
            if (base.empty()) base = "Table";
            std::string name = base;
            for (int n = 2; tableNames_.count(name); ++n) name = base + "_" + std::to_string(n);
            tableNames_.insert(name);
            if (pugi::xml_attribute a = attrByLocal(t, "name")) a.set_value(name.c_str());
            if (pugi::xml_attribute a = attrByLocal(t, "displayName")) a.set_value(name.c_str());
            if (pugi::xml_attribute a = attrByLocal(t, "id")) a.set_value(++maxTableId_);
            return true;
        });
    }

    // Copies a part and, through its relationships, everything it needs; returns its new name.
    std::string carry(const std::string& part) {
        if (auto it = renamed_.find(part); it != renamed_.end()) return it->second;
        if (!exists(part)) return {};
        std::string name = freshName(part);
        renamed_[part] = name;
        std::string bytes = src_.partText(part);
        auto added = src_.addedParts.find(part);
        std::string type = added != src_.addedParts.end() ? added->second.contentType : src_.contentTypes.typeOf(part);
        if (endsWith(type, "table+xml")) renameTable(bytes);
        // A copied chart shows the copy's cells, as the copied formulas do.
        if (endsWith(type, "drawingml.chart+xml")) rewriteChartFormulas(bytes, rw_);
        copy_.carriedParts.push_back({name, type, std::move(bytes)});
        Relationships rels;
        if (load(part, rels)) {
            rels.items = carryTargets(rels, name);
            copy_.carriedParts.push_back({relsPartFor(name), ct::kRelationships, rels.toXml()});
        }
        return name;
    }

    const XlsxBookData& src_;
    XlsxSheetData& copy_;
    const formula::ReferenceRewriter& rw_;
    std::set<std::string> taken_;
    std::set<std::string> tableNames_;
    uint32_t maxTableId_ = 0;
    std::map<std::string, std::string> renamed_;
};

// The relationship ids an element and its descendants use (r:id, r:embed ...).
void relIdsOf(pugi::xml_node n, std::vector<std::string>& ids) {
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        std::string_view name = a.name();
        if (name.find(':') != std::string_view::npos && name.rfind("xmlns", 0) != 0 && local(name) == "id")
            ids.push_back(a.value());
    }
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) relIdsOf(c, ids);
}

}  // namespace

std::string XlsxBookData::partText(const std::string& part) const {
    if (auto it = editedParts.find(part); it != editedParts.end()) return it->second;
    if (archive)
        if (const zip::Entry* e = archive->find(part)) return archive->read(*e);
    return {};
}

void XlsxBookData::referencesRewritten(Sheet*, const formula::ReferenceRewriter& rw) {
    if (!archive) return;
    for (const zip::Entry& e : archive->entries()) {
        const std::string& name = e.name;
        if (name.rfind("xl/charts/chart", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".xml") == 0) {
            std::string xml = partText(name);
            if (rewriteChartSeries(xml, rw)) editedParts[name] = std::move(xml);
        } else if (rw.deletesRows() && name.rfind("xl/pivotCache/pivotCacheDefinition", 0) == 0) {
            std::string xml = partText(name);
            bool changed = false;
            editPartXml(xml, [&](pugi::xml_node root) {
                walk(root, [&](pugi::xml_node n) {
                    if (local(n.name()) == "worksheetSource" && rw.deletesRowsOf(attrByLocal(n, "sheet").value()))
                        changed |= moveAreaAttr(attrByLocal(n, "ref"), rw);
                });
                return changed;
            });
            if (changed) editedParts[name] = std::move(xml);
        }
    }
}

const std::vector<std::string>& XlsxBookData::differentials() const {
    if (!differentials_)
        differentials_ = std::make_shared<const std::vector<std::string>>(
            stylesPart.empty() ? std::vector<std::string>() : readDifferentials(partText(stylesPart)));
    return *differentials_;
}

const std::string* differentialOf(const Workbook& book, uint32_t id) {
    if (id < book.styles.differentialCount) {
        auto* data = dynamic_cast<const XlsxBookData*>(book.codecData.get());
        if (!data) return nullptr;
        const std::vector<std::string>& own = data->differentials();
        return id < own.size() ? &own[id] : nullptr;
    }
    size_t added = id - book.styles.differentialCount;
    return added < book.styles.addedDifferentials.size() ? &book.styles.addedDifferentials[added] : nullptr;
}

namespace {

// Conditional formats copied into another workbook take their looks along: each
// rule's dxfId names the target's copy of the source's format. A rule whose look
// cannot be found goes; the element goes with its last rule.
bool carryLooks(pugi::xml_node root, const Workbook& from, Workbook& to, bool& changed) {
    std::vector<pugi::xml_node> lost;
    for (pugi::xml_node rule = root.first_child(); rule; rule = rule.next_sibling()) {
        if (rule.type() != pugi::node_element || local(rule.name()) != "cfRule") continue;
        pugi::xml_attribute id = attrByLocal(rule, "dxfId");
        if (!id) continue;
        const std::string* look = differentialOf(from, id.as_uint());
        if (!look) {
            lost.push_back(rule);
            continue;
        }
        id.set_value(to.styles.findOrAddDifferential(*look));
        changed = true;
    }
    for (pugi::xml_node r : lost) root.remove_child(r);
    changed |= !lost.empty();
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local(c.name()) == "cfRule") return true;
    return false;
}

}  // namespace

bool XlsxSheetData::mayHoldFormulas(const Sheet&) const {
    if (loaded || !archive || part.empty()) return true;
    const zip::Entry* e = archive->find(part);
    if (!e) return true;
    try {
        return SheetCache::instance().holdsFormulas(archive, *e);
    } catch (const std::exception&) {
        return true;  // the loader reports the damage when it reads the part
    }
}

bool XlsxSheetData::mayMention(const Sheet&, const std::string& name) const {
    if (loaded || !archive || part.empty()) return true;
    const zip::Entry* e = archive->find(part);
    if (!e) return true;
    // The part is inflated once for all the names asked about (kept by the cache).
    std::shared_ptr<const MentionText> text;
    try {
        text = SheetCache::instance().mentionText(archive, *e);
    } catch (const std::exception&) {
        return true;  // the loader reports the damage when it reads the part
    }
    return mayName(*text, name);
}

void XlsxSheetData::rowsDeleted(Sheet& sheet, const formula::ReferenceRewriter& rw) {
    auto* book = dynamic_cast<XlsxBookData*>(sheet.workbook().codecData.get());
    if (book) book->contentRemoved = true;
    if (!loaded) return;
    const std::string host = sheet.name();
    for (XmlFragment& f : before)
        if (f.name == "sheetViews") moveRows(f, rw, host);
    std::erase_if(after, [&](XmlFragment& f) { return !moveRows(f, rw, host); });
    std::vector<CellExtra> kept;
    kept.reserve(cellExtras.size());
    for (CellExtra e : cellExtras)
        if (auto r = rw.mapRow(e.row)) {
            e.row = *r;
            kept.push_back(e);
        }
    cellExtras = std::move(kept);

    // The sheet's own parts (those of its source part, or those a copy or a paste gave
    // it), edited as the writer will find them: what pastes keep parsed is written back
    // first, and parsed again from the edited parts by the next paste.
    settleParts(sheet.workbook(), *this);
    pending.reset();
    SheetParts parts(sheet.workbook(), *this);
    cutSheetParts(parts, *this, rw);
}

void XlsxSheetData::referencesRewritten(Sheet* sheet, const formula::ReferenceRewriter& rw) {
    if (!loaded || !sheet) return;
    const std::string host = sheet->name();
    bool any = false;
    for (XmlFragment& f : after) {
        // Nothing names a sheet without a "!" (which a character reference may spell).
        if (f.xml.find('!') == std::string::npos && f.xml.find("&#") == std::string::npos) continue;
        editFragment(f, [&](pugi::xml_node root, bool& changed) {
            changed |= rewriteFormulas(root, rw, host);
            any |= changed;
            return true;
        });
    }
    // The charts a copy brought show the cells its formulas read.
    for (CarriedPart& cp : carriedParts)
        if (endsWith(cp.contentType, "drawingml.chart+xml") && cp.bytes.find("<c:f>") != std::string::npos)
            any |= rewriteChartFormulas(cp.bytes, rw);
    // A sheet written back as its source bytes would lose the change.
    if (any) sheet->markDirty();
}

std::shared_ptr<CodecData> XlsxSheetData::copyFor(const Sheet& source, Sheet& copy,
                                                  const formula::ReferenceRewriter& rw,
                                                  const std::function<uint32_t(uint32_t)>&) const {
    bool sameBook = &source.workbook() == &copy.workbook();
    auto* srcBook = dynamic_cast<const XlsxBookData*>(source.workbook().codecData.get());
    bool ownPart = srcBook && archive && srcBook->archive == archive && !part.empty();
    if (!source.isWorksheet()) {
        // A chart sheet is its part and what hangs from it (the drawing with the chart).
        if (!ownPart) return nullptr;
        auto d = std::make_shared<XlsxSheetData>();
        d->chartSheetXml = srcBook->partText(part);
        if (d->chartSheetXml.empty()) return nullptr;
        PartCarrier carrier(*srcBook, copy.workbook(), *d, rw);
        carrier.carrySheet(part);
        return d;
    }
    if (!loaded) return nullptr;
    // Notes and links pastes keep parsed reach the parts the copy carries; writing them
    // back leaves the source as it is.
    settleParts(const_cast<Workbook&>(source.workbook()), const_cast<XlsxSheetData&>(*this));
    auto d = std::make_shared<XlsxSheetData>();
    d->loaded = true;
    d->prolog = prolog;
    d->epilog = epilog;
    d->prefix = prefix;
    d->before = before;
    for (XmlFragment& f : d->before)
        if (f.name == "sheetPr")
            // The code name ties the sheet to its VBA module; the copy has none.
            editFragment(f, [](pugi::xml_node root, bool& changed) {
                if (pugi::xml_attribute a = attrByLocal(root, "codeName")) {
                    root.remove_attribute(a);
                    changed = true;
                }
                return true;
            });

    // The parts the sheet refers to come along under new names; relationship ids stay.
    std::set<std::string> ids;
    if (ownPart) {
        PartCarrier carrier(*srcBook, copy.workbook(), *d, rw);
        ids = carrier.carrySheet(part);
    }

    const std::string host = copy.name();
    size_t lostRules = 0;
    for (const XmlFragment& f : after) {
        // Extensions may hold what only the source workbook has (their own formats,
        // validations naming its sheets).
        if (!sameBook && f.name == "extLst") continue;
        XmlFragment c = f;
        bool keep = editFragment(c, [&](pugi::xml_node root, bool& changed) {
            if (!sameBook && local(root.name()) == "conditionalFormatting" &&
                !carryLooks(root, source.workbook(), copy.workbook(), changed))
                return false;
            if (local(root.name()) == "hyperlinks") {
                // A link whose relationship did not come along goes; the others stay.
                std::vector<pugi::xml_node> lost;
                for (pugi::xml_node h = root.first_child(); h; h = h.next_sibling()) {
                    std::vector<std::string> used;
                    relIdsOf(h, used);
                    for (const std::string& id : used)
                        if (!ids.count(id)) { lost.push_back(h); break; }
                }
                for (pugi::xml_node h : lost) root.remove_child(h);
                changed |= !lost.empty();
                if (!root.first_child()) return false;
            } else {
                std::vector<std::string> used;
                relIdsOf(root, used);
                for (const std::string& id : used)
                    if (!ids.count(id)) {
                        if (local(root.name()) != "pageSetup") return false;
                        // Page setup stays without its printer settings.
                        for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute())
                            if (local(a.name()) == "id" && std::string_view(a.name()).find(':') != std::string_view::npos) {
                                root.remove_attribute(a);
                                changed = true;
                                break;
                            }
                    }
            }
            changed |= rewriteFormulas(root, rw, host);
            // The spreadsheet program takes no reference to another workbook in a rule:
            // a rule that would read one (a sheet that stayed behind) stays behind too.
            if (!sameBook) {
                if (size_t gone = dropRulesReadingOtherFiles(root)) {
                    changed = true;
                    lostRules += gone;
                    bool anyLeft = false;
                    for (pugi::xml_node r = root.first_child(); r && !anyLeft; r = r.next_sibling())
                        anyLeft = r.type() == pugi::node_element;
                    if (!anyLeft) return false;
                }
            }
            return true;
        });
        if (keep) d->after.push_back(std::move(c));
    }
    if (lostRules)
        d->notes.push_back("工作表“" + copy.name() + "”是复制得到的：其中 " + std::to_string(lostRules) +
                           " 条条件格式或数据验证规则引用了未随之复制的工作表，规则未能复制");
    if (sameBook) d->cellExtras = cellExtras;  // cell metadata indices are the workbook's
    return d;
}

}  // namespace korvane::engine::xlsx
