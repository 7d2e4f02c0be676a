#include "inplace/core/edit_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

namespace korvane::inplace {

namespace fs = std::filesystem;

namespace {

bool anythingAt(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0;
}

// The lock file an office program keeps beside a file it has open, or empty.
std::string officeLockReason(const fs::path& file, const std::string& listed) {
    const std::string name = file.filename().string();
    const fs::path dir = file.parent_path();
    if (const fs::path lo = dir / (".~lock." + name + "#"); anythingAt(lo))
        return "文件正在 LibreOffice 中打开（旁边有它的锁定文件“" + lo.filename().string() +
               "”），为免改动互相覆盖，未处理：" + listed + "。如果它其实已经关闭，请删除这个锁定文件后再试";
    if (const fs::path ms = dir / ("~$" + name); anythingAt(ms))
        return "文件正在 Excel 或 WPS 中打开（旁边有它的锁定文件“" + ms.filename().string() +
               "”），为免改动互相覆盖，未处理：" + listed + "。如果它其实已经关闭，请删除这个锁定文件后再试";
    return {};
}

std::string heldReason(const std::string& listed) {
    return "文件正被另一个程序使用（已被锁定），为免改动互相覆盖，未处理：" + listed;
}

}  // namespace

EditLock::~EditLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

std::string EditLock::acquire(const std::string& path, const std::string& listed) {
    // The office programs keep their lock files beside the name they opened: the listed
    // one, or the file a listed link points to.
    std::set<fs::path> names = {fs::path(listed), fs::path(path)};
    for (const fs::path& n : names)
        if (std::string why = officeLockReason(fs::absolute(n), listed); !why.empty()) return why;

    // A save replaces the file by renaming a new one over it, so a lock taken on the file
    // just replaced locks nothing: the lock counts only on the file the path names now.
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return {};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK) return heldReason(listed);
            return {};  // a file system without locks: edited as before
        }
        // Programs that lock with fcntl (LibreOffice among them) do not meet flock.
        struct flock probe{};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) {
            ::close(fd);
            return heldReason(listed);
        }
        struct stat locked{}, now{};
        if (::fstat(fd, &locked) == 0 && ::stat(path.c_str(), &now) == 0 && locked.st_dev == now.st_dev &&
            locked.st_ino == now.st_ino) {
            fd_ = fd;
            return {};
        }
        ::close(fd);
    }
    return heldReason(listed);
}

}  // namespace korvane::inplace
