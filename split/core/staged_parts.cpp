#include "split/core/staged_parts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "engine/model/error.h"
#include "split/core/system_reason.h"

namespace korvane::split {

namespace fs = std::filesystem;

namespace {

bool anythingAt(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

bool directoryAt(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A hidden name nobody uses in the folder of target: the parts and the files they
// replace wait there, on the same file system, so every move is a plain rename.
std::string freshName(const std::string& target, const char* kind) {
    static std::atomic<unsigned> counter{0};
    const std::string folder = fs::absolute(target).lexically_normal().parent_path().string();
    for (;;) {
        std::string name = folder + "/.~korvane-" + kind + "-" + std::to_string(::getpid()) + "-" +
                           std::to_string(counter++) + ".tmp";
        if (!anythingAt(name)) return name;
    }
}

// 0, or the errno of the failure; a file already at `to` is a failure (EEXIST).
int moveWithoutReplacing(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // File systems without the flag answer EINVAL: check first, then rename.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
#endif
    if (anythingAt(to)) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

[[noreturn]] void moveFailed(const std::string& target, int err) {
    // A folder in the way is named as such, whichever way the move found it.
    if (err == EEXIST && directoryAt(target)) err = EISDIR;
    throw Error(ErrorKind::WriteFailed, "无法把临时文件移动为“" + target + "”（" +
                                            systemReason(std::error_code(err, std::generic_category())) + "）");
}

}  // namespace

StagedParts::~StagedParts() { discard(); }

std::string StagedParts::stage(const std::string& target) {
    parts_.push_back({target, freshName(target, "part")});
    return parts_.back().temp;
}

void StagedParts::written() { ++written_; }

std::vector<std::string> StagedParts::commit() {
    std::vector<std::string> targets;
    for (const Part& p : parts_) {
        std::string backup;
        if (existing_ == Existing::Replace) {
            // The file replaced steps aside rather than going, so a later failure can
            // bring it back. A folder is never moved: the rename below fails on it.
            if (anythingAt(p.target) && !directoryAt(p.target)) {
                // The part takes over the permissions of the file it replaces, as a save over it would.
                struct stat st{};
                if (::stat(p.target.c_str(), &st) == 0) ::chmod(p.temp.c_str(), st.st_mode & 07777);
                backup = freshName(p.target, "old");
                if (::rename(p.target.c_str(), backup.c_str()) != 0) moveFailed(p.target, errno);
            }
            if (::rename(p.temp.c_str(), p.target.c_str()) != 0) {
                int err = errno;
                if (!backup.empty()) ::rename(backup.c_str(), p.target.c_str());
                moveFailed(p.target, err);
            }
        } else if (int err = moveWithoutReplacing(p.temp, p.target)) {
            moveFailed(p.target, err);
        }
        moved_.push_back({p.target, backup});
        targets.push_back(p.target);
    }
    for (const Moved& m : moved_)
        if (!m.backup.empty()) ::unlink(m.backup.c_str());
    moved_.clear();
    done_ = true;  // the names stay known to withTargetNames
    return targets;
}

void StagedParts::takeBack(std::vector<std::string>& left) noexcept {
    // Latest first: a part that replaced an earlier part of this source gives that
    // part back before the earlier one gives back what was there before the run.
    for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) {
        if (::unlink(it->target.c_str()) != 0 && errno != ENOENT) left.push_back("未能删除“" + it->target + "”");
        if (!it->backup.empty() && ::rename(it->backup.c_str(), it->target.c_str()) != 0)
            left.push_back("原有文件“" + it->target + "”未能恢复，现名为“" + it->backup + "”");
    }
}

std::vector<std::string> StagedParts::discard() noexcept {
    std::vector<std::string> left;
    if (done_) return left;
    done_ = true;
    try {
        takeBack(left);
        for (size_t i = moved_.size(); i < parts_.size(); ++i)
            if (::unlink(parts_[i].temp.c_str()) != 0 && errno != ENOENT)
                left.push_back("未能删除临时文件“" + parts_[i].temp + "”");
    } catch (...) {
        // Only an allocation can throw here; the parts that are left stay hidden files.
    }
    moved_.clear();
    return left;
}

std::string StagedParts::withTargetNames(std::string text) const {
    for (const Part& p : parts_) {
        const fs::path temp(p.temp);
        const std::string name = temp.filename().string(), folder = temp.parent_path().string() + "/";
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
            // The engine writes a part beside it first, as "." + name + ".~<n>.tmp": a
            // message may name that file, which stands for the same target.
            size_t begin = at, end = at + name.size();
            if (begin > 0 && text[begin - 1] == '.') --begin;
            if (begin >= folder.size() && text.compare(begin - folder.size(), folder.size(), folder) == 0)
                begin -= folder.size();
            if (text.compare(end, 2, ".~") == 0) {
                size_t digits = end + 2;
                while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
                if (digits > end + 2 && text.compare(digits, 4, ".tmp") == 0) end = digits + 4;
            }
            text.replace(begin, end - begin, p.target);
            at = begin + p.target.size();
        }
    }
    return text;
}

}  // namespace korvane::split
