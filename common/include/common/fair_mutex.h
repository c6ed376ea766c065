#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>

// A lock whose callers get it in the order they asked for it. std::mutex lets a thread that
// unlocks and locks again at once take the lock back ahead of threads that have waited for a
// long time; with exchanges that take seconds, one busy caller can then keep the others out
// without bound. Here every caller draws a ticket and is served when its number comes up, so a
// waiter waits for at most the holders ahead of it. Lockable: std::lock_guard and
// std::unique_lock work with it.
class FairMutex {
 public:
  FairMutex() = default;
  FairMutex(const FairMutex&) = delete;
  FairMutex& operator=(const FairMutex&) = delete;

  void lock() {
    std::unique_lock<std::mutex> guard(state_);
    const uint64_t ticket = next_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }

  // Takes the lock only when nobody holds it or waits for it.
  bool try_lock() {
    std::lock_guard<std::mutex> guard(state_);
    if (serving_ != next_) return false;
    ++next_;
    return true;
  }

  void unlock() {
    {
      std::lock_guard<std::mutex> guard(state_);
      ++serving_;
    }
    turn_.notify_all();
  }

  // Callers that hold the lock or wait for it (a look for tests and diagnostics; it may be out
  // of date by the time it is read).
  uint64_t Queued() const {
    std::lock_guard<std::mutex> guard(state_);
    return next_ - serving_;
  }

 private:
  mutable std::mutex state_;
  std::condition_variable turn_;
  uint64_t next_ = 0;     // the ticket the next caller draws
  uint64_t serving_ = 0;  // the ticket that holds the lock, or next_ when it is free
};
