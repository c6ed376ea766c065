// A driver whose device keeps every base-class default, driven through the real exports: the
// codes it answers reach the caller unchanged, except where the frame itself answers.
#include <gtest/gtest.h>

#include <cstdint>

#include "kvlab/kvlab.h"

namespace {

// Each test gets a fresh device created through the real kvlab export under the name
// "FRAMEPLAIN,3". SetUp asserts the result, so a failed creation ends the test before its body can
// use the device.
class PlainDriver : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Kvlab_Create("FRAMEPLAIN,3", &device), KVLAB_SUCCESS); }
  // The device pointer starts null and is set only by a successful create. Deletion is therefore
  // attempted only for a device that was actually made, and it must itself report success.
  void TearDown() override {
    if (device != nullptr) {
      EXPECT_EQ(Kvlab_Delete(device), KVLAB_SUCCESS);
    }
  }
  KvlabDevice* device = nullptr;
};

// Each call expects a code that the plain device answers, passed to the caller unchanged. A
// different value here means the exports altered or replaced a device answer.
TEST_F(PlainDriver, DefaultsReachTheCaller) {
  uint8_t states[8] = {};
  int out[2] = {};
  EXPECT_EQ(Kvlab_WriteClientMac(device, states), KVLAB_E_NOT_IMPLEMENTED);
  EXPECT_EQ(Kvlab_AdReadOnce(device, 0, 0, 0, 0), KVLAB_E_NOT_SUPPORTED);
  EXPECT_EQ(Kvlab_EcClear(device, 0, 0), KVLAB_E_NOT_SUPPORTED);
  EXPECT_EQ(Kvlab_EcClearAll(device, 0, 0), KVLAB_E_NOT_SUPPORTED);
  EXPECT_EQ(Kvlab_DiGetChMaxCount(device), 0);
  EXPECT_EQ(Kvlab_DaGetFreq(device, 0), 2147483654.0);
  EXPECT_EQ(Kvlab_GetDaqMinFreq(device), 0.0);
  EXPECT_EQ(Kvlab_AdGetKvlabRange(device, 0), 9);
  // This operation returns an int count, yet the expected count is the error code's own numeric
  // value cast to int.
  EXPECT_EQ(Kvlab_DaFifoGetGroupChMaxCount(device, 0), static_cast<int>(KVLAB_E_NOT_SUPPORTED));
  EXPECT_EQ(Kvlab_GetDeviceInx(device, out), KVLAB_E_NOT_SUPPORTED);
}

// Expectations where the frame, not the device, gives the answer. For example, a null text buffer
// passed to GetDevDllVersion is expected to come back as KVLAB_E_NO_MEMORY.
TEST_F(PlainDriver, TheFrameAnswersForADeviceWithoutChannels) {
  uint8_t states[8] = {};
  int range = 0;
  double zero = 0, full = 0;
  EXPECT_EQ(Kvlab_ReadAllValueOnce(device, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), KVLAB_SUCCESS);
  EXPECT_EQ(Kvlab_DiReadOnce(device, 0, 0, states), KVLAB_E_INVALID_ARGUMENT);
  EXPECT_EQ(Kvlab_AdGetRange(device, 0, &range), KVLAB_E_INVALID_HANDLE);
  EXPECT_EQ(Kvlab_AdGetZeroFullValue(device, 0, &zero, &full), KVLAB_E_INVALID_ARGUMENT);
  EXPECT_EQ(Kvlab_AdReadZeroFullCodeI16(device, 0, &zero, &full), KVLAB_E_INVALID_ARGUMENT);
  EXPECT_EQ(Kvlab_AdGetZeroFullAll(device, 0, &zero, &full, &zero, &full), KVLAB_E_INVALID_ARGUMENT);
  EXPECT_EQ(Kvlab_GetDevDllVersion(device, nullptr), KVLAB_E_NO_MEMORY);
}

}  // namespace
