/*
 * Formats printf-style text into a 1024-byte stack buffer and hands it to the platform debug
 * output; formatting errors print nothing.
 */
#include "common/debug_print.h"

#include <cstdarg>
#include <cstdio>

#include "platform/debug_output.h"

extern "C" void Kvlab_DebugPrint(const char* format, ...) {
  if (format == nullptr) return;
  char buffer[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  platform::DebugOutput(buffer);
}
