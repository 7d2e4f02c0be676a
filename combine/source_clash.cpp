#include "combine/source_clash.h"

#include <filesystem>
#include <system_error>

namespace korvane::combine {

namespace fs = std::filesystem;

namespace {

bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        bool same = fs::equivalent(a, b, ec);
        if (!ec) return same;
    }
    fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
    fs::path cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return ca == cb;
}

}  // namespace

std::optional<size_t> findSourceClash(const std::vector<std::string>& sources, const std::string& output,
                                      size_t from) {
    for (size_t i = from; i < sources.size(); ++i)
        if (sameFile(fs::path(sources[i]), fs::path(output))) return i;
    return std::nullopt;
}

bool namesNoFile(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    size_t a = name.find_first_not_of(" \t"), b = name.find_last_not_of(" \t");
    name = a == std::string::npos ? std::string() : name.substr(a, b - a + 1);
    if (name.empty() || name == "." || name == "..") return true;
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::string sourceClashMessage(const std::string& output) {
    return "输出的文件“" + output + "”是待合并的文件之一，合并时它会被覆盖，请另选一个输出文件！";
}

}  // namespace korvane::combine
