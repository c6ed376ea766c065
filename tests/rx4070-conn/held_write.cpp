#include "held_write.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

namespace conntest {
namespace {

std::mutex armLock;
bool armed = false;
dev_t heldDevice = 0;
std::chrono::milliseconds hold{0};
std::atomic<int> held{0};

// Whether this write is the one to hold back: the descriptor is the armed port's.
bool TakeHold(int fd, std::chrono::milliseconds& holdFor) {
  struct stat port {};
  if (fstat(fd, &port) != 0 || !S_ISCHR(port.st_mode)) return false;
  std::lock_guard<std::mutex> lock(armLock);
  if (!armed || port.st_rdev != heldDevice) return false;
  armed = false;
  holdFor = hold;
  return true;
}

}  // namespace

void HoldNextWrite(const std::string& port, std::chrono::milliseconds holdFor) {
  struct stat device {};
  if (stat(port.c_str(), &device) != 0) return;
  std::lock_guard<std::mutex> lock(armLock);
  armed = true;
  heldDevice = device.st_rdev;
  hold = holdFor;
}

int HeldWrites() { return held; }

}  // namespace conntest

// Built with hidden symbols by default: this one must be seen from outside the program.
__attribute__((visibility("default"))) ssize_t write(int fd, const void* buffer, size_t count) {
  using Real = ssize_t (*)(int, const void*, size_t);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "write"));
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  std::chrono::milliseconds holdFor{0};
  if (conntest::TakeHold(fd, holdFor)) {
    const int saved = errno;
    pollfd in{fd, POLLIN, 0};
    poll(&in, 1, 1000);
    std::this_thread::sleep_for(holdFor);
    ++conntest::held;
    errno = saved;
  }
  return real(fd, buffer, count);
}
