// `korvane split-column`: the active sheet of each workbook split by the texts of one column.
#include <iostream>

#include "cli/command.h"
#include "cli/file_list.h"
#include "cli/split_command_support.h"
#include "cli/terminal_host.h"
#include "engine/model/types.h"
#include "split/core/split_by_column.h"

namespace korvane::cli {

namespace {

class SplitColumnCommand : public Command {
public:
    CLI::App* declare(CLI::App& app) override {
        auto* cmd = app.add_subcommand(
            "split-column",
            "按某列内容拆分活动工作表：该列显示内容相同的行连同表头行拆分为同一个新工作簿");
        files_.declare(*cmd);
        headerOption_ = declareHeader(*cmd, header_);
        cmd->add_option("--column", column_, "根据哪一列拆分：A 到 AZ（默认 A）")->default_val("A");
        cmd->add_option("--naming", naming_, "新文件命名规则：text = 源文件名加列内容，number = 源文件名加数字序号")
            ->check(CLI::IsMember({"text", "number"}))
            ->default_val("number");
        outDirOption_ = declareOutDir(*cmd, outDir_);
        answers_.declare(*cmd);
        cmd->footer("例：korvane split-column --header 1 --column B --naming text --out-dir out data.xlsx\n"
                    "某列不同的值超过 100 项时会提问；--yes/--no 预先回答（默认“否”）。");
        return cmd;
    }

    int execute() override {
        split::SplitByColumnOptions o;
        TerminalHost host(forcedAnswer(answers_));
        auto col = engine::columnFromLetters(upperAscii(column_));
        if (!col || *col > split::kColumnChoices) {
            std::cerr << "--column 只能是 A 到 AZ 之间的列：" << column_ << "\n";
            return 2;
        }
        if (!checkSplitOptions(headerOption_, header_, *outDirOption_, outDir_)) return 2;
        if (!buildFileList(files_, o.files)) return 2;
        if (!prepareOutDir(*outDirOption_, outDir_, o.files)) return 2;
        o.headerText = header_;
        o.column = *col;
        o.naming = naming_ == "text" ? split::SplitByColumnOptions::Naming::CellText
                                     : split::SplitByColumnOptions::Naming::Number;
        setOutputFolder(o, outDir_);
        return checkAndRun(o, host);
    }

private:
    FileListOptions files_;
    AnswerOptions answers_;
    std::string header_, column_ = "A", naming_ = "number", outDir_;
    CLI::Option* headerOption_ = nullptr;
    CLI::Option* outDirOption_ = nullptr;
};

}  // namespace

std::unique_ptr<Command> makeSplitColumnCommand() { return std::make_unique<SplitColumnCommand>(); }

}  // namespace korvane::cli
