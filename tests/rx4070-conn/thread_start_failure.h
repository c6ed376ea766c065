#pragma once
// Makes this process's thread starts fail on request (thread_start_failure.cpp).
#include <atomic>

namespace conntest {

// While true, every pthread_create fails with EAGAIN; each such failure is counted.
extern std::atomic<bool> failThreadStarts;
extern std::atomic<int> failedThreadStarts;
// False in a build under a sanitizer, where there is no stand-in.
extern const bool threadStartsCanFail;

}  // namespace conntest
