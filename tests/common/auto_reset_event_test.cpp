#include "platform/auto_reset_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Long enough never to run out on a loaded machine; a passing wait returns as soon as it is set.
constexpr unsigned kLongWaitMs = 10000;

TEST(AutoResetEvent, StartsClearAndTimesOut) {
  platform::AutoResetEvent event;
  EXPECT_FALSE(event.Wait(0));
  EXPECT_FALSE(event.Wait(5));
}

TEST(AutoResetEvent, ASuccessfulWaitClearsIt) {
  platform::AutoResetEvent event;
  event.Set();
  event.Set();  // not counted: still one wake
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0));
}

TEST(AutoResetEvent, ResetClearsAPendingSet) {
  platform::AutoResetEvent event;
  event.Set();
  event.Reset();
  EXPECT_FALSE(event.Wait(0));
}

TEST(AutoResetEvent, SetWakesAWaitingThread) {
  platform::AutoResetEvent event;
  platform::AutoResetEvent started;
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    started.Set();
    woke = event.Wait(kLongWaitMs);
  });
  ASSERT_TRUE(started.Wait(kLongWaitMs));
  event.Set();
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_FALSE(event.Wait(0));
}

TEST(AutoResetEvent, OneSetWakesOneOfTwoWaiters) {
  platform::AutoResetEvent event;
  platform::AutoResetEvent done;
  std::atomic<int> woken{0};
  auto wait = [&] {
    if (event.Wait(kLongWaitMs)) ++woken;
    done.Set();
  };
  std::thread a(wait);
  std::thread b(wait);
  event.Set();
  ASSERT_TRUE(done.Wait(kLongWaitMs));  // the first waiter woke
  EXPECT_EQ(woken.load(), 1);
  event.Set();
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
}

}  // namespace
