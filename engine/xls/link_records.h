#pragma once
// The records of one supporting link ([MS-XLS] 2.2.7.2): the SUPBOOK naming
// the other workbook and its sheets, its EXTERNNAMEs, and the XCT/CRN runs
// that keep that workbook's cell values; read into the model's ExternalLink
// and built from one.

#include <string>
#include <vector>

#include "engine/model/external_link.h"
#include "engine/xls/xls_data.h"

namespace korvane::engine::xls {

struct SupBookInfo {
    enum class Kind : uint8_t { Self, AddIn, SameSheet, Unused, Workbook, DdeOle };
    Kind kind = Kind::Unused;
    std::string target;               // Workbook and DdeOle
    std::vector<std::string> sheets;  // Workbook
    bool isLink() const { return kind == Kind::Workbook || kind == Kind::DdeOle; }
};

// Throws Malformed when the record is cut short.
SupBookInfo readSupBook(const std::string& body);

struct ExternNameInfo {
    std::string name;
    int32_t sheet = -1;   // the sheet of the other workbook it is scoped to
    std::string formula;  // what it refers to there (workbook links), without "="
};
ExternNameInfo readExternName(const std::string& body, const SupBookInfo& book);

// The model's link for a block of kind Workbook or DdeOle (records from its SUPBOOK on).
// Records it cannot read are left out, and notes says so.
ExternalLink readLink(const std::vector<RawRecord>& records, const SupBookInfo& book, std::vector<std::string>& notes);

// The SUPBOOK, EXTERNNAME, XCT and CRN records of a workbook link. What the format
// cannot hold (a name's formula that is no single reference) is said in notes.
std::vector<RawRecord> linkRecords(const ExternalLink& link, std::vector<std::string>& notes);

// An external workbook SUPBOOK naming only the target: it stands where a link that
// .xls cannot write was, so that the links after it keep their numbers.
std::vector<RawRecord> placeholderLinkRecords(const std::string& target);

}  // namespace korvane::engine::xls
