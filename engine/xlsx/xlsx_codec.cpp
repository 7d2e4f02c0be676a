/*
 * Loads a spreadsheet package into a Workbook and saves it again by copying what did not change
 * from the source archive. read() attaches a SourceState with the archive, the content types, the
 * relationships and the values as loaded; write() compares the model with it, and falls back to
 * writeNew() when there is none. A save first plans where sheets go and collects replaced and
 * dropped parts, then settles strings, styles, links and unreachable parts, and produces the
 * output last. That order matters, since later steps read the relationships and part lists that
 * earlier ones have changed.
 */
#include "engine/xlsx/xlsx_codec.h"

#include <algorithm>
#include <optional>
#include <set>

#include "engine/model/error.h"
#include "engine/xlsx/app_properties.h"
#include "engine/xlsx/external_link_part.h"
#include "engine/xlsx/linked_places.h"
#include "engine/xlsx/package.h"
#include "engine/xlsx/package_reach.h"
#include "engine/xlsx/shared_strings_part.h"
#include "engine/xlsx/sheet_parts.h"
#include "engine/xlsx/sheet_reader.h"
#include "engine/xlsx/sheet_writer.h"
#include "engine/xlsx/slicer_caches.h"
#include "engine/xlsx/styles_part.h"
#include "engine/xlsx/workbook_part.h"
#include "engine/xlsx/xlsx_sheet_data.h"
#include "engine/xlsx/xml_doc.h"
#include "engine/xlsx/xml_text.h"
#include "engine/xlsx/string_renumbering.h"
#include "engine/xlsx/strings_cache.h"
#include "engine/zip/zip_archive.h"
#include "engine/zip/zip_writer.h"

