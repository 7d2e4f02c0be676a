/*
 * Turns the raw texts of a form into checked run options, stopping at the first problem with one
 * message and the field to focus. The checks go from the file list and output path, through the
 * overwrite question, to the header count and row range. One result object is filled along the
 * way, so a refusal still carries the row texts as they stand, while the options are set only
 * after the last check.
 */
#include "combine/unite_sheets.h"

#include <filesystem>
#include <system_error>

#include "combine/form_number.h"
#include "combine/run_messages.h"
#include "combine/source_clash.h"

namespace korvane::combine {

namespace fs = std::filesystem;

UniteCheck UniteSheets::validate(const UniteForm& form, RunHost& host) {
    UniteCheck check;
    check.startRowText = form.startRow;
    check.endRowText = form.endRow;
    auto refuse = [&](const std::string& text, UniteField focus) {
        inform(host, text);
        check.focus = focus;
        return check;
    };

    if (form.files.size() < 2) return refuse("没有需要合并到同一个文档的多个文件！", UniteField::None);
    std::string output = trimBlanks(form.outputPath);
    if (output.empty() || namesNoFile(output)) return refuse("请输入要合成的目标文档！", UniteField::None);
    // Not even the first listed file may be the output: the run would replace it with the
    // united workbook, and the rows it gives would be read through links to itself.
    if (findSourceClash(form.files, output, 0)) return refuse(sourceClashMessage(output), UniteField::Output);
    std::error_code ec;
    // With an error_code, a path that cannot be examined counts as missing instead of throwing.
    if (fs::exists(output, ec)) {
        Answer a = host.ask("输出的文件已经存在，是否覆盖？", Icon::Question, Buttons::YesNo, Answer::No, kAppTitle);
        if (a != Answer::Yes) return check;
    }

    int32_t header = 0;
    // A blank header count means 0.
    if (!trimBlanks(form.headerRows).empty()) {
        auto h = parseWholeNumber(form.headerRows);
        if (!h) return refuse("表头行数请填入0或正整数！", UniteField::Header);
        header = *h;
    }

    int32_t start = 0, end = 0;
    if (form.selectRows) {
        if (trimBlanks(form.startRow).empty())
            return refuse("选择“只合并选定行”，请输入选定起始行号！", UniteField::StartRow);
        if (trimBlanks(form.endRow).empty())
            return refuse("选择“只合并选定行”，请输入选定结束行号！", UniteField::EndRow);
        auto s = parseWholeNumber(form.startRow);
        if (!s) return refuse("选定起始行号请填入正整数！", UniteField::StartRow);
        auto e = parseWholeNumber(form.endRow);
        if (!e) return refuse("选定结束行号请填入正整数！", UniteField::EndRow);
        start = *s;
        end = *e;
        // Swapping comes before the zero check, so 5 and 0 are refused as a start row of 0;
        // afterwards only the smaller number needs checking.
        if (end < start) {
            std::swap(start, end);
            check.startRowText = std::to_string(start);
            check.endRowText = std::to_string(end);
        }
        if (start == 0) return refuse("Excel行号从1开始！", UniteField::StartRow);
        if (start <= header)
            return refuse("前" + std::to_string(header) + "行为表头（标题）。选定起始行不应当包括在表头（标题行）内！",
                          UniteField::StartRow);
    }

    check.passed = true;
    check.options.files = form.files;
    check.options.mode = form.mode;
    check.options.headerRows = header;
    check.options.selectRows = form.selectRows;
    // Both stay 0 when selectRows is off.
    check.options.startRow = start;
    check.options.endRow = end;
    // The trimmed path, the one the checks above examined.
    check.options.outputPath = output;
    return check;
}

}  // namespace korvane::combine
