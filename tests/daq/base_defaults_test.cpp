// What a device keeps when its driver leaves acquisition and calibration to the base class:
// no group size, no ring, no correction points.
#include <gtest/gtest.h>

#include "kvdevice/kv_device.h"
#include "case_name.h"

namespace {

class PlainDevice : public KvDevice {
 public:
  using KvDevice::KvDevice;
};

TEST(BaseDefaults, ReadsAreRefusedForEverySize) {
  KvDeviceI* device = new PlainDevice("RX4070,192.168.1.126,502");
  uint8_t buffer[64] = {};
  for (unsigned size : {1u, 4u, 8u, 64u}) {
    unsigned got = 99;
    // Every read size, from 1 to the whole 64-byte buffer, is refused with InvalidArgument, and
    // the count stays at its 99 sentinel, so the base class writes nothing on refusal.
    EXPECT_EQ(device->SFRead(size, buffer, &got), InvalidArgument) << size;
    EXPECT_EQ(got, 99u);
  }
  unsigned count = 99;
  // The readable-byte query returns the device's current error code rather than a fixed value, yet
  // still writes 0 into the count.
  EXPECT_EQ(device->SFGetCanReadBytesCount(&count), device->GetErrorCode());
  EXPECT_EQ(count, 0u);
  unsigned groups = 99;
  // The plain device's group size cannot be had, so the conversion is refused and groups keeps 99.
  EXPECT_EQ(device->BufferGetGcFromBc(64, &groups), NotSupported);
  EXPECT_EQ(groups, 99u);
  EXPECT_EQ(static_cast<KvDevice*>(device)->GetEnabledChannelCount(), 0);
  device->Delete();
}

TEST(BaseDefaults, NoCorrectionPoints) {
  KvDeviceI* device = new PlainDevice("RX4070,192.168.1.126,502");
  int count = 99;
  EXPECT_EQ(device->DaGetPwlCount(&count), Success);
  EXPECT_EQ(count, 0);
  int codes[4] = {};
  for (unsigned point = 0; point < 4; ++point) {
    // With no correction points, every index 0 to 3 is refused under both second-argument values.
    EXPECT_EQ(device->DaGetPwlCode(point, 0, codes), InvalidArgument) << point;
    EXPECT_EQ(device->DaGetPwlCode(point, 1, codes), InvalidArgument) << point;
  }
  device->Delete();
}

// A device that reports its group size, or fails to, and selects channels.
class GroupedDevice : public KvDevice {
 public:
  GroupedDevice(KvError result, unsigned bytesPerGroup, std::vector<uint8_t> selected)
      : KvDevice("RX4070"), result_(result), bytesPerGroup_(bytesPerGroup) {
    ChannelSelect = std::move(selected);
  }
  // Writes the size only on Success, so failing cases leave the caller's value untouched and prove
  // that the error is passed on.
  KvError GetDaqBytesCountPerTime(unsigned* bytesPerGroup) override {
    if (result_ == Success) *bytesPerGroup = bytesPerGroup_;
    return result_;
  }

 private:
  KvError result_;
  unsigned bytesPerGroup_;
};

struct GroupCountCase {
  const char* name;
  // Lets gtest print a case by its name in failure messages.
  friend void PrintTo(const GroupCountCase& c, std::ostream* out) { *out << c.name; }
  KvError reported;
  unsigned bytesPerGroup, byteCount;
  bool nullCount;
  KvError result;
  unsigned groups;  // 99: not written
};

class GroupCount : public testing::TestWithParam<GroupCountCase> {};

TEST_P(GroupCount, FollowsTheGroupSize) {
  const GroupCountCase& c = GetParam();
  GroupedDevice device(c.reported, c.bytesPerGroup, {});
  unsigned groups = 99;
  EXPECT_EQ(device.BufferGetGcFromBc(c.byteCount, c.nullCount ? nullptr : &groups), c.result);
  EXPECT_EQ(groups, c.groups);
}

// The count is a whole-group division: 12/4=3, 10/4=2 with 2 bytes dropped, 5/6=0, and
// 4294967295/3=1431655765 exactly, with no overflow. A group size of 0 gives NotImplemented
// instead of a division by zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupCount,
    testing::Values(GroupCountCase{"WholeGroups", Success, 4, 12, false, Success, 3},
                    GroupCountCase{"PartGroupDropped", Success, 4, 10, false, Success, 2},
                    GroupCountCase{"LessThanAGroup", Success, 6, 5, false, Success, 0},
                    GroupCountCase{"LargestCount", Success, 3, 4294967295u, false, Success, 1431655765u},
                    GroupCountCase{"NoGroupSize", Success, 0, 12, false, NotImplemented, 99},
                    GroupCountCase{"NullCount", Success, 4, 12, true, InvalidArgument, 99},
                    GroupCountCase{"SizeUnknown", ConnectFailed, 4, 12, false, ConnectFailed, 99}),
    daqtest::CaseName());

TEST(EnabledChannelCount, CountsSelectedChannels) {
  EXPECT_EQ(GroupedDevice(Success, 0, {}).GetEnabledChannelCount(), 0);
  EXPECT_EQ(GroupedDevice(Success, 0, {0, 0}).GetEnabledChannelCount(), 0);
  // Only the non-zero entries count, whatever their value, so 1, 3 and 0xFF make 3.
  EXPECT_EQ(GroupedDevice(Success, 0, {1, 0, 3, 0, 0xFF}).GetEnabledChannelCount(), 3);
}

}  // namespace
