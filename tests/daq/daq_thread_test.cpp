// The acquisition thread filling the ring while application threads read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "ring_device.h"
#include "case_name.h"

namespace {

using daqtest::kCap;
using daqtest::RingDevice;

// A device that keeps the base acquisition loop.
class BaseLoopDevice : public KvDevice {
 public:
  BaseLoopDevice() : KvDevice("RX4070") {}
  using KvDevice::DaqRunning;
  using KvDevice::DataEvent;
  using KvDevice::LastError;
  using KvDevice::RingRead;
  using KvDevice::RingWritten;
};

// Group k of a stream is k in four little-endian bytes, so that every group names itself.
std::vector<uint8_t> NumberedGroups(uint32_t count) {
  std::vector<uint8_t> bytes;
  for (uint32_t k = 0; k < count; ++k) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(k >> shift));
  }
  return bytes;
}

uint32_t GroupNumber(const uint8_t* group) {
  return group[0] | group[1] << 8 | group[2] << 16 | static_cast<uint32_t>(group[3]) << 24;
}

TEST(BaseLoop, EndsAtOnceWithNotSupportedWhileRunningStaysSet) {
  BaseLoopDevice device;
  device.LastError = ConnectFailed;
  device.RingRead = 3;
  device.RingWritten = 7;
  ASSERT_EQ(device.StartDaqThread(), Success);
  EXPECT_TRUE(device.DaqRunning);
  const auto deadline = std::chrono::steady_clock::now() + kCap;
  while (device.GetErrorCode() != NotSupported && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(device.GetErrorCode(), NotSupported);
  EXPECT_TRUE(device.DaqRunning);
  unsigned count = 99;
  EXPECT_EQ(device.SFGetCanReadBytesCount(&count), NotSupported);
  EXPECT_EQ(count, 0u);

  EXPECT_EQ(device.StopDaqThread(), Success);
  EXPECT_FALSE(device.DaqRunning);
  EXPECT_TRUE(device.DataEvent->Wait(0)) << "a stop wakes a reader";
}

TEST(BaseLoop, StopWithoutThreadDoesNothing) {
  BaseLoopDevice device;
  EXPECT_EQ(device.StopDaqThread(), Success);
  EXPECT_FALSE(device.DaqRunning);
  EXPECT_FALSE(device.DataEvent->Wait(0));
}

TEST(BaseLoop, SecondStartIsRefused) {
  BaseLoopDevice device;
  ASSERT_EQ(device.StartDaqThread(), Success);
  EXPECT_EQ(device.StartDaqThread(), InvalidArgument);
  EXPECT_EQ(device.StopDaqThread(), Success);
  EXPECT_EQ(device.StartDaqThread(), Success);
  EXPECT_EQ(device.StopDaqThread(), Success);
}

// The base loop ends by itself; deleting the device without a stop must still be safe.
TEST(BaseLoop, DeleteWithoutStop) {
  auto* ended = new BaseLoopDevice;
  ASSERT_EQ(ended->StartDaqThread(), Success);
  ASSERT_EQ(ended->StopDaqThread(), Success);
  ASSERT_EQ(ended->StartDaqThread(), Success);
  static_cast<KvDeviceI*>(ended)->Delete();
}

TEST(DaqThread, StartResetsCountersAndError) {
  RingDevice device(16, 4);
  device.Preload(5, {1, 2, 3, 4});
  device.LastError = ReadFailed;
  ASSERT_EQ(device.StartDaqThread(), Success);
  EXPECT_EQ(device.RingRead, 0u);
  EXPECT_EQ(device.RingWritten, 0u);
  EXPECT_EQ(device.GetErrorCode(), Success);
  EXPECT_EQ(device.StopDaqThread(), Success);
}

// One reader drains a long stream through a ring of 16 bytes that the writer fills in pieces
// of 3: every read ends on a group boundary and the stream arrives whole and in order.
TEST(DaqThread, StreamArrivesWholeThroughSmallRing) {
  RingDevice device(16, 4);
  const std::vector<uint8_t> stream = NumberedGroups(1024);
  ASSERT_EQ(device.StartDaqThread(), Success);
  device.Feed(stream);

  std::vector<uint8_t> received;
  const unsigned sizes[] = {4, 8, 12, 16};
  uint8_t buffer[16];
  for (unsigned i = 0; i < 100000 && received.size() < stream.size(); ++i) {
    const unsigned size = std::min<unsigned>(sizes[i % 4], static_cast<unsigned>(stream.size() - received.size()));
    unsigned got = 0;
    const KvError result = device.SFRead(size, buffer, &got);
    ASSERT_TRUE(result == Success || result == Timeout) << std::hex << result;
    ASSERT_EQ(got % 4, 0u);
    ASSERT_LE(got, size);
    received.insert(received.end(), buffer, buffer + got);
  }
  EXPECT_EQ(device.StopDaqThread(), Success);
  EXPECT_EQ(received, stream);
}

// Two readers share a stream whose pieces end inside groups: each gets whole groups in order,
// and together they get every group exactly once.
TEST(DaqThread, ConcurrentReadersGetEveryGroupOnce) {
  constexpr uint32_t kGroups = 2048;
  RingDevice device(64, 4);
  device.TimeoutMs = 50;  // the reader left over at the end gives up soon
  ASSERT_EQ(device.StartDaqThread(), Success);
  device.Feed(NumberedGroups(kGroups));

  std::atomic<uint32_t> groupsTaken{0};
  auto reader = [&](unsigned firstSize) {
    std::vector<uint32_t> groups;
    uint8_t buffer[16];
    for (unsigned i = 0; i < 200000 && groupsTaken < kGroups; ++i) {
      unsigned got = 0;
      const unsigned size = 4 * (1 + (firstSize + i) % 4);
      const KvError result = device.SFRead(size, buffer, &got);
      if ((result != Success && result != Timeout) || got % 4 != 0 || got > size) {
        ADD_FAILURE() << "result " << std::hex << result << ", got " << std::dec << got;
        break;
      }
      for (unsigned at = 0; at < got; at += 4) groups.push_back(GroupNumber(buffer + at));
      groupsTaken += got / 4;
    }
    return groups;
  };
  auto first = std::async(std::launch::async, reader, 0);
  auto second = std::async(std::launch::async, reader, 2);
  ASSERT_EQ(first.wait_for(kCap), std::future_status::ready);
  ASSERT_EQ(second.wait_for(kCap), std::future_status::ready);
  std::vector<uint32_t> a = first.get(), b = second.get();
  EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
  EXPECT_TRUE(std::is_sorted(b.begin(), b.end()));
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  std::vector<uint32_t> all(kGroups);
  for (uint32_t k = 0; k < kGroups; ++k) all[k] = k;
  EXPECT_EQ(a, all);
  EXPECT_EQ(device.StopDaqThread(), Success);
}

// The time-out is twice the cap, so a reader that returns within the cap was woken.
constexpr unsigned kNeverMs = 60000;

struct ReadOutcome {
  KvError result;
  unsigned got;
  std::vector<uint8_t> bytes;
};

// Starts a read of size bytes on a thread of its own; returns once that thread is about to
// call SFRead.
std::future<ReadOutcome> StartReader(RingDevice& device, unsigned size) {
  auto started = std::make_shared<std::promise<void>>();
  std::future<void> reading = started->get_future();
  auto read = std::async(std::launch::async, [&device, size, started] {
    std::vector<uint8_t> buffer(size);
    unsigned got = 99;
    started->set_value();
    const KvError result = device.SFRead(size, buffer.data(), &got);
    buffer.resize(std::min(got, size));
    return ReadOutcome{result, got, buffer};
  });
  reading.wait();
  return read;
}

// Waits for a reader within the cap. One that is not back by then is released, so that the
// test fails rather than waiting out the reader's time-out.
template <typename Result>
bool ReaderReturned(std::future<Result>& read, RingDevice& device) {
  if (read.wait_for(kCap) == std::future_status::ready) return true;
  device.DataEvent->Set();
  return false;
}

TEST(DaqThread, WaitEndsOnData) {
  RingDevice device(16, 4);
  device.TimeoutMs = kNeverMs;
  device.PieceBytes = 8;
  ASSERT_EQ(device.StartDaqThread(), Success);
  auto read = StartReader(device, 8);
  device.Feed({1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_TRUE(ReaderReturned(read, device));
  const ReadOutcome outcome = read.get();
  EXPECT_EQ(outcome.result, Success);
  EXPECT_EQ(outcome.bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(device.StopDaqThread(), Success);
}

struct StopCase {
  const char* name;
  friend void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }
  unsigned waiting;
  unsigned got;
};

class StopWakes : public testing::TestWithParam<StopCase> {};

// A stop releases a reader waiting for more than there is, with the whole groups there are
// and no time-out code.
TEST_P(StopWakes, WaitingReaderWithWhatIsThere) {
  const StopCase& c = GetParam();
  RingDevice device(16, 4);
  device.TimeoutMs = kNeverMs;
  device.PieceBytes = 16;
  ASSERT_EQ(device.StartDaqThread(), Success);
  const std::vector<uint8_t> bytes = NumberedGroups(2);
  device.Feed({bytes.begin(), bytes.begin() + c.waiting});
  ASSERT_TRUE(device.WaitWritten(c.waiting));
  device.DataEvent->Wait(0);  // the writer's signal for those bytes

  auto read = StartReader(device, 8);
  ASSERT_EQ(device.StopDaqThread(), Success);
  ASSERT_TRUE(ReaderReturned(read, device));
  const ReadOutcome outcome = read.get();
  EXPECT_EQ(outcome.result, Success);
  EXPECT_EQ(outcome.got, c.got);
  EXPECT_EQ(device.RingWritten - device.RingRead, c.waiting - c.got);
  EXPECT_FALSE(device.DataEvent->Wait(0)) << "the reader took the stop's signal";
}

INSTANTIATE_TEST_SUITE_P(Cases, StopWakes,
                         testing::Values(StopCase{"Empty", 0, 0}, StopCase{"PartGroup", 3, 0},
                                         StopCase{"OneGroupAndPart", 6, 4}),
                         daqtest::CaseName());

// True once another thread waits for the mutex that this thread holds: glibc marks a held
// mutex that has waiters with the lock word 2.
bool WaitUntilContended(std::mutex& mutex) {
  const auto deadline = std::chrono::steady_clock::now() + kCap;
  while (std::chrono::steady_clock::now() < deadline) {
    if (__atomic_load_n(&mutex.native_handle()->__data.__lock, __ATOMIC_ACQUIRE) > 1) return true;
    std::this_thread::yield();
  }
  return false;
}

// While a reader that has counted two whole groups waits for the ring lock, another reader
// takes the first group and the writer places part of the next: only the whole group that is
// still there leaves the ring.
TEST(ConcurrentRead, TakesOnlyTheWholeGroupsLeftAtTheCopy) {
  RingDevice device(16, 4);
  device.Preload(0, {1, 2, 3, 4, 5, 6, 7, 8});
  std::unique_lock<std::mutex> ring(device.RingLock);
  auto read = StartReader(device, 8);
  const bool contended = WaitUntilContended(device.RingLock);
  device.RingRead = 4;
  device.RingData[8] = 9;
  device.RingData[9] = 10;
  device.RingWritten = 10;
  ring.unlock();
  ASSERT_TRUE(contended);
  ASSERT_EQ(read.wait_for(kCap), std::future_status::ready);
  const ReadOutcome outcome = read.get();
  EXPECT_EQ(outcome.result, Success);
  EXPECT_EQ(outcome.bytes, (std::vector<uint8_t>{5, 6, 7, 8}));
  EXPECT_EQ(device.RingRead, 8u);
}

TEST(DaqThread, RestartBeginsANewStream) {
  RingDevice device(16, 4);
  device.PieceBytes = 8;
  uint8_t buffer[8];
  unsigned got = 0;
  ASSERT_EQ(device.StartDaqThread(), Success);
  device.Feed({1, 2, 3, 4, 5, 6});
  ASSERT_TRUE(device.WaitWritten(6));
  ASSERT_EQ(device.SFRead(4, buffer, &got), Success);
  ASSERT_EQ(device.StopDaqThread(), Success);

  ASSERT_EQ(device.StartDaqThread(), Success);
  device.Feed({7, 8, 9, 10, 11, 12, 13, 14});
  ASSERT_TRUE(device.WaitWritten(8));
  ASSERT_EQ(device.SFRead(8, buffer, &got), Success);
  EXPECT_EQ(got, 8u);
  // What was left waiting before the restart is gone: the counters start again from zero.
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + got), (std::vector<uint8_t>{7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(device.RingRead, 8u);
  EXPECT_EQ(device.StopDaqThread(), Success);
}

}  // namespace
