#pragma once
// For tests only: a step every save runs on its temporary file between writing it and
// reading it back, to damage it as a failing disk or a faulty codec would and see that
// the check catches it. An empty function (the default) does nothing.

#include <functional>
#include <string>

namespace korvane::engine {

void setSaveFaultForTesting(std::function<void(const std::string& temporaryFile)> fault);

}  // namespace korvane::engine
