#include "cli/cli.h"

#include <iostream>

#include "cli/command.h"
#include "cli/parser_texts.h"
#include "shared/run_host.h"

namespace korvane::cli {

namespace {

void declareProgram(CLI::App& app) {
    useChineseHelp(app);
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "列出所有命令及其选项");
    app.set_version_flag("-V,--version", std::string("Korvane ") + kAppVersion, "显示程序名称和版本并退出");
}

}  // namespace

int run(int argc, char** argv) {
    CLI::App app(std::string("Korvane ") + kAppVersion +
                     "：批量处理 Excel 工作簿（.xls/.xlsx）。不带参数启动时打开图形界面；"
                     "只给出文件时打开图形界面，文件已在列表中。",
                 "korvane");
    declareProgram(app);
    auto commands = allCommands();
    std::vector<std::pair<CLI::App*, Command*>> declared;
    for (auto& c : commands) declared.emplace_back(c->declare(app), c.get());
    groupCommands(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help, --help-all, --version
    } catch (const CLI::ParseError& e) {
        std::cerr << parseErrorText(app, e) << std::flush;
        return 2;
    }
    for (auto& [sub, command] : declared)
        if (sub->parsed()) return command->execute();
    return 2;
}

bool isCommandName(const std::string& word) {
    CLI::App app;
    auto commands = allCommands();
    for (auto& c : commands)
        if (c->declare(app)->get_name() == word) return true;
    return false;
}

}  // namespace korvane::cli
