#pragma once
// Making cell and sheet texts safe as one component of a file name.

#include <cstddef>
#include <string>

namespace korvane::split {

// The longest file name (one path component) the file systems here take, in bytes.
inline constexpr size_t kMaxFileNameBytes = 255;

// Replaces "/", NUL and the characters Windows forbids in names (\ : * ? " < > | and the
// control characters, a line break in a cell among them) with "_", so the text can only
// ever name a file inside the output folder, and one that can be copied to Windows.
std::string sanitizeFileNamePart(const std::string& text);

// A cell's or sheet's text as the part of a file name it gives: sanitizeFileNamePart, then
// trailing dots and blanks removed, as Windows drops them from a name ("北京." and "北京 "
// name what "北京" names). Empty when the text names nothing: nothing in it but dots,
// blanks and characters a name cannot hold ("", ".", "..", "   ", "...", "/"); the caller
// then gives its numbered name, never a nameless or hidden file such as ".xlsx".
std::string fileNameText(const std::string& text);

// Length in UTF-16 code units, the unit the path-length rule counts in.
size_t utf16Length(const std::string& utf8);

// The last component of a path (after the last "/").
std::string lastPathComponent(const std::string& path);

}  // namespace korvane::split
