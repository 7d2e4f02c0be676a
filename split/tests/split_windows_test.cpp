// The three split windows: checks with their messages and focus, enabled states,
// key filter, remembered settings and the log of the sheet-file splitter.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "shared/ui/file_list_panel.h"
#include "shared/ui/startup_values.h"
#include "shared/ui/testing/scripted_dialogs.h"
#include "split/frmSlpitSheetByColumn.h"
#include "split/frmSplit.h"
#include "split/frmSplitSheet.h"
#include "split/tests/fixtures.h"

using namespace korvane;
using namespace korvane::split;
using korvane::ui::ScriptedDialogs;

namespace {

// Reads through a new QSettings object, so a test sees what a window stored and not what its
// widgets hold. An absent key comes back as "<missing>", which keeps it apart from a key stored
// with empty text.
QString settingsValue(const QString& section, const QString& key) {
    QSettings s(QSettings::IniFormat, QSettings::UserScope, "Sulmarind", "Sulmarind");
    s.beginGroup(section);
    return s.value(key, QStringLiteral("<missing>")).toString();
}

// Runs before each test, so a window built there finds no options left by an earlier one. The sync
// writes the emptied store to its file at once instead of leaving that to the event loop.
void clearSettings() {
    QSettings s(QSettings::IniFormat, QSettings::UserScope, "Sulmarind", "Sulmarind");
    s.clear();
    s.sync();
}

// Relies on the window deleting itself once closed: the QPointer turns null at that moment, and
// QTRY_VERIFY keeps the event loop running until it does. Tests that read stored options call this
// first, because the options have to be written by the time the window is gone.
template <class W>
void closeAndWait(QPointer<W>& w) {
    w->close();
    QTRY_VERIFY(w.isNull());
}

// Needed by the tests that ask for QApplication::focusWidget(), which is null as long as no window
// of the application is active. The other tests work on windows that are not shown.
void showActive(QWidget* w) {
    w->show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration, with init() and cleanup()
// around each test and around each data row. Settings and dialogs are therefore new every time,
// while the two temporary folders and the chooser counter last for the whole run.
class SplitWindowsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir settingsDir;
    // Shared by the tests and not emptied between them, so a test that creates something here, or
    // expects something to be absent, uses a name of its own.
    QTemporaryDir work;
    // Records each message a window shows and hands out the scripted answers in order. Created in
    // init() and deleted in cleanup(); the context refers to this object, so it has to outlive the
    // context.
    ScriptedDialogs* dialogs = nullptr;
    std::unique_ptr<ui::WindowContext> context;
    // Counts calls of the context's callback over the whole run. init() does not reset it, so a
    // test compares it with the value it had before.
    int chooserShown = 0;

    // Puts the path straight into the list widget, without a file dialog. The file need not exist,
    // and several tests list an absent one on purpose to get a refusal or a failed run.
    void addFile(ui::OperationWindow* w, const QString& path) { w->panel()->LstFiles->addItem(path); }

private slots:
    void initTestCase() {
        // Has to come before the first QSettings object, because setPath does not affect objects
        // that already exist. From here on the user-scope INI file lies in the temporary folder,
        // and clearing it cannot touch the real settings of whoever runs the tests.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        ui::FillFunctionCaptions();
    }
    void init() {
        clearSettings();
        dialogs = new ScriptedDialogs;
        context = std::make_unique<ui::WindowContext>(ui::WindowContext{*dialogs, [this] { ++chooserShown; }});
    }
    void cleanup() {
        // The context goes first because it refers to the dialogs deleted on the next line.
        context.reset();
        delete dialogs;
        dialogs = nullptr;
    }

    // With an empty store, option 0 is selected, so the box for rows per file is open and the box
    // for the number of files is closed. Output option 0 likewise closes the folder box and its
    // button.
    void rowSplitStartsFromItsDefaults() {
        QPointer<frmSplit> w = new frmSplit(*context);
        QCOMPARE(w->windowTitle(), QStringLiteral("活动工作表按行拆分"));
        QVERIFY(w->OptSplit[0]->isChecked());
        QVERIFY(w->txtLines->isEnabled());
        QVERIFY(!w->txtNewDocs->isEnabled());
        QVERIFY(w->OptNewDocName[1]->isChecked());
        QVERIFY(w->OptOutDir[0]->isChecked());
        QVERIFY(!w->txtOutDir->isEnabled());
        QVERIFY(!w->CmdOutDir->isEnabled());
        QVERIFY(w->lblStep()->text().isEmpty());
        QCOMPARE(w->txtOutDir->text(), QString());
        closeAndWait(w);
    }

    void rowSplitOptionsSetTheEnabledStates() {
        QPointer<frmSplit> w = new frmSplit(*context);
        // click() is used instead of setChecked() so that the button's clicked signal is sent as
        // for a real user. The test later switches both groups back, to show that the states
        // follow in both directions.
        w->OptSplit[1]->click();
        QVERIFY(!w->txtLines->isEnabled());
        QVERIFY(w->txtNewDocs->isEnabled());
        w->OptOutDir[1]->click();
        QVERIFY(w->txtOutDir->isEnabled());
        QVERIFY(w->CmdOutDir->isEnabled());
        w->OptSplit[0]->click();
        w->OptOutDir[0]->click();
        QVERIFY(w->txtLines->isEnabled());
        QVERIFY(!w->txtNewDocs->isEnabled());
        QVERIFY(!w->txtOutDir->isEnabled());
        closeAndWait(w);
    }

    void numberBoxesTakeDigitsOnly() {
        QPointer<frmSplit> w = new frmSplit(*context);
        // A disabled widget drops key events, so the option that enables the file count box must
        // be chosen before typing into it. The switch back to option 0 further down does the same
        // for the row count box.
        w->OptSplit[1]->click();
        // The filter drops single keystrokes, not the whole entry: from "1a2-3 " the digits 1, 2
        // and 3 remain. Backspace is no digit but must still pass, or the box could not be
        // corrected.
        QTest::keyClicks(w->txtHeader, "1a2-3 ");
        QCOMPARE(w->txtHeader->text(), QStringLiteral("123"));
        QTest::keyClick(w->txtHeader, Qt::Key_Backspace);
        QCOMPARE(w->txtHeader->text(), QStringLiteral("12"));
        QTest::keyClicks(w->txtNewDocs, "x4y");
        QCOMPARE(w->txtNewDocs->text(), QStringLiteral("4"));
        w->OptSplit[0]->click();
        QTest::keyClicks(w->txtLines, "5a");  // this box takes any text
        QCOMPARE(w->txtLines->text(), QStringLiteral("5a"));
        closeAndWait(w);
    }

    // "mode" is the index into OptSplit, and "focus" is the object name of the box that should get
    // the cursor; an empty name skips that check. A blank entry and a zero get different messages:
    // " " asks for a value, "0" is called meaningless.
    void rowSplitChecks_data() {
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QString>("docs");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("focus");
        QTest::newRow("empty list") << false << 0 << "3" << "" << "没有需要拆分的文档！" << int(Icon::Information) << "";
        QTest::newRow("no rows") << true << 0 << " " << "" << "请输入每几行分拆为一个新工作簿？" << int(Icon::Question)
                                 << "txtLines";
        QTest::newRow("zero rows") << true << 0 << "0" << "" << "输入值无意义！" << int(Icon::Question) << "txtLines";
        QTest::newRow("no files") << true << 1 << "" << "" << "请输入分拆为几个新工作簿？" << int(Icon::Question)
                                  << "txtNewDocs";
        QTest::newRow("zero files") << true << 1 << "" << "0" << "输入值无意义！" << int(Icon::Question) << "txtNewDocs";
        // Shows that the number of files has an upper bound as well. The row pins that 65537 is
        // refused, not where exactly the limit lies.
        QTest::newRow("too many files") << true << 1 << "" << "65537" << "输入值无意义！" << int(Icon::Question)
                                        << "txtNewDocs";
    }
    void rowSplitChecks() {
        QFETCH(bool, withFile);
        QFETCH(int, mode);
        QFETCH(QString, lines);
        QFETCH(QString, docs);
        QFETCH(QString, message);
        QFETCH(int, icon);
        QFETCH(QString, focus);
        QPointer<frmSplit> w = new frmSplit(*context);
        // The focus check further down needs an active window.
        showActive(w);
        if (withFile) addFile(w, work.filePath("a.xlsx"));
        w->OptSplit[size_t(mode)]->click();
        w->txtLines->setText(lines);
        w->txtNewDocs->setText(docs);
        // Puts the focus somewhere else first, so that finding it in the box afterwards proves
        // that the check moved it there.
        w->runButton()->setFocus();
        w->runButton()->click();
        // Exactly one message means that the click ended at the refusal. Had the run started, the
        // completion message would have followed.
        QCOMPARE(int(dialogs->messages.size()), 1);
        QCOMPARE(dialogs->messages[0].text, message);
        QCOMPARE(int(dialogs->messages[0].icon), icon);
        QCOMPARE(dialogs->messages[0].buttons, Buttons::Ok);
        QCOMPARE(dialogs->messages[0].caption, QStringLiteral("Tessaline"));
        if (!focus.isEmpty()) QCOMPARE(QApplication::focusWidget()->objectName(), focus);
        QVERIFY(w->runButton()->isEnabled());
        closeAndWait(w);
    }

    // Asking for more files than there are data rows leaves some with nothing but the header, and
    // the user must agree to that first. The same window runs twice, once answered No and once
    // Yes, so the refusal must also leave it ready for another click.
    void rowSplitAsksBeforeHeaderOnlyFiles() {
        std::string why;
        if (!test::engineCanRoundTrip(&why)) QSKIP(("the engine cannot write and read .xlsx yet: " + why).c_str());
        QTemporaryDir in, out;
        auto book = test::buildSalesBook({{"北", "南"}});  // two data rows
        const QString src = in.filePath("data.xlsx");
        test::saveBook(*book, src.toStdString());
        QPointer<frmSplit> w = new frmSplit(*context);
        addFile(w, src);
        w->txtHeader->setText("1");
        w->OptSplit[1]->click();
        w->txtNewDocs->setText("5");
        w->OptOutDir[1]->click();
        w->txtOutDir->setText(out.path());

        // Two data rows and five files: four files are announced as header-only, so both data rows
        // go into the one that is left.
        const QString question = QStringLiteral("将生成 5 个文件，其中 4 个只有表头行，是否继续？");
        // The single answer goes to the question. Declining does not break off the run: the
        // completion message still comes, and a third message lists the file as not split by
        // choice.
        dialogs->answers = {Answer::No};
        w->runButton()->click();
        QCOMPARE(int(dialogs->messages.size()), 3);
        QCOMPARE(dialogs->messages[0].text, question);
        QCOMPARE(dialogs->messages[0].icon, Icon::Question);
        QCOMPARE(dialogs->messages[0].buttons, Buttons::YesNo);
        QCOMPARE(dialogs->messages[0].defaultButton, Answer::No);
        QCOMPARE(dialogs->messages[0].caption, QStringLiteral("Tessaline"));
        QCOMPARE(dialogs->messages[1].text, QStringLiteral("文档分拆完成！"));
        QVERIFY(dialogs->messages[2].text.contains(src + QStringLiteral("：将生成 5 个文件，其中 4 个只有表头行，按选择未拆分")));
        // The question comes before anything is written, so a No leaves the folder empty, without
        // even the file that would have had data.
        QVERIFY(QDir(out.path()).entryList(QDir::Files).isEmpty());

        // The messages add up over both clicks; without clearing them, index 0 would still be the
        // question of the first run.
        dialogs->messages.clear();
        dialogs->answers = {Answer::Yes};
        w->runButton()->click();
        QCOMPARE(dialogs->messages[0].text, question);
        QCOMPARE(QDir(out.path()).entryList(QDir::Files).size(), 5);
        closeAndWait(w);
    }

    void emptyOutputFolderOpensTheChooserOnly() {
        QPointer<frmSplit> w = new frmSplit(*context);
        addFile(w, work.filePath("a.xlsx"));
        w->OptOutDir[1]->click();
        w->txtLines->setText("");  // would be refused next, but the click ends here
        // The chosen folder lands in the box, but the click does not go on to split: the single
        // message shows that the user has to press the button again.
        dialogs->folderAnswers = {work.path()};
        w->runButton()->click();
        QCOMPARE(int(dialogs->messages.size()), 1);
        QCOMPARE(dialogs->messages[0].text, QStringLiteral("请输入新文档输出文件夹！"));
        QCOMPARE(dialogs->folderPrompts, std::vector<QString>{QStringLiteral("请选择一个文件夹")});
        QCOMPARE(w->txtOutDir->text(), work.path());
        closeAndWait(w);
    }

    void missingFolderAnsweredNoSelectsTheBox() {
        QPointer<frmSplit> w = new frmSplit(*context);
        showActive(w);
        addFile(w, work.filePath("a.xlsx"));
        w->OptOutDir[1]->click();
        w->txtLines->setText("3");
        w->txtOutDir->setText(work.filePath("新目录"));
        dialogs->answers = {Answer::No};
        w->runButton()->click();
        QCOMPARE(int(dialogs->messages.size()), 1);
        QCOMPARE(dialogs->messages[0].text, QStringLiteral("输出目录不存在，是否创建新目录？"));
        QCOMPARE(dialogs->messages[0].buttons, Buttons::YesNo);
        QCOMPARE(dialogs->messages[0].icon, Icon::Question);
        // The slash is added before the question is asked, so the box keeps it even though the
        // answer was No.
        QCOMPARE(w->txtOutDir->text(), work.filePath("新目录") + "/");
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->txtOutDir));
        // The whole text is selected, so typing at once replaces the refused path.
        QCOMPARE(w->txtOutDir->selectedText(), w->txtOutDir->text());
        QVERIFY(!QDir(work.filePath("新目录")).exists());
        closeAndWait(w);
    }

    void missingFolderAnsweredYesIsCreatedAndTheRunGoesOn() {
        QPointer<frmSplit> w = new frmSplit(*context);
        // The listed file does not exist, so the run fails on it and needs no working engine. That
        // gives three messages: the question about the folder, the completion message, and the
        // report naming the file.
        addFile(w, work.filePath("missing.xlsx"));
        w->OptOutDir[1]->click();
        w->txtLines->setText("3");
        w->txtOutDir->setText(work.filePath("made"));
        dialogs->answers = {Answer::Yes};
        bool stillDuringRun = false;
        // Called while a message is up, which is the one chance to see the window in the middle of
        // a run. The frame and the back button must still be locked during the completion message,
        // so they are released after it, not before.
        dialogs->onMessage = [&](const ScriptedDialogs::Message& m) {
            if (m.text == QStringLiteral("文档分拆完成！"))
                stillDuringRun = !w->Frame1->isEnabled() && !w->backButton()->isEnabled();
        };
        w->runButton()->click();
        QVERIFY(QDir(work.filePath("made")).exists());
        QCOMPARE(int(dialogs->messages.size()), 3);
        QCOMPARE(dialogs->messages[1].text, QStringLiteral("文档分拆完成！"));
        QVERIFY(dialogs->messages[2].text.contains(work.filePath("missing.xlsx")));
        QVERIFY(stillDuringRun);
        // After the run each box has its own state again.
        QVERIFY(w->Frame1->isEnabled());
        QVERIFY(w->txtLines->isEnabled());
        QVERIFY(!w->txtNewDocs->isEnabled());
        QVERIFY(w->runButton()->isEnabled());
        // The hook holds a reference to a local variable of this test, so it is removed before the
        // window closes and the variable goes out of scope.
        dialogs->onMessage = nullptr;
        closeAndWait(w);
    }

    void rowSplitRemembersItsOptions() {
        QPointer<frmSplit> w = new frmSplit(*context);
        w->OptSplit[1]->click();
        w->txtLines->setText("7");
        w->txtNewDocs->setText("3");
        w->txtHeader->setText("2");
        w->OptNewDocName[0]->click();
        w->OptOutDir[1]->click();
        w->txtOutDir->setText("/somewhere");
        closeAndWait(w);
        // A group of option buttons is stored as the index of the selected one, here 1 for
        // OptSplit[1], and the text boxes as their plain text.
        QCOMPARE(settingsValue("Controls", "OptSplit"), QStringLiteral("1"));
        QCOMPARE(settingsValue("Controls", "txtLines"), QStringLiteral("7"));
        QCOMPARE(settingsValue("Controls", "txtNewDocs"), QStringLiteral("3"));
        QCOMPARE(settingsValue("Controls", "txtHeader"), QStringLiteral("2"));
        QCOMPARE(settingsValue("Controls", "OptNewDocName"), QStringLiteral("0"));
        QCOMPARE(settingsValue("Controls", "OptOutDir"), QStringLiteral("1"));

        // A second window reads the values back. Besides the contents, the enabled states must
        // follow from the restored options, since nobody clicks anything here.
        QPointer<frmSplit> again = new frmSplit(*context);
        QVERIFY(again->OptSplit[1]->isChecked());
        QVERIFY(!again->txtLines->isEnabled());
        QCOMPARE(again->txtLines->text(), QStringLiteral("7"));
        QCOMPARE(again->txtNewDocs->text(), QStringLiteral("3"));
        QCOMPARE(again->txtHeader->text(), QStringLiteral("2"));
        QVERIFY(again->OptNewDocName[0]->isChecked());
        QVERIFY(again->OptOutDir[1]->isChecked());
        QVERIFY(again->txtOutDir->isEnabled());
        QCOMPARE(again->txtOutDir->text(), QString());  // the folder is not remembered
        closeAndWait(again);
    }

    void backShowsTheChooserAndStoresTheOptions() {
        QPointer<frmSplit> w = new frmSplit(*context);
        w->txtHeader->setText("4");
        // Taken as a base because earlier tests may already have raised the counter.
        int before = chooserShown;
        w->backButton()->click();
        // The back button closes the window by itself, so the test waits for its deletion without
        // calling close(). The options must be stored on this way out too.
        QTRY_VERIFY(w.isNull());
        QCOMPARE(chooserShown, before + 1);
        QCOMPARE(settingsValue("Controls", "txtHeader"), QStringLiteral("4"));
    }

    // Both windows read the same key for the header rows, but the row splitter alone writes it.
    // The 9 typed into the column splitter is gone after closing, and the 3 of the row splitter
    // stays.
    void columnSplitSharesTheHeaderRowsButNeverWritesThem() {
        QPointer<frmSplit> rows = new frmSplit(*context);
        rows->txtHeader->setText("3");
        closeAndWait(rows);
        QPointer<frmSlpitSheetByColumn> w = new frmSlpitSheetByColumn(*context);
        QCOMPARE(w->txtHeader->text(), QStringLiteral("3"));
        w->txtHeader->setText("9");
        closeAndWait(w);
        QCOMPARE(settingsValue("Controls", "txtHeader"), QStringLiteral("3"));
    }

    void columnSplitListsFiftyTwoColumnsAndRemembersTheChoice() {
        QPointer<frmSlpitSheetByColumn> w = new frmSlpitSheetByColumn(*context);
        QCOMPARE(w->windowTitle(), QStringLiteral("按某列内容拆分活动工作表"));
        // One letter for indexes 0 to 25, then A plus a second letter: index 26 is AA and 51 is
        // AZ.
        QCOMPARE(w->CmbColID->count(), 52);
        QCOMPARE(w->CmbColID->itemText(0), QStringLiteral("A"));
        QCOMPARE(w->CmbColID->itemText(25), QStringLiteral("Z"));
        QCOMPARE(w->CmbColID->itemText(26), QStringLiteral("AA"));
        QCOMPARE(w->CmbColID->itemText(51), QStringLiteral("AZ"));
        QCOMPARE(w->CmbColID->currentIndex(), 0);
        QVERIFY(w->OptNewDocName[1]->isChecked());
        QVERIFY(w->OptOutDir[1]->isChecked());
        w->OptOutDir[0]->click();
        QVERIFY(w->txtOutDir->isEnabled());  // stays enabled whichever option is selected
        QVERIFY(w->CmdOutDir->isEnabled());
        // The choice is stored as the zero-based index, not as letters, and under the window's own
        // section. Index 27 is 27 - 26 = 1 past AA, hence AB in the second window.
        w->CmbColID->setCurrentIndex(27);
        closeAndWait(w);
        QCOMPARE(settingsValue("frmSlpitSheetByColumn", "CmbColID"), QStringLiteral("27"));
        QPointer<frmSlpitSheetByColumn> again = new frmSlpitSheetByColumn(*context);
        QCOMPARE(again->CmbColID->currentText(), QStringLiteral("AB"));
        QVERIFY(again->OptNewDocName[1]->isChecked());  // the naming is not remembered
        closeAndWait(again);
    }

    void columnSplitRefusesAHeaderThatIsNoNumber() {
        QPointer<frmSlpitSheetByColumn> w = new frmSlpitSheetByColumn(*context);
        showActive(w);
        addFile(w, work.filePath("a.xlsx"));
        // Option 1 is preselected with an empty folder box; switching to 0 leaves the header as
        // the input under test.
        w->OptOutDir[0]->click();
        // setText() sends no key events, so text can get past a key filter, as pasted text might.
        // The check on the run button has to catch it.
        w->txtHeader->setText("两行");
        w->runButton()->click();
        QCOMPARE(int(dialogs->messages.size()), 1);
        QCOMPARE(dialogs->messages[0].text, QStringLiteral("输入值无意义！"));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->txtHeader));
        closeAndWait(w);
    }

    void sheetSplitStartsFromItsDefaultsEveryTime() {
        QPointer<frmSplitSheet> w = new frmSplitSheet(*context);
        QCOMPARE(w->windowTitle(), QStringLiteral("文件（工作簿）拆分：把非空工作表拆分为单独的工作簿文件"));
        QVERIFY(w->OptNewDocName[2]->isChecked());
        QVERIFY(w->OptOutDir[1]->isChecked());
        QVERIFY(w->ChkLog->isChecked());
        QVERIFY(w->txtLog->isEnabled());
        QVERIFY(w->CmdLog->isEnabled());
        QVERIFY(w->txtLog->text().endsWith(QStringLiteral("/异常.txt")));
        QCOMPARE(w->txtLog->text(), frmSplitSheet::defaultLogPath());
        QVERIFY(w->panel()->config().skipTildeInPlainListing);
        // Picks another naming before closing, so that the second window would show it if the
        // choice were stored. It shows option 2 again.
        w->OptNewDocName[0]->click();
        closeAndWait(w);
        QPointer<frmSplitSheet> again = new frmSplitSheet(*context);
        QVERIFY(again->OptNewDocName[2]->isChecked());
        closeAndWait(again);
    }

    void logBoxFollowsTheCheckBox() {
        QPointer<frmSplitSheet> w = new frmSplitSheet(*context);
        w->ChkLog->click();
        QVERIFY(!w->ChkLog->isChecked());
        QVERIFY(!w->txtLog->isEnabled());
        QVERIFY(!w->CmdLog->isEnabled());
        w->ChkLog->click();
        QVERIFY(w->txtLog->isEnabled());
        QVERIFY(w->CmdLog->isEnabled());
        closeAndWait(w);
    }

    void logButtonAsksForTheLogFile() {
        QPointer<frmSplitSheet> w = new frmSplitSheet(*context);
        QString before = w->txtLog->text();
        // The answers are used up one per click. The first, two blanks, counts as empty, so the
        // box keeps its path; the second replaces it.
        dialogs->fileAnswers = {QStringLiteral("  "), work.filePath("my.txt")};
        w->CmdLog->click();
        QCOMPARE(w->txtLog->text(), before);  // an empty answer changes nothing
        w->CmdLog->click();
        QCOMPARE(w->txtLog->text(), work.filePath("my.txt"));
        // The last call is the one from the second click, the click that changed the box.
        const auto& call = dialogs->fileCalls.back();
        QCOMPARE(call.kind, ScriptedDialogs::FileKind::Save);
        QCOMPARE(call.request.title, QStringLiteral("处理日志"));
        QCOMPARE(call.request.filter, QStringLiteral("处理日志(*.txt)|*.txt"));
        QCOMPARE(call.request.fileName, QStringLiteral("异常.txt"));
        QCOMPARE(call.request.maxLength, 500);
        QCOMPARE(call.request.initialFolder, QCoreApplication::applicationDirPath());
        closeAndWait(w);
    }

    void sheetSplitChecksTheOutputFolder() {
        QPointer<frmSplitSheet> w = new frmSplitSheet(*context);
        w->runButton()->click();
        // back() is used because the messages of both clicks add up. The empty list is reported
        // first, and the single folder prompt counted at the end shows that this first click
        // opened no chooser.
        QCOMPARE(dialogs->messages.back().text, QStringLiteral("没有需要拆分的文档！"));
        addFile(w, work.filePath("a.xlsx"));
        w->runButton()->click();
        QCOMPARE(dialogs->messages.back().text, QStringLiteral("请输入新文档输出文件夹！"));
        QCOMPARE(int(dialogs->folderPrompts.size()), 1);
        closeAndWait(w);
    }

    void failuresGoToTheLogWhichOpensInTheEditor() {
        QPointer<frmSplitSheet> w = new frmSplitSheet(*context);
        addFile(w, work.filePath("gone.xlsx"));
        w->txtOutDir->setText(work.path());
        QString log = work.filePath("run-log.txt");
        w->txtLog->setText(log);
        // The completion message takes this answer. The log question comes when the queue is
        // empty, and what the scripted dialogs return then counts as agreement, since the log is
        // opened.
        dialogs->answers = {Answer::Ok};
        w->runButton()->click();
        QCOMPARE(w->txtOutDir->text(), work.path() + "/");
        QCOMPARE(int(dialogs->messages.size()), 2);
        QCOMPARE(dialogs->messages[0].text, QStringLiteral("文档分拆完成！"));
        // Asked because the listed file is absent and its failure went into the log; a run without
        // failures skips this question.
        QCOMPARE(dialogs->messages[1].text, QStringLiteral("日志文件记录了处理过程中发生的异常，\n是否查看日志文件？"));
        QCOMPARE(dialogs->messages[1].buttons, Buttons::OkCancel);
        QCOMPARE(dialogs->openedUrls, std::vector<QUrl>{QUrl::fromLocalFile(log)});
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The log is read as UTF-8, and the entry carries the full path of the failed file in
        // brackets, before the reason.
        QVERIFY(QString::fromUtf8(f.readAll()).contains(QStringLiteral("处理[") + work.filePath("gone.xlsx") + "]报错："));
        closeAndWait(w);
    }

    void eachWindowHandsItsOptionsToItsRun() {
        std::string why;
        if (!test::engineCanRoundTrip(&why)) QSKIP(("the engine cannot write and read .xlsx yet: " + why).c_str());
        // One output folder per window, so each listing below holds the files of a single run and
        // can be compared whole.
        QTemporaryDir in, rowsOut, columnOut, sheetsOut;
        auto book = test::buildSalesBook({{"北", "南", "北", "东"}});
        const QString src = in.filePath("data.xlsx");
        test::saveBook(*book, src.toStdString());

        QPointer<frmSplit> rows = new frmSplit(*context);
        addFile(rows, src);
        rows->txtHeader->setText("1");
        rows->OptSplit[1]->click();
        rows->txtNewDocs->setText("2");
        rows->OptNewDocName[0]->click();
        rows->OptOutDir[1]->click();
        rows->txtOutDir->setText(rowsOut.path());
        rows->runButton()->click();
        // Four data rows in two files make two rows each. The names count sheet rows, and the
        // header takes row 1, so the ranges are 2-3 and 4-5. QDir lists by name.
        QCOMPARE(QDir(rowsOut.path()).entryList(QDir::Files),
                 (QStringList{QStringLiteral("data_2行-3行.xlsx"), QStringLiteral("data_4行-5行.xlsx")}));
        QVERIFY(rows->lblStep()->text().isEmpty());
        closeAndWait(rows);

        QPointer<frmSlpitSheetByColumn> column = new frmSlpitSheetByColumn(*context);
        addFile(column, src);
        column->txtHeader->setText("1");
        column->CmbColID->setCurrentIndex(0);
        column->OptNewDocName[0]->click();
        column->txtOutDir->setText(columnOut.path());
        column->runButton()->click();
        // Four rows hold three different values; the two rows with 北 share one file. The expected
        // order is that of the sorted listing, not the order in which the values occur in the
        // column.
        QCOMPARE(QDir(columnOut.path()).entryList(QDir::Files),
                 (QStringList{QStringLiteral("data_东.xlsx"), QStringLiteral("data_北.xlsx"), QStringLiteral("data_南.xlsx")}));
        closeAndWait(column);

        QPointer<frmSplitSheet> sheets = new frmSplitSheet(*context);
        addFile(sheets, src);
        sheets->OptNewDocName[1]->click();
        sheets->txtOutDir->setText(sheetsOut.path());
        sheets->runButton()->click();
        QCOMPARE(QDir(sheetsOut.path()).entryList(QDir::Files),
                 (QStringList{QStringLiteral("data-1.xlsx"), QStringLiteral("data-2.xlsx")}));
        // The sheet splitter has its log switched on by default, but a run without failures must
        // neither ask about the log nor open it.
        QVERIFY(dialogs->openedUrls.empty());
        closeAndWait(sheets);
        // Covers the messages of all three runs: a question, refusal or error report from one of
        // them would differ from the completion text.
        for (const auto& m : dialogs->messages) QCOMPARE(m.text, QStringLiteral("文档分拆完成！"));
    }

    void cancellingTheLogQuestionOpensNothing() {
        QPointer<frmSplitSheet> w = new frmSplitSheet(*context);
        addFile(w, work.filePath("gone.xlsx"));
        // Output option 0 needs no folder, so the empty folder box does not stop the run as it
        // does with the preselected option 1.
        w->OptOutDir[0]->click();
        w->txtLog->setText(work.filePath("cancel-log.txt"));
        dialogs->answers = {Answer::Ok, Answer::Cancel};  // the completion box takes the first
        w->runButton()->click();
        // Two messages show that the log question was really asked. Without that, the empty list
        // of opened files would prove nothing about the Cancel.
        QCOMPARE(int(dialogs->messages.size()), 2);
        QVERIFY(dialogs->openedUrls.empty());
        closeAndWait(w);
    }
};

// Supplies main() with the application object the widgets need. The include after it brings in the
// moc output, necessary because the Q_OBJECT class is defined in a .cpp file and not in a header.
QTEST_MAIN(SplitWindowsTest)
#include "split_windows_test.moc"
