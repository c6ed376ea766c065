/*
 * Takes the program folder as the program path cut after its last slash, and puts the driver
 * folder beneath it.
 */
#include "common/folders.h"

#include "platform/program_path.h"

std::string GetExeDir() {
  const std::string program = platform::ProgramPath();
  const size_t slash = program.rfind('/');
  if (slash == std::string::npos) return {};
  return program.substr(0, slash + 1);
}

std::string GetDriverDir() { return GetExeDir() + "kvdevice/"; }
