/*
 * Checks the options of a split by column and plans the target file names of one workbook's
 * groups. The names are built before any of them is used, from the keys alone, so a clash shows
 * only within the list, not against files on disk.
 */
#include "split/core/split_by_column.h"

#include <unordered_set>

#include "engine/model/types.h"
#include "shared/public/mdl_public.h"
#include "split/core/file_name.h"
#include "split/core/option_text.h"

namespace korvane::split {

namespace {

using Naming = SplitByColumnOptions::Naming;

// Two limits apply: UTF-16 units for the whole path, bytes for the file name alone. A name of 100
// Chinese characters counts 100 towards the first but 300 UTF-8 bytes towards the second.
bool nameTooLong(const std::string& path) {
    return utf16Length(path) >= 255 || lastPathComponent(path).size() > kMaxFileNameBytes;
}

}  // namespace

std::string columnChoiceLetters(int32_t column) { return engine::columnLetters(column); }

Validation validate(SplitByColumnOptions& o, RunHost& host) {
    Validation v = validateListAndFolder(o.files.empty(), o.toNewFolder, o.outputFolder, host);
    if (!v.ok) return v;
    // Started afresh so that the early return below cannot carry the ok of the list and folder
    // check.
    v = Validation{};
    // The header box takes any text here; only a whole number of rows makes sense.
    if (!parseHeaderRows(o.headerText)) {
        host.message("输入值无意义！", Icon::Question, kAppTitle);
        v.focus = Field::Header;
        v.selectAll = true;
        return v;
    }
    v.ok = true;
    return v;
}

std::vector<GroupFileName> groupFileNames(const std::string& folder, const std::string& source, Naming naming,
                                          const std::vector<std::string>& keys) {
    // Plain concatenation: folder must already end with its separator.
    const std::string stem = folder + GetFileBaseName(source) + "_";
    const std::string ext = GetFileExt(source);
    std::vector<GroupFileName> names;
    names.reserve(keys.size());
    std::unordered_set<std::string> taken;
    for (size_t j = 0; j < keys.size(); ++j) {
        GroupFileName g;
        std::string numbered = stem + std::to_string(j) + ext;
        if (naming == Naming::CellText) {
            const std::string text = fileNameText(keys[j]);
            std::string byText = stem + text + ext;
            if (text.empty()) {
                g.path = numbered;  // "data_.xlsx" would name no group
            } else if (nameTooLong(byText)) {
                g.refusedLongName = stem + keys[j] + ext;
                g.path = numbered;
            } else if (taken.count(byText)) {
                g.path = numbered;
            } else {
                g.path = byText;
            }
            // A numbered name can meet a text that is itself a number: keep going.
            while (taken.count(g.path))
                g.path = g.path.substr(0, g.path.size() - ext.size()) + "_" + std::to_string(j) + ext;
        } else {
            g.path = numbered;
        }
        // Numbered names are recorded too, since a later text may equal one. With source
        // data.xlsx, keys "1" and "" give data_1.xlsx, then data_1.xlsx again for index 1, which
        // the loop turns into data_1_1.xlsx.
        taken.insert(g.path);
        names.push_back(std::move(g));
    }
    return names;
}

}  // namespace korvane::split
