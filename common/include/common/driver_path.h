#pragma once
#include <string>

#include "kvdevice/kv_error.h"

// Maps the text given to Kvlab_Create to the folder and file name of the driver plug-in that
// serves it.
//  - A product name, optionally followed by ",fields": the driver folder and the lower-cased
//    product followed by "dev.so".
//  - A text containing ".ini" is a device settings file: the plug-in lives in that file's own
//    folder and is named by its "ProductName".
// Returns Success, or IniFileError when the settings file cannot be read; the outputs are then
// left as they were. The file's existence is not checked.
KvError ResolveDriverPath(const std::string& name, std::string& driverFolder, std::string& driverFile);

// Each byte A to Z becomes a to z; every other byte stays.
std::string LowerAscii(std::string text);
