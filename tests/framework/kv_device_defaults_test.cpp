/*
 * Checks two things about the device base class. A subclass that overrides nothing answers each
 * call tried here with the base defaults: not-implemented, not-supported, zero channels and one
 * device. Every failure code listed reads as negative when taken as a signed 32-bit value, while
 * Success reads as zero.
 */
#include <gtest/gtest.h>

#include "kvdevice/kv_device.h"

namespace {

// A device class that overrides nothing answers everything with the base defaults.
class PlainDevice : public KvDevice {
 public:
  using KvDevice::KvDevice;
};

TEST(KvDeviceDefaults, UntouchedDeviceAnswersWithTheDefaults) {
  KvDeviceI* device = new PlainDevice("RX4070,192.168.1.126,502");
  EXPECT_EQ(device->WriteClientMac(nullptr), NotImplemented);
  EXPECT_EQ(device->AdReadOnce(0, 0, 0, 0), NotSupported);
  EXPECT_EQ(device->DiGetChMaxCount(), 0);
  EXPECT_EQ(device->DaGetFreq(0), 2147483654.0);
  int count = 0;
  EXPECT_EQ(device->GetDeviceCount(&count), Success);
  EXPECT_EQ(count, 1);
  device->Delete();
}

TEST(KvDeviceDefaults, EveryFailureCodeIsNegativeAsSigned) {
  for (uint32_t code : {NotImplemented, InvalidArgument, NotSupported, NoMemory, AlreadyOpen}) {
    EXPECT_LT(static_cast<int32_t>(code), 0) << std::hex << code;
  }
  EXPECT_EQ(static_cast<int32_t>(Success), 0);
}

}  // namespace
