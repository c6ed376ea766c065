#include "common/fair_mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Bounded wait for another thread to have queued: true once Queued() reaches the count.
bool WaitForQueued(const FairMutex& lock, uint64_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (lock.Queued() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(FairMutex, TryLockTakesAFreeLockOnly) {
  FairMutex lock;
  ASSERT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
  EXPECT_EQ(lock.Queued(), 0u);
}

// Waiters get the lock in the order they asked for it, and a holder that asks again at once
// queues behind them instead of taking it back.
TEST(FairMutex, WaitersAreServedInTheOrderTheyCame) {
  FairMutex lock;
  std::mutex orderLock;
  std::vector<int> order;
  const auto note = [&](int who) {
    std::lock_guard<std::mutex> guard(orderLock);
    order.push_back(who);
  };

  lock.lock();
  std::vector<std::thread> waiters;
  for (int who = 1; who <= 4; ++who) {
    waiters.emplace_back([&, who] {
      std::lock_guard<FairMutex> held(lock);
      note(who);
    });
    ASSERT_TRUE(WaitForQueued(lock, static_cast<uint64_t>(who) + 1));
  }
  // The holder lets go and asks again straight away: it comes after all four.
  lock.unlock();
  lock.lock();
  note(0);
  lock.unlock();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 0}));
}

}  // namespace
