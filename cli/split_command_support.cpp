#include "cli/split_command_support.h"

#include <iostream>

#include "cli/option_checks.h"
#include "cli/output_folder.h"


namespace korvane::cli {

std::optional<bool> forcedAnswer(const AnswerOptions& answers) {
    if (answers.yes) return true;
    if (answers.no) return false;
    return std::nullopt;
}

std::string upperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

CLI::Option* declareHeader(CLI::App& command, std::string& header) {
    return command.add_option("--header", header, "前几行为工作表表头（默认 0）");
}

CLI::Option* declareOutDir(CLI::App& command, std::string& outDir) {
    return command.add_option("--out-dir", outDir,
                              "拆分到这个文件夹（不存在时创建，其上级文件夹须已存在；不给出时拆分到源文件同一文件夹下）");
}

bool checkSplitOptions(const CLI::Option* header, const std::string& headerText, const CLI::Option& outDirOption,
                       const std::string& outDir) {
    if (header && !checkWholeNumber(*header, headerText, 0, kMostRows, "表头行数")) return false;
    return checkOutputFolder(outDirOption, outDir);
}

bool prepareOutDir(const CLI::Option& outDirOption, const std::string& outDir, const std::vector<std::string>& files) {
    return files.empty() || makeOutputFolder(outDirOption, outDir);
}

int finishRun(const split::RunReport& report) {
    if (!report.started) return 1;
    for (const auto& f : report.files)
        for (const auto& out : f.outputs) std::cout << "已生成：" << out << "\n";
    std::cout << std::flush;
    return report.anySkipped() ? 1 : 0;
}

}  // namespace korvane::cli
