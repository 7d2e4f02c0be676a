// `korvane split-sheets`: every non-empty sheet of each workbook into a workbook of its own.
#include <fstream>
#include <iostream>

#include "cli/command.h"
#include "cli/file_list.h"
#include "cli/split_command_support.h"
#include "cli/terminal_host.h"
#include "split/core/split_sheets.h"

namespace korvane::cli {

namespace {

class SplitSheetsCommand : public Command {
public:
    CLI::App* declare(CLI::App& app) override {
        auto* cmd = app.add_subcommand(
            "split-sheets", "文件（工作簿）拆分：把非空工作表拆分为单独的工作簿文件；同名文件已存在时加前缀“复件_”");
        files_.declare(*cmd);
        cmd->add_option("--naming", naming_,
                        "新文件命名规则：source-sheet = 源文件名加工作表名，source-number = "
                        "源文件名加工作表数字序号，sheet = 以工作表名为新文件名（默认）")
            ->check(CLI::IsMember({"source-sheet", "source-number", "sheet"}))
            ->default_val("sheet");
        outDirOption_ = declareOutDir(*cmd, outDir_);
        cmd->add_option("--log", log_, "批量处理时如出现异常，输出到这个日志文件（不给出时不写日志）");
        answers_.declare(*cmd);
        cmd->footer("例：korvane split-sheets --naming source-sheet --out-dir out --log out/异常.txt a.xlsx b.xls");
        return cmd;
    }

    int execute() override {
        split::SplitSheetsOptions o;
        TerminalHost host(forcedAnswer(answers_));
        files_.rules.skipTildeInPlainListing = true;  // as this window's panel lists folders
        if (!checkSplitOptions(nullptr, "", *outDirOption_, outDir_)) return 2;
        if (!buildFileList(files_, o.files)) return 2;
        if (!prepareOutDir(*outDirOption_, outDir_, o.files)) return 2;
        if (naming_ == "source-sheet") o.naming = split::SplitSheetsOptions::Naming::SourceAndSheetName;
        else if (naming_ == "source-number") o.naming = split::SplitSheetsOptions::Naming::SourceAndSheetNumber;
        else o.naming = split::SplitSheetsOptions::Naming::SheetName;
        setOutputFolder(o, outDir_);
        o.logPath = log_;
        if (!split::validate(o, host).ok) return 2;
        split::RunReport report = split::run(o, host, xl::defaultApplicationFactory());
        // On a terminal "viewing the log" is printing it.
        if (report.openLogRequested) {
            std::ifstream in(o.logPath, std::ios::binary);
            std::cout << in.rdbuf() << std::flush;
        }
        return finishRun(report);
    }

private:
    FileListOptions files_;
    AnswerOptions answers_;
    std::string naming_ = "sheet", outDir_, log_;
    CLI::Option* outDirOption_ = nullptr;
};

}  // namespace

std::unique_ptr<Command> makeSplitSheetsCommand() { return std::make_unique<SplitSheetsCommand>(); }

}  // namespace korvane::cli
