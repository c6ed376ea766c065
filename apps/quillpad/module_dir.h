#pragma once
#include <string>

// The folder of the running executable with a trailing "/", or "" when its path cannot be had.
std::string GetModuleDir();

// Makes GetModuleDir return folder (with its trailing "/") instead, so that tests keep their
// settings files apart; an empty folder restores the executable's own.
void SetModuleDirForTesting(const std::string& folder);
