#pragma once
// The closing text about what a run's saves could not carry into their files.

#include <string>
#include <vector>

#include "shared/automation/excel.h"

namespace korvane::xl {

// "以下内容未能完整保存：" and one line per reason (a reason met in many files names the
// first and how many); empty when there are no notes.
std::string saveNotesText(const std::vector<Application::SaveNote>& notes);

}  // namespace korvane::xl
