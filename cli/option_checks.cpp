#include "cli/option_checks.h"

#include <iostream>

#include "shared/public/mdl_public.h"

namespace korvane::cli {

namespace {

std::string trimmed(const std::string& text) {
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

// "选项 --rows" or "参数 output", as the option is named on the command line.
std::string named(const CLI::Option& option) {
    return (option.get_positional() ? "参数 " : "选项 ") + option.get_name();
}

bool refuse(const std::string& text) {
    std::cerr << text << "\n" << std::flush;
    return false;
}

// The value of decimal digits (a leading "+" allowed): -1 for any other text, most + 1
// for any value beyond most, however long.
int64_t wholeNumber(const std::string& text, int64_t most) {
    size_t i = text.size() > 1 && text[0] == '+' ? 1 : 0;
    if (i == text.size()) return -1;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
        if (value > most) value = most + 1;  // stays in range of the type, still over
    }
    return value;
}

std::string range(int64_t least, int64_t most) {
    return "应为 " + std::to_string(least) + " 到 " + std::to_string(most) + " 之间的整数";
}

}  // namespace

bool checkWholeNumber(const CLI::Option& option, const std::string& text, int64_t least, int64_t most,
                      const std::string& what) {
    if (option.count() == 0) return true;
    const std::string name = named(option) + "（" + what + "）";
    std::string t = trimmed(text);
    if (t.empty()) return refuse(name + "不能为空：" + range(least, most));
    int64_t n = wholeNumber(t, most);
    if (n < 0) return refuse(name + "的值“" + text + "”不是整数：" + range(least, most));
    if (n < least || n > most) return refuse(name + "的值“" + text + "”超出范围：" + range(least, most));
    return true;
}

bool checkRowRange(const CLI::Option& option, const std::string& text) {
    if (option.count() == 0) return true;
    const std::string name = named(option) + " ";
    const std::string form = "应写作 起始行-结束行，例如 3-5";
    std::string t = trimmed(text);
    if (t.empty()) return refuse(name + "不能为空：" + form);
    auto dash = t.find_first_of("-:");
    if (dash == std::string::npos) return refuse(name + "的值“" + text + "”不是行范围：" + form);
    const std::pair<std::string, std::string> parts[] = {{"起始行", trimmed(t.substr(0, dash))},
                                                          {"结束行", trimmed(t.substr(dash + 1))}};
    for (const auto& [which, part] : parts) {
        if (part.empty()) return refuse(name + "的值“" + text + "”缺少" + which + "：" + form);
        int64_t n = wholeNumber(part, kMostRows);
        if (n == 0) return refuse(name + "的" + which + "“" + part + "”无效：Excel行号从1开始！");
        if (n < 0) return refuse(name + "的" + which + "“" + part + "”不是整数：" + range(1, kMostRows));
        if (n > kMostRows) return refuse(name + "的" + which + "“" + part + "”超出范围：" + range(1, kMostRows));
    }
    return true;
}

bool checkWorkbookName(const CLI::Option& option, const std::string& path, bool macroEnabled) {
    if (option.count() == 0) return true;
    const std::string name = named(option) + " ";
    if (trimmed(path).empty()) return refuse(name + "不能为空：请给出输出工作簿的文件名");
    auto slash = path.find_last_of('/');
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string ext = file.find('.') == std::string::npos ? std::string() : GetFileExt(file);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (ext == ".xlsx" || ext == ".xls") return true;
    if (ext == ".xlsm") {
        if (macroEnabled) return true;
        return refuse(name + "的文件名“" + path + "”：合并结果只能保存为 .xlsx（新格式）或 .xls（97-2003 格式），" +
                      "以 .xlsm 为扩展名会得到 .xls 格式的文件：应为 .xlsx 或 .xls");
    }
    return refuse(name + "的文件名“" + path + "”" + (ext.empty() ? "没有扩展名" : "的扩展名 " + ext + " 不是工作簿的") +
                  "：应为 .xlsx、.xlsm 或 .xls");
}

}  // namespace korvane::cli
