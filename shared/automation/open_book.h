#pragma once
// What the Application keeps for each open workbook (internal to the automation layer).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/model/workbook.h"
#include "shared/automation/excel.h"

namespace korvane::xl {

// The file a workbook was read from, as it was then: a SaveAs of a workbook nobody has
// changed since can be carried out by copying these bytes.
struct SourceFile {
    std::string path;
    uintmax_t size = 0;
    int64_t modified = 0;  // nanoseconds since the epoch
};

// A SaveAs of an unchanged workbook read from a file is carried out lazily: the operations
// save a fresh copy under a new name and then cut it, so writing (and flushing) the full
// copy first would be wasted. The target receives the edited workbook at the next Save or
// Close(SaveChanges:=True), or the source's bytes when the workbook is closed unsaved,
// quit, or saved under yet another name.
struct PendingCopy {
    std::string target;
    engine::FileFormat format = engine::FileFormat::Xlsx;
};

struct OpenBook {
    Application* app = nullptr;
    std::unique_ptr<engine::Workbook> model;
    std::string untitledName;  // "Book1" for a workbook made by Add and not saved yet
    bool open = true;
    std::optional<SourceFile> source;    // the file it was opened from
    std::optional<PendingCopy> pending;  // a SaveAs not written yet

    // Writes a pending SaveAs as the copy it stands for (the source's bytes).
    void materializePending();
    // Saves the model to target; what the save could not carry goes to the application's notes.
    void save(const std::string& target, engine::FileFormat format);
};

// The sheet a handle names, found by its serial (never through a pointer that may have
// outlived its sheet); nullptr when the workbook is closed or the sheet was deleted.
inline engine::Sheet* liveSheet(const OpenBook* book, uint64_t serial) {
    if (!book || !book->open || !book->model) return nullptr;
    for (size_t i = 0; i < book->model->sheetCount(); ++i)
        if (book->model->sheet(i).serial() == serial) return &book->model->sheet(i);
    return nullptr;
}

}  // namespace korvane::xl
