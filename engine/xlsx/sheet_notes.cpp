/*
 * Moves cell notes between sheets by editing the two XML parts that hold them: the comments part
 * with texts and authors, and the VML drawing with the boxes. taken copies an area's notes into a
 * NoteBatch, a document of its own; replace clears the destination and inserts the batch with new
 * author ids, shape ids and namespace prefixes. Both work on a Store, which pairs comment and
 * shape by cell. replace leaves its Store in the sheet's pending parts, where later calls find the
 * edits, and writeBack then turns it into part text.
 */
#include "engine/xlsx/sheet_notes.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/xlsx/fragment_xml.h"
#include "engine/xlsx/sheet_parts.h"
#include "engine/xlsx/xlsx_sheet_data.h"
#include "engine/zip/zip_archive.h"

namespace korvane::engine::xlsx {

namespace {

using fragment::attrByLocal;
using fragment::local;

constexpr const char* kVmlNs = "urn:schemas-microsoft-com:vml";
constexpr const char* kOfficeNs = "urn:schemas-microsoft-com:office:office";
constexpr const char* kExcelNs = "urn:schemas-microsoft-com:office:excel";
constexpr int32_t kIdsPerBlock = 1024;  // o:idmap: block b holds the shape ids b*1024 ... b*1024+1023

// The drawing the spreadsheet program writes for a new sheet's notes, and its note
// shape and shape type, for notes that come without a shape of their own.
constexpr const char* kNewDrawing =
    "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
    "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"><o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" "
    "data=\"1\"/></o:shapelayout></xml>";
constexpr const char* kNoteShapeType =
    "<v:shapetype xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
    "id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" path=\"m,l,21600r21600,l21600,xe\"><v:stroke "
    "joinstyle=\"miter\"/><v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype>";
// Has no id and no Anchor, and its Row and Column are placeholders: replace sets all four on the
// copy it inserts.
constexpr const char* kNoteShape =
    "<v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
    "xmlns:x=\"urn:schemas-microsoft-com:office:excel\" type=\"#_x0000_t202\" style=\"position:absolute;"
    "margin-left:59.25pt;margin-top:1.5pt;width:108pt;height:59.25pt;z-index:1;visibility:hidden\" "
    "fillcolor=\"#ffffe1\" o:insetmode=\"auto\"><v:fill color2=\"#ffffe1\"/><v:shadow on=\"t\" color=\"black\" "
    "obscured=\"t\"/><v:path o:connecttype=\"none\"/><v:textbox style=\"mso-direction-alt:auto\"><div "
    "style=\"text-align:left\"></div></v:textbox><x:ClientData ObjectType=\"Note\"><x:MoveWithCells/>"
    "<x:SizeWithCells/><x:AutoFill>False</x:AutoFill><x:Row>0</x:Row><x:Column>0</x:Column></x:ClientData>"
    "</v:shape>";
// Must equal the id inside kNoteShapeType and, after the "#", the type that kNoteShape names.
constexpr const char* kShapeTypeId = "_x0000_t202";

// "v:shape" gives "v", and "shape" gives an empty view. The result points into qname and lives no
// longer than it.
std::string_view prefixOf(std::string_view qname) {
    size_t colon = qname.find(':');
    return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

// Matches by local name, since files differ in the prefixes they use. A null node has no children
// in pugixml, so calls can be nested without a test in between.
pugi::xml_node childByLocal(pugi::xml_node n, std::string_view name) {
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local(c.name()) == name) return c;
    return {};
}

// The client data that makes a VML shape a note's, or a null handle.
pugi::xml_node noteData(pugi::xml_node shape) {
    pugi::xml_node d = childByLocal(shape, "ClientData");
    return d && std::string_view(d.attribute("ObjectType").value()) == "Note" ? d : pugi::xml_node();
}

// VML is not always well-formed XML: the spreadsheet program may leave <br> unclosed.
bool parseVml(pugi::xml_document& doc, const std::string& text) {
    // The text is tried as it stands, and repaired only when that fails.
    if (fragment::parse(doc, text) && doc.document_element()) return true;
    // Where closing tags exist, turning each <br> into <br/> would leave every </br> without its
    // start.
    if (text.find("</br>") != std::string::npos) return false;
    std::string fixed;
    fixed.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 4, "<br>") == 0) {
            fixed += "<br/>";
            i += 4;
        } else {
            fixed += text[i++];
        }
    }
    return fragment::parse(doc, fixed) && doc.document_element();
}

