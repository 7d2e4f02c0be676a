#pragma once
// Whether an output path names one of the sources: saving there would replace that
// source before it is read.

#include <optional>
#include <string>
#include <vector>

namespace korvane::combine {

// Index of the first source, from index `from` on, that is the same file as output
// (same path after resolving, or the same file through a link); nullopt when none.
std::optional<size_t> findSourceClash(const std::vector<std::string>& sources, const std::string& output,
                                      size_t from);

// The information text that refuses such an output.
std::string sourceClashMessage(const std::string& output);

// Whether a path (blanks trimmed) names no file to write: nothing after its last "/"
// but blanks, "." or "..", or a folder that exists. Such an output is asked for anew,
// as an empty one is.
bool namesNoFile(const std::string& path);

}  // namespace korvane::combine
