/*
 * Reads a package just written back from disk and throws at the first thing that would keep it
 * from being opened again. It follows the path a reader takes, from content types and package
 * relationships to the workbook and its sheets, and then goes over the remaining entries one by
 * one. Entries identical to those of the source package get a lighter check, or none when the
 * sheet reader has already read them. The shared-string table comes before the worksheets because
 * their string indices are measured against its size.
 */
#include "engine/xlsx/package_check.h"

#include <cstring>
#include <fstream>
#include <set>
#include <unordered_map>
#include <vector>

#include "engine/model/error.h"
#include "engine/xlsx/checked_parts.h"
#include "engine/xlsx/package.h"
#include "engine/xlsx/sheet_check.h"
#include "engine/xlsx/workbook_part.h"
#include "engine/xlsx/xlsx_sheet_data.h"
#include "engine/xlsx/xml_doc.h"
#include "engine/zip/zip_archive.h"

namespace korvane::engine::xlsx {

namespace {

// The path opened is the written file, while errors name the file the user asked for.
std::vector<char> readBack(const std::string& written, const std::string& shown) {
    std::ifstream in(written, std::ios::binary | std::ios::ate);
    if (!in) throw Error(ErrorKind::WriteFailed, "无法读回刚写出的文件：" + shown);
    // The stream was opened at its end, so its position is the file size; the seek below returns
    // to the start before reading.
    std::vector<char> bytes(size_t(in.tellg()));
    in.seekg(0);
    if (!bytes.empty() && !in.read(bytes.data(), std::streamsize(bytes.size())))
        throw Error(ErrorKind::WriteFailed, "无法读回刚写出的文件：" + shown);
    return bytes;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool isXmlType(std::string_view type) {
    return endsWith(type, "+xml") || type == "application/xml" || type == "text/xml";
}

// Gives a map key under which names differing only in ASCII case fall together, matching the
// comparison ContentTypes uses.
std::string folded(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return out;
}

// Content types by part, looked up once per entry (a package may hold thousands).
class TypeIndex {
public:
    explicit TypeIndex(const ContentTypes& types) {
        // try_emplace keeps the first of duplicate entries, the one ContentTypes::typeOf would
        // find in its list. The strings are copied, so the index may outlive the object it was
        // built from.
        for (const ContentTypes::Default& d : types.defaults) byExtension_.try_emplace(folded(d.extension), d.type);
        for (const ContentTypes::Override& o : types.overrides) byPart_.try_emplace(folded(o.part), o.type);
    }
    std::string_view typeOf(const std::string& part) const {
        if (auto it = byPart_.find(folded(part)); it != byPart_.end()) return it->second;
        size_t dot = part.rfind('.');
        // A dot counts only in the last segment: "a.b/c" has no extension. The views returned
        // point into the maps and hold as long as the index does.
        if (dot != std::string::npos && part.find('/', dot) == std::string::npos)
            if (auto it = byExtension_.find(folded(std::string_view(part).substr(dot + 1))); it != byExtension_.end())
                return it->second;
        return {};
    }

private:
    std::unordered_map<std::string, std::string> byExtension_, byPart_;
};

}  // namespace

void checkWrittenPackage(const std::string& written, const std::string& shown, const Workbook& source) {
    // This always throws, so code after a failed test may use the pointer that was tested.
    auto corrupt = [&](const std::string& why) {
        throw Error(ErrorKind::Corrupt, "文件已损坏：" + shown + "（" + why + "）");
    };
    // The bytes come from the written file but the archive carries the shown name, so its own
    // messages name the user's file too.
    const zip::Archive archive(shown, readBack(written, shown));

    // The package's structure, as the reader finds its way through it.
    const zip::Entry* typesEntry = archive.find("[Content_Types].xml");
    if (!typesEntry) corrupt("缺少 [Content_Types].xml");
    const ContentTypes types = parseContentTypes(archive.read(*typesEntry), shown);
    const zip::Entry* packageRelsEntry = archive.find("_rels/.rels");
    if (!packageRelsEntry) corrupt("缺少 _rels/.rels");
    const Relationships packageRels = parseRelationships(archive.read(*packageRelsEntry), "", shown, "_rels/.rels");
    const Relationship* office = packageRels.findByType("officeDocument");
    if (!office || office->external) corrupt("缺少指向工作簿部件的关系");
    const zip::Entry* workbookEntry = archive.find(office->part);
    if (!workbookEntry) corrupt("缺少工作簿部件 " + office->part);
    pugi::xml_document doc;
    parseXml(doc, archive.read(*workbookEntry), shown, workbookEntry->name);
    if (localName(doc.document_element()) != "workbook") corrupt(workbookEntry->name + " 的根元素不是 workbook");
    const WorkbookInfo info = readWorkbookXml(doc);
    if (info.sheets.empty()) corrupt("工作簿中没有工作表");
    const std::string workbookRelsPart = relsPartFor(workbookEntry->name);
    const zip::Entry* workbookRelsEntry = archive.find(workbookRelsPart);
    // Stays empty when the workbook has no relationships part; the first sheet then fails below
    // for want of its relationship.
    Relationships workbookRels;
    if (workbookRelsEntry)
        workbookRels = parseRelationships(archive.read(*workbookRelsEntry), workbookEntry->name, shown, workbookRelsPart);

    std::set<const zip::Entry*> worksheets;
    for (const SheetEntry& e : info.sheets) {
        const Relationship* rel = workbookRels.findById(e.relId);
        if (!rel || rel->external) corrupt("工作表“" + e.name + "”的关系缺失");
        const zip::Entry* part = archive.find(rel->part);
        if (!part) corrupt("缺少工作表部件 " + rel->part);
        // Sheets of any kind must have their part, but only those related as worksheets are later
        // held to the worksheet rules. The set holds entry addresses, which can be compared
        // because the archive does not change here.
        if (endsWith(rel->type, "/worksheet")) worksheets.insert(part);
    }
    // A part the workbook names must be there.
    auto named = [&](const char* type, const char* what) -> const zip::Entry* {
        // No relationship of this type, or an external one, is no damage and gives nullptr; an
        // internal one whose part is absent is.
        const Relationship* rel = workbookRels.findByType(type);
        if (!rel || rel->external) return nullptr;
        const zip::Entry* part = archive.find(rel->part);
        if (!part) corrupt(std::string("缺少") + what + "部件 " + rel->part);
        return part;
    };
    // Only the presence of the styles part matters here; its contents are checked with the other
    // entries below.
    named("styles", "样式");
    const zip::Entry* sharedStrings = named("sharedStrings", "共享字符串");

    // What the source package tells: the entries the save copied raw, and which of its
    // sheets the sheet reader read (their parts are proven readable).
    auto* book = dynamic_cast<const XlsxBookData*>(source.codecData.get());
    // Null when the workbook has no source package. Nothing then counts as copied, and each entry
    // is checked as newly written.
    const zip::Archive* from = book && book->archive ? book->archive.get() : nullptr;
    std::set<std::string> readSheets;
    for (size_t i = 0; from && i < source.sheetCount(); ++i)
        if (auto* d = dynamic_cast<const XlsxSheetData*>(source.sheet(i).codecData.get());
            d && d->archive.get() == from && source.sheet(i).isLoaded())
            readSheets.insert(d->part);
    auto copiedRaw = [&](const zip::Entry& e) -> const zip::Entry* {
        if (!from) return nullptr;
        const zip::Entry* s = from->find(e.name);
        // The directory fields are compared first because that is cheap and rules out most changed
        // entries. Equal compressed sizes are also what the memcmp below relies on, as it takes
        // its length from one side only.
        if (!s || s->name != e.name || s->method != e.method || s->crc != e.crc || s->size != e.size ||
            s->compressedSize != e.compressedSize)
            return nullptr;
        std::string_view a = from->raw(*s), b = archive.raw(e);
        return std::memcmp(a.data(), b.data(), a.size()) == 0 ? s : nullptr;
    };

    const TypeIndex typeIndex(types);
    // The index holds its own copies, so the temporary made here may go away at the end of the
    // line.
    const TypeIndex sourceTypes(book ? book->contentTypes : ContentTypes{});
    CheckedParts& checked = CheckedParts::instance();
    auto require = [&](const PartCheck& c) {
        if (!c.readable()) corrupt(c.damage);
        return c;
    };
    size_t tableSize = 0;
    if (sharedStrings) {
        // A table copied raw is the one the source was read with.
        if (book && copiedRaw(*sharedStrings)) {
            require(checked.check(archive, *sharedStrings, PartKind::Bytes));
            tableSize = book->sharedStringCount;
        } else {
            // A table written anew is scanned and its entries counted. With 3 entries the valid
            // indices are 0 to 2; without a table the size stays 0, so no index is valid.
            tableSize = require(checked.check(archive, *sharedStrings, PartKind::SharedStrings)).items;
        }
    }
    for (const zip::Entry& e : archive.entries()) {
        if (&e == typesEntry || &e == packageRelsEntry || &e == workbookEntry || &e == workbookRelsEntry ||
            &e == sharedStrings || endsWith(e.name, "/"))
            continue;  // read above (the CRC of what read() gives is checked); folders hold nothing
        const bool raw = copiedRaw(e) != nullptr;
        const std::string_view type = typeIndex.typeOf(e.name);
        // A part without a content type makes Excel repair the file; one the source
        // already had that way is carried as it was.
        if (type.empty() && !(raw && sourceTypes.typeOf(e.name).empty())) corrupt("部件 " + e.name + " 没有内容类型");
        // A copied worksheet the reader never loaded still gets the full worksheet scan, since
        // nothing has shown its rows and string indices to be readable.
        if (worksheets.count(&e)) {
            if (raw && readSheets.count(e.name)) continue;  // the sheet reader read these very bytes
            const PartCheck c = require(checked.check(archive, e, PartKind::Worksheet));
            if (std::string damage = stringIndexDamage(e.name, c.lastStringIndex, tableSize); !damage.empty())
                corrupt(damage);
        } else if (!raw && (isXmlType(type) || endsWith(e.name, ".rels"))) {
            require(checked.check(archive, e, PartKind::Xml));
        } else {
            // Copied parts and binary ones only have to inflate correctly; XML carried over from
            // the source is not judged again.
            require(checked.check(archive, e, PartKind::Bytes));
        }
    }
}

}  // namespace korvane::engine::xlsx