// format_raw adds no line breaks or indentation. format_no_declaration suppresses just the default
// declaration; one that was parsed into the document is still written.
std::string serialized(const pugi::xml_document& doc) {
    struct Sink : pugi::xml_writer {
        std::string s;
        void write(const void* data, size_t size) override { s.append(static_cast<const char*>(data), size); }
    } sink;
    doc.save(sink, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return sink.s;
}

// "_x0000_s1025" -> 1025; 0 for anything else.
int32_t shapeNumber(std::string_view id) {
    // Everything after the last "_s" must be digits. n is tested before it is multiplied, so it
    // enters at 100000000 at most and leaves at 1000000009 at most, which int32_t holds.
    size_t s = id.rfind("_s");
    if (s == std::string_view::npos || s + 2 >= id.size()) return 0;
    int32_t n = 0;
    for (size_t i = s + 2; i < id.size(); ++i) {
        if (id[i] < '0' || id[i] > '9' || n > 100000000) return 0;
        n = n * 10 + (id[i] - '0');
    }
    return n;
}

// "1,3" gives 1 and 3. The loop runs one step past the end so that the last number is stored too.
// Zero is dropped, and a number above 1000000 ends the parse with the blocks found so far.
std::set<int32_t> parseBlocks(std::string_view data) {
    std::set<int32_t> out;
    int32_t n = -1;
    for (size_t i = 0; i <= data.size(); ++i) {
        if (i < data.size() && data[i] >= '0' && data[i] <= '9') {
            n = (n < 0 ? 0 : n) * 10 + (data[i] - '0');
            if (n > 1000000) return out;
        } else {
            if (n > 0) out.insert(n);
            n = -1;
        }
    }
    return out;
}

// The idmap blocks a VML text claims, found by text (other drawings are only read).
std::set<int32_t> blocksOfText(const std::string& vml) {
    // Works on the raw text, so it also serves drawings that are not well-formed XML.
    std::set<int32_t> out;
    for (size_t at = vml.find("idmap"); at != std::string::npos; at = vml.find("idmap", at + 5)) {
        size_t end = vml.find('>', at);
        size_t d = vml.find("data=", at);
        // A data= beyond the next ">" belongs to another element. The length test guarantees a
        // character after the opening quote.
        if (d == std::string::npos || d > end || d + 6 >= vml.size()) continue;
        // Takes whichever quote the text uses and looks for the same one again: in data="1,2" it
        // stands at d + 5 and the list starts at d + 6.
        char q = vml[d + 5];
        size_t close = vml.find(q, d + 6);
        if (close == std::string::npos) continue;
        for (int32_t b : parseBlocks(std::string_view(vml).substr(d + 6, close - d - 6))) out.insert(b);
    }
    return out;
}

bool endsWithVml(const std::string& name) {
    return name.size() > 4 && (name.compare(name.size() - 4, 4, ".vml") == 0 || name.compare(name.size() - 4, 4, ".VML") == 0);
}

// A copy of `from` under `into` that declares, on itself, the namespaces its ancestors
// declared: it reads the same wherever it is put.
pugi::xml_node copyDeclared(pugi::xml_node into, pugi::xml_node from) {
    // Goes from the nearest ancestor outwards and adds a declaration only where the copy has none
    // for that prefix, so the innermost binding wins, as XML scoping requires.
    pugi::xml_node c = into.append_copy(from);
    for (pugi::xml_node a = from.parent(); a && a.type() == pugi::node_element; a = a.parent())
        for (pugi::xml_attribute d = a.first_attribute(); d; d = d.next_attribute()) {
            std::string_view n = d.name();
            if ((n == "xmlns" || n.rfind("xmlns:", 0) == 0) && !c.attribute(d.name()))
                c.append_attribute(d.name()).set_value(d.value());
        }
    return c;
}

// Copies a VML element into a drawing, naming its namespaces by the prefixes the
// drawing's root declares for them; namespaces the root does not declare are declared
// on the copy (under the usual v, o, x where those are free).
class VmlImport {
public:
    // The map and the set are held by reference and must outlive the object; rootDefault is the
    // URI of the root's default namespace, or empty.
    VmlImport(const std::map<std::string, std::string>& rootPrefixOf, const std::set<std::string>& rootPrefixes,
              std::string rootDefault)
        : rootPrefixOf_(rootPrefixOf), rootPrefixes_(rootPrefixes), rootDefault_(std::move(rootDefault)) {}

    // Works in two passes: choose settles one prefix per namespace for the whole subtree, then
    // emit writes the renamed copy. If the source calls the VML namespace "a" and the root calls
    // it "v", a:shape arrives as v:shape. Namespaces the root lacks are declared on the top
    // element, where they cover all descendants.
    pugi::xml_node copy(pugi::xml_node into, pugi::xml_node from, pugi::xml_node before = {}) {
        std::map<std::string, std::string> scope;
        choose(from, scope);
        scope.clear();
        pugi::xml_node top = emit(into, from, scope, rootDefault_, before);
        for (const auto& [uri, prefix] : declare_)
            top.append_attribute(("xmlns:" + prefix).c_str()).set_value(uri.c_str());
        return top;
    }

private:
    // scope maps a prefix to its URI, with "" for the default namespace. choose and emit take it
    // by value, so an inner declaration stops counting when its element ends.
    static void extend(pugi::xml_node n, std::map<std::string, std::string>& scope) {
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            std::string_view name = a.name();
            if (name == "xmlns") scope[""] = a.value();
            else if (name.rfind("xmlns:", 0) == 0) scope[std::string(name.substr(6))] = a.value();
        }
    }

    // Unprefixed names are left to emit, and "xml" is bound by the XML standard itself. A prefix
    // the source does not declare gets no entry, and renamed then leaves the name unchanged.
    void want(std::string_view prefix, const std::map<std::string, std::string>& scope) {
        if (prefix.empty() || prefix == "xml") return;
        auto it = scope.find(std::string(prefix));
        if (it == scope.end() || chosen_.count(it->second)) return;
        const std::string& uri = it->second;
        if (auto r = rootPrefixOf_.find(uri); r != rootPrefixOf_.end()) {
            chosen_[uri] = r->second;
            return;
        }
        // Starts from the usual letter and adds a number while it is taken: if the root uses "v"
        // for another namespace, the VML namespace becomes v1.
        std::string base = uri == kVmlNs ? "v" : uri == kOfficeNs ? "o" : uri == kExcelNs ? "x" : std::string(prefix);
        std::string p = base;
        // A prefix bound by the root, or already given to another namespace of this copy, cannot
        // be declared again without changing what names using it mean.
        auto taken = [&](const std::string& q) {
            if (rootPrefixes_.count(q)) return true;
            for (const auto& [u, c] : chosen_)
                if (c == q) return true;
            return false;
        };
        for (int n = 1; taken(p); ++n) p = base + std::to_string(n);
        chosen_[uri] = p;
        declare_[uri] = p;
    }

    // Looks at attribute names as well as element names, because a namespace may occur in
    // attributes alone.
    void choose(pugi::xml_node n, std::map<std::string, std::string> scope) {
        extend(n, scope);
        want(prefixOf(n.name()), scope);
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            std::string_view name = a.name();
            if (name != "xmlns" && name.rfind("xmlns:", 0) != 0) want(prefixOf(name), scope);
        }
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element) choose(c, scope);
    }

    // Goes from prefix to URI to target prefix. A direct map between prefixes would fail where one
    // prefix means different namespaces at different depths.
    std::string renamed(std::string_view qname, const std::map<std::string, std::string>& scope) const {
        std::string_view prefix = prefixOf(qname);
        if (prefix.empty() || prefix == "xml") return std::string(qname);
        auto it = scope.find(std::string(prefix));
        if (it == scope.end()) return std::string(qname);
        auto c = chosen_.find(it->second);
        return c == chosen_.end() ? std::string(qname) : c->second + ":" + std::string(local(qname));
    }

    // Rebuilds the element with its attributes, child elements, text and CDATA; other node types,
    // such as comments, are left out. before matters for the top element only, as children are
    // appended.
    pugi::xml_node emit(pugi::xml_node into, pugi::xml_node from, std::map<std::string, std::string> scope,
                        const std::string& targetDefault, pugi::xml_node before) {
        extend(from, scope);
        std::string name = renamed(from.name(), scope);
        pugi::xml_node e = before ? into.insert_child_before(name.c_str(), before) : into.append_child(name.c_str());
        std::string childDefault = targetDefault;
        // An unprefixed element belongs to the default namespace. Where that differs from the one
        // in force at the target, xmlns is written, empty if the source had none, and childDefault
        // spares the children from repeating it.
        if (prefixOf(from.name()).empty()) {
            auto d = scope.find("");
            std::string ns = d == scope.end() ? std::string() : d->second;
            if (ns != targetDefault) {
                e.append_attribute("xmlns").set_value(ns.c_str());
                childDefault = ns;
            }
        }
        for (pugi::xml_attribute a = from.first_attribute(); a; a = a.next_attribute()) {
            std::string_view an = a.name();
            // Source declarations are dropped: the prefixes now in use are declared by the root
            // or, through copy, on the top element.
            if (an == "xmlns" || an.rfind("xmlns:", 0) == 0) continue;
            e.append_attribute(renamed(an, scope).c_str()).set_value(a.value());
        }
        for (pugi::xml_node c = from.first_child(); c; c = c.next_sibling()) {
            if (c.type() == pugi::node_element) emit(e, c, scope, childDefault, {});
            else if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)
                e.append_child(c.type()).set_value(c.value());
        }
        return e;
    }

    const std::map<std::string, std::string>& rootPrefixOf_;
    const std::set<std::string>& rootPrefixes_;
    std::string rootDefault_;
    std::map<std::string, std::string> chosen_;   // namespace -> prefix in the target
    std::map<std::string, std::string> declare_;  // those the copy declares itself
};

