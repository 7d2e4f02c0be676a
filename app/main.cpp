// The one executable: without arguments the windows; with only files ("open with") the
// windows with those files waiting; with a command the command line.

#include <iostream>
#include <string>
#include <vector>

#include <QApplication>

#include "app/desktop_setup.h"
#include "app/mdl_main.h"
#include "app/open_with.h"
#include "app/window_factory.h"
#include "cli/cli.h"
#include "shared/automation/excel.h"
#include "shared/run_host.h"
#include "shared/ui/dialogs.h"
#include "shared/ui/frm_path.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && !korvane::app::ArgumentsAreFiles(arguments)) return korvane::cli::run(argc, argv);

    if (!korvane::app::DisplayAvailable()) {
        std::cerr << korvane::app::NoDisplayMessage();
        return 2;
    }
    QApplication application(argc, argv);
    korvane::app::SetUpDesktop();
    korvane::app::StartFiles files = korvane::app::SortStartFiles(arguments);
    korvane::app::Shell shell{korvane::ui::desktopDialogs(), korvane::xl::defaultApplicationFactory(),
                              korvane::app::CreateOperationWindow, files.workbooks};
    if (!korvane::app::StartUp(shell)) return 1;
    if (QString refused = korvane::app::RefusedFilesMessage(files); !refused.isEmpty())
        shell.dialogs.message(nullptr, refused, korvane::Icon::Exclamation, korvane::Buttons::Ok,
                              korvane::Answer::Ok, QString::fromUtf8(korvane::kAppTitle));
    int status = application.exec();
    korvane::ui::FrmPath::Unload();
    return status;
}
