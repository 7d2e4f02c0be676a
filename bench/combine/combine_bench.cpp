// Times the two combining runs on generated workbooks and prints the figures:
//   unite: the active sheets of 200 files of 5,000 rows x 10 columns (1 header row)
//   merge: 100 workbooks of 5 sheets x 500 rows x 8 columns
//   notes: unite of 500 files of 60 rows, each with 12 notes and 8 web links (the
//          notes and links of every file join the output's; half the files run too,
//          so the two times show how the cost grows)
// Usage: combine_bench [unite|merge|notes] [file count]

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "combine/merge_workbooks.h"
#include "combine/unite_sheets.h"
#include "engine/io/workbook_io.h"
#include "engine/model/workbook.h"
#include "engine/zip/zip_archive.h"
#include "engine/zip/zip_writer.h"

using namespace korvane;
namespace fs = std::filesystem;

namespace {

class QuietHost : public RunHost {
public:
    void message(const std::string& text, Icon, const std::string&) override { last = text; }
    Answer ask(const std::string&, Icon, Buttons, Answer def, const std::string&) override { return def; }
    void progress(const std::string&) override {}
    void yield() override {}
    std::string last;
};

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Processor time of this process: on a busy machine the wall time alone misleads.
double cpuSince(std::clock_t c) { return double(std::clock() - c) / CLOCKS_PER_SEC; }

// Numbers and texts mixed, as real tables hold them.
void fill(engine::Sheet& s, int32_t rows, int32_t cols, int seed) {
    for (int32_t c = 1; c <= cols; ++c) s.setValue(1, c, engine::Value::fromString("列" + std::to_string(c)));
    for (int32_t r = 2; r <= rows; ++r)
        for (int32_t c = 1; c <= cols; ++c)
            s.setValue(r, c, c % 3 == 0 ? engine::Value::fromString("t" + std::to_string((r * 7 + c + seed) % 977))
                                        : engine::Value::fromNumber(r * 1.5 + c + seed));
}

std::vector<std::string> makeBooks(const fs::path& dir, int count, int sheets, int32_t rows, int32_t cols) {
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        engine::Workbook wb;
        wb.styles = engine::StyleTable::defaults();
        for (int k = 0; k < sheets; ++k) fill(wb.insertSheet(size_t(k), "表" + std::to_string(k + 1)), rows, cols, i);
        std::string path = (dir / ("book" + std::to_string(i) + ".xlsx")).string();
        engine::saveWorkbook(wb, path, engine::FileFormat::Xlsx);
        files.push_back(path);
    }
    return files;
}

int benchUnite(const fs::path& dir, int count) {
    auto t0 = std::chrono::steady_clock::now();
    auto files = makeBooks(dir, count, 1, 5000, 10);
    std::printf("unite: made %d files of 5000 x 10 in %.2f s\n", count, secondsSince(t0));
    combine::UniteOptions o;
    o.files = files;
    o.headerRows = 1;
    o.outputPath = (dir / "united.xlsx").string();
    QuietHost host;
    auto t1 = std::chrono::steady_clock::now();
    std::clock_t c1 = std::clock();
    combine::CombineReport r = combine::UniteSheets::run(o, host, xl::defaultApplicationFactory());
    double run = secondsSince(t1), cpu = cpuSince(c1);
    auto out = engine::openWorkbook(o.outputPath);
    std::printf("unite: %.2f s (cpu %.2f s) for %d files -> %d rows (exit %d, \"%s\")\n", run, cpu, count,
                out->sheet(0).usedRange().lastRow, r.exitStatus(), host.last.c_str());
    return r.exitStatus();
}

