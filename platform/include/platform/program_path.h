#pragma once
#include <string>

namespace platform {

// Full path of the executable of the running process (the host program, never a library
// loaded into it). Empty when it cannot be read.
std::string ProgramPath();

}  // namespace platform