using CellKey = std::pair<int32_t, int32_t>;  // row, column (1-based)

}  // namespace

// doc owns the nodes that the handles in notes and shapeTypes refer to. Moving a NoteBatch moves
// the pointer to this struct and not the document, so the handles stay valid.
struct NoteBatch::Impl {
    pugi::xml_document doc;
    struct Note {
        // The destination cell, with the shift already applied by taken.
        int32_t row, col;
        std::string author;
        pugi::xml_node comment, shape;  // comment unprefixed; shape with its namespaces declared
    };
    std::vector<Note> notes;
    std::map<std::string, pugi::xml_node> shapeTypes;  // by id, as the notes' shapes name them
    // The shift itself, kept because the anchors inside the shapes are still those of the source
    // until replace moves them.
    int32_t dRows = 0, dCols = 0;
};

// Gives the document the single root element under which taken collects its copies.
NoteBatch::NoteBatch() : impl_(std::make_unique<Impl>()) { impl_->doc.append_child("batch"); }
NoteBatch::NoteBatch(NoteBatch&&) noexcept = default;
NoteBatch& NoteBatch::operator=(NoteBatch&&) noexcept = default;
NoteBatch::~NoteBatch() = default;
// A batch that has been moved from has no impl_ and counts as empty.
size_t NoteBatch::size() const { return impl_ ? impl_->notes.size() : 0; }

// Both note parts of one sheet in parsed form. The node handles point into comments and vml, so
// loading either document again makes its handles invalid.
struct SheetNotes::Store {
    // When false, loading stopped early and the other fields may be incomplete; taken and replace
    // then give up and report problem.
    bool readable = true;
    std::string problem;

