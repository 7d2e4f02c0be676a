// `korvane merge-books`: function 7, whole workbooks merged into one new workbook,
// every worksheet staying a sheet of its own.
#include <filesystem>

#include "cli/command.h"
#include "cli/file_list.h"
#include "cli/option_checks.h"
#include "cli/output_folder.h"
#include "cli/terminal_host.h"
#include "combine/merge_workbooks.h"

namespace korvane::cli {

namespace {

namespace fs = std::filesystem;

class MergeBooksCommand : public Command {
public:
    CLI::App* declare(CLI::App& app) override {
        auto* cmd = app.add_subcommand("merge-books", "工作簿合并：把多个工作簿合并为一个工作簿（工作表不变）");
        files_.declare(*cmd);
        outputOption_ = cmd->add_option("-o,--output", output_,
                                        "合并到新文件（扩展名 .xlsx 为新格式，.xls 为 97-2003 格式；"
                                        "文件夹不存在时创建，其上级文件夹须已存在）");
        cmd->add_flag("--keep-empty", keepEmpty_, "也合并内容为空的工作表（默认不合并）");
        cmd->add_flag("--name-after-files", nameAfterFiles_,
                      "根据原文件名命名工作表（工作表名称长度不应超过31个字符）");
        answers_.declare(*cmd);
        cmd->footer("例：korvane merge-books A.xlsx B.xls --name-after-files -o 全部.xlsx");
        return cmd;
    }

    int execute() override {
        combine::MergeOptions form;
        if (!checkWorkbookName(*outputOption_, output_, false) || !checkOutputFolder(*outputOption_, folderOf(output_)))
            return 2;
        if (!buildFileList(files_, form.files)) return 2;
        if (!output_.empty()) form.outputPath = fs::absolute(output_).lexically_normal().string();
        form.skipEmptySheets = !keepEmpty_;
        form.nameAfterFiles = nameAfterFiles_;

        TerminalHost host(answers_.yes ? std::optional<bool>(true)
                                       : answers_.no ? std::optional<bool>(false) : std::nullopt);
        combine::MergeCheck check = combine::MergeWorkbooks::validate(form, host);
        if (!check.passed) return 2;
        if (!makeOutputFolder(*outputOption_, folderOf(check.options.outputPath))) return 2;
        combine::CombineReport report = combine::MergeWorkbooks::run(check.options, host, xl::defaultApplicationFactory());
        return report.written ? report.exitStatus() : 1;
    }

private:
    FileListOptions files_;
    AnswerOptions answers_;
    std::string output_;
    bool keepEmpty_ = false, nameAfterFiles_ = false;
    CLI::Option* outputOption_ = nullptr;
};

}  // namespace

std::unique_ptr<Command> makeMergeBooksCommand() { return std::make_unique<MergeBooksCommand>(); }

}  // namespace korvane::cli
