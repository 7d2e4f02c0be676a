#include "app/desktop_setup.h"

#include <cstdlib>

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace korvane::app {

bool DisplayAvailable() {
#if defined(__unix__) && !defined(__APPLE__)
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
#else
    return true;  // the platform's own window system is always there
#endif
}

const char* NoDisplayMessage() {
    return "无法打开窗口：没有可用的图形显示（DISPLAY 与 WAYLAND_DISPLAY 均未设置）。"
           "在终端中请使用命令行，见 korvane --help。\n";
}

bool InstallQtTranslations(const QLocale& locale) {
    // Owned by the application, which keeps using it for every window to come.
    auto* translator = new QTranslator(qApp);
    // qtbase holds the texts of QtWidgets: buttons, message boxes, file dialogs.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

QIcon ProgramIcon() { return QIcon(QStringLiteral(":/korvane/korvane.png")); }

void SetUpDesktop() {
    // Fixed, not taken from the executable's name: the user's data folder (where the
    // default error log goes when the program folder is not writable) stays the same.
    QCoreApplication::setApplicationName(QStringLiteral("korvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("korvane"));
    // Windows without an icon of their own, message boxes and dialogs included, show this one.
    QApplication::setWindowIcon(ProgramIcon());
    InstallQtTranslations(QLocale());  // the system's, unless the program set another
}

}  // namespace korvane::app
