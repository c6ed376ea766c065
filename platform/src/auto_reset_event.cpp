/*
 * Set raises a flag under the lock and wakes one waiter; a Wait that sees the flag lowers it
 * again.
 */
#include "platform/auto_reset_event.h"

#include <chrono>

namespace platform {

void AutoResetEvent::Set() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    set_ = true;
  }
  signalled_.notify_one();
}

void AutoResetEvent::Reset() {
  std::lock_guard<std::mutex> guard(lock_);
  set_ = false;
}

bool AutoResetEvent::Wait(unsigned timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  // The predicate ignores spurious wakeups and returns at once when the flag is already up.
  if (!signalled_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return set_; })) return false;
  set_ = false;
  return true;
}

}  // namespace platform
