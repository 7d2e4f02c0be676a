#pragma once
// The path of a supporting workbook as a SUPBOOK record spells it ([MS-XLS]
// VirtualPath: a leading 0x01 marks an encoded path whose control characters
// stand for a drive, a UNC server, the root of the same drive, a web address,
// "\" and "..\"), and the link target the model keeps for it.

#include <string>
#include <string_view>

namespace korvane::engine::xls {

struct SupportingPath {
    enum class Kind : uint8_t {
        Workbook,   // another workbook; target is the model's link target
        SameSheet,  // "\0": the sheet a formula stands on (macro sheets, names)
        Unused,     // " ": a link that no longer refers to anything
        DdeOle,     // "server\x03topic" or "class\x03file"; target shows it as "server|topic"
    };
    Kind kind = Kind::Workbook;
    std::string target;
};

// virtPath is the UTF-8 text of the record's characters, control characters included.
SupportingPath decodeVirtualPath(std::string_view virtPath);

// The VirtualPath that names a workbook link's target: relative paths stay relative to
// the saving workbook's folder, drives, UNC shares and web addresses are spelled out.
std::string encodeVirtualPath(std::string_view target);

}  // namespace korvane::engine::xls
