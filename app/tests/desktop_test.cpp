// The program on the desktop: Qt's own texts in Chinese once its translation is loaded,
// and the program's icon on every window.
#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/desktop_setup.h"
#include "app/frm_about.h"
#include "app/frm_main.h"
#include "app/mdl_main.h"
#include "app/window_factory.h"
#include "shared/automation/excel.h"
#include "shared/run_host.h"
#include "shared/ui/dialogs.h"
#include "shared/ui/frm_path.h"
#include "shared/ui/operation_window.h"
#include "shared/ui/startup_values.h"
#include "shared/ui/testing/scripted_dialogs.h"

using namespace korvane;

namespace {

bool chineseQtInstalled() {
    return QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_zh_CN.qm");
}

// "是(&Y)", "&Yes" -> "是", "Yes": the text without its keyboard mnemonic.
QString withoutMnemonic(QString text) {
    text.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
    text.remove('&');
    return text.trimmed();
}

// The texts of the buttons of the next message box the program's dialogs show, which is
// answered by its last button.
QStringList buttonsOfTheNextBox(Buttons buttons) {
    QStringList texts;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        for (QAbstractButton* b : box->buttons()) texts << withoutMnemonic(b->text());
        box->buttons().back()->click();
    });
    ui::desktopDialogs().message(nullptr, QStringLiteral("测试"), Icon::Question, buttons, Answer::Ok,
                                 QString::fromUtf8(kAppTitle));
    texts.sort();
    return texts;
}

QStringList labelTexts(const QWidget& w) {
    QStringList out;
    for (QLabel* l : w.findChildren<QLabel*>()) out << withoutMnemonic(l->text());
    return out;
}

QImage imageOf(const QIcon& icon) { return icon.pixmap(48, 48).toImage().convertToFormat(QImage::Format_ARGB32); }

}  // namespace

class DesktopTest : public QObject {
    Q_OBJECT
    QTemporaryDir settingsDir;

private slots:
    void initTestCase() {
        QVERIFY(settingsDir.isValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    }
    void cleanup() {
        ui::FrmPath::Unload();
        // Windows owned by others (popups, dialogs) go with their owner.
        QList<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets()) windows << w;
        for (const QPointer<QWidget>& w : windows)
            if (w && !w->parentWidget()) delete w.data();
    }

    void qtTranslationLoadsOnlyWhereOneIsInstalled() {
        // Qt has no translation into Swahili; the texts then stay as Qt has them.
        QVERIFY(!app::InstallQtTranslations(QLocale(QLocale::Swahili, QLocale::Kenya)));
        QCOMPARE(buttonsOfTheNextBox(Buttons::YesNo), QStringList({"No", "Yes"}));
    }

    void standardButtonsReadChineseOnAChineseDesktop() {
        if (!chineseQtInstalled()) QSKIP("Qt's Chinese translation is not installed (Debian: qt6-translations-l10n)");
        // The start-up of the program, on a desktop whose locale is zh_CN.
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        app::SetUpDesktop();
        QCOMPARE(buttonsOfTheNextBox(Buttons::YesNo), QStringList({"否", "是"}));
        QCOMPARE(buttonsOfTheNextBox(Buttons::OkCancel), QStringList({"取消", "确定"}));
        QCOMPARE(buttonsOfTheNextBox(Buttons::Ok), QStringList({"确定"}));
    }

    void fileDialogsReadChinese() {
        if (!chineseQtInstalled()) QSKIP("Qt's Chinese translation is not installed (Debian: qt6-translations-l10n)");
        QVERIFY(app::InstallQtTranslations(QLocale(QLocale::Chinese, QLocale::China)));
        // Qt's own dialog, as on a desktop without a platform file dialog.
        QFileDialog dialog(nullptr, QStringLiteral("新增"), QDir::tempPath());
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.show();
        QStringList labels = labelTexts(dialog);
        auto has = [&](const QString& start) {
            return std::any_of(labels.begin(), labels.end(), [&](const QString& l) { return l.startsWith(start); });
        };
        QVERIFY2(has(QStringLiteral("查找范围")), qPrintable(labels.join(" | ")));
        QVERIFY2(has(QStringLiteral("文件名")), qPrintable(labels.join(" | ")));
        QVERIFY2(has(QStringLiteral("文件类型")), qPrintable(labels.join(" | ")));
        QVERIFY2(!has(QStringLiteral("Look in")), qPrintable(labels.join(" | ")));
    }

    void everyWindowCarriesTheProgramIcon() {
        app::SetUpDesktop();
        const QImage icon(QStringLiteral(":/korvane/korvane.png"));
        QVERIFY(!icon.isNull());
        QCOMPARE(imageOf(QApplication::windowIcon()), icon.convertToFormat(QImage::Format_ARGB32));

        ui::ScriptedDialogs dialogs;
        app::Shell shell{dialogs, xl::defaultApplicationFactory(), app::CreateOperationWindow};
        ui::FillFunctionCaptions();
        QList<QWidget*> windows;
        windows << new app::frmMain(shell);
        ui::WindowContext context{dialogs, [] {}};
        for (int f = 0; f < ui::kFunctionCount; ++f) windows << app::CreateOperationWindow(f, context);
        windows << new app::frmAbout(nullptr, dialogs);
        for (QWidget* w : windows) {
            QVERIFY(w);
            w->show();
            QCOMPARE(imageOf(w->windowIcon()), imageOf(QApplication::windowIcon()));
        }

        // The folder dialog of "添加目录" and the message boxes too.
        QImage pathIcon;
        dialogs.dialogScripts.push_back([&](QDialog& d) { pathIcon = imageOf(d.windowIcon()); });
        ui::FrmPath::Ask(windows.front(), dialogs);
        QCOMPARE(pathIcon, imageOf(QApplication::windowIcon()));

        QImage boxIcon;
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box) return;
            boxIcon = imageOf(box->windowIcon());
            box->close();
        });
        ui::desktopDialogs().message(windows.front(), QStringLiteral("测试"), Icon::Information, Buttons::Ok, Answer::Ok,
                                     QString::fromUtf8(kAppTitle));
        QCOMPARE(boxIcon, imageOf(QApplication::windowIcon()));
    }
};

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
