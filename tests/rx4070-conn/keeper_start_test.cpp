// A network device whose keeper thread cannot be started (the process may make no more
// threads): its first connect attempt stands, and the disconnect ends the connection it made.
#include <gtest/gtest.h>

#include "conn_test_support.h"
#include "thread_start_failure.h"

namespace {

using namespace rx4070sim;
using namespace conntest;
using rx4070test::Device;

TEST(KeeperStart, WithoutAKeeperTheDisconnectStillEndsTheConnection) {
  if (!threadStartsCanFail) GTEST_SKIP() << "threads cannot be made to fail under a sanitizer";
  SimNetwork sim;
  Device device(sim.DeviceText());
  const int threads = rx4070test::CountThreads();
  failedThreadStarts = 0;
  failThreadStarts = true;
  const KvError result = Connect(device, true);
  failThreadStarts = false;
  ASSERT_EQ(result, Success);
  ASSERT_EQ(failedThreadStarts, 1);
  EXPECT_EQ(rx4070test::CountThreads(), threads);
  ASSERT_EQ(Kvlab_GetErrorCode(device.handle()), Success);
  uint8_t bytes[2] = {};
  ASSERT_EQ(Kvlab_MDReadfn3(device.handle(), kReadDhcpTime, sizeof bytes, bytes), Success);

  ASSERT_EQ(Connect(device, false), Success);
  EXPECT_TRUE(sim.module.Log().WaitFor(EventKind::TcpClose, 1, kEventWait));
  // No connection is left: the library refuses the read.
  EXPECT_EQ(Kvlab_MDReadfn3(device.handle(), kReadDhcpTime, sizeof bytes, bytes), 0x80000014u);
  EXPECT_EQ(sim.Requests().size(), 1u);

  // The next connect makes its attempt again and starts the keeper.
  ASSERT_EQ(Connect(device, true), Success);
  EXPECT_EQ(Kvlab_GetErrorCode(device.handle()), Success);
  EXPECT_EQ(rx4070test::CountThreads(), threads + 1);
  Connect(device, false);
}

}  // namespace