int benchMerge(const fs::path& dir, int count) {
    auto t0 = std::chrono::steady_clock::now();
    auto files = makeBooks(dir, count, 5, 500, 8);
    std::printf("merge: made %d files of 5 sheets x 500 x 8 in %.2f s\n", count, secondsSince(t0));
    combine::MergeOptions o;
    o.files = files;
    o.outputPath = (dir / "merged.xlsx").string();
    QuietHost host;
    auto t1 = std::chrono::steady_clock::now();
    std::clock_t c1 = std::clock();
    combine::CombineReport r = combine::MergeWorkbooks::run(o, host, xl::defaultApplicationFactory());
    double run = secondsSince(t1), cpu = cpuSince(c1);
    auto out = engine::openWorkbook(o.outputPath);
    std::printf("merge: %.2f s (cpu %.2f s) for %d files -> %zu sheets (exit %d, \"%s\")\n", run, cpu, count,
                out->sheetCount(),
                r.exitStatus(), host.last.c_str());
    return r.exitStatus();
}

// A package written by hand (the engine makes no notes of its own): one sheet of `rows`
// rows, a note on every fifth data row and a link on every seventh, with the comments
// part and the drawing the spreadsheet program writes for them.
std::string notedBook(const fs::path& dir, int i, int rows) {
    auto ref = [](int r, int c) { return std::string(1, char('A' + c - 1)) + std::to_string(r); };
    std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\""
                        "http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"http://schemas."
                        "openxmlformats.org/officeDocument/2006/relationships\"><sheetData>";
    std::string comments = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<comments xmlns=\""
                           "http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><authors><author>作者" +
                           std::to_string(i % 7) + "</author></authors><commentList>";
    std::string vml = "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:"
                      "office\" xmlns:x=\"urn:schemas-microsoft-com:office:excel\"><o:shapelayout v:ext=\"edit\">"
                      "<o:idmap v:ext=\"edit\" data=\"1\"/></o:shapelayout><v:shapetype id=\"_x0000_t202\" "
                      "coordsize=\"21600,21600\" o:spt=\"202\" path=\"m,l,21600r21600,l21600,xe\"><v:stroke "
                      "joinstyle=\"miter\"/><v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype>";
    std::string rels = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships xmlns="
                       "\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rIdC\" "
                       "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments\" "
                       "Target=\"../comments1.xml\"/><Relationship Id=\"rIdV\" Type=\"http://schemas."
                       "openxmlformats.org/officeDocument/2006/relationships/vmlDrawing\" Target=\"../drawings/"
                       "vmlDrawing1.vml\"/>";
    std::string links;
    int shape = 1025;
    for (int r = 1; r <= rows; ++r) {
        sheet += "<row r=\"" + std::to_string(r) + "\">";
        for (int c = 1; c <= 4; ++c)
            sheet += "<c r=\"" + ref(r, c) + "\" t=\"inlineStr\"><is><t>f" + std::to_string(i) + "r" +
                     std::to_string(r) + "c" + std::to_string(c) + "</t></is></c>";
        sheet += "</row>";
        if (r > 1 && r % 5 == 0) {
            comments += "<comment ref=\"" + ref(r, 2) + "\" authorId=\"0\"><text><t>第 " + std::to_string(r) +
                        " 行的批注</t></text></comment>";
            vml += "<v:shape id=\"_x0000_s" + std::to_string(shape++) + "\" type=\"#_x0000_t202\" style=\"position:"
                   "absolute;visibility:hidden\" fillcolor=\"#ffffe1\"><v:textbox/><x:ClientData ObjectType="
                   "\"Note\"><x:Anchor>2, 15, " + std::to_string(r - 2) + ", 10, 4, 15, " + std::to_string(r + 2) +
                   ", 4</x:Anchor><x:Row>" + std::to_string(r - 1) + "</x:Row><x:Column>1</x:Column></x:ClientData>"
                   "</v:shape>";
        }
        if (r > 1 && r % 7 == 0) {
            std::string id = "rIdL" + std::to_string(r);
            links += "<hyperlink ref=\"" + ref(r, 3) + "\" r:id=\"" + id + "\"/>";
            rels += "<Relationship Id=\"" + id + "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                    "relationships/hyperlink\" Target=\"https://example.com/" + std::to_string(i) + "/" +
                    std::to_string(r) + "\" TargetMode=\"External\"/>";
        }
    }
    sheet += "</sheetData><hyperlinks>" + links + "</hyperlinks><legacyDrawing r:id=\"rIdV\"/></worksheet>";
    comments += "</commentList></comments>";
    vml += "</xml>";
    rels += "</Relationships>";
    std::string path = (dir / ("noted" + std::to_string(i) + ".xlsx")).string();
    engine::zip::Writer z(path);
    z.add("[Content_Types].xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Types xmlns=\"http://schemas."
          "openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" ContentType=\"application/"
          "vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" ContentType=\"application/"
          "xml\"/><Default Extension=\"vml\" ContentType=\"application/vnd.openxmlformats-officedocument."
          "vmlDrawing\"/><Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-"
          "officedocument.spreadsheetml.sheet.main+xml\"/><Override PartName=\"/xl/worksheets/sheet1.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/><Override "
          "PartName=\"/xl/comments1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
          "spreadsheetml.comments+xml\"/></Types>");
    z.add("_rels/.rels",
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships xmlns=\"http://schemas."
          "openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas."
          "openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
          "</Relationships>");
    z.add("xl/workbook.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<workbook xmlns=\"http://schemas."
          "openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"http://schemas.openxmlformats.org/"
          "officeDocument/2006/relationships\"><sheets><sheet name=\"表1\" sheetId=\"1\" r:id=\"rId1\"/>"
          "</sheets></workbook>");
    z.add("xl/_rels/workbook.xml.rels",
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships xmlns=\"http://schemas."
          "openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas."
          "openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
          "</Relationships>");
    z.add("xl/worksheets/sheet1.xml", sheet);
    z.add("xl/worksheets/_rels/sheet1.xml.rels", rels);
    z.add("xl/comments1.xml", comments);
    z.add("xl/drawings/vmlDrawing1.vml", vml);
    z.finish();
    return path;
}

