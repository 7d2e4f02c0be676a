#include "engine/io/save_temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "engine/model/error.h"
#include "engine/model/os_reason.h"

namespace korvane::engine {

namespace fs = std::filesystem;

namespace {

// ---- the table the signal handlers read ----
// Only lock-free atomics and fixed arrays: a handler may run between any two
// instructions of the code that fills them.

constexpr int kSlots = 64;
constexpr size_t kPathMax = 4096;

struct Slot {
    std::atomic<int> state{0};  // 0 free, 1 being filled or emptied, 2 holds a file to remove
    char path[kPathMax];
};
Slot slots[kSlots];

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[3];

void removeTemporaries(int sig) {
    const int saved = errno;
    for (Slot& s : slots)
        if (s.state.load(std::memory_order_acquire) == 2) ::unlink(s.path);
    int i = 0;
    while (kSignals[i] != sig) ++i;
    const struct sigaction& before = previous[i];
    if (before.sa_flags & SA_SIGINFO) {
        if (before.sa_sigaction) before.sa_sigaction(sig, nullptr, nullptr);
    } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
        before.sa_handler(sig);
    } else {
        // The signal's own effect, now that nothing is left behind: it is blocked while
        // this handler runs and ends the process as soon as the handler returns.
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
    errno = saved;
}

void installHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < 3; ++i) {
            struct sigaction now{};
            if (::sigaction(kSignals[i], nullptr, &previous[i]) != 0) continue;
            // A signal the process was told to ignore (nohup) stays ignored.
            if (!(previous[i].sa_flags & SA_SIGINFO) && previous[i].sa_handler == SIG_IGN) continue;
            now.sa_handler = removeTemporaries;
            sigemptyset(&now.sa_mask);
            now.sa_flags = SA_RESTART;
            ::sigaction(kSignals[i], &now, nullptr);
        }
    });
}

int claimSlot(const std::string& path) {
    if (path.size() >= kPathMax) return -1;
    installHandlers();
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (!slots[i].state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].state.store(2, std::memory_order_release);
        return i;
    }
    return -1;  // more saves at once than the table holds: this one is not covered
}

void releaseSlot(int i) {
    if (i >= 0) slots[i].state.store(0, std::memory_order_release);
}

// ---- names ----

constexpr std::string_view kMark = ".~kv-";

// The host's mark: its name hashed to eight hex digits (FNV-1a).
const std::string& hostMark() {
    static const std::string mark = [] {
        char name[256] = {};
        ::gethostname(name, sizeof name - 1);
        uint32_t h = 2166136261u;
        for (const char* p = name; *p; ++p) h = (h ^ uint8_t(*p)) * 16777619u;
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", h);
        return std::string(hex);
    }();
    return mark;
}

struct ParsedName {
    std::string host;
    long pid = 0;
};

bool allDigits(std::string_view s) {
    if (s.empty() || s.size() > 18) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// ".NAME.~kv-HOST-PID-N.tmp" or, for a name too long to repeat, ".~kv-HOST-PID-N.tmp".
bool parseName(std::string_view name, ParsedName& out) {
    if (name.size() < kMark.size() + 4 || name.substr(name.size() - 4) != ".tmp" || name[0] != '.') return false;
    size_t at = name.rfind(kMark);
    if (at == std::string_view::npos) return false;
    std::string_view rest = name.substr(at + kMark.size(), name.size() - 4 - at - kMark.size());
    size_t d1 = rest.find('-');
    if (d1 != 8) return false;
    size_t d2 = rest.find('-', d1 + 1);
    if (d2 == std::string_view::npos) return false;
    std::string_view host = rest.substr(0, 8), pid = rest.substr(d1 + 1, d2 - d1 - 1), n = rest.substr(d2 + 1);
    for (char c : host)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    if (!allDigits(pid) || !allDigits(n)) return false;
    out.host = std::string(host);
    out.pid = std::stol(std::string(pid));
    return out.pid > 0;
}

bool processGone(long pid) { return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

// Removes what saves of dead processes of this host left in the folder; each folder
// once per process (a folder with thousands of outputs is not read at every save).
void removeStale(const fs::path& dir) {
    static std::mutex mutex;
    static std::set<std::string> done;
    {
        std::lock_guard lock(mutex);
        if (!done.insert(dir.string()).second) return;
    }
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    const long self = long(::getpid());
    while (dirent* e = ::readdir(d)) {
        ParsedName parsed;
        if (!parseName(e->d_name, parsed) || parsed.host != hostMark() || parsed.pid == self) continue;
        if (!processGone(parsed.pid)) continue;
        const fs::path p = dir / e->d_name;
        struct stat st{};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        ::unlink(p.c_str());
    }
    ::closedir(d);
}

[[noreturn]] void cannotWrite(const fs::path& target, int err) {
    throw Error(ErrorKind::WriteFailed, "无法写入文件（" + osReason(err) + "）：" + target.string());
}

}  // namespace

bool isSaveTempName(std::string_view fileName) {
    ParsedName parsed;
    return parseName(fileName, parsed);
}

SaveTempFile::SaveTempFile(const fs::path& target) {
    const fs::path dir = target.parent_path();
    removeStale(dir);
    static std::atomic<unsigned> counter{0};
    const std::string name = target.filename().string();
    const std::string mark = std::string(kMark) + hostMark() + "-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string tail = mark + std::to_string(counter++) + ".tmp";
        // The target's name where the file system allows it, so a leftover says whose it was.
        fs::path tmp = name.size() + tail.size() < 250 ? dir / ("." + name + tail) : dir / ("." + tail.substr(1));
        const std::string path = tmp.string();
        // Listed before it exists: a signal between creating and listing would leave it.
        const int slot = claimSlot(path);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            path_ = path;
            slot_ = slot;
            return;
        }
        const int err = errno;
        releaseSlot(slot);
        if (err != EEXIST) cannotWrite(target, err);
    }
    cannotWrite(target, EEXIST);
}

SaveTempFile::~SaveTempFile() {
    if (!moved_) ::unlink(path_.c_str());
    releaseSlot(slot_);
}

void SaveTempFile::moveOver(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0)
        throw Error(ErrorKind::WriteFailed, "无法保存文件（" + osReason(errno) + "）：" + target.string());
    moved_ = true;
    releaseSlot(slot_);
    slot_ = -1;
}

}  // namespace korvane::engine
