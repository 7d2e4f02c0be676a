#include "cli/parser_texts.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "cli/nearest_name.h"

namespace korvane::cli {

namespace {

const char* const kCommandsGroup = "命令";

std::string joined(const std::vector<std::string>& items, const std::string& between, const std::string& last) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += i + 1 == items.size() ? last : between;
        out += items[i];
    }
    return out;
}

bool startsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

// Flags have no type name (CLI11's own formatter tells them apart the same way).
bool takesValue(const CLI::Option* opt) { return opt->get_type_size() != 0 && !opt->get_type_name().empty(); }

// CLI11 names a value by its type ("TEXT") and a choice by its set ("TEXT:{a,b}").
std::string valueName(const CLI::Option* opt) {
    std::string type = opt->get_type_name();
    auto brace = type.find('{');
    if (brace != std::string::npos && type.back() == '}') {
        std::string set = type.substr(brace + 1, type.size() - brace - 2);
        std::replace(set.begin(), set.end(), ',', '|');
        return "<" + set + ">";
    }
    return "<值>";
}

// Columns a text takes on a terminal: East Asian wide characters take two.
size_t displayWidth(const std::string& text) {
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        width += len >= 3 ? 2 : 1;  // CJK, full-width forms and beyond: double width
        i += len;
    }
    return width;
}

// The layout of CLI11's formatter with Chinese headings; notes on an option (its
// default, the options it cannot go with) follow its description.
class ChineseFormatter final : public CLI::Formatter {
public:
    std::string make_group(std::string group, bool positional, std::vector<const CLI::Option*> opts) const override {
        std::ostringstream out;
        out << "\n" << heading(group) << "：\n";
        for (const CLI::Option* opt : opts) out << make_option(opt, positional);
        return out.str();
    }

    // Name and value on the left, description from the column on (or on the next line
    // when the left part is too wide), aligned by what the terminal shows.
    std::string make_option(const CLI::Option* opt, bool positional) const override {
        std::string left = "  " + make_option_name(opt, positional) + make_option_opts(opt);
        std::string desc = make_option_desc(opt);
        std::string indent(column_width_, ' ');
        size_t width = displayWidth(left);
        std::string out = left;
        if (!desc.empty()) out += width >= column_width_ ? "\n" + indent : std::string(column_width_ - width, ' ');
        for (char c : desc) {
            out += c;
            if (c == '\n') out += indent;
        }
        return out + "\n";
    }

    std::string make_positionals(const CLI::App* app) const override {
        auto opts = app->get_options([](const CLI::Option* o) { return !o->get_group().empty() && o->get_positional(); });
        return opts.empty() ? std::string() : make_group("参数", true, opts);
    }

    std::string make_description(const CLI::App* app) const override {
        std::string desc = app->get_description();
        return desc.empty() ? desc : desc + "\n";
    }

    std::string make_usage(const CLI::App* app, std::string name) const override {
        std::ostringstream out;
        out << "用法：" << name;
        if (!app->get_options([](const CLI::Option* o) { return o->nonpositional(); }).empty()) out << " [选项]";
        for (const CLI::Option* p : app->get_options([](const CLI::Option* o) { return o->get_positional(); }))
            out << " " << make_option_usage(p);
        if (!commandsOf(app).empty()) out << " 命令 [选项] [文件...]";
        out << "\n";
        return out.str();
    }

    std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override {
        auto commands = commandsOf(app);
        if (commands.empty()) return {};
        std::ostringstream out;
        out << "\n" << kCommandsGroup << "：\n";
        for (const CLI::App* c : commands) {
            if (mode == CLI::AppFormatMode::All)
                out << c->help(c->get_name(), CLI::AppFormatMode::Sub) << "\n";
            else
                out << make_subcommand(c);
        }
        return out.str();
    }