    std::string commentsPart;  // empty until the sheet has one
    pugi::xml_document comments;
    pugi::xml_node authorsNode, listNode;
    std::string prefix;  // of the comments part's main namespace ("x:" or "")
    // The position in this list is the authorId that comments use, so entries may be appended but
    // not reordered.
    std::vector<std::string> authors;
    // Name to index. emplace leaves an existing entry alone, so a name listed twice resolves to
    // its first position.
    std::unordered_map<std::string, uint32_t> authorIds;

    std::string vmlPart;  // empty until the sheet has one
    pugi::xml_document vml;
    std::map<std::string, std::string> rootPrefixOf;  // namespace -> prefix the root declares
    std::set<std::string> rootPrefixes;
    std::string rootDefault;
    std::set<std::string> shapeTypes;
    // Null when the drawing has no idmap; new shapes are then just numbered upwards and no block
    // list is written.
    pugi::xml_node idmap;
    std::set<int32_t> blocks;
    int32_t maxShape = 0;

    struct Entry {
        pugi::xml_node comment, shape;
    };
    // Sorted by row and then column, which lets an area scan start at its first row.
    std::map<CellKey, Entry> cells;
    bool dirty = false;

    // Must run after vml is loaded or created and before a VmlImport uses these fields. If the
    // root binds one namespace to two prefixes, the first is used for it, but both count as taken.
    void noteRoot() {
        pugi::xml_node root = vml.document_element();
        rootPrefixOf.clear();
        rootPrefixes.clear();
        rootDefault.clear();
        for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute()) {
            std::string_view n = a.name();
            if (n == "xmlns") {
                rootDefault = a.value();
            } else if (n.rfind("xmlns:", 0) == 0) {
                std::string p(n.substr(6));
                rootPrefixes.insert(p);
                rootPrefixOf.emplace(a.value(), p);
            }
        }
    }

    // Comments are read before the drawing, because indexVml attaches a shape only to a cell that
    // is already in cells. A missing part leaves its name empty, which tells replace to create it.
    void load(const SheetParts& parts) {
        const Relationships& rels = parts.rels();
        const XlsxSheetData& data = parts.sheet();
        if (const Relationship* r = rels.findByType("comments"); r && !r->external && parts.has(r->part)) {
            commentsPart = r->part;
            std::string text = parts.text(r->part);
            // parse_declaration keeps the XML declaration in the document, so that serialized
            // writes it out again.
            if (!comments.load_buffer(text.data(), text.size(), fragment::kParseFlags | pugi::parse_declaration) ||
                !comments.document_element()) {
                readable = false;
                problem = "批注部件 " + r->part + " 无法读取";
                return;
            }
            pugi::xml_node root = comments.document_element();
            std::string_view rn = root.name();
            // Keeps the colon, ready to be put in front of a name: "x:comments" gives "x:", and
            // "comments" gives "".
            prefix = std::string(rn.substr(0, rn.size() - local(rn).size()));
            authorsNode = childByLocal(root, "authors");
            listNode = childByLocal(root, "commentList");
            // Missing containers are added so that replace has something to append to; the format
            // wants authors before commentList.
            if (!authorsNode) authorsNode = root.prepend_child((prefix + "authors").c_str());
            if (!listNode) listNode = root.insert_child_after((prefix + "commentList").c_str(), authorsNode);
            // Blank and repeated authors take an index as well, since authorId counts positions.
            for (pugi::xml_node a = authorsNode.first_child(); a; a = a.next_sibling())
                if (a.type() == pugi::node_element && local(a.name()) == "author") {
                    authorIds.emplace(a.text().get(), uint32_t(authors.size()));
                    authors.push_back(a.text().get());
                }
            for (pugi::xml_node c = listNode.first_child(); c; c = c.next_sibling()) {
                if (c.type() != pugi::node_element || local(c.name()) != "comment") continue;
                // If two comments name one cell, the later is used. A comment whose ref does not
                // parse stays in the document but is not tracked.
                if (auto cell = parseCellRef(c.attribute("ref").value())) cells[{cell->row, cell->col}].comment = c;
            }
        }
        // The notes' drawing is the one <legacyDrawing> names (legacyDrawingHF holds header pictures).
        std::string vmlId;
        for (const XmlFragment& f : data.after)
            if (f.name == "legacyDrawing") {
                pugi::xml_document d;
                if (fragment::parse(d, f.xml)) vmlId = attrByLocal(d.document_element(), "id").value();
            }
        const Relationship* v = vmlId.empty() ? nullptr : rels.findById(vmlId);
        if (v && !v->external && parts.has(v->part)) {
            vmlPart = v->part;
            if (!parseVml(vml, parts.text(v->part))) {
                readable = false;
                problem = "批注的绘图部件 " + v->part + " 无法读取";
                return;
            }
            noteRoot();
            indexVml(vml.document_element());
            // New shapes are numbered after the drawing's own, inside its blocks.
            int32_t floor = (blocks.empty() ? 1 : *blocks.begin()) * kIdsPerBlock;
            // For block 1 the floor is 1024, so the first new shape gets 1025; if the drawing
            // already has shape 1030, numbering goes on at 1031.
            maxShape = std::max(maxShape, floor);
        }
    }

    // Walks the drawing once, descending into groups, and gathers the blocks, the shape types, the
    // highest shape number and the note shapes.
    void indexVml(pugi::xml_node n) {
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_element) continue;
            std::string_view name = local(c.name());
            if (name == "shapelayout") {
                if (pugi::xml_node m = childByLocal(c, "idmap")) {
                    idmap = m;
                    blocks = parseBlocks(attrByLocal(m, "data").value());
                }
                continue;
            }
            if (name == "shapetype") {
                shapeTypes.insert(c.attribute("id").value());
                continue;
            }
            // Counts shapes of every kind, because notes share their numbers with the drawing's
            // other shapes.
            maxShape = std::max(maxShape, shapeNumber(c.attribute("id").value()));
            if (pugi::xml_node d = noteData(c)) {
                pugi::xml_node row = childByLocal(d, "Row"), col = childByLocal(d, "Column");
                if (!row || !col) continue;
                // VML counts rows and columns from 0, cells from 1: Row 4 and Column 1 mean row 5,
                // column 2.
                auto it = cells.find({row.text().as_int() + 1, col.text().as_int() + 1});
                // The first shape for a cell wins. A note shape whose cell has no comment stays in
                // the drawing untracked.
                if (it != cells.end() && !it->second.shape) it->second.shape = c;
            } else if (name == "group") {
                indexVml(c);
            }
        }
    }
};