namespace korvane::engine::xlsx {

namespace {

constexpr int kDeflateLevel = 1;

// Does not return, so callers may use the pointer they have just tested right after the call.
[[noreturn]] void corrupt(const std::string& file, const std::string& why) {
    throw Error(ErrorKind::Corrupt, "文件已损坏：" + file + "（" + why + "）");
}

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A missing part gives an empty string rather than an error. The string and style writers receive
// that empty text when the source had no such part.
std::string readPart(const zip::Archive& a, const std::string& part) {
    const zip::Entry* e = a.find(part);
    return e ? a.read(*e) : std::string();
}

// The start of a part, up to its root element's start tag (a big part is not inflated whole).
std::string partHead(const zip::Archive& a, const std::string& part) {
    const zip::Entry* e = part.empty() ? nullptr : a.find(part);
    if (!e) return {};
    std::string head;
    a.stream(*e, [&](std::string_view chunk) {
        head.append(chunk);
        size_t lt = head.find('<');
        // Steps over the XML declaration, comments and a doctype to reach the root element. If "<"
        // is the last byte received so far, the next character is unknown; the loop stops there
        // and the search starts again from the beginning with the next chunk.
        while (lt != std::string::npos && lt + 1 < head.size() && (head[lt + 1] == '?' || head[lt + 1] == '!'))
            lt = head.find('<', lt + 1);
        // True asks for more data: either no element has started yet or its start tag is not
        // closed. Once the tag end is found the stream can stop.
        return lt == std::string::npos || findTagEnd(head, lt) == std::string::npos;
    }, 16 * 1024);
    return head;
}

// The reverse of the mapping in read(), which derives the format from the content type. A new
// macro or template format has to be added in both places, or it would be saved and reopened as a
// plain workbook.
const char* workbookContentType(FileFormat f) {
    switch (f) {
        case FileFormat::Xlsm: return ct::kWorkbookMacro;
        case FileFormat::Xltx: return ct::kTemplate;
        case FileFormat::Xltm: return ct::kTemplateMacro;
        default: return ct::kWorkbook;
    }
}

bool isMacroFormat(FileFormat f) { return f == FileFormat::Xlsm || f == FileFormat::Xltm; }

// What the codec remembers of the source beyond the parsed parts.
struct SourceState : XlsxBookData {
    // The names as they were read. write() compares the model's names with them to learn whether
    // the workbook part needs rewriting.
    std::vector<DefinedName> loadedNames;
    bool loadedDate1904 = false;
    // The part of the tab that was active in the source. If another one is active on saving, both
    // sheets are written anew, because the selection mark sits in the sheet XML.
    std::string activePartAtLoad;
    std::vector<std::string> sourceSheetNames;  // beside sourceSheetParts
    // The links as read: while the model's equal them, their parts stay as they are.
    std::vector<KeptLink> keptLinks;
    std::vector<std::string> linkNotes;  // what the links lacked at load, reported on such saves
};

// Compares by position as well as by content, because formulas address links by index. Swapping
// two links therefore counts as a change and has them all written again.
bool linksAsRead(const std::vector<ExternalLink>& links, const std::vector<KeptLink>& kept) {
    if (links.size() != kept.size()) return false;
    for (size_t i = 0; i < links.size(); ++i)
        if (!(links[i] == kept[i].link)) return false;
    return true;
}

bool endsWithType(const Relationship& r, std::string_view suffix) { return endsWith(r.type, suffix); }

constexpr const char* kPivotCacheNote =
    "数据透视表缓存仍含原始数据（保留下来的数据透视表要用它；刷新数据透视表之前，文件里仍有删去的行或工作表的数据）";

// "/externalLink" has 13 characters, and the type must be longer than that. Testing the end
// accepts strict and transitional types, while a type ending in "/externalLinkPath" does not
// match.
bool isLinkRelationship(const Relationship& r) {
    std::string_view t = r.type;
    return t.size() > 13 && t.substr(t.size() - 13) == "/externalLink";
}

}  // namespace

// Reads the package-level parts at once and gives each worksheet a loader for its cells. The
// archive is shared with the SourceState and the sheet data, so it stays alive for those loaders
// and for a later save.
std::unique_ptr<Workbook> read(const std::string& path, std::vector<char> bytes) {
    auto archive = std::make_shared<const zip::Archive>(path, std::move(bytes));
    auto book = std::make_shared<SourceState>();
    book->archive = archive;

    const zip::Entry* ctEntry = archive->find("[Content_Types].xml");
    // Without a content type list the file is no usable package, but the error still tells three
    // cases apart: a binary workbook is unsupported, a file without xl/workbook.xml is no
    // workbook, and anything else is a damaged workbook.
    if (!ctEntry) {
        if (archive->find("xl/workbook.bin"))
            throw Error(ErrorKind::Unsupported, "不支持 .xlsb（二进制）格式的工作簿：" + path);
        if (!archive->find("xl/workbook.xml"))
            throw Error(ErrorKind::NotAWorkbook, "不是有效的 Excel 工作簿文件：" + path);
        corrupt(path, "缺少 [Content_Types].xml");
    }
    book->contentTypes = parseContentTypes(archive->read(*ctEntry), path);

    std::string wbPart;
    // The package relationships name the workbook part, which need not be called xl/workbook.xml.
    // That usual name is tried below when they are absent or name no such part.
    if (const zip::Entry* r = archive->find("_rels/.rels")) {
        book->packageRels = parseRelationships(archive->read(*r), "", path, "_rels/.rels");
        if (const Relationship* rel = book->packageRels.findByType("officeDocument")) {
            wbPart = rel->part;
            book->dialect.strict = rel->type.find("purl.oclc.org") != std::string::npos;
        }
    }
    if (wbPart.empty()) {
        if (archive->find("xl/workbook.bin"))
            throw Error(ErrorKind::Unsupported, "不支持 .xlsb（二进制）格式的工作簿：" + path);
        if (!archive->find("xl/workbook.xml")) throw Error(ErrorKind::NotAWorkbook, "不是有效的 Excel 工作簿文件：" + path);
        wbPart = "xl/workbook.xml";
    }
    std::string wbType = book->contentTypes.typeOf(wbPart);
    if (endsWith(wbPart, ".bin") || wbType.find("binary") != std::string::npos)
        throw Error(ErrorKind::Unsupported, "不支持 .xlsb（二进制）格式的工作簿：" + path);
    // An unknown, empty type is let through, and the root element check below then decides. A word
    // processing document, whose type contains "wordprocessingml", is turned away here.
    if (!wbType.empty() && wbType.find("spreadsheetml") == std::string::npos &&
        wbType.find("ms-excel") == std::string::npos)
        throw Error(ErrorKind::NotAWorkbook, "不是有效的 Excel 工作簿文件：" + path);
    const zip::Entry* wbEntry = archive->find(wbPart);
    if (!wbEntry) corrupt(path, "缺少工作簿部件 " + wbPart);
    // From here on the archive's own spelling of the name is used, because write() compares part
    // names with entry names as plain strings.
    book->workbookPart = wbEntry->name;
    wbPart = wbEntry->name;

    auto wb = std::make_unique<Workbook>();
    // The format follows from the declared content type and not from the file extension; a type
    // that is not listed counts as xlsx.
    wb->format = wbType == ct::kWorkbookMacro   ? FileFormat::Xlsm
                 : wbType == ct::kTemplate      ? FileFormat::Xltx
                 : wbType == ct::kTemplateMacro ? FileFormat::Xltm
                                                : FileFormat::Xlsx;

    std::string relsPart = relsPartFor(wbPart);
    if (const zip::Entry* r = archive->find(relsPart))
        book->workbookRels = parseRelationships(archive->read(*r), wbPart, path, relsPart);

    pugi::xml_document doc;
    parseXml(doc, archive->read(*wbEntry), path, wbPart);
    if (localName(doc.document_element()) != "workbook") corrupt(path, wbPart + " 的根元素不是 workbook");
    // A strict main namespace is enough to choose the strict dialect, even if the package
    // relationship did not show it. The dialect later supplies the namespaces and relationship
    // types of everything that is added.
    if (std::string_view(doc.document_element().attribute("xmlns").value()).find("purl.oclc.org") != std::string_view::npos)
        book->dialect.strict = true;
    WorkbookInfo info = readWorkbookXml(doc);
    wb->date1904 = info.date1904;

    // A relationship whose target is absent is treated like no styles part: the defaults apply and
    // stylesPart stays empty. write() takes the empty name as the sign to add a new part when
    // styles have to be written.
    if (const Relationship* r = book->workbookRels.findByType("styles"); r && archive->find(r->part)) {
        book->stylesPart = archive->find(r->part)->name;
        readStyles(readPart(*archive, book->stylesPart), wb->styles, path, book->stylesPart);
    } else {
        wb->styles = StyleTable::defaults();
        wb->styles.markLoaded();
    }
    if (const Relationship* r = book->workbookRels.findByType("sharedStrings"); r && archive->find(r->part)) {
        book->sharedStringsPart = archive->find(r->part)->name;
        // Parsing is passed in as a callback, so the cache decides whether this archive's table
        // has to be parsed at all.
        StringsCache::instance().read(archive, *archive->find(book->sharedStringsPart), wb->strings, [&](StringTable& t) {
            readSharedStrings(readPart(*archive, book->sharedStringsPart), t, path, book->sharedStringsPart);
        });
    }
    // Also done when there is no table. write() compares the size with loadedCount() to find out
    // whether strings were added since loading.
    wb->strings.markLoaded();
    book->sharedStringCount = wb->strings.size();

    // Later lines rely on there being at least one sheet: sheetCount() - 1 would wrap around for
    // none, and the active part is looked up by index.
    if (info.sheets.empty()) corrupt(path, "工作簿中没有工作表");
    for (const SheetEntry& e : info.sheets) {
        const Relationship* rel = book->workbookRels.findById(e.relId);
        // A sheet has to be a part of this package, so an external target is rejected like a
        // missing relationship.
        if (!rel || rel->external) corrupt(path, "工作表“" + e.name + "”的关系缺失");
        const zip::Entry* part = archive->find(rel->part);
        if (!part) corrupt(path, "缺少工作表部件 " + rel->part);
        // The kind comes from the end of the relationship type, which is the same in both
        // dialects. Sheets of other kinds stay Other, get no loader, and are saved by copying
        // their part.
        SheetKind kind = SheetKind::Other;
        std::string_view t = rel->type;
        if (endsWith(t, "/worksheet")) kind = SheetKind::Worksheet;
        else if (endsWith(t, "/chartsheet")) kind = SheetKind::Chart;
        Sheet& s = wb->insertSheet(wb->sheetCount(), e.name, kind);
        s.setVisibility(e.visibility);
        auto data = std::make_shared<XlsxSheetData>();
        data->archive = archive;
        data->part = part->name;
        data->relId = e.relId;
        data->sheetId = e.sheetId;
        data->extraAttrs = e.extraAttrs;
        s.codecData = data;
        if (kind == SheetKind::Worksheet) s.setLoader(makeWorksheetLoader(data, path));
        // Grows in step with sourceSheetNames, so one index gives the part and the loaded name of
        // the same sheet. write() uses the pair to report which sheets were renamed or deleted.
        book->sourceSheetParts.push_back(part->name);
        book->sourceSheetNames.push_back(e.name);
    }
    wb->names = info.names;
    book->loadedNames = info.names;
    book->keptLinks = readExternalLinks(*archive, book->workbookRels, info.externalReferences, path, book->linkNotes);
    for (const KeptLink& k : book->keptLinks) wb->externalLinks.push_back(k.link);
    book->loadedDate1904 = info.date1904;
    // An index past the end selects the last tab: activeTab 7 with 3 sheets gives min(7, 2) = 2. A
    // bad first visible tab goes back to 0 instead.
    size_t active = std::min(info.activeTab, wb->sheetCount() - 1);
    wb->setActiveSheet(active);
    book->activePartAtLoad = book->sourceSheetParts[active];
    wb->firstVisibleTab = info.firstSheet < wb->sheetCount() ? info.firstSheet : 0;
    wb->codecData = book;
    // Cleared after the sheets are inserted, so that building the model does not count as an edit.
    // Otherwise a save without changes would rewrite the workbook part.
    wb->structureChanged = false;
    return wb;
}

namespace {

// One model sheet and the part it is saved to, in tab order. With regenerate set, writeWorksheet
// builds the part; without it the contents come from the source or from the list of replaced
// parts. data may also be a private copy of the data of a copied sheet, so code that needs the
// original compares data->part with part.
struct PlannedSheet {
    const Sheet* sheet = nullptr;
    std::shared_ptr<XlsxSheetData> data;  // the source's data when the sheet maps onto its own part
    std::string part;
    SheetEntry entry;
    bool regenerate = false;
};

// Returns the lowest free number from 1 up: with sheet1 and sheet3 taken it gives sheet2. The name
// is not reserved, so the caller must add it to taken before asking again.
std::string freshPart(const std::set<std::string>& taken, const std::string& stem, const std::string& ext) {
    for (int n = 1;; ++n) {
        std::string p = stem + std::to_string(n) + ext;
        if (!taken.count(p)) return p;
    }
}

// The kept XML of a sheet copied from another package (copies carry their fragments).
const XlsxSheetData* copiedSheetData(const Sheet& s) {
    // Gives null when the sheet has no data of this codec, is no worksheet or was not loaded.
    // Callers then write it without any kept XML.
    auto* d = dynamic_cast<const XlsxSheetData*>(s.codecData.get());
    return d && d->loaded && s.isWorksheet() ? d : nullptr;
}

// Content types of the parts a copied sheet brings along. Relationship parts take the
// package's default for ".rels"; a package that lists each of its own relationship
// parts by name instead has no default, and gets one (a part without a content type
// makes Excel repair the file).
void addCarriedTypes(ContentTypes& types, const XlsxSheetData& d) {
    bool rels = !d.carriedRels.empty();
    for (const XlsxSheetData::CarriedPart& cp : d.carriedParts) {
        if (cp.contentType == ct::kRelationships) rels = true;
        else if (!cp.contentType.empty()) types.setOverride(cp.name, cp.contentType);
    }
    if (rels) types.setDefault("rels", ct::kRelationships);
}

constexpr const char* kChartsheet = "application/vnd.openxmlformats-officedocument.spreadsheetml.chartsheet+xml";

// A chart sheet copied from another part, with the XML it is written with.
const XlsxSheetData* copiedChartSheet(const Sheet& s) {
    // Stored chart sheet XML is what marks a copy. A chart sheet read from its own part and not
    // copied has none, so it gives null here.
    auto* d = dynamic_cast<const XlsxSheetData*>(s.codecData.get());
    return d && !s.isWorksheet() && !d->chartSheetXml.empty() ? d : nullptr;
}

// The parts a copied sheet brings along, and its relationships.
void writeCarried(zip::Writer& out, const std::string& sheetPart, const XlsxSheetData* d) {
    // Without relationships nothing on the sheet could point to the carried parts, so neither they
    // nor a relationship part are written.
    if (!d || d->carriedRels.empty()) return;
    out.add(relsPartFor(sheetPart), d->carriedRels);
    for (const XlsxSheetData::CarriedPart& cp : d->carriedParts) out.add(cp.name, cp.bytes);
}

// Builds a whole package for a workbook that has no source archive to copy from. Content types and
// relationships are completed first, because both are serialized before the sheets are written.
// The second loop over the sheets works out their part names again, so the naming in both loops
// must stay the same.
void writeNew(Workbook& wb, const std::string& outPath, FileFormat format) {
    Dialect dialect;
    zip::Writer out(outPath, kDeflateLevel);
    ContentTypes types;
    types.defaults = {{"rels", ct::kRelationships}, {"xml", "application/xml"}};
    types.setOverride("xl/workbook.xml", workbookContentType(format));
    Relationships rels;
    std::vector<SheetEntry> entries;
    for (size_t i = 0; i < wb.sheetCount(); ++i) {
        const Sheet& s = wb.sheet(i);
        const XlsxSheetData* chart = copiedChartSheet(s);
        if (!s.isWorksheet() && !chart)
            throw Error(ErrorKind::NotImplemented, "暂不支持保存新建的图表工作表“" + s.name() + "”：" + outPath);
        // The number follows the tab position and is shared by both folders: a worksheet in the
        // first tab gives worksheets/sheet1.xml with rId1, a chart sheet in the second gives
        // chartsheets/sheet2.xml with rId2.
        std::string part = (chart ? "chartsheets/sheet" : "worksheets/sheet") + std::to_string(i + 1) + ".xml";
        std::string id = "rId" + std::to_string(i + 1);
        rels.items.push_back({id, dialect.relType(chart ? "chartsheet" : "worksheet"), part, false, "xl/" + part});
        types.setOverride("xl/" + part, chart ? kChartsheet : ct::kWorksheet);
        entries.push_back({s.name(), uint32_t(i + 1), id, s.visibility(), {}});
        if (const XlsxSheetData* d = chart ? chart : copiedSheetData(s))
            addCarriedTypes(types, *d);
    }
    // Ids continue behind the sheets: with 3 sheets the styles get rId4 and the shared strings, if
    // there are any, rId5.
    size_t next = wb.sheetCount() + 1;
    rels.items.push_back({"rId" + std::to_string(next++), dialect.relType("styles"), "styles.xml", false, "xl/styles.xml"});
    types.setOverride("xl/styles.xml", ct::kStyles);
    bool sst = wb.strings.size() > 0;
    if (sst) {
        rels.items.push_back({"rId" + std::to_string(next++), dialect.relType("sharedStrings"), "sharedStrings.xml", false,
                              "xl/sharedStrings.xml"});
        types.setOverride("xl/sharedStrings.xml", ct::kSharedStrings);
    }
    std::set<std::string> taken;
    for (const auto& o : types.overrides) taken.insert(o.part);
    // Carried parts without a content type, and relationship parts among them, have no override.
    // They are added by name so that link parts do not take the same names.
    for (size_t i = 0; i < wb.sheetCount(); ++i) {
        const Sheet& s = wb.sheet(i);
        if (const XlsxSheetData* d = copiedChartSheet(s) ? copiedChartSheet(s) : copiedSheetData(s))
            for (const XlsxSheetData::CarriedPart& cp : d->carriedParts) taken.insert(cp.name);
    }
    // Must run before rels and types are serialized, as it adds the link parts to both. The empty
    // list means that there are no source links to build on.
    LinkParts links = writeExternalLinks(wb.externalLinks, {}, "xl/workbook.xml", dialect, taken, rels, types, wb.saveNotes);
    Relationships pkg;
    pkg.items.push_back({"rId1", dialect.relType("officeDocument"), "xl/workbook.xml", false, "xl/workbook.xml"});

    pugi::xml_document doc;
    // A minimal document with its children already in schema order. updateWorkbookXml then finds
    // the elements it needs and fills them, the same way it updates a loaded document.
    std::string skel = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<workbook xmlns=\"" +
                       dialect.mainNs() + "\" xmlns:r=\"" + dialect.relNs() +
                       "\"><workbookPr/><bookViews><workbookView/></bookViews><sheets/><calcPr calcId=\"191029\"/></workbook>";
    parseXml(doc, skel, outPath, "workbook.xml");
    updateWorkbookXml(doc, wb, entries, dialect);
    setExternalReferences(doc, links.relIds, dialect);

    out.add("[Content_Types].xml", types.toXml());
    out.add("_rels/.rels", pkg.toXml());
    out.add("xl/workbook.xml", serialize(doc));
    out.add("xl/_rels/workbook.xml.rels", rels.toXml());
    out.add("xl/styles.xml", writeStyles({}, wb.styles, dialect.mainNs(), outPath));
    if (sst) out.add("xl/sharedStrings.xml", writeSharedStrings(wb.strings, {}, dialect.mainNs()));
    for (const auto& [part, xml] : links.parts) out.add(part, xml);
    for (size_t i = 0; i < wb.sheetCount(); ++i) {
        if (const XlsxSheetData* chart = copiedChartSheet(wb.sheet(i))) {
            std::string part = "xl/chartsheets/sheet" + std::to_string(i + 1) + ".xml";
            out.add(part, chart->chartSheetXml);
            writeCarried(out, part, chart);
            continue;
        }
        std::string part = "xl/worksheets/sheet" + std::to_string(i + 1) + ".xml";
        const XlsxSheetData* d = copiedSheetData(wb.sheet(i));
        // Declared outside the condition because d may point to it until the sheet and its carried
        // parts are written. Working on a copy leaves the model's own sheet data as it was.
        XlsxSheetData linked;
        if (d && hasLinkedPlaces(*d)) {
            linked = *d;
            Relationships sheetRels;
            if (!linked.carriedRels.empty())
                sheetRels = parseRelationships(linked.carriedRels, kCarriedSheetPart, outPath, relsPartFor(part));
            writeLinkedPlaces(wb, linked, sheetRels, dialect);
            // The relationships just added have to go back into the copy, since writeCarried
            // writes them from there. Without this the ids in the sheet XML would have no target.
            linked.carriedRels = sheetRels.toXml();
            d = &linked;
        }
        writeWorksheet(out, part, wb.sheet(i), d, i == wb.activeSheet(), dialect);
        writeCarried(out, part, d);
    }
    out.finish();
}

// What pastes could not carry onto the sheets, said on every save.
void reportSheetNotes(Workbook& wb) {
    // A note found on several sheets, or already in the list, is added once.
    for (size_t i = 0; i < wb.sheetCount(); ++i)
        if (auto* d = dynamic_cast<const XlsxSheetData*>(wb.sheet(i).codecData.get()))
            for (const std::string& n : d->notes)
                if (std::find(wb.saveNotes.begin(), wb.saveNotes.end(), n) == wb.saveNotes.end()) wb.saveNotes.push_back(n);
}

}  // namespace

// Decides everything before writing anything: the steps change local copies of the content types
// and relationships and fill the lists of replaced and dropped parts. Those copies are not stored
// back into the SourceState, so a later save still compares with what was loaded.
void write(Workbook& wb, const std::string& outPath, FileFormat format) {
    // What edits keep parsed (pasted notes, new relationships) reaches the parts first.
    settleParts(wb);
    reportSheetNotes(wb);
    // The cast gives null for a new workbook and for one whose data belongs to another codec; both
    // are written from scratch.
    auto book = std::dynamic_pointer_cast<SourceState>(wb.codecData);
    if (!book) { writeNew(wb, outPath, format); return; }
    const zip::Archive& src = *book->archive;
    const Dialect& dialect = book->dialect;
    const std::string& file = outPath;

    ContentTypes types = book->contentTypes;
    Relationships rels = book->workbookRels;
    std::set<std::string> dropped;                   // source parts not written
    std::vector<std::pair<std::string, std::string>> replaced;  // part -> new contents
    // Holds the names of all source entries, including parts dropped later, so a new sheet does
    // not get the name of a deleted one.
    std::set<std::string> taken;
    for (const zip::Entry& e : src.entries()) taken.insert(e.name);

    // Map the model's sheets onto parts.
    std::vector<PlannedSheet> plan;
    std::set<std::string> claimed;
    uint32_t maxSheetId = 0;
    // Taken over all sheets before any new id is given, so a new sheet early in the tab order
    // cannot collide with a later one. Existing ids 1, 2 and 5 make the next one 6.
    for (size_t i = 0; i < wb.sheetCount(); ++i)
        if (auto d = std::dynamic_pointer_cast<XlsxSheetData>(wb.sheet(i).codecData)) maxSheetId = std::max(maxSheetId, d->sheetId);
    for (size_t i = 0; i < wb.sheetCount(); ++i) {
        const Sheet& s = wb.sheet(i);
        PlannedSheet p;
        p.sheet = &s;
        auto d = std::dynamic_pointer_cast<XlsxSheetData>(s.codecData);
        // A sheet keeps its source part when its data comes from this very archive, its
        // relationship still exists and no earlier tab has claimed the part. The last test matters
        // for copies that name the same part: the first in tab order keeps it and the others are
        // written as new sheets.
        if (d && d->archive.get() == &src && !claimed.count(d->part) && rels.findById(d->relId)) {
            p.data = d;
            p.part = d->part;
            claimed.insert(d->part);
            p.entry = {s.name(), d->sheetId, d->relId, s.visibility(), d->extraAttrs};
            // A clean worksheet is copied as it stands, and so is a sheet that is not a worksheet.
            p.regenerate = s.isWorksheet() && s.isDirty();
        } else if (const XlsxSheetData* chart = copiedChartSheet(s)) {
            // The copied chart sheet is written from stored XML. It goes through the replaced list
            // and leaves regenerate false, because writeWorksheet handles worksheets.
            p.part = freshPart(taken, "xl/chartsheets/sheet", ".xml");
            taken.insert(p.part);
            std::string id = rels.freshId();
            rels.items.push_back({id, dialect.relType("chartsheet"), relativeTarget(book->workbookPart, p.part), false, p.part});
            types.setOverride(p.part, kChartsheet);
            p.entry = {s.name(), ++maxSheetId, id, s.visibility(), std::string()};
            addCarriedTypes(types, *chart);
            replaced.emplace_back(p.part, chart->chartSheetXml);
            if (!chart->carriedRels.empty()) replaced.emplace_back(relsPartFor(p.part), chart->carriedRels);
            for (const XlsxSheetData::CarriedPart& cp : chart->carriedParts) replaced.emplace_back(cp.name, cp.bytes);
        } else {
            if (!s.isWorksheet())
                throw Error(ErrorKind::NotImplemented, "暂不支持保存复制的图表工作表“" + s.name() + "”：" + outPath);
            p.part = freshPart(taken, "xl/worksheets/sheet", ".xml");
            taken.insert(p.part);
            std::string id = rels.freshId();
            rels.items.push_back({id, dialect.relType("worksheet"), relativeTarget(book->workbookPart, p.part), false, p.part});
            types.setOverride(p.part, ct::kWorksheet);
            p.entry = {s.name(), ++maxSheetId, id, s.visibility(), d ? d->extraAttrs : std::string()};
            p.regenerate = true;
            // A copy of a sheet keeps the fragments of its original, except those that
            // point into the original's relationships (drawings, hyperlinks to files,
            // tables …): the new part has none, and a dangling r:id makes Excel repair.
            // A copy made by the structural edits brings its relationships along
            // (carriedRels) and keeps only the fragments whose ids they hold.
            if (d && d->loaded) {
                // The fragments are removed from a private copy. The model's data keeps them, and
                // the next save starts from the same state.
                auto copy = std::make_shared<XlsxSheetData>(*d);
                if (copy->carriedRels.empty()) {
                    // Looks for :id=" so that a relationship prefix other than r is found too, for
                    // example in r:id="rId3".
                    auto refersToRels = [](const XmlFragment& f) { return f.xml.find(":id=\"") != std::string::npos; };
                    std::erase_if(copy->before, refersToRels);
                    std::erase_if(copy->after, refersToRels);
                }
                addCarriedTypes(types, *copy);
                p.data = copy;
            }
        }
        plan.push_back(std::move(p));
    }
    // Links to places in linked workbooks get relationships to those files (the model
    // keeps such places in formula form, see linked_places.h).
    for (PlannedSheet& p : plan) {
        if (!p.regenerate || !p.data || !hasLinkedPlaces(*p.data)) continue;
        auto copy = std::make_shared<XlsxSheetData>(*p.data);
        // Tells where the sheet's relationships live. On its own source part they are read from
        // the book and the new text replaces that part; for a copy they are read from carriedRels
        // and stored back there, to be written with the sheet.
        const bool own = p.data->archive.get() == &src && p.data->part == p.part;
        const std::string relsPart = relsPartFor(p.part);
        const std::string text = own ? book->partText(relsPart) : copy->carriedRels;
        Relationships sheetRels;
        if (!text.empty()) sheetRels = parseRelationships(text, own ? p.part : kCarriedSheetPart, file, relsPart);
        writeLinkedPlaces(wb, *copy, sheetRels, dialect);
        if (own) replaced.emplace_back(relsPart, sheetRels.toXml());
        else copy->carriedRels = sheetRels.toXml();
        types.setDefault("rels", ct::kRelationships);
        p.data = copy;
    }
    // The sheets whose selection state changes are rewritten so one tab stays selected.
    if (wb.sheetCount()) {
        // plan has one entry for each model sheet in the same order, so the tab index applies to
        // it. If the file opened on sheet1 and is saved with sheet3 active, both are regenerated:
        // one loses the selection mark and the other gains it.
        const std::string& activePart = plan[wb.activeSheet()].part;
        if (activePart != book->activePartAtLoad)
            for (PlannedSheet& p : plan)
                if (p.sheet->isWorksheet() && (p.part == activePart || p.part == book->activePartAtLoad)) p.regenerate = true;
    }

    // Parts of deleted sheets go, with their relationships.
    for (const std::string& part : book->sourceSheetParts) {
        // A source part that no sheet claimed belongs to a deleted sheet. Its content type and its
        // workbook relationship have to go with it, or the package would name a part that is not
        // there.
        if (claimed.count(part)) continue;
        dropped.insert(part);
        dropped.insert(relsPartFor(part));
        types.removeOverride(part);
        std::erase_if(rels.items, [&](const Relationship& r) { return r.part == part; });
    }

    // Taken after the steps above, because linked places need it settled and a change of the
    // active tab can still set the flag. The shared string decision below uses the result too.
    bool anyRegen = std::any_of(plan.begin(), plan.end(), [](const PlannedSheet& p) { return p.regenerate; });
    if (anyRegen || book->contentRemoved) {
        // A calculation chain lists formula cells by position; a stale one makes Excel repair the file.
        if (const Relationship* r = rels.findByType("calcChain")) {
            // Copied, because r points into the list that is about to be erased from.
            std::string part = r->part;
            dropped.insert(part);
            types.removeOverride(part);
            std::erase_if(rels.items, [&](const Relationship& x) { return x.part == part; });
        }
    }

    // Macros: only macro-enabled formats carry the VBA project.
    if (!isMacroFormat(format)) {
        if (const Relationship* r = rels.findByType("vbaProject")) {
            std::string part = r->part;
            dropped.insert(part);
            std::string vrels = relsPartFor(part);
            // The project can have parts of its own, such as signatures. They are found through
            // its relationships and dropped along with it, so none is left without an owner.
            if (const zip::Entry* ve = src.find(vrels)) {
                Relationships vr = parseRelationships(src.read(*ve), part, outPath, vrels);
                for (const Relationship& x : vr.items)
                    if (!x.external) { dropped.insert(x.part); types.removeOverride(x.part); }
                dropped.insert(vrels);
            }
            types.removeOverride(part);
            std::erase_if(rels.items, [&](const Relationship& x) { return x.part == part; });
            wb.saveNotes.push_back(std::string("工作簿中的宏（VBA 项目）无法保存到 ") + fileFormatExtension(format) +
                                   " 文件，已省略");
        }
    }
    // Set just when it differs, so a save in the same format leaves the content type list equal to
    // the source's and needs no new part.
    if (types.typeOf(book->workbookPart) != workbookContentType(format))
        types.setOverride(book->workbookPart, workbookContentType(format));

    // Parts the structural edits changed, and those they added beside a sheet still written.
    for (const auto& [part, xml] : book->editedParts) {
        // The edits of a deleted sheet must not bring its parts back. A part that is not in the
        // source is written only while the sheet that owns it still has its own source part.
        if (dropped.count(part)) continue;
        if (src.find(part)) {
            replaced.emplace_back(part, xml);
            continue;
        }
        auto added = book->addedParts.find(part);
        if (added == book->addedParts.end() || !claimed.count(added->second.owner)) continue;
        replaced.emplace_back(part, xml);
        if (added->second.contentType == ct::kRelationships) types.setDefault("rels", ct::kRelationships);
        else if (!added->second.contentType.empty()) types.setOverride(part, added->second.contentType);
    }

    // Sheets written as their source parts stand.
    std::set<std::string> rawSheets;
    for (const PlannedSheet& p : plan)
        if (!p.regenerate && p.data && p.data->archive.get() == &src && p.part == p.data->part) rawSheets.insert(p.part);

    // Shared strings. After deletions the table keeps only the strings the written cells
    // use: the texts of deleted rows and sheets do not travel, and a part of a big
    // workbook is not as big as its source.
    std::optional<KeptStrings> cutStrings;
    if (book->contentRemoved && wb.strings.size() > 0) {
        // Every written cell has to be counted by the way it is written: regenerated sheets from
        // the model, copied ones from the indices in their source XML. A sheet left out here could
        // lose strings it still shows.
        StringUse use(wb.strings.size());
        for (const PlannedSheet& p : plan) {
            if (p.regenerate) {
                use.markModel(*p.sheet);
            } else if (rawSheets.count(p.part)) {
                if (const zip::Entry* e = src.find(p.part)) use.markPart(*partStringIndices(book->archive, *e));
            }
        }
        KeptStrings kept = KeptStrings::of(std::move(use));
        // When all strings are in use cutStrings stays empty; the indices then keep their meaning
        // and copied sheets need no renumbering.
        if (!kept.all) cutStrings = std::move(kept);
    }
    // Maps an old string index to its place in the cut table; null means that the indices are
    // unchanged. If it sends 7 to 3, both the regenerated and the copied sheets have to write 3.
    const std::vector<uint32_t>* stringMap = cutStrings ? &cutStrings->map : nullptr;
    // Strings all written inline need no table where the source had none.
    bool writeSst = cutStrings ? !(cutStrings->order.empty() && book->sharedStringsPart.empty())
                               : wb.strings.size() > wb.strings.loadedCount() || (anyRegen && wb.strings.size() > 0);
    std::string sstPart = book->sharedStringsPart;
    // Skipped when the source's table still serves: with 100 strings loaded, none added and no
    // sheet regenerated, 100 > 100 is false and the part is copied.
    if (writeSst) {
        if (sstPart.empty()) {
            sstPart = freshPart(taken, "xl/sharedStrings", ".xml");
            // freshPart would give a numbered name such as sharedStrings1.xml, so the usual name
            // without a number is preferred when it is free.
            if (!taken.count("xl/sharedStrings.xml")) sstPart = "xl/sharedStrings.xml";
            rels.items.push_back({rels.freshId(), dialect.relType("sharedStrings"), relativeTarget(book->workbookPart, sstPart), false, sstPart});
            types.setOverride(sstPart, ct::kSharedStrings);
        }
        std::vector<std::string> prefixes;
        for (size_t i = 0; i < wb.sheetCount(); ++i)
            if (auto d = std::dynamic_pointer_cast<XlsxSheetData>(wb.sheet(i).codecData); d && !d->prefix.empty())
                if (std::find(prefixes.begin(), prefixes.end(), d->prefix) == prefixes.end()) prefixes.push_back(d->prefix);
        const zip::Entry* sourceSst = book->sharedStringsPart.empty() ? nullptr : src.find(book->sharedStringsPart);
        // A cut table takes just the head of the source part, since the strings in its body are
        // written anew from the kept order. It bypasses the cache because its contents depend on
        // what this save keeps.
        if (cutStrings)
            replaced.emplace_back(sstPart, writeSharedStrings(wb.strings, partHead(src, book->sharedStringsPart),
                                                              dialect.mainNs(), prefixes, &cutStrings->order));
        else
            replaced.emplace_back(sstPart, StringsCache::instance().written(wb.strings, book->archive, sourceSst, dialect.mainNs(), prefixes, [&] {
                return writeSharedStrings(wb.strings, readPart(src, book->sharedStringsPart), dialect.mainNs(), prefixes);
            }));
    }

    // Styles.
    if (wb.styles.changedSinceLoad()) {
        std::string part = book->stylesPart;
        if (part.empty()) {
            part = "xl/styles.xml";
            rels.items.push_back({rels.freshId(), dialect.relType("styles"), relativeTarget(book->workbookPart, part), false, part});
            types.setOverride(part, ct::kStyles);
        }
        replaced.emplace_back(part, writeStyles(readPart(src, book->stylesPart), wb.styles, dialect.mainNs(), file));
    }

    // Links to other workbooks: the source's parts stay while the model holds the links
    // as read; else every link is written anew, in model order, and the old parts go.
    bool linksChanged = !linksAsRead(wb.externalLinks, book->keptLinks);
    std::vector<std::string> linkRelIds;
    if (linksChanged) {
        std::set<std::string> oldParts;
        // Records the part and its relationship part under the names they have in the archive,
        // which are the names that the output loop tests.
        auto old = [&](const std::string& part) {
            if (const zip::Entry* e = src.find(part)) {
                oldParts.insert(e->name);
                if (const zip::Entry* r = src.find(relsPartFor(e->name))) oldParts.insert(r->name);
            }
        };
        for (const Relationship& r : rels.items)
            if (isLinkRelationship(r) && !r.external) old(r.part);
        // Link parts no relationship names any more go as well.
        for (const ContentTypes::Override& o : types.overrides)
            if (o.type == kExternalLinkType) old(o.part);
        std::erase_if(rels.items, isLinkRelationship);
        for (const std::string& p : oldParts) types.removeOverride(p);
        // The names of the old link parts are released, so the new ones may take them over instead
        // of counting on from them.
        std::set<std::string> free = taken;
        for (const std::string& p : oldParts) free.erase(p);
        LinkParts links = writeExternalLinks(wb.externalLinks, book->keptLinks, book->workbookPart, dialect, free, rels,
                                             types, wb.saveNotes);
        std::set<std::string> reused;
        for (auto& [part, xml] : links.parts) {
            reused.insert(part);
            taken.insert(part);
            replaced.emplace_back(part, std::move(xml));
        }
        // An old name that was used again now holds new contents and must not be dropped: the
        // output loop tests dropped before replaced, so the new part would be lost.
        for (const std::string& p : oldParts)
            if (!reused.count(p)) dropped.insert(p);
        linkRelIds = std::move(links.relIds);
    } else {
        wb.saveNotes.insert(wb.saveNotes.end(), book->linkNotes.begin(), book->linkNotes.end());
    }

    // After deletions: docProps/app.xml names only what remains, and parts nothing points
    // to any more are left out (with the pivot caches no kept pivot table uses, and the
    // slicer and timeline caches no kept slicer or timeline names).
    Relationships pkgRels = book->packageRels;
    bool pkgRelsChanged = false;
    std::vector<std::string> droppedCaches;  // workbook relationship ids
    UnusedCaches droppedSlicers;
    if (book->contentRemoved) {
        if (const Relationship* r = pkgRels.findByType("extended-properties"); r && !r->external)
            if (const zip::Entry* e = src.find(r->part); e && !dropped.count(e->name)) {
                // Tells for each source sheet what it is called now, or nothing if it is gone. If
                // A was renamed to C and B deleted, the list holds A with C and B with no name.
                // Copies do not count, as they are saved to other parts.
                std::vector<SheetFate> fates;
                for (size_t i = 0; i < book->sourceSheetParts.size(); ++i) {
                    SheetFate f{book->sourceSheetNames[i], std::nullopt};
                    for (const PlannedSheet& p : plan)
                        if (p.data && p.data->archive.get() == &src && p.part == book->sourceSheetParts[i]) f.now = p.sheet->name();
                    fates.push_back(std::move(f));
                }
                try {
                    if (auto xml = keepTitlesOfParts(src.read(*e), fates, wb.names, file, e->name))
                        replaced.emplace_back(e->name, std::move(*xml));
                } catch (const Error&) {
                    // Unreadable, it might still name what went: it goes (it is optional).
                    dropped.insert(e->name);
                    // The id is copied first, because r points into the list that the next line
                    // erases from.
                    std::string gone = r->id;
                    std::erase_if(pkgRels.items, [&](const Relationship& x) { return x.id == gone; });
                    pkgRelsChanged = true;
                }
            }
        const std::string wbRels = relsPartFor(book->workbookPart);
        // Gives the relationships as they will be saved: the package's and the workbook's from the
        // lists in memory, others from the changed parts, then from the source unless dropped. It
        // refers to rels itself, so a later walk sees what was erased in between.
        auto relsText = [&](const std::string& relsPart) -> std::string {
            if (relsPart == "_rels/.rels") return pkgRels.toXml();
            if (relsPart == wbRels) return rels.toXml();
            for (auto it = replaced.rbegin(); it != replaced.rend(); ++it)
                if (it->first == relsPart) return it->second;
            const zip::Entry* e = src.find(relsPart);
            return e && !dropped.count(e->name) ? src.read(*e) : std::string();
        };
        // The walk may give no result. Then nothing is judged unreachable and the parts stay,
        // since dropping them on incomplete knowledge could break the file.
        std::optional<Reach> reach = walkPackage(src, relsText);
        if (reach) {
            std::set<std::string> usedCaches;
            for (const auto& [part, r] : reach->rels)
                if (!part.empty() && endsWith(types.typeOf(part), "pivotTable+xml"))
                    for (const Relationship& x : r.items)
                        if (!x.external && endsWithType(x, "/pivotCacheDefinition"))
                            if (const zip::Entry* e = targetEntry(src, x.part)) usedCaches.insert(e->name);
            // The workbook's own relationship keeps a cache reachable even when no pivot table
            // uses it, so reachability alone would not remove it. If the tables left use cache 1
            // of 2, the relationship to cache 2 is listed here and its entry in the workbook XML
            // is removed later by the same id.
            for (const Relationship& x : rels.items) {
                if (x.external || !endsWithType(x, "/pivotCacheDefinition")) continue;
                const zip::Entry* e = targetEntry(src, x.part);
                if (!e || !usedCaches.count(e->name)) droppedCaches.push_back(x.id);
            }
            if (!droppedCaches.empty()) {
                std::erase_if(rels.items, [&](const Relationship& x) {
                    return std::find(droppedCaches.begin(), droppedCaches.end(), x.id) != droppedCaches.end();
                });
                // Walked again without those relationships, so the cache definitions and whatever
                // only they led to now count as unreachable.
                reach = walkPackage(src, relsText);
            }
            if (!usedCaches.empty()) wb.saveNotes.push_back(kPivotCacheNote);
        }
        if (reach) {
            auto partText = [&](const std::string& part) -> std::string {
                for (auto it = replaced.rbegin(); it != replaced.rend(); ++it)
                    if (it->first == part) return it->second;
                const zip::Entry* e = targetEntry(src, part);
                return e ? src.read(*e) : std::string();
            };
            // Works on the walk done after the pivot caches were cut. Slicer caches also hang on
            // relationships, so the unused ones are erased by id and the package is walked once
            // more.
            droppedSlicers = unusedSlicerCaches(*reach, rels, types, partText);
            if (!droppedSlicers.empty()) {
                std::erase_if(rels.items, [&](const Relationship& x) {
                    return std::find(droppedSlicers.relIds.begin(), droppedSlicers.relIds.end(), x.id) !=
                           droppedSlicers.relIds.end();
                });
                reach = walkPackage(src, relsText);
            }
        }
        if (reach)
            for (const zip::Entry& e : src.entries()) {
                if (e.name == "[Content_Types].xml") continue;
                // Relationship parts are judged by their owner, as the walk does not list them as
                // parts: the one beside a dropped sheet goes with the sheet. An empty owner means
                // the package's own relationships, which stay.
                if (std::optional<std::string> owner = relsSource(e.name)) {
                    if (owner->empty()) continue;
                    const zip::Entry* o = src.find(*owner);
                    if (!o || !reach->parts.count(o->name) || dropped.count(o->name)) dropped.insert(e.name);
                } else if (!reach->parts.count(e.name)) {
                    dropped.insert(e.name);
                }
            }
    }

    // The workbook part.
    bool newOrRemoved = std::any_of(plan.begin(), plan.end(), [&](const PlannedSheet& p) { return !p.data || p.part != p.data->part; }) ||
                        claimed.size() != book->sourceSheetParts.size();
    // If none of this holds, the source's workbook part is copied without being parsed. The
    // dropped caches belong in the test because their entries name relationships that no longer
    // exist.
    if (wb.structureChanged || newOrRemoved || linksChanged || wb.date1904 != book->loadedDate1904 ||
        !sameNames(wb.names, book->loadedNames) || wb.results.recalculateOnLoad || !droppedCaches.empty() ||
        !droppedSlicers.empty()) {
        // Parsed afresh from the source for each save, so the changes are applied to the original
        // document and not on top of those of an earlier save.
        pugi::xml_document doc;
        parseXml(doc, readPart(src, book->workbookPart), file, book->workbookPart);
        std::vector<SheetEntry> entries;
        for (const PlannedSheet& p : plan) entries.push_back(p.entry);
        updateWorkbookXml(doc, wb, entries, dialect);
        // Links that did not change keep their relationship ids, so the list in the document is
        // still right.
        if (linksChanged) setExternalReferences(doc, linkRelIds, dialect);
        removePivotCaches(doc, droppedCaches);
        removeSlicerCaches(doc, droppedSlicers);
        replaced.emplace_back(book->workbookPart, serialize(doc));
    }

    std::string relsXml = rels.toXml();
    std::string wbRelsPart = relsPartFor(book->workbookPart);
    // Both sides are serialized the same way, so differences in the source's formatting do not
    // count and an unchanged list leaves the original part in place.
    if (relsXml != book->workbookRels.toXml()) replaced.emplace_back(wbRelsPart, relsXml);
    if (pkgRelsChanged) replaced.emplace_back("_rels/.rels", pkgRels.toXml());
    // Done after the last part was dropped and before the types are serialized, so that the list
    // names no part that is missing from the output.
    for (const std::string& d : dropped) types.removeOverride(d);
    std::string typesXml = types.toXml();
    if (typesXml != book->contentTypes.toXml()) replaced.emplace_back("[Content_Types].xml", typesXml);

    // Returns a pointer into replaced, which stays valid because nothing is added to that list
    // from here on.
    auto replacement = [&](const std::string& part) -> const std::string* {
        for (const auto& [p, xml] : replaced)
            if (p == part) return &xml;
        return nullptr;
    };
    auto planned = [&](const std::string& part) -> const PlannedSheet* {
        for (const PlannedSheet& p : plan)
            if (p.part == part && p.regenerate) return &p;
        return nullptr;
    };

    // Created only when all decisions are made, so an error from the planning, such as a chart
    // sheet that cannot be saved, comes before the writer gets the output path.
    zip::Writer out(outPath, kDeflateLevel);
    std::set<std::string> written;
    for (const zip::Entry& e : src.entries()) {
        // Tested first, so a part that was both changed and dropped stays out of the file.
        if (dropped.count(e.name)) continue;
        if (const std::string* xml = replacement(e.name)) {
            out.add(e.name, *xml);
        } else if (const PlannedSheet* p = planned(e.name)) {
            // p points into plan, so its distance from the start is the tab index of the sheet.
            size_t index = size_t(&*p - plan.data());
            writeWorksheet(out, p->part, *p->sheet, p->data.get(), index == wb.activeSheet(), dialect, stringMap);
        } else if (stringMap && rawSheets.count(e.name) &&
                   std::any_of(partStringIndices(book->archive, e)->begin(), partStringIndices(book->archive, e)->end(),
                               [&](uint32_t i) { return i < stringMap->size() && (*stringMap)[i] != i; })) {
            // Reached when at least one string index in the sheet moves. A copied sheet whose
            // indices all map to themselves falls through to the raw copy.
            out.add(e.name, *renumberedPart(book->archive, e, *stringMap));
        } else {
            out.addRaw(src, e);
        }
        written.insert(e.name);
    }
    // Adds the parts that have no entry in the source, such as new links or copied chart sheets.
    // written keeps a name from being added twice.
    for (const auto& [p, xml] : replaced)
        if (!written.count(p) && !dropped.count(p)) { out.add(p, xml); written.insert(p); }
    for (size_t i = 0; i < plan.size(); ++i)
        if (!written.count(plan[i].part) && plan[i].regenerate) {
            writeWorksheet(out, plan[i].part, *plan[i].sheet, plan[i].data.get(), i == wb.activeSheet(), dialect, stringMap);
            // A sheet with a new part brings its relationships and carried parts along. One on its
            // own part already has them in the source or in the replaced list.
            if (!plan[i].data || plan[i].data->part != plan[i].part) writeCarried(out, plan[i].part, plan[i].data.get());
        }
    out.finish();
}

}  // namespace korvane::engine::xlsx
