#pragma once
// "Open with" from a file manager: `korvane FILE...` without a command starts the
// windows with those files waiting in the file list of the function the user picks.

#include <string>
#include <vector>

#include <QString>
#include <QStringList>

namespace korvane::app {

// True when the arguments (argv[1] on) are files to open, not a command line: no option
// among them, the first is no command's name, and it names a file on disk or a workbook
// by its extension. Anything else goes to the command line, which answers a
// misspelt command with the nearest one.
bool ArgumentsAreFiles(const std::vector<std::string>& arguments);

struct StartFiles {
    QStringList workbooks;  // full paths, in the order given
    QStringList refused;    // "path：reason" for each argument left out
};

// The arguments as the file list takes them: workbooks by the rule for files dropped on
// the list; missing files, folders and other files are left out with the reason.
StartFiles SortStartFiles(const std::vector<std::string>& arguments);

// The message that names the files left out; empty when there are none.
QString RefusedFilesMessage(const StartFiles& files);

}  // namespace korvane::app
