#pragma once
// The sentence a save reports for what a paste onto a sheet could not bring along,
// worded the same by both codecs.

#include <string>

namespace korvane::engine {

// "工作表“汇总”中粘贴来的单元格的批注未能随之复制"; `from` names the other format the cells
// came from (".xls", empty for the same one), `why` adds the reason when there is one.
inline std::string pasteLossNote(const std::string& sheet, const std::string& kind, const std::string& from,
                                 const std::string& why = {}) {
    std::string s = "工作表“" + sheet + "”中" + (from.empty() ? std::string() : "从 " + from + " 工作簿") +
                    "粘贴来的单元格的" + kind + "未能随之复制";
    if (!why.empty()) s += "（" + why + "）";
    return s;
}

}  // namespace korvane::engine
