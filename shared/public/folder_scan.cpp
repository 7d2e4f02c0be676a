#include "shared/public/folder_scan.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "shared/public/mdl_public.h"

namespace korvane {

namespace fs = std::filesystem;

namespace {

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

std::string asciiUpper(std::string text) {
    for (char& c : text) c = asciiUpper(c);
    return text;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string withClosingSeparator(std::string folder) {
    if (folder.empty() || folder.back() != kPathSeparator) folder += kPathSeparator;
    return folder;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Natural order, as file managers show names: a run of digits counts by its value
// ("f2" before "f10"), other characters one by one ignoring ASCII letter case, bytes
// beyond ASCII (UTF-8 texts) after all of ASCII. Negative, zero or positive as a stands
// before, with or after b.
int naturalCompare(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            size_t ie = i, je = j;
            while (ie < a.size() && isDigit(a[ie])) ++ie;
            while (je < b.size() && isDigit(b[je])) ++je;
            // Leading zeros do not change the value; the longer remaining run is larger.
            size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0') ++is;
            while (js + 1 < je && b[js] == '0') ++js;
            if (ie - is != je - js) return ie - is < je - js ? -1 : 1;
            if (int c = a.compare(is, ie - is, b, js, je - js)) return c;
            i = ie;
            j = je;
            continue;
        }
        auto ca = static_cast<unsigned char>(asciiUpper(a[i])), cb = static_cast<unsigned char>(asciiUpper(b[j]));
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
    return 0;
}

// Ties (names differing only in letter case or leading zeros: "a1", "A01") keep a
// fixed order, so a listing never depends on the order the folder delivered them in.
void sortNames(std::vector<std::string>& names) {
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        int c = naturalCompare(a, b);
        return c != 0 ? c < 0 : a < b;
    });
}

struct Listing {
    std::vector<std::string> files;    // names of entries that are (or link to) files
    std::vector<std::string> folders;  // names of entries that are (or link to) folders
};

Listing listEntries(const std::string& folder) {
    Listing out;
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        auto status = it->status(statusError);  // follows links; a broken link is neither
        std::string name = it->path().filename().string();
        if (statusError) continue;
        if (fs::is_directory(status))
            out.folders.push_back(name);
        else if (fs::is_regular_file(status))
            out.files.push_back(name);
    }
    sortNames(out.files);
    sortNames(out.folders);
    return out;
}

// Breadth of each folder first, then its subfolders depth first. Folders already
// scanned (reached again through a link) are not scanned twice, so a link that points
// back up the tree cannot make the scan run forever.
void addFolderFiles(const std::string& folderText, std::vector<std::string>& list,
                    std::set<fs::path>& seen) {
    std::string folder = withClosingSeparator(folderText);
    std::error_code ec;
    fs::path real = fs::canonical(fs::path(folder), ec);
    if (ec || !seen.insert(real).second) return;
    Listing entries = listEntries(folder);
    for (const auto& name : entries.files)
        if (name[0] != '~' && isListedWorkbookName(name)) list.push_back(folder + name);
    for (const auto& name : entries.folders) addFolderFiles(folder + name, list, seen);
}

}  // namespace

bool isListedWorkbookName(const std::string& name) {
    std::string ext = asciiUpper(GetFileExt(name));
    return ext == ".XLS" || ext == ".XLSX";
}

bool isDroppedWorkbookPath(const std::string& path) {
    std::string upper = asciiUpper(path);
    if (!endsWith(upper, ".XLS") && !endsWith(upper, ".XLSX") && !endsWith(upper, ".XLSM")) return false;
    std::error_code ec;
    return !fs::is_directory(fs::path(path), ec);
}

std::vector<std::string> listFolderWorkbooks(const std::string& folderText, bool recursive,
                                             const PanelRules& rules) {
    std::vector<std::string> list;
    if (recursive) {
        std::set<fs::path> seen;
        addFolderFiles(folderText, list, seen);
        return list;
    }
    std::string folder = withClosingSeparator(folderText);
    for (const auto& name : listEntries(folder).files) {
        if (rules.skipTildeInPlainListing && name[0] == '~') continue;
        if (isListedWorkbookName(name)) list.push_back(folder + name);
    }
    return list;
}

}  // namespace korvane