SheetNotes::SheetNotes() : s_(std::make_unique<Store>()) {}
SheetNotes::~SheetNotes() = default;

// Lets foreignBlocks see blocks this sheet has claimed in memory but not yet written.
const std::set<int32_t>& SheetNotes::idBlocks() const { return s_->blocks; }

namespace {

// The notes edits keep parsed for the sheet, or nullptr.
const SheetNotes* kept(const SheetParts& parts) {
    const auto& p = parts.sheet().pending;
    return p ? p->notes.get() : nullptr;
}

bool mayHaveNotes(const SheetParts& parts) {
    // Saves parsing the parts: without a comments relationship, load would put nothing into cells.
    return parts.rels().findByType("comments") != nullptr;
}

}  // namespace

// Reads the notes that edits keep, or else a temporary Store that is gone on return, so asking
// does not change the sheet.
bool SheetNotes::anyIn(const SheetParts& parts, const Area& area) {
    std::unique_ptr<SheetNotes> fresh;
    const SheetNotes* notes = kept(parts);
    if (!notes) {
        if (!mayHaveNotes(parts)) return false;
        fresh.reset(new SheetNotes);
        fresh->s_->load(parts);
        notes = fresh.get();
    }
    const auto& cells = notes->s_->cells;
    // Columns start at 1, so {firstRow, 0} sorts before the first cell of that row. The row ends
    // the loop; the column needs its own test, as cells of other columns lie in between.
    for (auto it = cells.lower_bound({area.firstRow, 0}); it != cells.end() && it->first.first <= area.lastRow; ++it)
        if (it->first.second >= area.firstCol && it->first.second <= area.lastCol && it->second.comment) return true;
    return false;
}

// Leaves the source sheet unchanged. A sheet without notes yields an empty batch and does not
// touch why, so a caller can tell it from parts that cannot be read.
NoteBatch SheetNotes::taken(const SheetParts& parts, const Area& block, int32_t dRows, int32_t dCols, std::string& why) {
    NoteBatch batch;
    std::unique_ptr<SheetNotes> fresh;
    const SheetNotes* notes = kept(parts);
    if (!notes) {
        if (!mayHaveNotes(parts)) return batch;
        fresh.reset(new SheetNotes);
        fresh->s_->load(parts);
        notes = fresh.get();
    }
    const Store& s = *notes->s_;
    if (!s.readable) {
        why = s.problem;
        return batch;
    }
    NoteBatch::Impl& b = *batch.impl_;
    b.dRows = dRows;
    b.dCols = dCols;
    pugi::xml_node into = b.doc.document_element();
    for (auto it = s.cells.lower_bound({block.firstRow, 0}); it != s.cells.end() && it->first.first <= block.lastRow;
         ++it) {
        const auto& [cell, entry] = *it;
        if (cell.second < block.firstCol || cell.second > block.lastCol || !entry.comment) continue;
        NoteBatch::Impl::Note n;
        n.row = cell.first + dRows;
        n.col = cell.second + dCols;
        uint32_t author = entry.comment.attribute("authorId").as_uint();
        // The author travels by name, because the id is a position in the source's own list. An id
        // beyond that list leaves the name empty.
        if (author < s.authors.size()) n.author = s.authors[author];
        fragment::copyElement(into, entry.comment, s.prefix, "");
        // The copy was appended last, so it has to be picked up before the shape is added behind
        // it.
        n.comment = into.last_child();
        // Its box properties anchor it by cells of the source; the shape carries the box.
        while (pugi::xml_node pr = n.comment.child("commentPr")) n.comment.remove_child(pr);
        if (entry.shape) {
            n.shape = copyDeclared(into, entry.shape);
            std::string type = entry.shape.attribute("type").value();
            // A type used by several notes is copied once. The shape says "#_x0000_t202" and the
            // type's id is "_x0000_t202", so the comparison starts after the "#".
            if (type.size() > 1 && type[0] == '#' && !b.shapeTypes.count(type.substr(1))) {
                for (pugi::xml_node t = s.vml.document_element().first_child(); t; t = t.next_sibling())
                    if (t.type() == pugi::node_element && local(t.name()) == "shapetype" &&
                        type.compare(1, std::string::npos, t.attribute("id").value()) == 0) {
                        b.shapeTypes[type.substr(1)] = copyDeclared(into, t);
                        break;
                    }
            }
        }
        b.notes.push_back(std::move(n));
    }
    return batch;
}

