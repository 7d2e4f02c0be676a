#include "inplace/core/in_place_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/model/error.h"
#include "inplace/core/edit_lock.h"

namespace korvane::inplace {

std::string realPathOf(const std::string& listedPath) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(listedPath, ec)) return listedPath;
    std::filesystem::path target = std::filesystem::canonical(listedPath, ec);
    return ec ? listedPath : target.string();
}

void closeUnsaved(xl::Workbook& book) noexcept {
    try {
        if (!book.IsNothing()) book.Close(false);
    } catch (...) {
    }
}

void saveOverOwnFile(xl::Workbook& book, const std::string& path) {
    struct stat st {};
    const bool known = ::stat(path.c_str(), &st) == 0;
    const mode_t before = known ? (st.st_mode & 07777) : 0;
    const bool ownerMayWrite = !known || (before & S_IWUSR);
    if (!ownerMayWrite && ::chmod(path.c_str(), before | S_IWUSR) != 0)
        throw Error(ErrorKind::WriteFailed,
                    "无法取消文件的只读属性：" + path + "（" + std::strerror(errno) + "）");
    try {
        book.Close(true);
    } catch (...) {
        if (!ownerMayWrite) ::chmod(path.c_str(), before);
        throw;
    }
    // The save writes a new file and renames it over the old one; give it the old
    // file's permissions (plus the owner's write permission the save needed).
    if (known) ::chmod(path.c_str(), before | (ownerMayWrite ? 0 : S_IWUSR));
}

FileOutcome editInPlace(xl::Application& app, const std::string& listedPath,
                        const std::function<std::string(xl::Workbook&)>& edit) {
    FileOutcome outcome;
    outcome.path = listedPath;
    const std::string path = realPathOf(listedPath);
    // Held from before the file is read until after its new content is in place.
    EditLock lock;
    if (std::string why = lock.acquire(path, listedPath); !why.empty()) {
        outcome.reason = std::move(why);
        return outcome;
    }
    xl::Workbook book;
    try {
        book = app.Workbooks().Open(path);
        std::string nothingToDo = edit(book);
        if (book.Saved()) {
            // Writing it would only give the same workbook a new file (and date).
            closeUnsaved(book);
            outcome.unchanged = true;
            outcome.reason = nothingToDo.empty() ? "没有需要修改的内容" : std::move(nothingToDo);
        } else {
            saveOverOwnFile(book, path);
        }
        outcome.done = true;
    } catch (const Error& e) {
        closeUnsaved(book);
        outcome.reason = e.what();
    } catch (const std::bad_alloc&) {
        closeUnsaved(book);
        outcome.reason = "内存不足，无法处理文件：" + listedPath;
    } catch (const std::exception& e) {
        closeUnsaved(book);
        outcome.reason = "处理文件时出现意外错误：" + listedPath + "（" + e.what() + "）";
    }
    return outcome;
}

}  // namespace korvane::inplace
