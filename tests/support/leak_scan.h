#pragma once
// Finding texts a file must not hold: what an output was cut from. A part of a split
// carries its own rows and sheets and nothing of the others, in no piece of the file.
//
// The file is read by another program: every stored piece of it is searched byte for
// byte (as UTF-8, UTF-16LE and Latin-1), and every text it holds once decoded. Formats
// are read by a reader each (read_pieces in leak_scan.cpp): an .xlsx by python3's
// zipfile and lxml, each package part a piece, inflated, its texts the XML character
// data and attribute values with entities and character references resolved (a string
// item or paragraph also as its runs joined); an .xls by xls_texts.py, each stream of
// the compound file a piece with the BIFF texts of its records (shared strings, labels,
// names, notes, links, headers and footers …), and the file's bytes as a whole.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korvane::test_support {

// Pieces kept whatever a split cuts: formats, the theme, the document's own
// properties, macros, printer settings, custom XML, images.
std::vector<std::string> keptOnPurposeByDefault();

struct LeakRules {
    // Texts that must appear nowhere: in no piece's bytes, in no decoded text.
    std::vector<std::string> markers;
    // Whole texts that must not be a text of any piece (a cut row's cell text).
    std::vector<std::string> cutTexts;
    // Pieces left out of both checks, as shell patterns on piece names ("xl/theme/*").
    std::vector<std::string> keptOnPurpose = keptOnPurposeByDefault();
};

struct Leak {
    std::string piece;  // "xl/sharedStrings.xml"
    std::string how;    // "bytes", "text" (a marker) or "cut text"
    std::string text;   // what was found
};

struct LeakReport {
    bool scanned = false;  // false: the file could not be read (error says why)
    std::string error;
    std::vector<std::string> pieces;  // every piece read
    std::vector<Leak> leaks;
    std::string describe() const;     // the leaks, one a line
};

LeakReport scanForLeaks(const std::string& file, const LeakRules& rules);

// What an output keeps of its source: the sheets it keeps, and for those cut by rows
// the rows kept (inclusive spans, numbered as in the source).
struct KeptContent {
    std::vector<std::string> sheets;
    std::map<std::string, std::vector<std::pair<int, int>>> rows;
};

// The texts an .xlsx source holds only in what an output cut away, as openpyxl reads
// them: the cell texts (values and cached results), notes and their authors, and link
// targets and tips of the rows and sheets not kept, and the names of the sheets not
// kept; less every text that stays (kept cells and sheets, workbook-wide parts) and
// texts too plain to tell apart from the markup (numbers, short ASCII words). Formula
// text is left out: it names rows by number, and the numbers move. Empty with *error
// set when openpyxl cannot read the source.
std::vector<std::string> cutTextsOf(const std::string& source, const KeptContent& kept, std::string* error);

}  // namespace korvane::test_support