namespace {

// "LeftColumn, LeftOffset, TopRow, TopOffset, RightColumn, RightOffset, BottomRow,
// BottomOffset" (columns and rows from 0) moved by the paste.
std::string movedAnchor(std::string_view text, int32_t dRows, int32_t dCols) {
    // Returns an empty string for anything but eight whole numbers, and replace then falls back to
    // defaultAnchor.
    std::vector<int64_t> v;
    int64_t n = 0;
    bool digit = false, neg = false;
    for (size_t i = 0; i <= text.size(); ++i) {
        // A comma imagined after the end stores the last number without extra code.
        char ch = i < text.size() ? text[i] : ',';
        if (ch >= '0' && ch <= '9') {
            n = n * 10 + (ch - '0');
            digit = true;
            // Stops before long digit runs could overflow.
            if (n > 100000000) return {};
        } else if (ch == '-') {
            neg = true;
        } else if (ch == ',') {
            if (!digit) return {};
            v.push_back(neg ? -n : n);
            n = 0;
            digit = neg = false;
        } else if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') {
            return {};
        }
    }
    if (v.size() != 8) return {};
    // Items 0 and 4 are columns, 2 and 6 rows; the offsets between them stay. "1, 15, 0, 10, 3,
    // 15, 4, 4" moved by 5 rows and 2 columns becomes "3, 15, 5, 10, 5, 15, 9, 4". Clamping keeps
    // the box on the sheet, whose last index is one below the maximum count.
    for (size_t k : {size_t(0), size_t(4)}) v[k] = std::clamp<int64_t>(v[k] + dCols, 0, kMaxCols - 1);
    for (size_t k : {size_t(2), size_t(6)}) v[k] = std::clamp<int64_t>(v[k] + dRows, 0, kMaxRows - 1);
    std::string out;
    for (size_t k = 0; k < v.size(); ++k) out += (k ? ", " : "") + std::to_string(v[k]);
    return out;
}

// Where the spreadsheet program puts a new note's box: right of its cell, a little up.
std::string defaultAnchor(int32_t row, int32_t col) {
    // row and col count from 1 and the anchor from 0, so col already names the column to the
    // right. Row 3, column 2 gives "2, 15, 1, 10, 4, 15, 5, 4". The cap on c keeps c + 2 at the
    // last column.
    int32_t c = std::min(col, kMaxCols - 3), r = std::max(0, row - 2);
    return std::to_string(c) + ", 15, " + std::to_string(r) + ", 10, " + std::to_string(c + 2) + ", 15, " +
           std::to_string(std::min(r + 4, kMaxRows - 1)) + ", 4";
}

// Overwrites the child's text, or creates the child with its parent's prefix so that both share a
// namespace: under x:ClientData, "Row" becomes x:Row.
void setChildText(pugi::xml_node parent, std::string_view name, const std::string& text, pugi::xml_node before = {}) {
    pugi::xml_node c = childByLocal(parent, name);
    if (!c) {
        std::string_view pn = parent.name();
        std::string qn = std::string(pn.substr(0, pn.size() - local(pn).size())) + std::string(name);
        c = before ? parent.insert_child_before(qn.c_str(), before) : parent.append_child(qn.c_str());
    }
    c.text().set(text.c_str());
}

// The shape id blocks the other drawings of the workbook claim (those written and
// those edits still keep parsed), besides the drawing `own`.
std::set<int32_t> foreignBlocks(const SheetParts& parts, const std::string& own) {
    // Reads the text of every other VML drawing in the workbook, so replace calls it only when it
    // needs a new block.
    std::set<int32_t> out;
    auto add = [&](const std::string& name, const std::string& text) {
        if (name != own && endsWithVml(name))
            for (int32_t x : blocksOfText(text)) out.insert(x);
    };
    const Workbook& book = parts.book();
    if (auto* data = dynamic_cast<const XlsxBookData*>(book.codecData.get())) {
        if (data->archive)
            for (const zip::Entry& e : data->archive->entries())
                if (endsWithVml(e.name)) add(e.name, data->partText(e.name));
        // Edited parts that the archive also contains were covered by the loop above; this adds
        // those that exist only as edits.
        for (const auto& [name, bytes] : data->editedParts)
            if (!data->archive || !data->archive->find(name)) add(name, bytes);
    }
    for (size_t i = 0; i < book.sheetCount(); ++i)
        if (auto* d = dynamic_cast<const XlsxSheetData*>(book.sheet(i).codecData.get())) {
            for (const XlsxSheetData::CarriedPart& cp : d->carriedParts) add(cp.name, cp.bytes);
            // This sheet is skipped because its blocks are at hand in the Store of the caller.
            if (d != &parts.sheet() && d->pending && d->pending->notes)
                for (int32_t x : d->pending->notes->idBlocks()) out.insert(x);
        }
    return out;
}

}  // namespace

