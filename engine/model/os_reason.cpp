#include "engine/model/os_reason.h"

#include <cerrno>
#include <cstring>

namespace korvane {

std::string osReason(int err) {
    switch (err) {
        case ENOSPC: return "磁盘空间不足";
        case EDQUOT: return "超出磁盘配额";
        case EFBIG: return "文件超过系统允许的大小";
        case EACCES:
        case EPERM: return "没有写入权限";
        case EROFS: return "磁盘是只读的";
        case EIO: return "磁盘读写出错";
        case ENOENT: return "文件夹不存在";
        case ENAMETOOLONG: return "文件名太长";
        case EISDIR: return "同名文件夹已存在";
        case EMFILE:
        case ENFILE: return "打开的文件过多";
        default: return std::strerror(err);
    }
}

}  // namespace korvane
