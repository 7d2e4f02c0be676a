#pragma once
// The temporary file a save writes beside its target before renaming it into place.
//
// Its hidden name carries this program's mark with the host and the process that wrote
// it (".NAME.~kv-HOST-PID-N.tmp"). While it exists its path sits in a fixed table that
// the handlers of SIGINT, SIGTERM and SIGHUP read: an interrupted run leaves no
// temporary file behind (the handler removes them, then the signal ends the process as
// it would have). What a process killed outright leaves is removed by the first save
// of a later process into the same folder, once no process of that number runs on this
// host; files of live processes and names not of this form are never touched.

#include <filesystem>
#include <string>
#include <string_view>

namespace korvane::engine {

class SaveTempFile {
public:
    // Creates a fresh empty file in the target's folder. Throws korvane::Error(WriteFailed)
    // naming the target.
    explicit SaveTempFile(const std::filesystem::path& target);
    // Removes the file unless it was renamed into place.
    ~SaveTempFile();
    SaveTempFile(const SaveTempFile&) = delete;
    SaveTempFile& operator=(const SaveTempFile&) = delete;

    const std::string& path() const { return path_; }
    // Renames the file over the target; throws korvane::Error(WriteFailed) naming it.
    void moveOver(const std::filesystem::path& target);

private:
    std::string path_;
    int slot_ = -1;  // in the signal handlers' table
    bool moved_ = false;
};

// Whether a file name is that of a save's temporary file (any process's).
bool isSaveTempName(std::string_view fileName);

}  // namespace korvane::engine
