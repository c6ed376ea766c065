#pragma once
// Makes this process's eventfd calls fail on request (eventfd_failure.cpp).
#include <atomic>

namespace conntest {

// While true, every eventfd call fails with EMFILE; each such failure is counted.
extern std::atomic<bool> failEventFds;
extern std::atomic<int> failedEventFds;

}  // namespace conntest