    std::string make_option_opts(const CLI::Option* opt) const override {
        std::string out;
        if (takesValue(opt)) {
            out += " " + valueName(opt);
            if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) out += " ...";
            if (opt->get_required()) out += "（必需）";
        }
        return out;
    }

    std::string make_option_desc(const CLI::Option* opt) const override {
        std::string desc = opt->get_description();
        if (takesValue(opt) && !opt->get_default_str().empty() && desc.find("默认") == std::string::npos)
            desc += "（默认 " + opt->get_default_str() + "）";
        std::vector<std::string> others;
        for (const CLI::Option* o : opt->get_excludes()) others.push_back(o->get_name());
        if (!others.empty()) desc += "（不能与 " + joined(others, "、", "、") + " 同时使用）";
        others.clear();
        for (const CLI::Option* o : opt->get_needs()) others.push_back(o->get_name());
        if (!others.empty()) desc += "（需要同时给出 " + joined(others, "、", "、") + "）";
        return desc;
    }

private:
    static std::string heading(const std::string& group) {
        if (group == "Options") return "选项";
        if (group == "Positionals") return "参数";
        return group;
    }

    static std::vector<const CLI::App*> commandsOf(const CLI::App* app) {
        return app->get_subcommands([](const CLI::App* s) { return !s->get_disabled() && !s->get_name().empty(); });
    }
};

// ---- parse errors ----

// The application a subcommand name stands for; the top one for its own name or none.
CLI::App* appNamed(CLI::App& app, const std::string& name) {
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        if (sub->get_name() == name) return sub;
    return &app;
}

// The subcommand the words had chosen before the parse failed, or null.
CLI::App* chosenCommand(CLI::App& app) {
    auto chosen = app.get_subcommands();
    return chosen.empty() ? nullptr : chosen.front();
}

std::vector<std::string> optionNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* o : app.get_options()) {
        for (const auto& l : o->get_lnames()) names.push_back("--" + l);
        for (const auto& s : o->get_snames()) names.push_back("-" + s);
    }
    return names;
}

std::vector<std::string> commandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* c : app.get_subcommands([](const CLI::App* s) { return !s->get_name().empty(); }))
        names.push_back(c->get_name());
    return names;
}

std::string unknownOption(const CLI::App& where, const std::string& word) {
    std::string name = word.substr(0, word.find('='));
    auto near = nearestNames(name, optionNames(where));
    if (near.empty()) return "未知选项 " + name;
    return "未知选项 " + name + "，是否要输入 " + joined(near, "、", " 或 ") + "？";
}

std::string unknownCommand(const CLI::App& app, const std::string& word) {
    auto all = commandNames(app);
    auto near = nearestNames(word, all);
    if (near.empty()) return "未知命令 " + word + "；可用的命令：" + joined(all, "、", "、");
    return "未知命令 " + word + "，是否要输入 " + joined(near, "、", " 或 ") + "？";
}

// What stands after "head" in text, cut at the first " tail" when given.
bool cut(const std::string& text, const std::string& head, const std::string& tail, std::string& before,
         std::string& after) {
    auto at = text.find(tail);
    if (at == std::string::npos || !startsWith(text, head)) return false;
    before = text.substr(head.size(), at - head.size());
    after = text.substr(at + tail.size());
    return true;
}

bool isFlag(const CLI::App* where, const std::string& name) {
    if (!where) return false;
    try {
        return !takesValue(where->get_option(name));
    } catch (const CLI::OptionNotFound&) {
        return false;
    }
}

