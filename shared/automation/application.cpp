#include <chrono>
#include <filesystem>

#include "engine/io/workbook_io.h"
#include "shared/automation/excel.h"
#include "shared/automation/open_book.h"

namespace korvane::xl {

Application::Application() = default;

Application::~Application() {
    // A SaveAs still owed must reach its file even when nobody quit.
    for (auto& b : books_) {
        try {
            b->materializePending();
        } catch (...) {
        }
    }
}

void Application::Quit() {
    for (auto& b : books_) {
        try {
            b->materializePending();
        } catch (...) {
            // Quit never fails; a copy that cannot be written is like a save that failed.
        }
        b->open = false;
        b->model.reset();
    }
}

std::vector<Application::SaveNote> Application::TakeSaveNotes() {
    std::vector<SaveNote> out;
    out.swap(saveNotes_);
    return out;
}

Workbook Workbooks::Open(const std::string& fileName) {
    std::string full = std::filesystem::absolute(fileName).lexically_normal().string();
    // The spreadsheet program hands back a workbook that is already open instead of
    // opening it twice.
    for (auto& b : app_->books_)
        if (b->open && b->model && b->model->path == full) return Workbook(b.get());
    auto book = std::make_unique<OpenBook>();
    book->app = app_;
    book->model = engine::openWorkbook(full);
    // A sheet that cannot be read fails the file here, before a command writes anything.
    engine::checkSheets(*book->model);
    std::error_code ec;
    SourceFile source;
    source.path = full;
    source.size = std::filesystem::file_size(full, ec);
    auto stamp = std::filesystem::last_write_time(full, ec);
    if (!ec) {
        source.modified = std::chrono::duration_cast<std::chrono::nanoseconds>(stamp.time_since_epoch()).count();
        book->source = source;
    }
    app_->books_.push_back(std::move(book));
    return Workbook(app_->books_.back().get());
}

Workbook Workbooks::Add() {
    auto book = std::make_unique<OpenBook>();
    book->app = app_;
    book->model = engine::Workbook::createDefault();
    book->untitledName = "Book" + std::to_string(++app_->newBookCounter_);
    app_->books_.push_back(std::move(book));
    return Workbook(app_->books_.back().get());
}

int32_t Workbooks::Count() const {
    int32_t n = 0;
    for (auto& b : app_->books_)
        if (b->open) ++n;
    return n;
}

namespace {
class EngineFactory : public ApplicationFactory {
public:
    std::unique_ptr<Application> create() override { return std::make_unique<Application>(); }
};
}  // namespace

ApplicationFactory& defaultApplicationFactory() {
    static EngineFactory factory;
    return factory;
}

}  // namespace korvane::xl
