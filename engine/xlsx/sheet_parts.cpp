/*
 * Gives a worksheet one way to read and change the parts that belong to it, whether they sit in
 * the book's own package or are carried along with the sheet. init() picks between these two
 * stores, and has(), text() and put() follow that choice. Relationships are parsed on demand: a
 * reader gets a private copy, while an edit goes to the sheet's PendingParts, which readers then
 * see too. Edited relationships stay parsed until settleParts() turns them back into XML, so it
 * must run before the stored XML is relied on.
 */
#include "engine/xlsx/sheet_parts.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "engine/xlsx/sheet_notes.h"
#include "engine/xlsx/xml_text.h"
#include "engine/zip/zip_archive.h"

namespace korvane::engine::xlsx {

PendingParts::PendingParts() = default;
PendingParts::~PendingParts() = default;

SheetParts::SheetParts(Workbook& book, XlsxSheetData& sheet) : book_(&book), sheet_(&sheet) { init(); }

SheetParts SheetParts::reading(const Workbook& book, const XlsxSheetData& sheet) {
    SheetParts p;
    // Reading never reaches the members that change what these point at.
    p.book_ = const_cast<Workbook*>(&book);
    p.sheet_ = const_cast<XlsxSheetData*>(&sheet);
    p.init();
    return p;
}

// The sheet counts as part of the book's package only when both hold the same non-null archive and
// the sheet has a part name. Otherwise bookData_ is not set here and kCarriedSheetPart serves as
// the base name against which the carried relationships are resolved.
void SheetParts::init() {
    auto* data = dynamic_cast<XlsxBookData*>(book_->codecData.get());
    if (data && sheet_->archive && data->archive == sheet_->archive && !sheet_->part.empty()) {
        bookData_ = data;
        sheetPart_ = sheet_->part;
    } else {
        sheetPart_ = kCarriedSheetPart;
    }
}

Dialect SheetParts::dialect() const {
    if (auto* data = dynamic_cast<const XlsxBookData*>(book_->codecData.get())) return data->dialect;
    Dialect d;
    // Without xlsx book data, the namespace in the sheet's own prolog is what tells strict from
    // transitional.
    d.strict = sheet_->prolog.find("purl.oclc.org/ooxml/spreadsheetml") != std::string::npos;
    return d;
}

bool SheetParts::has(const std::string& part) const {
    if (bookData_) return bookData_->editedParts.count(part) || (bookData_->archive && bookData_->archive->find(part));
    return std::any_of(sheet_->carriedParts.begin(), sheet_->carriedParts.end(),
                       [&](const XlsxSheetData::CarriedPart& p) { return p.name == part; });
}

// A carried part that is not found reads as an empty string, so use has() to tell a missing part
// from an empty one.
std::string SheetParts::text(const std::string& part) const {
    if (bookData_) return bookData_->partText(part);
    for (const XlsxSheetData::CarriedPart& p : sheet_->carriedParts)
        if (p.name == part) return p.bytes;
    return {};
}

namespace {

// The relationships as the parts hold them; false when they cannot be read.
bool parseFrom(const SheetParts& parts, const XlsxSheetData& sheet, bool own, Relationships& out) {
    try {
        if (own) {
            std::string relsPart = relsPartFor(parts.sheetPart());
            // No relationships part is not an error: out stays as it was and the result is true.
            if (parts.has(relsPart)) out = parseRelationships(parts.text(relsPart), parts.sheetPart(), {}, relsPart);
        } else if (!sheet.carriedRels.empty()) {
            out = parseRelationships(sheet.carriedRels, parts.sheetPart(), {}, relsPartFor(parts.sheetPart()));
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace

void SheetParts::loadRels() const {
    if (readLoaded_) return;
    // Set before parsing, so relationships that cannot be read are tried once and then read as
    // none.
    readLoaded_ = true;
    if (!parseFrom(*this, *sheet_, bookData_ != nullptr, readRels_)) readRels_ = {};
}

const Relationships& SheetParts::rels() const {
    // Pending edits win over the stored XML, which lags behind them until settleParts().
    if (sheet_->pending && sheet_->pending->relsLoaded) return sheet_->pending->rels;
    loadRels();
    return readRels_;
}

PendingParts& SheetParts::pending() {
    if (!sheet_->pending) sheet_->pending = std::make_shared<PendingParts>();
    PendingParts& p = *sheet_->pending;
    if (!p.relsLoaded) {
        p.relsLoaded = true;
        // With relsBroken set, adding and removing relationships do nothing, so relsChanged stays
        // unset by them and the unreadable XML is not overwritten.
        p.relsBroken = !parseFrom(*this, *sheet_, bookData_ != nullptr, p.rels);
        for (const Relationship& r : p.rels.items) {
            p.ids.insert(r.id);
            // Keeps nextId above the highest number in use: rId3 and rId7 lead to 8. An id with no
            // digits after "rId" counts as 0.
            if (r.id.rfind("rId", 0) == 0) p.nextId = std::max(p.nextId, uint32_t(std::atol(r.id.c_str() + 3)) + 1);
        }
    }
    return p;
}

void SheetParts::put(const std::string& part, const std::string& contentType, std::string bytes) {
    if (bookData_) {
        bookData_->editedParts[part] = std::move(bytes);
        // A part the archive lacks also needs an owner and a content type on record. An empty
        // contentType leaves one recorded earlier in place.
        if (!bookData_->archive || !bookData_->archive->find(part)) {
            XlsxBookData::AddedPart& added = bookData_->addedParts[part];
            added.owner = sheetPart_;
            if (!contentType.empty()) added.contentType = contentType;
        }
        return;
    }
    for (XlsxSheetData::CarriedPart& p : sheet_->carriedParts)
        if (p.name == part) {
            p.bytes = std::move(bytes);
            if (!contentType.empty()) p.contentType = contentType;
            return;
        }
    sheet_->carriedParts.push_back({part, contentType, std::move(bytes)});
}

// Tries stem1ext, stem2ext and so on, against the archive, the edited parts and the parts carried
// by the book's sheets. The name is not reserved: a second call before put() stores the part
// returns the same one.
std::string SheetParts::freshName(const std::string& stem, const std::string& ext) const {
    std::set<std::string> taken;
    if (auto* data = dynamic_cast<const XlsxBookData*>(book_->codecData.get())) {
        if (data->archive)
            for (const zip::Entry& e : data->archive->entries()) taken.insert(e.name);
        for (const auto& [name, bytes] : data->editedParts) taken.insert(name);
    }
    for (size_t i = 0; i < book_->sheetCount(); ++i)
        if (auto* d = dynamic_cast<const XlsxSheetData*>(book_->sheet(i).codecData.get()))
            for (const XlsxSheetData::CarriedPart& p : d->carriedParts) taken.insert(p.name);
    for (int n = 1;; ++n) {
        std::string name = stem + std::to_string(n) + ext;
        if (!taken.count(name)) return name;
    }
}

// Returns the new id, or an empty string when the existing relationships could not be read.
std::string SheetParts::addRelationship(const std::string& type, const std::string& target, bool external) {
    PendingParts& p = pending();
    if (p.relsBroken) return {};
    std::string id;
    do id = "rId" + std::to_string(p.nextId++);
    while (p.ids.count(id));
    p.ids.insert(id);
    Relationship r;
    r.id = id;
    r.type = type;
    r.external = external;
    if (external) {
        r.target = target;
    } else {
        // The XML holds the target relative to the sheet part, while r.part keeps the full part
        // name for lookups.
        r.target = relativeTarget(sheetPart_, target);
        r.part = target;
    }
    p.rels.items.push_back(std::move(r));
    p.relsChanged = true;
    return id;
}

void SheetParts::removeRelationships(const std::function<bool(const Relationship&)>& drop) {
    PendingParts& p = pending();
    if (p.relsBroken) return;
    size_t before = p.rels.items.size();
    std::erase_if(p.rels.items, [&](const Relationship& r) {
        if (!drop(r)) return false;
        // The id leaves the set but nextId is not lowered, so a removed rId5 is not handed
        // straight to the next relationship.
        p.ids.erase(r.id);
        return true;
    });
    p.relsChanged |= p.rels.items.size() != before;
}

RelIdAttr relIdAttr(const XlsxSheetData& sheet, const Dialect& dialect) {
    const std::string uri = dialect.relNs();
    std::map<std::string, std::string> declared;  // prefix -> namespace
    // The last '<' in the prolog opens the element whose namespace declarations are read here.
    size_t lt = sheet.prolog.rfind('<');
    if (lt != std::string::npos) {
        size_t nameEnd = sheet.prolog.find_first_of(" \t\r\n>/", lt);
        if (nameEnd != std::string::npos)
            forEachAttribute(std::string_view(sheet.prolog).substr(nameEnd, sheet.prolog.size() - nameEnd),
                             [&](std::string_view name, std::string_view value) {
                                 if (name.rfind("xmlns:", 0) == 0)
                                     declared[std::string(name.substr(6))] = unescape(value);
                             });
    }
    // An already declared prefix is reused whatever its name. If several are bound to the
    // namespace, the first in sorted order is taken.
    for (const auto& [prefix, ns] : declared)
        if (ns == uri) return {prefix, uri, true};
    std::string prefix = "r";
    // A prefix bound to another namespace must not be redeclared: if "r" is taken, "r1" is tried,
    // then "r2".
    for (int n = 1; declared.count(prefix); ++n) prefix = "r" + std::to_string(n);
    return {prefix, uri, false};
}

std::string RelIdAttr::declaration() const {
    // The leading space lets the text go straight after the element name or another attribute.
    return declared ? std::string() : " xmlns:" + prefix + "=\"" + escapeAttr(uri) + "\"";
}

void settleParts(Workbook& book, XlsxSheetData& sheet) {
    if (!sheet.pending) return;
    SheetParts parts(book, sheet);
    PendingParts& p = *sheet.pending;
    // Notes go first because writeBack() gets the same parts object and can change relationships
    // through it; the check below must see such changes.
    if (p.notes) p.notes->writeBack(parts);
    if (!p.relsChanged) return;
    if (parts.ownsPart()) parts.put(relsPartFor(parts.sheetPart()), ct::kRelationships, p.rels.toXml());
    else sheet.carriedRels = p.rels.toXml();
    // Cleared so that another settle without new edits does not write the relationships again.
    p.relsChanged = false;
}

void settleParts(Workbook& book) {
    // Sheets whose codec data is not xlsx are passed over.
    for (size_t i = 0; i < book.sheetCount(); ++i)
        if (auto* d = dynamic_cast<XlsxSheetData*>(book.sheet(i).codecData.get())) settleParts(book, *d);
}

}  // namespace korvane::engine::xlsx
