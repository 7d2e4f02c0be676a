#include "app/open_with.h"

#include <QFileInfo>

#include "cli/cli.h"
#include "shared/public/folder_scan.h"

namespace korvane::app {

namespace {

bool hasWorkbookExtension(const std::string& argument) {
    QString name = QString::fromStdString(argument).toLower();
    return name.endsWith(".xls") || name.endsWith(".xlsx") || name.endsWith(".xlsm");
}

}  // namespace

bool ArgumentsAreFiles(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return false;
    for (const auto& a : arguments)
        if (!a.empty() && a[0] == '-') return false;
    const std::string& first = arguments.front();
    if (first.empty() || cli::isCommandName(first)) return false;
    // A folder is no file to open (the desktop entry offers none), and a folder named like a
    // misspelt command must not swallow it.
    return QFileInfo(QString::fromStdString(first)).isFile() || hasWorkbookExtension(first);
}

StartFiles SortStartFiles(const std::vector<std::string>& arguments) {
    StartFiles out;
    for (const auto& a : arguments) {
        QFileInfo info(QString::fromStdString(a));
        QString path = info.absoluteFilePath();
        if (!info.exists())
            out.refused << path + QStringLiteral("：文件不存在");
        else if (info.isDir())
            out.refused << path + QStringLiteral("：是文件夹");
        else if (!isDroppedWorkbookPath(path.toStdString()))
            out.refused << path + QStringLiteral("：不是 Excel 工作簿（.xls/.xlsx/.xlsm）");
        else
            out.workbooks << path;
    }
    return out;
}

QString RefusedFilesMessage(const StartFiles& files) {
    if (files.refused.isEmpty()) return {};
    return QStringLiteral("以下文件未加入文件列表：\n") + files.refused.join('\n');
}

}  // namespace korvane::app
