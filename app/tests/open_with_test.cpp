// `korvane FILE...` from a file manager: which arguments mean files, and the chooser
// handing them to the window of the function picked.
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "app/frm_main.h"
#include "app/mdl_main.h"
#include "app/open_with.h"
#include "app/window_factory.h"
#include "engine/io/workbook_io.h"
#include "shared/automation/excel.h"
#include "shared/ui/file_list_panel.h"
#include "shared/ui/frm_path.h"
#include "shared/ui/operation_window.h"
#include "shared/ui/testing/scripted_dialogs.h"

using namespace korvane;

namespace {

QList<QWidget*> visibleWindows() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QList<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) out << w;
    return out;
}

template <class W>
W* theVisible() {
    QList<QWidget*> windows = visibleWindows();
    return windows.size() == 1 ? qobject_cast<W*>(windows[0]) : nullptr;
}

}  // namespace

class OpenWithTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QTemporaryDir settingsDir;
    QString xlsx, xls, xlsm, text;

    std::string in(const QString& name) const { return dir.filePath(name).toStdString(); }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid() && settingsDir.isValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        // Real workbooks, as a file manager would hand them over.
        for (QString* path : {&xlsx, &xls, &xlsm}) {
            const char* name = path == &xlsx ? "一季度.xlsx" : path == &xls ? "B.XLS" : "宏.xlsm";
            *path = dir.filePath(QString::fromUtf8(name));
            auto book = engine::Workbook::createDefault();
            book->sheet(0).setValue(1, 1, engine::Value::fromString("x"));
            engine::saveWorkbook(*book, path->toStdString(), engine::formatForExtension(path->toStdString()));
        }
        text = dir.filePath("notes.txt");
        QFile f(text);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("text");
    }
    void cleanup() {
        ui::FrmPath::Unload();
        QList<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets()) windows << w;
        for (const QPointer<QWidget>& w : windows)
            if (w && !w->parentWidget()) delete w.data();
    }

    void argumentsThatAreFilesOpenTheWindows_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("files");
        const QString x = dir.filePath(QString::fromUtf8("一季度.xlsx"));
        QTest::newRow("a workbook") << QStringList{x} << true;
        QTest::newRow("several, one not a workbook") << QStringList{x, text} << true;
        QTest::newRow("an existing other file") << QStringList{text} << true;
        QTest::newRow("a missing workbook by its name") << QStringList{dir.filePath("gone.xlsx")} << true;
        QTest::newRow("a folder") << QStringList{dir.path()} << false;
        QTest::newRow("a folder, then a workbook") << QStringList{dir.path(), x} << false;
        QTest::newRow("a command") << QStringList{"unite", x} << false;
        QTest::newRow("a misspelt command") << QStringList{"unit", x} << false;
        QTest::newRow("an option") << QStringList{"--version"} << false;
        QTest::newRow("a file then an option") << QStringList{x, "--yes"} << false;
    }
    void argumentsThatAreFilesOpenTheWindows() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, files);
        std::vector<std::string> args;
        for (const QString& a : arguments) args.push_back(a.toStdString());
        QCOMPARE(app::ArgumentsAreFiles(args), files);
    }

    void onlyWorkbooksAreTakenAndTheOthersNamed() {
        app::StartFiles files =
            app::SortStartFiles({in(QString::fromUtf8("一季度.xlsx")), in("notes.txt"), in("B.XLS"), in("gone.xlsx"),
                                 dir.path().toStdString(), in(QString::fromUtf8("宏.xlsm"))});
        QCOMPARE(files.workbooks, QStringList({xlsx, xls, xlsm}));
        QCOMPARE(files.refused.size(), 3);
        QString message = app::RefusedFilesMessage(files);
        QVERIFY(message.contains(text + QStringLiteral("：不是 Excel 工作簿")));
        QVERIFY(message.contains(dir.filePath("gone.xlsx") + QStringLiteral("：文件不存在")));
        QVERIFY(message.contains(dir.path() + QStringLiteral("：是文件夹")));
        QVERIFY(app::RefusedFilesMessage(app::SortStartFiles({in("B.XLS")})).isEmpty());
    }

    void relativeNamesBecomeFullPaths() {
        QString here = QDir::currentPath();
        QDir::setCurrent(dir.path());
        app::StartFiles files = app::SortStartFiles({"B.XLS"});
        QDir::setCurrent(here);
        QCOMPARE(files.workbooks, QStringList({xls}));
    }

    void theChosenWindowsListStartsWithTheFiles_data() {
        QTest::addColumn<int>("function");
        for (int f = 0; f < 8; ++f) QTest::newRow(qPrintable(QString::number(f))) << f;
    }
    void theChosenWindowsListStartsWithTheFiles() {
        QFETCH(int, function);
        ui::ScriptedDialogs dialogs;
        app::Shell shell{dialogs, xl::defaultApplicationFactory(), app::CreateOperationWindow, {xlsx, xls, xlsm}};
        QVERIFY(app::StartUp(shell));
        auto* chooser = theVisible<app::frmMain>();
        QVERIFY(chooser);
        chooser->OptCmd[size_t(function)]->click();
        chooser->CmdNext->click();
        auto* window = theVisible<ui::OperationWindow>();
        QVERIFY(window);
        QCOMPARE(window->function(), function);
        QCOMPARE(window->panel()->files(), QStringList({xlsx, xls, xlsm}));

        // They were handed over once: back in the chooser, the next window starts empty.
        window->backButton()->click();
        chooser = theVisible<app::frmMain>();
        QVERIFY(chooser);
        chooser->CmdNext->click();
        window = theVisible<ui::OperationWindow>();
        QVERIFY(window);
        QVERIFY(window->panel()->files().isEmpty());
    }

    void theSplitWindowCountsTheFilesHandedOver() {
        ui::ScriptedDialogs dialogs;
        app::Shell shell{dialogs, xl::defaultApplicationFactory(), app::CreateOperationWindow, {xlsx, xls}};
        QVERIFY(app::StartUp(shell));
        auto* chooser = theVisible<app::frmMain>();
        chooser->OptCmd[2]->click();  // 活动工作表按行拆分
        chooser->CmdNext->click();
        auto* window = theVisible<ui::OperationWindow>();
        QVERIFY(window && window->lblStep());
        QCOMPARE(window->lblStep()->text(), QStringLiteral("2个待拆分文件"));
    }
};

QTEST_MAIN(OpenWithTest)
#include "open_with_test.moc"
