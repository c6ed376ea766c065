/*
 * Routes debug text to a test sink when one is set, otherwise by KVLAB_DEBUG to standard error or
 * an appended file. The sink and its lock are function-local statics, built at first use.
 */
#include "platform/debug_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

std::mutex& SinkLock() {
  static std::mutex lock;
  return lock;
}

DebugSink& Sink() {
  static DebugSink sink;
  return sink;
}

// Resumes after partial writes and EINTR; any other error drops the rest silently.
void WriteAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
}

}  // namespace

void DebugOutput(const char* text) {
  if (text == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(SinkLock());
    // The sink runs with the lock held, so it must not call DebugOutput or SetDebugSink.
    if (Sink()) {
      Sink()(text);
      return;
    }
  }
  // The variable is read on every call, so a change takes effect at the next text.
  const char* target = std::getenv("KVLAB_DEBUG");
  if (target == nullptr || *target == '\0') return;
  const size_t length = std::strlen(text);
  if (std::strcmp(target, "1") == 0) {
    WriteAll(STDERR_FILENO, text, length);
    return;
  }
  // O_APPEND makes each write land whole at the end, also across processes.
  const int fd = open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  WriteAll(fd, text, length);
  close(fd);
}

void SetDebugSink(DebugSink sink) {
  std::lock_guard<std::mutex> guard(SinkLock());
  Sink() = std::move(sink);
}

}  // namespace platform
