#pragma once
// Claiming a listed workbook for an in-place edit, so that two runs (of this program or
// another) never both change one file and one run's changes are lost: an advisory lock
// (flock) on the file for as long as the edit lasts, taken before the file is read.
// A file that another process holds locked, or that LibreOffice, WPS or Excel has open
// (their lock files beside it: ".~lock.NAME#" for LibreOffice, "~$NAME" for Excel and
// WPS), is left alone.

#include <string>

namespace korvane::inplace {

class EditLock {
public:
    EditLock() = default;
    ~EditLock();  // releases the lock
    EditLock(const EditLock&) = delete;
    EditLock& operator=(const EditLock&) = delete;

    // Locks the file at path (the file itself, links followed; `listed` is the name the
    // user gave, for the message and for lock files beside it). Gives the reason why the
    // file must be left alone (Chinese, naming the file), or empty when the lock is held
    // or there is no file to lock (opening it then says why).
    std::string acquire(const std::string& path, const std::string& listed);

private:
    int fd_ = -1;
};

}  // namespace korvane::inplace
