#include "shared/automation/save_notes.h"

#include <map>

namespace korvane::xl {

namespace {
constexpr size_t kMaxLines = 20;
}

std::string saveNotesText(const std::vector<Application::SaveNote>& notes) {
    if (notes.empty()) return {};
    // A split writes one file per part: the same reason for every part is one line.
    struct Group {
        std::string firstFile;
        size_t files = 0;
    };
    std::vector<std::string> order;
    std::map<std::string, Group> groups;
    for (const Application::SaveNote& n : notes) {
        auto [it, fresh] = groups.try_emplace(n.note);
        if (fresh) {
            order.push_back(n.note);
            it->second.firstFile = n.file;
        }
        ++it->second.files;
    }
    std::string text = "以下内容未能完整保存：";
    for (size_t i = 0; i < order.size(); ++i) {
        if (i == kMaxLines) {
            text += "\n……另有 " + std::to_string(order.size() - i) + " 项";
            break;
        }
        const Group& g = groups[order[i]];
        text += "\n" + g.firstFile;
        if (g.files > 1) text += " 等 " + std::to_string(g.files) + " 个文件";
        text += "：" + order[i];
    }
    return text;
}

}  // namespace korvane::xl
