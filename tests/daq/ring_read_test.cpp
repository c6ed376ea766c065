// The read side of the ring buffer, on rings whose state the test places directly.
#include <gtest/gtest.h>

#include <numeric>

#include "ring_device.h"
#include "case_name.h"

namespace {

using daqtest::RingDevice;

constexpr unsigned kUntouched = 0xDEADBEEF;

std::vector<uint8_t> Sequence(size_t count, uint8_t first = 1) {
  std::vector<uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

struct BadReadCase {
  const char* name;
  friend void PrintTo(const BadReadCase& c, std::ostream* out) { *out << c.name; }
  uint16_t groupBytes;
  unsigned size;
  bool nullBuffer;
};

class BadRead : public testing::TestWithParam<BadReadCase> {};

TEST_P(BadRead, IsRefusedAndChangesNothing) {
  const BadReadCase& c = GetParam();
  RingDevice device(16, c.groupBytes);
  device.Preload(0, Sequence(10));
  device.DataEvent->Set();
  std::vector<uint8_t> buffer(16, 0x55);
  unsigned got = kUntouched;
  EXPECT_EQ(device.SFRead(c.size, c.nullBuffer ? nullptr : buffer.data(), &got), InvalidArgument);
  EXPECT_EQ(got, kUntouched);
  EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0x55));
  EXPECT_EQ(device.RingRead, 0u);
  EXPECT_EQ(device.RingWritten, 10u);
  EXPECT_TRUE(device.DataEvent->Wait(0)) << "a refused read must not wait";
}

INSTANTIATE_TEST_SUITE_P(Cases, BadRead,
                         testing::Values(BadReadCase{"NullBuffer", 4, 8, true},
                                         BadReadCase{"SizeZero", 4, 0, false},
                                         BadReadCase{"NoGroupSize1", 0, 1, false},
                                         BadReadCase{"NoGroupSize8", 0, 8, false},
                                         BadReadCase{"PartGroup6", 4, 6, false},
                                         BadReadCase{"PartGroup1", 4, 1, false}),
                         daqtest::CaseName());

// Reads that need no writer: the bytes are in place before the read, and the event is set or
// not beforehand. A read that waits consumes a set event; one that does not leaves it set.
struct ReadCase {
  const char* name;
  friend void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }
  unsigned waiting;   // bytes in the ring before the read
  unsigned size;      // bytes asked for
  uint32_t lastError;
  bool eventSet;      // DataEvent set before the read
  KvError result;
  unsigned got;       // kUntouched: not written
  bool eventLeftSet;  // DataEvent still set afterwards
};

class Read : public testing::TestWithParam<ReadCase> {};

TEST_P(Read, GivesWholeGroupsAndTheCodeOfHowTheWaitEnded) {
  const ReadCase& c = GetParam();
  RingDevice device(16, 4);
  device.TimeoutMs = 20;  // the time-outs here are certain: nothing arrives
  const std::vector<uint8_t> bytes = Sequence(c.waiting);
  device.Preload(0, bytes);
  device.LastError = c.lastError;
  if (c.eventSet) device.DataEvent->Set();

  std::vector<uint8_t> buffer(c.size, 0);
  unsigned got = kUntouched;
  EXPECT_EQ(device.SFRead(c.size, buffer.data(), &got), c.result);
  EXPECT_EQ(got, c.got);
  const unsigned taken = c.got == kUntouched ? 0 : c.got;
  EXPECT_EQ(device.RingRead, taken);
  EXPECT_EQ(device.RingWritten, c.waiting);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + taken, buffer.begin()));
  EXPECT_EQ(device.DataEvent->Wait(0), c.eventLeftSet);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Read,
    testing::Values(
        // Enough waiting: no wait at all, the part group stays behind.
        ReadCase{"EnoughWaiting", 10, 8, Success, true, Success, 8, true},
        ReadCase{"EnoughWaitingDespiteError", 10, 8, NotSupported, true, Success, 8, true},
        // Too little waiting and nothing arriving: the wait times out.
        ReadCase{"TimedOutWithOneGroup", 6, 8, Success, false, Success, 4, false},
        ReadCase{"TimedOutWithTwoGroups", 10, 12, Success, false, Success, 8, false},
        ReadCase{"TimedOutWithPartGroup", 2, 8, Success, false, Timeout, 0, false},
        ReadCase{"TimedOutEmpty", 0, 4, Success, false, Timeout, 0, false},
        ReadCase{"TimedOutWithDeviceError", 2, 8, NotSupported, false, NotSupported, kUntouched, false},
        ReadCase{"DeviceErrorBeforeWholeGroups", 6, 8, ReadFailed, false, ReadFailed, kUntouched, false},
        // Woken without enough: whatever whole groups there are, possibly none, and no error.
        ReadCase{"WokenWithPartGroup", 2, 8, NotSupported, true, Success, 0, false},
        ReadCase{"WokenWithOneGroup", 6, 8, Success, true, Success, 4, false}),
    daqtest::CaseName());

