/*
 * Picks the driver plug-in for a Kvlab_Create text: a plain product name maps into the driver
 * folder, while a settings file path maps to its own folder and its ProductName, read through
 * IniFile.
 */
#include "common/driver_path.h"

#include "common/device_settings_keys.h"
#include "common/folders.h"
#include "common/ini_file.h"
#include "platform/full_path.h"

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

namespace {

// White space here is space plus the bytes tab through carriage return (tab, line feed, vertical
// tab, form feed, carriage return).
bool IsWhiteSpaceByte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string RemoveWhiteSpace(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (!IsWhiteSpaceByte(c)) result.push_back(c);
  }
  return result;
}

}  // namespace

KvError ResolveDriverPath(const std::string& name, std::string& driverFolder, std::string& driverFile) {
  if (name.find(".ini") == std::string::npos) {
    driverFolder = GetDriverDir();
    driverFile = LowerAscii(name.substr(0, name.find(','))) + kDriverSuffix;
    return Success;
  }

  const std::string fullPath = platform::LexicalFullPath(name);
  char separator = '\0';
  if (fullPath.find('/') != std::string::npos) {
    separator = '/';
  } else if (fullPath.find('\\') != std::string::npos) {
    separator = '\\';
  }
  // A bare file name such as "RX4070.ini" has no folder, so the text before its first dot names
  // the product: "rx4070dev.so" in the driver folder.
  if (separator == '\0') {
    driverFolder = GetDriverDir();
    driverFile = LowerAscii(fullPath.substr(0, fullPath.find('.'))) + kDriverSuffix;
    return Success;
  }

  IniFile settings;
  if (!settings.Load(fullPath)) return IniFileError;
  // The folder keeps its trailing separator, matching what GetDriverDir returns.
  driverFolder = fullPath.substr(0, fullPath.rfind(separator) + 1);
  const std::string product = RemoveWhiteSpace(settings.GetValue(kDescriptionSection, kProductNameKey, "rx3150"));
  driverFile = LowerAscii(product) + kDriverSuffix;
  return Success;
}