double uniteNoted(const fs::path& dir, const std::vector<std::string>& files, const std::string& out, size_t& notes) {
    combine::UniteOptions o;
    o.files = files;
    o.headerRows = 1;
    o.outputPath = (dir / out).string();
    QuietHost host;
    auto t = std::chrono::steady_clock::now();
    combine::CombineReport r = combine::UniteSheets::run(o, host, xl::defaultApplicationFactory());
    double seconds = secondsSince(t);
    if (r.exitStatus() != 0) throw std::runtime_error("unite failed: " + host.last);
    // The notes that arrived, counted in the output's comments part.
    notes = 0;
    engine::zip::Archive archive(o.outputPath, [&] {
        std::ifstream in(o.outputPath, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    }());
    for (const engine::zip::Entry& e : archive.entries())
        if (e.name.find("comments") != std::string::npos) {
            std::string xml = archive.read(e);
            for (size_t at = xml.find("<comment "); at != std::string::npos; at = xml.find("<comment ", at + 1)) ++notes;
        }
    return seconds;
}

int benchNotes(const fs::path& dir, int count) {
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) files.push_back(notedBook(dir, i, 60));
    std::printf("notes: made %d files of 60 rows with 12 notes and 8 links in %.2f s\n", count, secondsSince(t0));
    size_t half = 0, all = 0;
    std::vector<std::string> first(files.begin(), files.begin() + count / 2);
    double a = uniteNoted(dir, first, "half.xlsx", half);
    double b = uniteNoted(dir, files, "all.xlsx", all);
    std::printf("notes: %d files -> %zu notes in %.2f s; %d files -> %zu notes in %.2f s (x%.2f for twice the files)\n",
                count / 2, half, a, count, all, b, a > 0 ? b / a : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string which = argc > 1 ? argv[1] : "both";
    int count = argc > 2 ? std::atoi(argv[2]) : 0;
    fs::path dir = fs::temp_directory_path() / ("korvane-combine-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    int status = 0;
    try {
        if (which == "unite" || which == "both") status |= benchUnite(dir, count ? count : 200);
        if (which == "merge" || which == "both") status |= benchMerge(dir, count ? count : 100);
        if (which == "notes") status |= benchNotes(dir, count ? count : 500);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "combine_bench: %s\n", e.what());
        status = 2;
    }
    fs::remove_all(dir);
    return status;
}
