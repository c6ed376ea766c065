#pragma once
#include <string>

// Folder of the running program, ending in "/"; empty when the program path cannot be read.
std::string GetExeDir();

// The driver folder: GetExeDir() followed by "kvdevice/" (just "kvdevice/" when the program
// folder is unknown).
std::string GetDriverDir();

// File name suffix of every driver plug-in, after the lower-case product name.
inline constexpr const char kDriverSuffix[] = "dev.so";
