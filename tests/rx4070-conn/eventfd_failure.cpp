// The keeper tests' stand-in for the system's eventfd: it fails while the test asks it to, as
// when no descriptor is left, and calls the system's own otherwise. The program exports it, so
// the driver plug-in that kvlab loads binds to it.
#include "eventfd_failure.h"

#include <dlfcn.h>
#include <sys/eventfd.h>

#include <cerrno>

namespace conntest {

std::atomic<bool> failEventFds{false};
std::atomic<int> failedEventFds{0};

}  // namespace conntest

// Built with hidden symbols by default: this one must be seen from outside the program.
__attribute__((visibility("default"))) int eventfd(unsigned int count, int flags) noexcept {
  if (conntest::failEventFds) {
    ++conntest::failedEventFds;
    errno = EMFILE;
    return -1;
  }
  using Real = int (*)(unsigned int, int);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "eventfd"));
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real(count, flags);
}