TEST(ReadTimeout, IsOneSecondByDefault) {
  RingDevice device(16, 4);
  ASSERT_EQ(device.TimeoutMs, 1000u);
  device.Preload(0, Sequence(2));
  unsigned got = kUntouched;
  uint8_t buffer[4] = {};
  EXPECT_EQ(device.SFRead(4, buffer, &got), Timeout);
  EXPECT_EQ(got, 0u);
}

TEST(ReadTimeout, GotMayBeNull) {
  RingDevice device(16, 4);
  device.TimeoutMs = 1;
  uint8_t buffer[8] = {};
  EXPECT_EQ(device.SFRead(8, buffer, nullptr), Timeout);
  device.Preload(0, Sequence(6));
  EXPECT_EQ(device.SFRead(8, buffer, nullptr), Success);
  EXPECT_EQ(device.RingRead, 4u);
}

// Where a read starts in the storage and where it continues after the end.
struct WrapCase {
  const char* name;
  friend void PrintTo(const WrapCase& c, std::ostream* out) { *out << c.name; }
  uint32_t read, written;
  unsigned size;
  std::vector<uint8_t> positions;  // storage positions, in the order they must arrive
};

class Wrap : public testing::TestWithParam<WrapCase> {};

TEST_P(Wrap, CopiesAroundTheEndOfTheStorage) {
  const WrapCase& c = GetParam();
  RingDevice device(16, 4);
  device.TimeoutMs = 1;  // a read asking more than there is times out and takes the whole groups
  device.RingRead = c.read;
  device.RingWritten = c.written;
  std::vector<uint8_t> expected;
  for (uint8_t position : c.positions) expected.push_back(device.RingData[position]);

  std::vector<uint8_t> buffer(c.size, 0);
  unsigned got = kUntouched;
  ASSERT_EQ(device.SFRead(c.size, buffer.data(), &got), Success);
  ASSERT_EQ(got, c.positions.size());
  buffer.resize(got);
  EXPECT_EQ(buffer, expected);
  EXPECT_EQ(device.RingRead, static_cast<uint32_t>(c.read + got));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Wrap,
    testing::Values(WrapCase{"AcrossTheEnd", 14, 22, 8, {14, 15, 0, 1, 2, 3, 4, 5}},
                    WrapCase{"Inside", 4, 12, 8, {4, 5, 6, 7, 8, 9, 10, 11}},
                    WrapCase{"UpToTheEnd", 12, 16, 4, {12, 13, 14, 15}},
                    WrapCase{"WholeRing", 6, 22, 16, {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5}},
                    WrapCase{"CountersWrap", 0xFFFFFFFCu, 4, 8, {12, 13, 14, 15, 0, 1, 2, 3}},
                    WrapCase{"CountersWrapPartGroup", 0xFFFFFFFEu, 7, 12, {14, 15, 0, 1, 2, 3, 4, 5}}),
    daqtest::CaseName());

TEST(CanReadBytesCount, WritesWaitingBytesAndReturnsTheDeviceError) {
  RingDevice device(16, 4);
  EXPECT_EQ(device.SFGetCanReadBytesCount(nullptr), InvalidArgument);
  device.RingRead = 0xFFFFFFFEu;
  device.RingWritten = 5;
  unsigned count = kUntouched;
  EXPECT_EQ(device.SFGetCanReadBytesCount(&count), Success);
  EXPECT_EQ(count, 7u);
  device.LastError = ConnectFailed;
  EXPECT_EQ(device.SFGetCanReadBytesCount(&count), ConnectFailed);
  EXPECT_EQ(count, 7u);
}

}  // namespace