// Gets or loads the Store, creates missing parts, removes the destination's notes, inserts the
// batch and updates the block list. An empty batch therefore just clears dest. The existing notes
// change in memory only, until writeBack stores the parts.
bool SheetNotes::replace(SheetParts& parts, const Area& dest, const NoteBatch& batch, std::string& why) {
    PendingParts& pending = parts.pending();
    if (!pending.notes) {
        if (batch.size() == 0 && !mayHaveNotes(parts)) return true;
        std::unique_ptr<SheetNotes> notes(new SheetNotes);
        notes->s_->load(parts);
        // Kept even when loading failed, so a later call reports the same problem without parsing
        // again.
        pending.notes = std::move(notes);
    }
    Store& s = *pending.notes->s_;
    if (!s.readable) {
        why = s.problem;
        return false;
    }
    const NoteBatch::Impl& b = *batch.impl_;
    const Dialect dialect = parts.dialect();
    XlsxSheetData& data = parts.sheet();

    // A sheet without notes gets the parts for them, as the spreadsheet program makes them.
    if (b.notes.size() && s.commentsPart.empty()) {
        // A new part is reachable only through a relationship, which cannot be added to a list
        // that did not parse.
        if (pending.relsBroken) {
            why = "工作表的关系部件无法读取";
            return false;
        }
        std::string name = parts.freshName("xl/comments", ".xml");
        parts.put(name, kCommentsType, {});  // holds the name until the notes are written
        parts.addRelationship(dialect.relType("comments"), name, false);
        s.commentsPart = name;
        // The skeleton uses the default namespace, which agrees with s.prefix being empty when no
        // part was loaded.
        std::string skeleton = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<comments xmlns=\"" +
                               dialect.mainNs() + "\"><authors/><commentList/></comments>";
        s.comments.load_buffer(skeleton.data(), skeleton.size(), fragment::kParseFlags | pugi::parse_declaration);
        s.authorsNode = childByLocal(s.comments.document_element(), "authors");
        s.listNode = childByLocal(s.comments.document_element(), "commentList");
    }
    if (b.notes.size() && s.vmlPart.empty()) {
        if (pending.relsBroken) {
            why = "工作表的关系部件无法读取";
            return false;
        }
        std::string name = parts.freshName("xl/drawings/vmlDrawing", ".vml");
        parts.put(name, kVmlType, {});
        std::string id = parts.addRelationship(dialect.relType("vmlDrawing"), name, false);
        s.vmlPart = name;
        s.vml.load_string(kNewDrawing);
        // The VmlImport calls below depend on the prefixes of the new root.
        s.noteRoot();
        s.idmap = childByLocal(childByLocal(s.vml.document_element(), "shapelayout"), "idmap");
        // A block no other drawing of the workbook claims.
        const std::set<int32_t> foreign = foreignBlocks(parts, name);
        int32_t block = 1;
        while (foreign.count(block)) ++block;
        // If other drawings claim blocks 1 and 2, this one gets block 3, maxShape becomes 3072 and
        // the first note's shape is numbered 3073.
        s.blocks = {block};
        s.maxShape = block * kIdsPerBlock;
        // The sheet part names its notes' drawing.
        XmlFragment* f = data.findAfter("legacyDrawing");
        RelIdAttr attr = relIdAttr(data, dialect);
        std::string xml = "<" + data.prefix + "legacyDrawing" + attr.declaration() + " " + attr.name() + "=\"" + id + "\"/>";
        // A legacyDrawing element may exist although its target could not be used; it is pointed
        // at the new drawing, so that the sheet does not end up with two.
        if (f) f->xml = xml;
        else data.insertAfter({"legacyDrawing", xml});
    }

    // The destination's own notes give way.
    for (auto it = s.cells.lower_bound({dest.firstRow, 0}); it != s.cells.end() && it->first.first <= dest.lastRow;) {
        if (it->first.second < dest.firstCol || it->first.second > dest.lastCol) {
            ++it;
            continue;
        }
        // The nodes leave both documents before the map entry goes, as the entry holds the handles
        // needed to find them.
        if (it->second.comment) it->second.comment.parent().remove_child(it->second.comment);
        if (it->second.shape) it->second.shape.parent().remove_child(it->second.shape);
        // erase returns the next entry, so the loop does not advance by itself here.
        it = s.cells.erase(it);
        s.dirty = true;
    }

    // Fetched only now, because creating the drawing above replaces the document's content.
    pugi::xml_node vmlRoot = s.vml.document_element();
    // Shape types go before the first shape, as the spreadsheet program writes them.
    auto firstShape = [&] {
        for (pugi::xml_node c = vmlRoot.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element && local(c.name()) != "shapelayout" && local(c.name()) != "shapetype")
                return c;
        return pugi::xml_node();
    };
    // Decides by id alone: a type already in the drawing is used as it is, otherwise the carried
    // one is copied, otherwise the standard one if that is the id wanted. False means the shape
    // cannot be drawn with its own type.
    auto ensureType = [&](const std::string& id, pugi::xml_node carried) -> bool {
        if (s.shapeTypes.count(id)) return true;
        // Lives until the copy is made, since carried may point into it.
        pugi::xml_document standard;
        if (!carried) {
            if (id != kShapeTypeId) return false;
            standard.load_string(kNoteShapeType);
            carried = standard.document_element();
        }
        VmlImport(s.rootPrefixOf, s.rootPrefixes, s.rootDefault).copy(vmlRoot, carried, firstShape());
        s.shapeTypes.insert(id);
        return true;
    };
    // Filled on first need and reused for the remaining notes, because gathering it reads all the
    // drawings.
    std::optional<std::set<int32_t>> foreign;
    auto nextShapeId = [&] {
        // Takes the number after the highest, skips multiples of 1024, and claims a new block when
        // the number leaves those held. With block 1 and maxShape 2047, 2048 is skipped and 2049
        // falls into block 2; if another drawing claims 2 and 3 is free, the id becomes 3073.
        int32_t id = s.maxShape + 1;
        if (id % kIdsPerBlock == 0) ++id;
        if (s.idmap && !s.blocks.count(id / kIdsPerBlock)) {
            if (!foreign) foreign = foreignBlocks(parts, s.vmlPart);
            int32_t block = id / kIdsPerBlock;
            while (foreign->count(block) || s.blocks.count(block)) ++block;
            s.blocks.insert(block);
            id = std::max(id, block * kIdsPerBlock + 1);
        }
        s.maxShape = id;
        return id;
    };

    pugi::xml_document standardShape;
    for (const NoteBatch::Impl::Note& n : b.notes) {
        if (s.cells.count({n.row, n.col})) continue;  // a second note on one cell (the source's fault)
        // emplace returns the known id or reserves the next: with three authors, a new name gets
        // 3, the very position at which it is appended.
        auto [author, fresh] = s.authorIds.emplace(n.author, uint32_t(s.authors.size()));
        if (fresh) {
            s.authors.push_back(n.author);
            s.authorsNode.append_child((s.prefix + "author").c_str()).text().set(n.author.c_str());
        }
        fragment::copyElement(s.listNode, n.comment, "", s.prefix);
        pugi::xml_node comment = s.listNode.last_child();
        std::string ref = cellRef(n.row, n.col);
        // The copy still carries the source's cell and author id; both are overwritten, or added
        // where absent.
        if (pugi::xml_attribute a = comment.attribute("ref")) a.set_value(ref.c_str());
        else comment.prepend_attribute("ref").set_value(ref.c_str());
        if (pugi::xml_attribute a = comment.attribute("authorId")) a.set_value(author->second);
        else comment.insert_attribute_after("authorId", comment.attribute("ref")).set_value(author->second);

        pugi::xml_node from = n.shape;
        // A shape is dropped in favour of the standard one when its type can be had nowhere or
        // when it is not a note's.
        if (from) {
            std::string type = from.attribute("type").value();
            if (type.size() > 1 && type[0] == '#') {
                auto t = b.shapeTypes.find(type.substr(1));
                if (!ensureType(type.substr(1), t == b.shapeTypes.end() ? pugi::xml_node() : t->second)) from = {};
            }
            if (from && !noteData(from)) from = {};
        }
        if (!from) {
            // Parsed at most once per call, for the first note that needs it.
            if (!standardShape.document_element()) standardShape.load_string(kNoteShape);
            from = standardShape.document_element();
            ensureType(kShapeTypeId, {});
        }
        // From here on only the copy is edited, so the batch stays as taken made it.
        pugi::xml_node shape = VmlImport(s.rootPrefixOf, s.rootPrefixes, s.rootDefault).copy(vmlRoot, from);
        std::string id = "_x0000_s" + std::to_string(nextShapeId());
        if (pugi::xml_attribute a = shape.attribute("id")) a.set_value(id.c_str());
        else shape.append_attribute("id").set_value(id.c_str());
        // Where the source shape has this second id, it would otherwise keep the old number.
        if (pugi::xml_attribute spid = attrByLocal(shape, "spid")) spid.set_value(id.c_str());
        pugi::xml_node d = noteData(shape);
        pugi::xml_node row = childByLocal(d, "Row");
        pugi::xml_node anchor = childByLocal(d, "Anchor");
        // The source's box keeps its size and its distance from the cell; a missing or unreadable
        // anchor gives an empty string and so the default box.
        std::string moved = anchor ? movedAnchor(anchor.text().get(), b.dRows, b.dCols) : std::string();
        // A new Anchor goes before Row; if there is no Row, it is appended.
        setChildText(d, "Anchor", moved.empty() ? defaultAnchor(n.row, n.col) : moved, row);
        // Back to counting from 0, the reverse of what indexVml does.
        setChildText(d, "Row", std::to_string(n.row - 1));
        setChildText(d, "Column", std::to_string(n.col - 1));
        s.cells[{n.row, n.col}] = {comment, shape};
        s.dirty = true;
    }
    // nextShapeId may have claimed more blocks, so the whole list is written anew: blocks 1 and 3
    // become "1,3".
    if (s.dirty && s.idmap) {
        std::string list;
        for (int32_t x : s.blocks) list += (list.empty() ? "" : ",") + std::to_string(x);
        if (pugi::xml_attribute a = attrByLocal(s.idmap, "data")) a.set_value(list.c_str());
    }
    return true;
}

// Stores both parts whichever of them changed. Clearing dirty makes a repeated call do nothing
// until replace changes something again.
void SheetNotes::writeBack(SheetParts& parts) {
    Store& s = *s_;
    if (!s.dirty) return;
    if (!s.commentsPart.empty()) parts.put(s.commentsPart, kCommentsType, serialized(s.comments));
    if (!s.vmlPart.empty()) parts.put(s.vmlPart, kVmlType, serialized(s.vml));
    s.dirty = false;
}

}  // namespace korvane::engine::xlsx
