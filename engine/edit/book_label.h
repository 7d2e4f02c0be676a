#pragma once
// How the edits' messages name a workbook: its file name, or "新工作簿" for one never saved.

#include <string>

#include "engine/model/workbook.h"

namespace korvane::engine::edit {

inline std::string bookLabel(const Workbook& book) {
    if (book.path.empty()) return "新工作簿";
    size_t slash = book.path.find_last_of('/');
    return slash == std::string::npos ? book.path : book.path.substr(slash + 1);
}

}  // namespace korvane::engine::edit
