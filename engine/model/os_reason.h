#pragma once
// A failure of the operating system (an errno value) as a short reason for the user's
// messages: in Chinese for the failures a user meets when saving, else the system's text.

#include <string>

namespace korvane {

std::string osReason(int err);

}  // namespace korvane
