#pragma once
#include <string>

namespace platform {

// A library cannot open a window: a message meant for the user becomes one line
// "<caption>: <text>" on standard error. The caller is not blocked.
void ShowMessageLine(const std::string& caption, const std::string& text);

}  // namespace platform
