// `korvane inspect FILE`: what the engine sees in a workbook.
#include <iostream>

#include "cli/command.h"
#include "cli/option_checks.h"
#include "engine/io/workbook_io.h"
#include "engine/model/error.h"
#include "engine/numfmt/number_format.h"

namespace korvane::cli {

namespace {

using namespace engine;

const char* kindName(SheetKind k) {
    switch (k) {
        case SheetKind::Worksheet: return "worksheet";
        case SheetKind::Chart: return "chart";
        case SheetKind::Other: return "other";
    }
    return "other";
}

const char* visibilityName(Visibility v) {
    switch (v) {
        case Visibility::Visible: return "visible";
        case Visibility::Hidden: return "hidden";
        case Visibility::VeryHidden: return "veryhidden";
    }
    return "visible";
}

// Tabs and line breaks inside a text would break the one-line-per-cell layout.
std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

std::string storedValue(const Value& v) {
    switch (v.type) {
        case ValueType::Empty: return "";
        case ValueType::String: return v.text;
        case ValueType::Boolean: return v.boolean ? "TRUE" : "FALSE";
        case ValueType::Error: return std::string(errorText(v.error));
        case ValueType::Number: {
            char buf[40];
            std::snprintf(buf, sizeof buf, "%.17g", v.number);
            return buf;
        }
    }
    return "";
}

const char* typeName(const Sheet& s, const Cell& c) {
    switch (c.kind) {
        case CellKind::Blank: return "blank";
        case CellKind::Number: return "number";
        case CellKind::String: return "string";
        case CellKind::Boolean: return "boolean";
        case CellKind::Error: return "error";
        case CellKind::Formula: return "formula";
    }
    return "blank";
}

class InspectCommand : public Command {
public:
    CLI::App* declare(CLI::App& app) override {
        auto* cmd = app.add_subcommand("inspect", "列出工作簿中每个工作表及其非空单元格（引擎看到的内容）");
        cmd->add_option("file", file_, "工作簿文件")->required();
        return cmd;
    }

    int execute() override {
        try {
            std::unique_ptr<Workbook> wb = openWorkbook(file_);
            checkSheets(*wb);
            print(wb.get());
        } catch (const Error& e) {
            std::cerr << e.what() << "\n";
            return 2;
        } catch (const std::exception& e) {
            std::cerr << "无法读取工作簿（" << e.what() << "）：" << file_ << "\n";
            return 2;
        }
        return 0;
    }

private:
    void print(Workbook* wb) const {
        for (size_t i = 0; i < wb->sheetCount(); ++i) {
            Sheet& s = wb->sheet(i);
            std::cout << "sheet\t" << escaped(s.name()) << "\t" << kindName(s.kind()) << "\t"
                      << visibilityName(s.visibility()) << "\t" << (wb->activeSheet() == i ? "active" : "-");
            if (!s.isWorksheet()) {
                std::cout << "\n";
                continue;
            }
            std::cout << "\t" << areaRef(s.usedRange()) << "\n";
            for (const Row& row : s.rows()) {
                for (const Cell& c : row.cells) {
                    auto merge = s.mergeAt(row.index, c.col);
                    bool heads = merge && merge->firstRow == row.index && merge->firstCol == c.col;
                    if (c.kind == CellKind::Blank && !heads) continue;
                    Value v = s.value(row.index, c.col);
                    auto f = s.formula(row.index, c.col);
                    std::cout << cellRef(row.index, c.col) << "\t" << typeName(s, c) << "\t"
                              << escaped(storedValue(v)) << "\t" << (f ? "=" + escaped(*f) : "") << "\t"
                              << escaped(numfmt::cellText(s, row.index, c.col)) << "\t"
                              << (heads ? areaRef(*merge) : "") << "\n";
                }
            }
        }
    }

    std::string file_;
};

class ResaveCommand : public Command {
public:
    CLI::App* declare(CLI::App& app) override {
        auto* cmd = app.add_subcommand("resave", "用引擎打开工作簿并另存为新文件（格式由扩展名决定）");
        cmd->add_option("input", in_, "源工作簿")->required();
        outOption_ = cmd->add_option("output", out_, "新文件（扩展名 .xlsx、.xlsm 或 .xls）")->required();
        return cmd;
    }

    int execute() override {
        if (!checkWorkbookName(*outOption_, out_)) return 2;
        try {
            auto wb = openWorkbook(in_);
            // A sheet part that cannot be read is never copied into the new file.
            checkSheets(*wb);
            saveWorkbook(*wb, out_, formatForExtension(out_));
        } catch (const Error& e) {
            std::cerr << e.what() << "\n";
            return 2;
        }
        return 0;
    }

private:
    std::string in_, out_;
    CLI::Option* outOption_ = nullptr;
};

}  // namespace

std::unique_ptr<Command> makeInspectCommand() { return std::make_unique<InspectCommand>(); }
std::unique_ptr<Command> makeResaveCommand() { return std::make_unique<ResaveCommand>(); }

}  // namespace korvane::cli
