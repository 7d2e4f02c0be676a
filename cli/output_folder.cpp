#include "cli/output_folder.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "split/core/system_reason.h"

namespace korvane::cli {

namespace fs = std::filesystem;

namespace {

bool refuse(const std::string& text) {
    std::cerr << text << "\n" << std::flush;
    return false;
}

// Trailing separators name the same folder; "a/b/" has the parent "a".
fs::path normalFolder(const std::string& folder) {
    fs::path p = fs::absolute(fs::path(folder)).lexically_normal();
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
}

}  // namespace

std::string folderOf(const std::string& path) {
    fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

bool checkOutputFolder(const CLI::Option& option, const std::string& folder) {
    if (option.count() == 0) return true;
    const std::string name = "选项 " + option.get_name();
    if (folder.find_first_not_of(" \t") == std::string::npos)
        return refuse(name + " 不能为空：请输入新文档输出文件夹！");
    fs::path p = normalFolder(folder);
    std::error_code ec;
    auto status = fs::status(p, ec);
    if (fs::is_directory(status)) return true;
    if (fs::exists(status)) return refuse(name + "：“" + folder + "”是一个文件，不是文件夹");
    fs::path parent = p.parent_path();
    if (!fs::is_directory(parent, ec))
        return refuse(name + "：文件夹“" + folder + "”不存在，它的上级文件夹“" + parent.string() +
                      "”也不存在（只创建最后一级文件夹）");
    if (::access(parent.c_str(), W_OK | X_OK) != 0)
        return refuse(name + "：无法在“" + parent.string() + "”中创建文件夹“" + p.filename().string() + "”（" +
                      split::systemReason(std::error_code(errno, std::generic_category())) + "）");
    return true;
}

bool makeOutputFolder(const CLI::Option& option, const std::string& folder) {
    if (option.count() == 0) return true;
    fs::path p = normalFolder(folder);
    std::error_code ec;
    if (fs::is_directory(p, ec)) return true;
    if (fs::create_directory(p, ec) || fs::is_directory(p)) return true;
    return refuse("选项 " + option.get_name() + "：无法创建文件夹“" + folder + "”（" + split::systemReason(ec) + "）");
}

}  // namespace korvane::cli
