// `korvane split-rows`: the active sheet of each workbook split by rows into new workbooks.
#include <iostream>

#include "cli/command.h"
#include "cli/file_list.h"
#include "cli/option_checks.h"
#include "cli/split_command_support.h"
#include "cli/terminal_host.h"
#include "split/core/split_rows.h"

namespace korvane::cli {

namespace {

class SplitRowsCommand : public Command {
public:
    CLI::App* declare(CLI::App& app) override {
        auto* cmd = app.add_subcommand(
            "split-rows",
            "活动工作表按行拆分：把每个工作簿活动工作表的数据行分段，每段连同表头行另存为一个新工作簿");
        files_.declare(*cmd);
        headerOption_ = declareHeader(*cmd, header_);
        auto* rows = rowsOption_ = cmd->add_option("--rows-per-file", lines_, "每几行拆分为一个新工作簿");
        auto* docs = cmd->add_option("--files-count", docs_, "平均拆分为几份新工作簿（最多 65536 份）");
        rows->excludes(docs);
        cmd->add_option("--naming", naming_, "新文件命名规则：range = 源文件名加行范围，number = 源文件名加数字序号")
            ->check(CLI::IsMember({"range", "number"}))
            ->default_val("number");
        outDirOption_ = declareOutDir(*cmd, outDir_);
        answers_.declare(*cmd);
        cmd->footer("例：korvane split-rows --header 1 --rows-per-file 500 --naming range --out-dir out data.xlsx\n"
                    "份数多于数据行数时（将生成只有表头行的文件）会提问；--yes/--no 预先回答（默认“否”）。");
        docsGiven_ = docs;
        return cmd;
    }

    int execute() override {
        split::SplitRowsOptions o;
        TerminalHost host(forcedAnswer(answers_));
        if (!checkWholeNumber(*rowsOption_, lines_, 1, kMostRows, "每个新工作簿的数据行数") ||
            !checkWholeNumber(*docsGiven_, docs_, 1, split::kMaxFilesCount, "新工作簿的份数") ||
            !checkSplitOptions(headerOption_, header_, *outDirOption_, outDir_))
            return 2;
        if (!buildFileList(files_, o.files)) return 2;
        if (!prepareOutDir(*outDirOption_, outDir_, o.files)) return 2;
        o.headerText = header_;
        o.mode = docsGiven_->count() ? split::SplitRowsOptions::Mode::NumberOfFiles
                                     : split::SplitRowsOptions::Mode::RowsPerFile;
        o.linesText = lines_;
        o.newDocsText = docs_;
        o.naming = naming_ == "range" ? split::SplitRowsOptions::Naming::RowRange
                                      : split::SplitRowsOptions::Naming::Number;
        setOutputFolder(o, outDir_);
        return checkAndRun(o, host);
    }

private:
    FileListOptions files_;
    AnswerOptions answers_;
    std::string header_, lines_, docs_, naming_ = "number", outDir_;
    CLI::Option* docsGiven_ = nullptr;
    CLI::Option* rowsOption_ = nullptr;
    CLI::Option* headerOption_ = nullptr;
    CLI::Option* outDirOption_ = nullptr;
};

}  // namespace

std::unique_ptr<Command> makeSplitRowsCommand() { return std::make_unique<SplitRowsCommand>(); }

}  // namespace korvane::cli
