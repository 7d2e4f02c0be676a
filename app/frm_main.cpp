#include "app/frm_main.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/frm_about.h"
#include "shared/run_host.h"
#include "shared/ui/file_list_panel.h"
#include "shared/ui/operation_window.h"
#include "shared/ui/settings.h"

namespace korvane::app {

namespace {
// Top-to-bottom order of the options: the most used functions first.
constexpr std::array<int, ui::kFunctionCount> kOptionOrder = {1, 2, 0, 3, 4, 5, 6, 7};
}  // namespace

frmMain::frmMain(Shell& shell) : QWidget(nullptr), shell_(shell) {
    setObjectName("frmMain");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);

    FrameCmd = new QGroupBox(QStringLiteral("选择功能"), this);
    FrameCmd->setObjectName("FrameCmd");
    auto* options = new QVBoxLayout(FrameCmd);
    for (int i = 0; i < ui::kFunctionCount; ++i) {
        OptCmd[size_t(i)] = new QRadioButton(FrameCmd);
        OptCmd[size_t(i)]->setObjectName(QStringLiteral("OptCmd_%1").arg(i));
    }
    for (int i : kOptionOrder) options->addWidget(OptCmd[size_t(i)]);

    FrameButtons = new QGroupBox(this);
    FrameButtons->setObjectName("FrameButtons");
    CmdNext = new QPushButton(QStringLiteral("下一步"), FrameButtons);
    CmdNext->setObjectName("CmdNext");
    CmdNext->setDefault(true);
    CmdAbout = new QPushButton(QStringLiteral("关于"), FrameButtons);
    CmdAbout->setObjectName("CmdAbout");
    auto* buttons = new QHBoxLayout(FrameButtons);
    buttons->addStretch(1);
    buttons->addWidget(CmdNext);
    buttons->addStretch(1);
    buttons->addWidget(CmdAbout);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FrameCmd);
    layout->addWidget(FrameButtons);

    connect(CmdNext, &QPushButton::clicked, this, &frmMain::CmdNext_Click);
    connect(CmdAbout, &QPushButton::clicked, this, [this] { ShowAbout(this, shell_.dialogs); });

    // Load.
    setWindowTitle(QString::fromUtf8(kAppTitle) + " - " + QString::fromUtf8(kAppVersion));
    for (int i = 0; i < ui::kFunctionCount; ++i) OptCmd[size_t(i)]->setText(ui::FunctionCaptions()[size_t(i)]);
    int chosen = ui::readIndex(*ui::openSettings("Controls"), "CMD", ui::kFunctionCount, 0);
    OptCmd[size_t(chosen)]->setChecked(true);
}

int frmMain::SelectedFunction() const {
    for (int i = 0; i < ui::kFunctionCount; ++i)
        if (OptCmd[size_t(i)]->isChecked()) return i;
    return -1;
}

void frmMain::CmdNext_Click() {
    int function = SelectedFunction();
    if (function < 0) return;
    ui::WindowContext context{shell_.dialogs, [shell = &shell_] { ShowChooser(*shell); }, shell_.excel};
    QWidget* window = shell_.windows(function, context);
    if (!window) return;
    if (!shell_.startFiles.isEmpty()) {
        // As if dropped on the list: the same rule, and the count shows where there is one.
        if (auto* operation = qobject_cast<ui::OperationWindow*>(window))
            operation->panel()->LstFiles_Drop(shell_.startFiles);
        shell_.startFiles.clear();
    }
    // The operation window opens before the chooser closes, so the program never
    // runs out of visible windows on the way.
    window->show();
    close();
}

void frmMain::Abandon() {
    abandoned_ = true;
    close();
}

void frmMain::closeEvent(QCloseEvent* event) {
    if (!abandoned_ && !unloaded_) {
        unloaded_ = true;
        int function = SelectedFunction();
        if (function >= 0) ui::openSettings("Controls")->setValue("CMD", QString::number(function));
    }
    event->accept();
}

void frmMain::showEvent(QShowEvent* event) {
    if (!placed_) {
        placed_ = true;
        adjustSize();
        if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
    }
    QWidget::showEvent(event);
}

frmMain* ShowChooser(Shell& shell) {
    auto* chooser = new frmMain(shell);
    chooser->show();
    return chooser;
}

}  // namespace korvane::app
