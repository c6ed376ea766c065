// The stand-in for the system's pthread_create in the test of a keeper thread that cannot be
// started: it fails while the test asks it to, as when the process may make no more threads,
// and calls the system's own otherwise. The program exports it, so that the library code the
// plug-in uses to start its thread binds to it. Under a sanitizer, which starts threads through
// a pthread_create of its own, there is no stand-in and the test is skipped.
#include "thread_start_failure.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>

namespace conntest {

std::atomic<bool> failThreadStarts{false};
std::atomic<int> failedThreadStarts{0};
const bool threadStartsCanFail = true;

}  // namespace conntest

// Built with hidden symbols by default: this one must be seen from outside the program.
extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                                                     void* (*start)(void*), void* argument) {
  if (conntest::failThreadStarts) {
    ++conntest::failedThreadStarts;
    return EAGAIN;
  }
  using Real = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_create"));
  if (real == nullptr) return ENOSYS;
  return real(thread, attr, start, argument);
}
#else
namespace conntest {

std::atomic<bool> failThreadStarts{false};
std::atomic<int> failedThreadStarts{0};
const bool threadStartsCanFail = false;

}  // namespace conntest
#endif
