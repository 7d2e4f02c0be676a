// `korvane unite`: function 1, the rows of the active sheet (or of same-named sheets)
// of many workbooks united into one new workbook.
#include <filesystem>
#include <iostream>

#include "cli/command.h"
#include "cli/file_list.h"
#include "cli/option_checks.h"
#include "cli/output_folder.h"
#include "cli/terminal_host.h"
#include "combine/unite_sheets.h"
#include "engine/model/error.h"

namespace korvane::cli {

namespace {

namespace fs = std::filesystem;

class UniteCommand : public Command {
public:
    CLI::App* declare(CLI::App& app) override {
        auto* cmd = app.add_subcommand("unite", "工作表按行合并：把多个工作簿的活动工作表（或同名工作表）按行合并到一个新工作簿");
        files_.declare(*cmd);
        outputOption_ = cmd->add_option("-o,--output", output_,
                                        "合并到新文件（扩展名 .xlsx 为新格式，.xls 为 97-2003 格式；"
                                        "文件夹不存在时创建，其上级文件夹须已存在）");
        cmd->add_option("--mode", mode_, "active：按行只合并活动工作表（默认）；same-named：按行把同名工作表对应合并")
            ->check(CLI::IsMember({"active", "same-named", "0", "1"}));
        headerOption_ = cmd->add_option("--header", header_, "前几行为工作表表头（0或正整数，默认0）");
        rowsOption_ = cmd->add_option("--rows", rows_, "只合并选定的行，如 3-5（起始行-结束行）");
        answers_.declare(*cmd);
        cmd->footer("例：korvane unite a.xlsx b.xlsx c.xls --header 1 -o 合并.xlsx");
        return cmd;
    }

    int execute() override {
        combine::UniteForm form;
        if (!checkWorkbookName(*outputOption_, output_, false) ||
            !checkOutputFolder(*outputOption_, folderOf(output_)) ||
            !checkWholeNumber(*headerOption_, header_, 0, kMostRows, "表头行数") || !checkRowRange(*rowsOption_, rows_))
            return 2;
        if (!buildFileList(files_, form.files)) return 2;
        form.mode = mode_ == "same-named" || mode_ == "1" ? combine::UniteMode::SameNamedSheets : combine::UniteMode::ActiveSheet;
        form.headerRows = header_;
        if (rowsOption_->count() > 0) {
            auto dash = rows_.find_first_of("-:");
            form.selectRows = true;
            form.startRow = rows_.substr(0, dash);
            form.endRow = rows_.substr(dash + 1);
        }
        if (!output_.empty()) form.outputPath = fs::absolute(output_).lexically_normal().string();

        TerminalHost host(answers_.yes ? std::optional<bool>(true)
                                       : answers_.no ? std::optional<bool>(false) : std::nullopt);
        combine::UniteCheck check = combine::UniteSheets::validate(form, host);
        if (!check.passed) return 2;
        if (!makeOutputFolder(*outputOption_, folderOf(form.outputPath))) return 2;
        combine::CombineReport report = combine::UniteSheets::run(check.options, host, xl::defaultApplicationFactory());
        return report.written ? report.exitStatus() : 1;
    }

private:
    FileListOptions files_;
    AnswerOptions answers_;
    std::string output_, header_, rows_;
    std::string mode_ = "active";
    CLI::Option *outputOption_ = nullptr, *headerOption_ = nullptr, *rowsOption_ = nullptr;
};

}  // namespace

std::unique_ptr<Command> makeUniteCommand() { return std::make_unique<UniteCommand>(); }

}  // namespace korvane::cli
