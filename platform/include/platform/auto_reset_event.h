#pragma once
#include <condition_variable>
#include <mutex>

namespace platform {

// An event that resets itself: Set wakes one waiter (or the next one to wait), and a
// successful Wait clears it again.
class AutoResetEvent {
 public:
  void Set();
  void Reset();
  // True when the event was set within the time; false on time-out.
  bool Wait(unsigned timeoutMs);

 private:
  std::mutex lock_;
  std::condition_variable signalled_;
  bool set_ = false;
};

}  // namespace platform
