#pragma once
#include <functional>
#include <string>

namespace platform {

// Diagnostic text for a developer watching the program. Silent unless KVLAB_DEBUG is set:
// "1" writes to standard error, any other value names a file to append to. Each call is one
// whole write, so lines from several threads never mix.
void DebugOutput(const char* text);

// Test seam: while a sink is set, every text goes to it instead (and the environment is not
// consulted). Pass an empty function to remove it.
using DebugSink = std::function<void(const std::string&)>;
void SetDebugSink(DebugSink sink);

}  // namespace platform
