#pragma once
// What a combining run did: the output it wrote, the sources that went into it and
// everything that was left out, with the reason a user can read.

#include <string>
#include <vector>

namespace korvane::combine {

struct LeftOut {
    std::string file;    // full path of the source
    std::string sheet;   // empty when the whole file was left out
    std::string reason;  // Chinese, as shown to the user
};

struct CombineReport {
    // The output workbook was written (at least its first save succeeded).
    bool written = false;
    // The user answered Yes to the abandon question.
    bool abandoned = false;
    // The full path the output was saved under.
    std::string outputPath;
    // Sources that contributed, in the order they were merged.
    std::vector<std::string> merged;
    std::vector<LeftOut> leftOut;
    // What the saves of the output could not carry into it (texts ready to show).
    std::vector<std::string> notes;

    void leaveOut(std::string file, std::string sheet, std::string reason);
    // 0 when every listed file went in whole, 1 otherwise.
    int exitStatus() const;
    // The message shown after the completion message; empty when nothing was left out
    // and nothing is to be said about the saves.
    std::string summaryText() const;
};

}  // namespace korvane::combine
