/*
 * Builds the whole line, then writes it to standard error, resuming after partial writes or EINTR
 * and giving up silently on other failures or zero writes.
 */
#include "platform/message_line.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

void ShowMessageLine(const std::string& caption, const std::string& text) {
  const std::string line = caption + ": " + text + "\n";
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace platform