// The Chinese for CLI11's English message; the cases follow the texts of CLI11's errors
// (CLI/Error.hpp). Anything not foreseen keeps the English detail behind a Chinese lead.
std::string translated(CLI::App& app, const CLI::ParseError& e) {
    const std::string what = e.what();
    CLI::App* command = chosenCommand(app);
    std::string a, b;

    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        // The error carries the name of the application whose words were left over.
        CLI::App* where = appNamed(app, e.get_name());
        std::vector<std::string> extras = where->remaining(false);
        for (const auto& word : extras)
            if (startsWith(word, "-") && word.size() > 1) return unknownOption(*where, word);
        if (where == &app && !extras.empty()) return unknownCommand(app, extras.front());
        return "多余的参数：" + joined(extras, " ", " ");
    }
    if (dynamic_cast<const CLI::RequiredError*>(&e)) {
        if (what == "A subcommand is required") {
            // Words that chose no command: a misspelt command, or an option of none.
            for (const auto& word : app.remaining(false)) {
                if (startsWith(word, "-") && word.size() > 1) return unknownOption(app, word);
                return unknownCommand(app, word);
            }
            return "缺少命令：korvane 命令 [选项] [文件...]";
        }
        if (cut(what, "", " is required", a, b) && b.empty())
            return startsWith(a, "-") ? "缺少必需的选项 " + a : "缺少必需的参数 " + a;
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&e) && cut(what, "", " excludes ", a, b))
        return "选项 " + a + " 与 " + b + " 不能同时使用";
    if (dynamic_cast<const CLI::RequiresError*>(&e) && cut(what, "", " requires ", a, b))
        return "选项 " + a + " 需要同时给出 " + b;
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        if (cut(what, "", ": ", a, b)) {
            if (b.find(" missing") != std::string::npos) return "选项 " + a + " 缺少取值";
            if (startsWith(b, "At Most 1 ")) return "选项 " + a + " 只能给出一次";
            if (startsWith(b, "At Most ")) return "选项 " + a + " 给出的次数太多";
            if (startsWith(b, "At least ")) return "选项 " + a + " 给出的取值不够";
        }
        if (cut(what, "", " was given a disallowed flag override", a, b)) return "选项 " + a + " 不接受取值";
        if (startsWith(what, "Expected ") && cut(what, "", " arguments to ", a, b))
            return "选项 " + b.substr(0, b.rfind(", got")) + " 的取值个数不对";
    }
    if (dynamic_cast<const CLI::ValidationError*>(&e) && cut(what, "", ": ", a, b)) {
        std::string value, set;
        if (cut(b, "", " not in {", value, set) && !set.empty() && set.back() == '}') {
            set.pop_back();
            std::vector<std::string> choices;
            std::stringstream in(set);
            for (std::string c; std::getline(in, c, ',');) choices.push_back(c);
            return "选项 " + a + " 的取值“" + value + "”无效，可选：" + joined(choices, "、", "、");
        }
        return "选项 " + a + " 的取值无效（" + b + "）";
    }
    if (dynamic_cast<const CLI::ConversionError*>(&e)) {
        if (cut(what, "Could not convert: ", " = ", a, b))
            return isFlag(command, a) ? "选项 " + a + " 是开关，不接受取值“" + b + "”"
                                      : "选项 " + a + " 的取值“" + b + "”无法识别";
        if (cut(what, "", ": too many inputs for a flag", a, b) || cut(what, "", ": Should be true/false", a, b))
            return "选项 " + a + " 是开关，不接受取值";
        if (cut(what, "The value ", " is not an allowed value for ", a, b))
            return "选项 " + b + " 的取值“" + a + "”无效";
    }
    return "命令行无法解析：" + what;
}

}  // namespace

void useChineseHelp(CLI::App& app) {
    app.formatter(std::make_shared<ChineseFormatter>());
    app.set_help_flag("-h,--help", "显示帮助并退出");
}

void groupCommands(CLI::App& app) {
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) sub->group(kCommandsGroup);
}

std::string parseErrorText(CLI::App& app, const CLI::ParseError& error) {
    CLI::App* command = chosenCommand(app);
    std::string help = command ? "korvane " + command->get_name() + " --help" : std::string("korvane --help");
    return translated(app, error) + "\n运行“" + help + "”查看用法。\n";
}

}  // namespace korvane::cli
