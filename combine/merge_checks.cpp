#include "combine/merge_workbooks.h"

#include <filesystem>
#include <system_error>

#include "combine/form_number.h"
#include "combine/run_messages.h"
#include "combine/source_clash.h"

namespace korvane::combine {

namespace fs = std::filesystem;

std::string MergeWorkbooks::baseName(const std::string& fileName) {
    std::string name = fileName;
    auto sep = name.find_last_of("/\\");
    if (sep != std::string::npos) name = name.substr(sep + 1);
    auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

MergeCheck MergeWorkbooks::validate(const MergeOptions& form, RunHost& host) {
    MergeCheck check;
    if (form.files.size() < 2) {
        inform(host, "没有需要合并的2个以上文档！");
        return check;
    }
    std::string output = trimBlanks(form.outputPath);
    if (output.empty() || namesNoFile(output)) {
        inform(host, "请输入要合并到的新文件名！");
        check.openSaveDialog = true;
        return check;
    }
    // The output is written before any source is read, so no source may be the output.
    if (findSourceClash(form.files, output, 0)) {
        inform(host, sourceClashMessage(output));
        check.focusOutput = true;
        return check;
    }
    std::error_code ec;
    if (fs::exists(output, ec)) {
        Answer a = host.ask("文件已经存，是否覆盖？", Icon::Question, Buttons::YesNo, Answer::No, kAppTitle);
        if (a != Answer::Yes) return check;
    }
    check.passed = true;
    check.options = form;
    check.options.outputPath = output;
    return check;
}

}  // namespace korvane::combine
